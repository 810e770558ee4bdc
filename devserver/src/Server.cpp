// Transport of the devserver: one Boost.Beast listener on 127.0.0.1 serving HTTP(S) and the
// job-status WebSocket, with per-path fault injection and a record of every request.
#include "velk/devserver/Server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "State.h"
#include "Transport.h"
#include "velk/log/Log.h"
#include "velk/storage/Digest.h"

namespace velk::devserver {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Scans in stored order and returns the first match. A missing header gives an empty string, the
// same as a header with an empty value.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (text::EqualsIgnoreCase(key, name)) return value;
    return {};
}

// ---------------------------------------------------------------------------------------------
// State: tokens, records, faults

std::string State::OwnerOf(const std::string& token) {
    // The owner id is the first 32 hex digits (128 bits) of the token's SHA-256, so one token maps
    // to the same owner in every run and the id doesn't show the token.
    return storage::HexLower(storage::Sha256(token)).substr(0, 32);
}

void State::AddToken(const std::string& token) {
    if (token.empty()) return;
    std::lock_guard lock(_tokenMutex);
    // Duplicates are skipped and the order of adding is kept, which FirstToken relies on.
    if (std::find(_tokens.begin(), _tokens.end(), token) == _tokens.end()) _tokens.push_back(token);
}

bool State::IsValidToken(const std::string& token) const {
    if (token.empty()) return false;
    std::lock_guard lock(_tokenMutex);
    bool found = false;
    // Goes through the whole list even after a match, so the number of comparisons doesn't depend
    // on which token was given.
    for (const auto& known : _tokens) found |= storage::ConstantTimeEquals(known, token);
    return found;
}

std::string State::FirstToken() const {
    std::lock_guard lock(_tokenMutex);
    return _tokens.empty() ? std::string() : _tokens.front();
}

void State::Record(RecordedRequest request) {
    if (options.recordCount == 0) return;  // none kept (the program: nothing reads them)
    // The record is for tests and debugging. Each body is kept up to options.recordBodyBytes
    // (the session copies no more), all bodies together up to kMaxRecordedBodyBytes.
    constexpr size_t kMaxRecordedBodyBytes = 64u << 20;
    const size_t keep = std::min(options.recordBodyBytes, kMaxRecordedBodyBytes);
    if (request.body.size() > keep) {
        request.body.resize(keep);
        request.body.shrink_to_fit();
        request.bodyTruncated = true;
    }
    std::lock_guard lock(_recordMutex);
    if (_requests.size() == _requests.capacity()) _requestBodyBytes -= _requests[0].body.size();
    _requestBodyBytes += request.body.size();
    _requests.Push(std::move(request));
    // Over budget: drop the bodies of the oldest records (each body at most once).
    const size_t newFirst = _requests.added() - _requests.size();
    _oldestBody = std::max(_oldestBody, newFirst);
    while (_requestBodyBytes > kMaxRecordedBodyBytes && _oldestBody + 1 < _requests.added()) {
        RecordedRequest& old = _requests[_oldestBody - newFirst];
        if (!old.body.empty()) {
            _requestBodyBytes -= old.body.size();
            std::string().swap(old.body);
            old.bodyTruncated = true;
        }
        ++_oldestBody;
    }
}

void State::RecordReport(Report report) {
    constexpr size_t kMaxReportBytes = 64u << 20;
    std::lock_guard lock(_recordMutex);
    // Same accounting as in Record: the oldest report's bytes are subtracted while it can still be
    // read, then it is popped to make room.
    if (_reports.size() == _reports.capacity()) {
        _reportBytes -= _reports[0].body.size() + _reports[0].fieldsJson.size();
        _reports.PopFront();
    }
    _reportBytes += report.body.size() + report.fieldsJson.size();
    _reports.Push(std::move(report));
    // Over budget, whole reports go, oldest first, not just their bodies. The last one stays even
    // if it alone is larger than the budget.
    while (_reportBytes > kMaxReportBytes && _reports.size() > 1) {
        _reportBytes -= _reports[0].body.size() + _reports[0].fieldsJson.size();
        _reports.PopFront();
    }
}

