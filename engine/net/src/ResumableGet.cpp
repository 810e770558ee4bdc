#include "velk/net/ResumableGet.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"

namespace velk::net {

namespace {

// A failure another try may mend: the connection broke or could not be made.
bool Retryable(const NetError& e) {
    switch (e.kind) {
        case NetError::Kind::Connect:
        case NetError::Kind::ConnectionLost:
        case NetError::Kind::BadReply:
        case NetError::Kind::Tls:
            return true;
        default:
            return false;
    }
}

// First byte of a "bytes first-last/size" Content-Range; -1 when there is none or it is bad.
long long RangeStart(const std::string& header) {
    if (header.rfind("bytes ", 0) != 0) return -1;
    const char* p = header.c_str() + 6;
    char* end = nullptr;
    const long long first = std::strtoll(p, &end, 10);
    return end != p && *end == '-' && first >= 0 ? first : -1;
}

}  // namespace

Task FetchResumable(std::shared_ptr<ResumableGet> out, std::string url,
                    ResumableGetOptions options) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double backedOff = 0;   // frame seconds spent between tries
    std::string validator;  // the version of what `out->body` holds
    const int tries = options.tries < 1 ? 1 : options.tries;
    for (int attempt = 1;; ++attempt) {
        // Requests hold the virtual clock, so the time they took is wall time.
        const double spent =
            std::chrono::duration<double>(Clock::now() - start).count() + backedOff;
        const int remaining = static_cast<int>(std::floor(options.timeoutSeconds - spent));
        if (attempt > 1 && remaining < 1) break;  // the last failure stands
        const bool resume = !out->body.empty() && !validator.empty();
        if (!resume) out->body.clear();
        auto request = HttpRequest::Get(url);
        request->SetTimeout(attempt == 1 ? options.timeoutSeconds : remaining);
        request->SetMaxResponseBytes(options.maxBytes);
        if (resume) {
            request->SetRequestHeader("Range", "bytes=" + std::to_string(out->body.size()) + "-");
            request->SetRequestHeader("If-Range", validator);
        }
        request->Send();
        ++out->exchanges;
        WaitUntil done{[request] { return request->isDone(); }};
        co_await done;
        out->status = request->responseCode();
        out->error = request->netError();
        const long code = request->responseCode();
        const bool rest = resume && code == 206 &&
                          RangeStart(request->GetResponseHeader("Content-Range")) ==
                              static_cast<long long>(out->body.size());
        if (code == 206 && !rest) {
            // A piece that does not continue what we have: start again from the beginning.
            out->body.clear();
            validator.clear();
        } else if (code == 200 || rest) {
            if (code == 200) out->body.clear();
            if (out->body.size() + request->text().size() > options.maxBytes) {
                out->error = NetError{NetError::Kind::TooLarge, code, "Response too large"};
                break;
            }
            out->body += request->text();
            if (rest) ++out->resumed;
            if (code == 200) {
                validator = request->GetResponseHeader("ETag");
                if (validator.empty() || validator.rfind("W/", 0) == 0)
                    validator = request->GetResponseHeader("Last-Modified");
            }
            if (!out->error.failed()) {
                if (rest) out->status = 200;  // the whole file, pieced together
                co_return;
            }
        }
        if (!Retryable(out->error) || attempt >= tries) break;
        const double wait = 0.5 * std::pow(2.0, attempt - 1);
        log::Warning("download of " + url.substr(0, url.find('?')) + " broke off after " +
                     std::to_string(out->body.size()) + " bytes (" + out->error.text +
                     "); trying again in " + std::to_string(wait).substr(0, 3) + " s" +
                     (validator.empty() || out->body.empty() ? "" : " from there"));
        co_await WaitSeconds{static_cast<float>(wait)};
        backedOff += wait;
    }
    if (!out->error.failed())  // a piece that did not fit, with no time left for another try
        out->error = NetError{NetError::Kind::ConnectionLost, out->status, "Download incomplete"};
    out->body.clear();
}

}  // namespace velk::net