// Returns copies made under the lock, so the caller can walk them while requests go on being
// recorded.
std::vector<RecordedRequest> State::Requests() const {
    std::lock_guard lock(_recordMutex);
    return _requests.Items();
}

std::vector<Report> State::Reports() const {
    std::lock_guard lock(_recordMutex);
    return _reports.Items();
}

void State::ClearRecords() {
    std::lock_guard lock(_recordMutex);
    _requests.Clear();
    _reports.Clear();
    _requestBodyBytes = _reportBytes = 0;
    // Clearing the ring doesn't reset its added() count, so the numbering goes on: after 300
    // records the next one is number 300, and the search for bodies to drop has to start there.
    _oldestBody = _requests.added();
}

void State::SetFault(const std::string& path, Fault fault) {
    std::lock_guard lock(_faultMutex);
    for (auto& entry : _faults) {
        // Compares the pattern text itself, without wildcard matching. A replaced entry keeps its
        // place in the list, and so its precedence in TakeFault.
        if (entry.first == path) {
            entry.second = fault;
            return;
        }
    }
    _faults.emplace_back(path, fault);
    // Updated under the lock at each change of the list's length, because TakeFault reads this
    // count without locking and skips the list when it is zero.
    _faultCount = _faults.size();
}

void State::ClearFaults() {
    std::lock_guard lock(_faultMutex);
    _faults.clear();
    _faultCount = 0;
}

void State::SetOutage(double seconds) {
    int64_t until = std::numeric_limits<int64_t>::max();
    if (seconds > 0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        until = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() +
                static_cast<int64_t>(std::min(seconds, 86400.0) * 1e9);
    }
    _outageUntil = until;
    log::Info("devserver: network down" +
              (seconds > 0 ? " for " + std::to_string(seconds) + " s" : std::string()));
}

void State::EndOutage() {
    if (_outageUntil.exchange(0) != 0) log::Info("devserver: network up");
}

bool State::InOutage() const {
    const int64_t until = _outageUntil.load();
    if (until == 0) return false;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() < until;
}

std::optional<Fault> State::TakeFault(const std::string& path) {
    if (_faultCount.load() == 0) return std::nullopt;  // the usual case: no lock taken
    std::lock_guard lock(_faultMutex);
    // The first usable match wins, in the order the patterns were added, so a broad pattern added
    // early hides a narrower one added later.
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        const std::string& pattern = it->first;
        bool match = !pattern.empty() && pattern.back() == '*'
                         ? path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                         : path == pattern;
        if (!match || it->second.times == 0) continue;
        // Copied before the entry may be erased below, which would leave nothing to return.
        Fault fault = it->second;
        // A positive count is used up one match at a time: with times 2, two requests get the
        // fault and the second removes the entry. A negative count never runs out.
        if (it->second.times > 0 && --it->second.times == 0) {
            _faults.erase(it);
            _faultCount = _faults.size();
        }
        return fault;
    }
    return std::nullopt;
}

// Entries are set as they are read, so when a later one is rejected, those before it remain set.
// Two entries with the same path leave the later one in force.
bool State::LoadFaults(const std::string& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot read fault table " + file;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string parseError;
    auto table = json::Parse(text.str(), &parseError);
    if (!table) {
        *error = "fault table is not JSON: " + parseError;
        return false;
    }
    // The table may be a bare array or an object holding the array under "faults".
    const Json& list = table->is_array() ? *table : json::Member(*table, "faults");
    if (!list.is_array()) {
        *error = "fault table needs a \"faults\" array";
        return false;
    }
    static const std::map<std::string, Fault::Kind> kinds = {
        {"delay", Fault::Kind::Delay},         {"drop", Fault::Kind::Drop},
        {"reset", Fault::Kind::Reset},         {"status", Fault::Kind::Status},
        {"malformed", Fault::Kind::Malformed}, {"slow", Fault::Kind::SlowBody}};
    for (const auto& entry : list) {
        std::string path = json::Text(json::Member(entry, "path"));
        auto kind = kinds.find(json::Text(json::Member(entry, "kind")));
        if (path.empty() || path[0] != '/' || kind == kinds.end()) {
            *error = "fault entry needs a \"path\" starting with / and a known \"kind\": " +
                     json::Compact(entry);
            return false;
        }
        // Fields that the entry leaves out keep the defaults of Fault.
        Fault fault;
        fault.kind = kind->second;
        if (entry.contains("ms"))
            fault.millis = static_cast<int>(std::clamp<int64_t>(json::Int(entry["ms"]), 0, 600000));
        if (entry.contains("status"))
            fault.status =
                static_cast<int>(std::clamp<int64_t>(json::Int(entry["status"]), 100, 599));
        if (entry.contains("chunk"))
            fault.chunkBytes =
                static_cast<int>(std::clamp<int64_t>(json::Int(entry["chunk"]), 1, 65536));
        // Not clamped like the fields above: zero means the entry is passed over, and a negative
        // number means it has no limit.
        if (entry.contains("times")) fault.times = static_cast<int>(json::Int(entry["times"]));
        if (entry.contains("body")) {
            const Json& body = entry["body"];
            // A string is taken as it is; other JSON is written out compactly, so a test can give
            // an object directly as the body.
            fault.body = body.is_string() ? body.get<std::string>() : json::Compact(body);
            fault.contentType = body.is_string() ? "text/plain" : "application/json";
        }
        // Has to come after the body, which sets a content type of its own that an explicit one
        // replaces.
        if (json::Member(entry, "contentType").is_string())
            fault.contentType = entry["contentType"];
        // A slow body without "ms" gets 50 ms; an explicit 0 is kept.
        if (fault.kind == Fault::Kind::SlowBody && !entry.contains("ms")) fault.millis = 50;
        SetFault(path, fault);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Server

struct Server::Impl {
    explicit Impl(Options options) : state(std::move(options)) {
        // One event loop per I/O thread: a connection stays on the thread that accepted it for
        // good, so its steps never wait for another thread to wake up.
        const int threads = std::clamp(state.options.threads, 1, 32);
        for (int i = 0; i < threads; ++i) {
            contexts.push_back(std::make_unique<net::io_context>(1));
            // Makes the loop's reactor (descriptors of its own) now: made on the first
            // connection instead, it would fail when the process is out of descriptors.
            net::steady_timer warm(*contexts.back());
        }
        acceptTimer = std::make_unique<net::steady_timer>(*contexts[0]);
        sweepTimer = std::make_unique<net::steady_timer>(*contexts[0]);
    }

    // Declared first and therefore destroyed last: handlers still held by the contexts are
    // destroyed before the state they were given.
    State state;
    std::unique_ptr<ssl::context> sslContext;  // outlives the sessions held by the contexts
    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::unique_ptr<tcp::acceptor> acceptor;  // on contexts[0], as its timer
    std::vector<std::thread> threads;
    // Filled in when Start uses self-signed certificates; stays empty when the options name a
    // certificate.
    std::string caFile;
    bool running = false;
    // Held through the whole of Start and Stop, so the two can't overlap.
    std::mutex mutex;

    // Accepting runs on the first thread, one operation at a time: an accept, or a wait before
    // the next one while the connection cap is reached or accepting failed.
    std::unique_ptr<net::steady_timer> acceptTimer;
    std::unique_ptr<net::steady_timer> sweepTimer;
    std::chrono::milliseconds backoff{0};
    int failedAccepts = 0;
    // Message of the first failure in the current run of failures, kept for the summary logged
    // after the next success.
    std::string acceptError;
    int maxConnections = 1;
    size_t nextContext = 0;

    void Accept() {
        if (state.connections.Live() >= maxConnections) {
            // Full: make room if a connection waits without a request; else connections wait in
            // the listen queue until one of ours closes.
            if (state.connections.Count() == state.connections.Live() && ClientWaiting())
                state.connections.CloseOldestIdle();
            AcceptAfter(std::chrono::milliseconds(5));
            return;
        }
        net::io_context& home = *contexts[nextContext++ % contexts.size()];
        acceptor->async_accept(home, [this](boost::system::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor || !acceptor->is_open()) return;
            if (ec) {
                // Out of descriptors (or another passing failure): the pending connection
                // stays queued, so trying again at once would spin. Back off, doubling up to
                // a second, until an accept succeeds; the failures are logged then (logging
                // now could fail the same way).
                if (failedAccepts++ == 0) acceptError = ec.message();
                backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10),
                                     std::chrono::milliseconds(1000));
                AcceptAfter(backoff);
                return;
            }
            if (failedAccepts) {
                log::Warning("devserver: accepting failed " + std::to_string(failedAccepts) +
                             " times (" + acceptError + "); retried with back-off");
                failedAccepts = 0;
            }
            backoff = std::chrono::milliseconds(0);
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);  // replies go out as written
            // This one takes the free slot: free another for the next client.
            if (state.connections.Live() >= maxConnections - 1) state.connections.CloseOldestIdle();
            // Counted from here, so that the cap holds before the session has started.
            ConnectionSlot slot(state.connections, sslContext ? Phase::Handshake : Phase::Header);
            auto executor = socket.get_executor();
            net::post(
                executor, [this, socket = std::move(socket), slot = std::move(slot)]() mutable {
                    if (sslContext)
                        StartTlsSession(std::move(socket), *sslContext, state, std::move(slot));
                    else
                        StartPlainSession(std::move(socket), state, std::move(slot));
                });
            Accept();
        });
    }

    // Whether a connection waits in the listen queue.
    bool ClientWaiting() {
        pollfd p{acceptor->native_handle(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    // Takes the place of an accept as the one pending operation, and leads back to Accept when the
    // time is up. A cancelled wait arrives with an error and ends the chain.
    void AcceptAfter(std::chrono::milliseconds wait) {
        acceptTimer->expires_after(wait);
        acceptTimer->async_wait([this](boost::system::error_code ec) {
            if (!ec && acceptor && acceptor->is_open()) Accept();
        });
    }

    // Deadlines are looked at every 100 ms.
    void Sweep() {
        sweepTimer->expires_after(std::chrono::milliseconds(100));
        sweepTimer->async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            state.connections.Sweep(state.limits);
            Sweep();
        });
    }
};

namespace {

// An object is written to "<file>.<12 hex>.tmp" and renamed into place; a process killed in
// between leaves the temporary file. Nothing writes before the server has started, so every
// such file found then is left over. Links are neither followed nor removed.
void RemoveUnfinishedObjectWrites(const std::filesystem::path& objects) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(objects, ec))) return;
    int removed = 0;
    for (auto it = fs::recursive_directory_iterator(objects, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e;
        if (name.size() < 18 || !name.ends_with(".tmp") || name[name.size() - 17] != '.' ||
            !fs::is_regular_file(it->symlink_status(e)))
            continue;
        if (fs::remove(it->path(), e)) ++removed;
    }
    if (removed > 0)
        log::Info("devserver: removed " + std::to_string(removed) +
                  " unfinished object write(s) left by an earlier run");
}

}  // namespace

Server::Server(Options options) : _impl(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
    Stop();
}

bool Server::Start(std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    std::lock_guard lock(_impl->mutex);
    if (_impl->running) return true;
    State& state = _impl->state;
    Options& options = state.options;
    namespace fs = std::filesystem;
    std::error_code fsError;
    if (options.dataDir.empty()) {
        *error = "a data folder is required";
        return false;
    }
    fs::create_directories(options.dataDir, fsError);
    if (fsError) {
        *error = "cannot create data folder " + options.dataDir + ": " + fsError.message();
        return false;
    }
    state.dataDir = fs::absolute(options.dataDir).lexically_normal().string();
    RemoveUnfinishedObjectWrites(fs::path(state.dataDir) / "objects");

    for (const auto& token : options.tokens) state.AddToken(token);
    {
        std::ifstream tokens(fs::path(state.dataDir) / "tokens.txt");
        std::string line;
        while (std::getline(tokens, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (!line.empty() && line[0] != '#') state.AddToken(line);
        }
    }
    // Object-store credentials may also come from the data folder (kept out of command lines).
    if (std::ifstream ossFile(fs::path(state.dataDir) / "oss.json"); ossFile) {
        std::stringstream text;
        text << ossFile.rdbuf();
        auto oss = json::Parse(text.str());
        if (!oss || !oss->is_object()) {
            *error = "oss.json in the data folder is not a JSON object";
            return false;
        }
        if (json::Member(*oss, "accessKeyId").is_string())
            options.ossAccessKeyId = (*oss)["accessKeyId"];
        if (json::Member(*oss, "accessKeySecret").is_string())
            options.ossAccessKeySecret = (*oss)["accessKeySecret"];
        if (json::Member(*oss, "region").is_string()) options.ossRegion = (*oss)["region"];
        if (json::Member(*oss, "buckets").is_array()) {
            options.buckets.clear();
            for (const auto& bucket : (*oss)["buckets"])
                if (bucket.is_string()) options.buckets.push_back(bucket);
        }
    }
    if (options.ossAccessKeyId.empty() || options.ossAccessKeySecret.empty()) {
        *error = "object-store credentials must not be empty";
        return false;
    }
    if (!options.faultsFile.empty() && !state.LoadFaults(options.faultsFile, error)) return false;
    if (!state.OpenState(error)) return false;

    try {
        if (options.tls) {
            std::string cert = options.certFile, key = options.keyFile;
            if (cert.empty() != key.empty()) {
                *error = "--cert and --key go together";
                return false;
            }
            if (cert.empty() &&
                !EnsureSelfSignedCertificates((fs::path(state.dataDir) / "tls").string(),
                                              &_impl->caFile, &cert, &key, error))
                return false;
            _impl->sslContext = std::make_unique<ssl::context>(ssl::context::tls_server);
            _impl->sslContext->set_options(ssl::context::default_workarounds |
                                           ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            _impl->sslContext->use_certificate_chain_file(cert);
            _impl->sslContext->use_private_key_file(key, ssl::context::pem);
            state.scheme = "https";
        }
        auto endpoint = tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                      static_cast<unsigned short>(options.port));
        _impl->acceptor = std::make_unique<tcp::acceptor>(*_impl->contexts[0]);
        _impl->acceptor->open(endpoint.protocol());
        _impl->acceptor->set_option(net::socket_base::reuse_address(true));
        _impl->acceptor->bind(endpoint);
        _impl->acceptor->listen(net::socket_base::max_listen_connections);
        state.port = _impl->acceptor->local_endpoint().port();
    } catch (const std::exception& e) {
        *error = std::string("cannot listen: ") + e.what();
        _impl->acceptor.reset();
        return false;
    }
    // Leave descriptors for the database, object files and the process embedding the server,
    // after raising the soft limit as far as the hard one allows (the usual soft limit of 1,024
    // would leave room for fewer connections than the cap).
    long cap = std::max(1, options.maxConnections);
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur != limit.rlim_max) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        if (limit.rlim_cur != RLIM_INFINITY)
            cap = std::min(cap, std::max(8L, static_cast<long>(limit.rlim_cur) - 64));
    }
    _impl->maxConnections = static_cast<int>(cap);
    ConnectionLimits& limits = state.limits;
    limits.cap = _impl->maxConnections;
    limits.headerMillis = std::max(1, options.headerTimeoutMillis);
    limits.busyHeaderMillis = std::clamp(options.busyHeaderTimeoutMillis, 1, limits.headerMillis);
    limits.idleMillis = std::max(1, options.keepAliveMillis);
    limits.bodyStallMillis = std::max(1, options.bodyStallMillis);
    limits.minBodyRate = std::max(0, options.minBodyBytesPerSecond);
    limits.bodyRateWindowMillis = std::max(1, options.bodyRateWindowMillis);
    state.requestLog.Start();
    for (auto& context : _impl->contexts) context->restart();
    _impl->Accept();
    _impl->Sweep();
    for (auto& context : _impl->contexts)
        _impl->threads.emplace_back([c = context.get()] {
            auto work = net::make_work_guard(*c);  // runs until stopped, even with nothing to do
            c->run();
        });
    _impl->running = true;
    return true;
}

void Server::Stop() {
    std::lock_guard lock(_impl->mutex);
    if (!_impl->running) return;
    for (auto& context : _impl->contexts) context->stop();
    for (auto& thread : _impl->threads) thread.join();
    _impl->threads.clear();
    _impl->acceptTimer->cancel();
    _impl->sweepTimer->cancel();
    boost::system::error_code ignored;
    _impl->acceptor->close(ignored);
    _impl->acceptor.reset();
    _impl->state.requestLog.Stop();
    _impl->running = false;
}

bool Server::IsRunning() const {
    return _impl->running;
}
int Server::port() const {
    return _impl->state.port;
}
std::string Server::baseUrl() const {
    return _impl->state.BaseUrl();
}
std::string Server::wsUrl() const {
    return std::string(_impl->state.scheme == "https" ? "wss" : "ws") +
           "://127.0.0.1:" + std::to_string(port()) + "/ws/status";
}
std::string Server::caFile() const {
    return _impl->caFile;
}
std::string Server::publicUrlPrefix(const std::string& bucket) const {
    return baseUrl() + "/" + bucket + "/";
}
std::string Server::defaultToken() const {
    return _impl->state.FirstToken();
}
std::vector<RecordedRequest> Server::Requests() const {
    return _impl->state.Requests();
}
std::vector<Report> Server::Reports() const {
    return _impl->state.Reports();
}
void Server::ClearRecords() {
    _impl->state.ClearRecords();
}
void Server::SetFault(const std::string& path, Fault fault) {
    _impl->state.SetFault(path, fault);
}
void Server::SetOutage(double seconds) {
    _impl->state.SetOutage(seconds);
}
void Server::EndOutage() {
    _impl->state.EndOutage();
}
void Server::ClearFaults() {
    _impl->state.ClearFaults();
}
void Server::AddToken(const std::string& token) {
    _impl->state.AddToken(token);
}
void Server::SetTask(int64_t avatarId, TaskConfig config) {
    _impl->state.SetTask(avatarId, config);
}

std::string Server::ObjectFile(const std::string& bucket, const std::string& key) const {
    // The store's layout: objects/<bucket>/<2 hex digits>/<SHA-256 of the key>.
    if (bucket.empty() || bucket.find_first_of("/\\.") != std::string::npos) return {};
    const std::string hash = storage::HexLower(storage::Sha256(key));
    const std::filesystem::path file =
        std::filesystem::path(_impl->state.dataDir) / "objects" / bucket / hash.substr(0, 2) / hash;
    std::error_code ec;
    // With an error code passed, a failed lookup doesn't throw but counts as no file, which gives
    // an empty string.
    return std::filesystem::is_regular_file(file, ec) ? file.string() : std::string();
}

int64_t Server::CreateAvatar(const std::string& token, const std::string& imageBytes,
                             std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    // The token is checked here because the state is given only the owner id derived from it. An
    // unknown token gives -1 and creates nothing.
    if (!_impl->state.IsValidToken(token)) {
        *error = "invalid token";
        return -1;
    }
    return _impl->state.CreateAvatar(State::OwnerOf(token), imageBytes, "", error, 0, true);
}

}  // namespace velk::devserver
