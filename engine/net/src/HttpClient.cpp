#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "velk/core/Time.h"
#include "velk/frame/FrameLoop.h"
#include "velk/frame/PendingWork.h"
#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"
#include "velk/net/Url.h"
#include "velk/text/PercentEncoding.h"
#include "velk/text/Text.h"

namespace velk::net {

namespace {

bool IsTokenChar(unsigned char c) {
    if (text::IsAlnum(static_cast<char>(c))) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Headers the client writes itself; a caller's value would break the framing.
bool IsClientManagedHeader(const std::string& lowerName) {
    // Compared exactly, so the caller has to lower the name first, as SetRequestHeader does.
    static const char* const kNames[] = {"host",       "content-length", "transfer-encoding",
                                         "connection", "keep-alive",     "expect",
                                         "te",         "trailer",        "upgrade"};
    for (const char* n : kNames)
        if (lowerName == n) return true;
    return false;
}

// Pieces of the download file gathered before each write.
constexpr size_t kFileBufferBytes = size_t{1} << 20;

// A body of several megabytes is backed by large pages where the system offers them: the
// kernel then maps it in a few faults instead of one per 4 KiB page. Only the whole 2 MiB
// pages inside the buffer are advised; the advice is a hint and its failure harmless.
void AdviseLargePages(char* data, size_t bytes) {
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    if (bytes < 2 * kLarge) return;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void InitCurlOnce() {
    // libcurl needs its global set-up before other calls; the flag keeps a multi handle rebuilt
    // after Reset from repeating it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers and the form.

void Form::AddField(std::string name, std::string value) {
    _fields.push_back(Field{std::move(name), std::move(value), false, {}, {}});
}

// Marks the field as a file whatever its bytes are, which makes Send switch the whole form to
// multipart.
void Form::AddBinaryData(std::string name, std::string bytes, std::string fileName,
                         std::string contentType) {
    _fields.push_back(Field{std::move(name), std::move(bytes), true, std::move(fileName),
                            std::move(contentType)});
}

bool Form::HasFiles() const {
    return std::any_of(_fields.begin(), _fields.end(), [](const Field& f) { return f.isFile; });
}

std::string Form::UrlEncoded() const {
    std::string out;
    for (const auto& f : _fields) {
        if (!out.empty()) out.push_back('&');
        out += text::PercentEncode(f.name);
        out.push_back('=');
        out += text::PercentEncode(f.value);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The shared client state.

struct HttpClientState {
    // Created by the first Send and again by the first one after Reset.
    CURLM* multi = nullptr;
    // Owns the requests while libcurl holds raw pointers to them as callback data, so an entry may
    // go only after its handle has left the multi handle.
    std::unordered_map<CURL*, std::shared_ptr<HttpRequest>> inFlight;
    // Under the virtual clock each request in flight holds frame time until it finished or its
    // time-out passed in wall time (kNetworkHoldSeconds without a time-out), so its reply or its
    // time-out lands at the same frame time on every run.
    std::unordered_map<CURL*, PendingWork::Token> holds;
    // libcurl is given the address of this string, so it must stay in place while transfers run.
    std::string caFile;
    // How long Pump may block for network activity under the virtual clock; 0 turns off both that
    // wait and the frame-time holds.
    int virtualWaitMs = 2;
    FrameLoop* loop = nullptr;
    std::weak_ptr<int> loopToken;  // alive while the pump system of `loop` exists

    // Null when libcurl cannot create the handle; Send turns that into a failed request, and the
    // next call tries again.
    CURLM* Multi() {
        if (!multi) {
            InitCurlOnce();
            multi = curl_multi_init();
        }
        return multi;
    }

    // Without a current loop nothing is registered, and requests advance only when something else
    // calls Pump.
    void EnsurePumpRegistered() {
        FrameLoop* current = FrameLoop::Current();
        if (!current) return;
        // The address alone proves nothing, since a new loop can be allocated where a destroyed
        // one was; the expired token tells them apart.
        if (current == loop && !loopToken.expired()) return;
        // The loop that pumped the requests still in flight is gone: they can never finish
        // there, and their callbacks belong to a world that was torn down. Drop them quietly.
        if (loop != nullptr && loopToken.expired()) AbortAll();
        // After this function returns only the two systems hold the token, so it expires when the
        // loop destroys them.
        auto token = std::make_shared<int>(0);
        loopToken = token;
        loop = current;
        current->AddSystem(FrameLoop::Phase::Early, [token] { HttpClient::Pump(); });
        current->AddSystem(FrameLoop::Phase::Hold, [token] { HttpClient::Pump(false); });
    }

    void AbortAll() {
        // Finish erases from inFlight, so the walk needs a copy, which also keeps the requests
        // alive until it is done.
        auto requests = inFlight;
        for (auto& [easy, req] : requests) {
            req->onDone = nullptr;
            req->Finish(NetError::Kind::Aborted, "Request aborted");
        }
        inFlight.clear();
        holds.clear();
    }

    // libcurl's body callback. Returning less than the byte count ends the transfer with a bare
    // write error; Pump finds the real cause in _writeError or _tooLarge.
    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
        auto* req = static_cast<HttpRequest*>(user);
        size_t n = size * count;
        // The bound is inclusive: with a limit of 1000 and 900 bytes received, a chunk of 100
        // passes and one of 101 is refused before any of it is stored.
        if (req->_received + n > req->_maxResponseBytes) {
            req->_tooLarge = true;
            return 0;  // aborts the transfer with a write error
        }
        // Storage is chosen at the first bytes, when the status of the response is known.
        if (!req->_bodyStarted && !req->BeginBody()) return 0;
        return req->WriteBody(data, n) ? n : 0;
    }

    // Called once per header line, status lines included. The line "Content-Type: text/html" is
    // stored as that name and the value without its leading blank.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* req = static_cast<HttpRequest*>(user);
        size_t n = size * count;
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.rfind("HTTP/", 0) == 0) {
            req->_responseHeaders.clear();  // a new response (redirect or 100-continue)
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            // Headers beyond 256 are ignored rather than failing the transfer, which bounds the
            // list.
            if (req->_responseHeaders.size() < 256)
                req->_responseHeaders.emplace_back(std::string(line.substr(0, colon)),
                                                   std::string(value));
        }
        // Any other count would make libcurl fail the transfer.
        return n;
    }

    // Only copies counters, and leaves received bytes to WriteBody, which counts what was stored.
    // A non-zero return would abort the transfer.
    static int OnProgress(void* user, curl_off_t dlTotal, curl_off_t, curl_off_t ulTotal,
                          curl_off_t ulNow) {
        auto* req = static_cast<HttpRequest*>(user);
        req->_uploaded = static_cast<uint64_t>(ulNow);
        req->_uploadTotal = static_cast<uint64_t>(ulTotal);
        req->_downloadTotal = static_cast<uint64_t>(dlTotal);
        return 0;
    }

    // Adds the extra file to the store libcurl prepared, so the usual roots stay valid beside it.
    // A file that cannot be loaded fails the connection.
    static CURLcode OnSslContext(CURL*, void* sslCtx, void* user) {
        const auto* file = static_cast<const std::string*>(user);
        // The path can be cleared between Send and the moment the connection is made.
        if (file->empty()) return CURLE_OK;
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
        if (X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
        return CURLE_OK;
    }
};

namespace {
HttpClientState& S() {
    static HttpClientState* s = new HttpClientState();  // outlives static destruction order
    return *s;
}
}  // namespace

namespace {
// Transfers of at least this many bytes show on the terminal's progress line.
constexpr uint64_t kProgressBytes = uint64_t{256} << 10;

// The last path segment of `url` (no query or fragment, which may carry signatures), for the
// progress line; the host when the path is empty.
std::string ProgressName(const std::string& url) {
    std::optional<Url> parts = ParseUrl(url);
    if (!parts) return {};
    std::string_view path = parts->path;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.empty()) name = parts->host;
    return std::string(name.substr(0, 48));
}

// Shows or updates the progress entry of a large transfer in flight.
void ShowTransferProgress(HttpRequest& r, bool upload, uint64_t done, uint64_t total,
                          std::string& task) {
    // Covers an unknown total as well, which libcurl reports as 0.
    if (total < kProgressBytes) return;
    // Made once and kept in the request, because Finish needs the same text to end the entry.
    if (task.empty())
        task = std::string(upload ? "uploading " : "downloading ") + ProgressName(r.url());
    log::ReportProgress(task, static_cast<int64_t>(done), static_cast<int64_t>(total),
                        log::Progress::Unit::Bytes);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests.

HttpRequest::HttpRequest(Method method, Kind kind, std::string url)
    : _method(method), _kind(kind), _url(std::move(url)) {}

bool HttpRequest::BeginBody() {
    _bodyStarted = true;
    auto* easy = static_cast<CURL*>(_easy);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!_downloadPath.empty() && code >= 200 && code < 300) {
        _partPath = _downloadPath + ".part-" + std::to_string(::getpid());
        _file = std::fopen(_partPath.c_str(), "wb");
        // The transfer hands the body over in pieces of 16 KiB: gathered here, they reach the
        // file in a few large writes.
        if (_file) {
            _fileBuffer = std::make_unique<char[]>(kFileBufferBytes);
            std::setvbuf(_file, _fileBuffer.get(), _IOFBF, kFileBufferBytes);
        }
        if (!_file) {
            _writeError = "Could not write " + _downloadPath;
            return false;
        }
        return true;
    }
    // The body's declared length, as far as the bound allows: one allocation instead of a
    // doubling series (a compressed body may still grow past it).
    if (length > 0) {
        _body.reserve(static_cast<size_t>(
            std::min<curl_off_t>(length, static_cast<curl_off_t>(_maxResponseBytes))));
        AdviseLargePages(_body.data(), _body.capacity());
    }
    return true;
}

bool HttpRequest::WriteBody(const char* data, size_t n) {
    if (_file) {
        if (std::fwrite(data, 1, n, _file) != n) {
            _writeError = "Could not write " + _downloadPath;
            return false;
        }
    } else {
        _body.append(data, n);
    }
    // Counted after storing, so the limit check in OnWrite starts from the bytes really kept.
    _received += n;
    return true;
}

bool HttpRequest::EndFile(bool keep) {
    if (!_file) return true;
    // No fsync: the rename keeps a killed process from leaving a torn file under the name, and
    // the callers check what they downloaded (digests, records) before they trust it, so the
    // rare file a power cut leaves short is fetched again rather than waited for here.
    bool ok = std::fflush(_file) == 0;
    ok = std::fclose(_file) == 0 && ok;
    _file = nullptr;
    _fileBuffer.reset();
    if (keep && ok && std::rename(_partPath.c_str(), _downloadPath.c_str()) == 0) return true;
    std::remove(_partPath.c_str());
    return !keep;
}

HttpRequest::~HttpRequest() {
    // Removes the part file of a download that never reached Finish.
    EndFile(false);
    // The easy handle goes first because it still points at the header list, the form parts and
    // the error buffer.
    if (_easy) curl_easy_cleanup(static_cast<CURL*>(_easy));
    if (_headerList) curl_slist_free_all(static_cast<curl_slist*>(_headerList));
    if (_mime) curl_mime_free(static_cast<curl_mime*>(_mime));
    delete[] _errorBuffer;
}

std::shared_ptr<HttpRequest> HttpRequest::Get(std::string url) {
    return std::shared_ptr<HttpRequest>(new HttpRequest(Method::Get, Kind::Plain, std::move(url)));
}

std::shared_ptr<HttpRequest> HttpRequest::PostForm(std::string url, Form form) {
    auto r =
        std::shared_ptr<HttpRequest>(new HttpRequest(Method::Post, Kind::Form, std::move(url)));
    r->_form = std::move(form);
    return r;
}

std::shared_ptr<HttpRequest> HttpRequest::PostRaw(std::string url, std::string body) {
    auto r = std::shared_ptr<HttpRequest>(new HttpRequest(Method::Post, Kind::Raw, std::move(url)));
    r->_rawBody = std::move(body);
    return r;
}

// Stores the header only after every check has passed, so a refusal leaves the request as it was.
// The error pointer may be null.
bool HttpRequest::SetRequestHeader(const std::string& name, const std::string& value,
                                   std::string* error) {
    auto refuse = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    // Send builds libcurl's header list, so a header added later would not travel.
    if (_sent) return refuse("Cannot set request header \"" + name + "\": request already sent");
    if (name.empty()) return refuse("Cannot set a request header with an empty name");
    if (name.size() > 256 || !std::all_of(name.begin(), name.end(), [](char c) {
            return IsTokenChar(static_cast<unsigned char>(c));
        })) {
        return refuse("Cannot set request header: the name contains illegal characters");
    }
    if (IsClientManagedHeader(text::ToLower(name)))
        return refuse("Cannot set request header \"" + name + "\": it is managed by the client");
    // An empty value, or one with blanks at either end, cannot travel as it is: HTTP drops
    // the blanks around a value, and an empty credential is no credential.
    if (value.empty())
        return refuse("Cannot set request header \"" + name + "\": the value is empty");
    // front and back need the non-empty value established just above.
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t')
        return refuse("Cannot set request header \"" + name +
                      "\": the value begins or ends with a blank");
    // Printable ASCII and tabs only: a line break inside a value would start another header line.
    if (value.size() > 16384 || !std::all_of(value.begin(), value.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u == '\t' || (u >= 0x20 && u < 0x7f);
        })) {
        return refuse("Cannot set request header \"" + name +
                      "\": the value contains illegal characters");
    }
    _requestHeaders.emplace_back(name, value);
    return true;
}

// Ignores case and returns the first match; a missing header and an empty one both give an empty
// string.
std::string HttpRequest::GetResponseHeader(std::string_view name) const {
    std::string wanted = text::ToLower(name);
    for (const auto& [n, v] : _responseHeaders)
        if (text::ToLower(n) == wanted) return v;
    return {};
}

// A request that ended without a network error counts as complete even if no total was ever known.
// While it runs, 50 of 200 bytes gives 0.25.
float HttpRequest::uploadProgress() const {
    if (_done && !isNetworkError()) return 1.0f;
    if (_uploadTotal == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(_uploaded) / static_cast<double>(_uploadTotal));
}

float HttpRequest::downloadProgress() const {
    if (_done && !isNetworkError()) return 1.0f;
    if (_downloadTotal == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(_received) / static_cast<double>(_downloadTotal));
}

WaitUntil HttpRequest::Wait() {
    // The condition holds the request itself, so waiting stays valid after the caller drops its
    // pointer.
    return WaitUntil{[self = shared_from_this()] { return self->isDone(); }};
}

void HttpRequest::Send() {
    if (_sent) return;
    _sent = true;
    // An address without a scheme (a path or a bare word such as "getAvatarById" when no
    // service address was configured) is refused here, before the transfer library would take
    // it for a host name and look it up.
    std::string badUrl;
    if (!ParseUrl(_url, &badUrl)) {
        Finish(NetError::Kind::BadUrl, "Malformed URL: " + badUrl);
        return;
    }
    auto& s = S();
    CURLM* multi = s.Multi();
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
        if (easy) curl_easy_cleanup(easy);
        Finish(NetError::Kind::Other, "HTTP client could not be initialised");
        return;
    }
    _easy = easy;
    _errorBuffer = new char[CURL_ERROR_SIZE];
    _errorBuffer[0] = '\0';

    curl_easy_setopt(easy, CURLOPT_URL, _url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, _followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, _errorBuffer);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Velk/0.1");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // TLS is always verified: peer chain and host name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpClientState::OnSslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &s.caFile);
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the store is extended per use
    }
    // Large reads: a bulk body arrives in a few hundred reads rather than thousands, and each
    // goes straight from this buffer to the body or the part file.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, HttpClient::kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClientState::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClientState::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpClientState::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (_timeoutSeconds > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(_timeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);

    curl_slist* list = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : _requestHeaders) {
        if (text::ToLower(name) == "content-type") hasContentType = true;
        const std::string line = name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    list = curl_slist_append(list, "Expect:");

    if (_method == Method::Post && _kind == Kind::Form && _form.HasFiles()) {
        curl_mime* mime = curl_mime_init(easy);
        for (const auto& f : _form.fields()) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, f.name.c_str());
            curl_mime_data(part, f.value.data(), f.value.size());
            if (f.isFile) {
                curl_mime_filename(part, f.fileName.c_str());
                if (!f.contentType.empty()) curl_mime_type(part, f.contentType.c_str());
            }
        }
        _mime = mime;
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    } else if (_method == Method::Post) {
        const std::string& body =
            _kind == Kind::Form ? (_postFields = _form.UrlEncoded()) : _rawBody;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        // A raw body carries no type unless the caller named one.
        if (_kind == Kind::Raw && !hasContentType) list = curl_slist_append(list, "Content-Type:");
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    _headerList = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        Finish(NetError::Kind::Other, "HTTP client could not start the request");
        return;
    }
    s.EnsurePumpRegistered();
    s.inFlight.emplace(easy, shared_from_this());
    FrameLoop* loop = FrameLoop::Current();
    _sentAt = std::chrono::steady_clock::now();
    if (s.virtualWaitMs > 0 && loop && loop->clock() == FrameLoop::Clock::Virtual) {
        // Held until the exchange ends or its time-out has passed in wall time (a little
        // longer, so that the time-out itself lands while frame time stands still): a
        // request on the virtual clock waits out a slow or partitioned link as it would on
        // the real one.
        const double budget = _timeoutSeconds > 0
                                  ? _timeoutSeconds + HttpClient::kTimeoutHoldMarginSeconds
                                  : HttpClient::kNetworkHoldSeconds;
        s.holds[easy] = PendingWork::Begin(budget);
    }
}

// Runs onDone before returning; does nothing before Send or after the request has ended.
void HttpRequest::Abort() {
    if (!_sent || _done) return;
    Finish(NetError::Kind::Aborted, "Request aborted");
}

const std::string& HttpRequest::error() const {
    // The function returns a reference, so the empty text needs static storage.
    static const std::string kNone;
    return _netError.isNetworkError() ? _netError.text : kNone;
}

// Ends a request: detaches it from libcurl, settles file and error, then runs the callback. The
// first call wins, so a completion, a time-out and an abort that meet report one outcome.
void HttpRequest::Finish(NetError::Kind kind, std::string error) {
    if (_done) return;
    auto& s = S();
    // The table may hold the last reference; moving it here keeps this object alive until the
    // callback has returned.
    std::shared_ptr<HttpRequest> keep;
    if (_easy) {
        auto* easy = static_cast<CURL*>(_easy);
        long code = 0;
        // Gives 0 when no response arrived.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        _responseCode = code;
        // Only detached here; the destructor cleans the handle up.
        if (s.multi) curl_multi_remove_handle(s.multi, easy);
        auto it = s.inFlight.find(easy);
        if (it != s.inFlight.end()) {
            keep = std::move(it->second);
            s.inFlight.erase(it);
        }
    }
    if (!_progressTask.empty()) {
        log::EndProgress(_progressTask);
        _progressTask.clear();
    }
    // A transfer that succeeded still fails as LocalFile when its file cannot be put in place;
    // other endings discard the part file.
    if (_file && !EndFile(kind == NetError::Kind::None)) {
        kind = NetError::Kind::LocalFile;
        error = "Could not write " + _downloadPath;
    }
    _done = true;
    // Statuses such as 204 or 304 are not errors; 404 is, although the transfer itself went well.
    if (kind == NetError::Kind::None && _responseCode >= 400) {
        _netError = NetError::FromStatus(_responseCode);
    } else {
        _netError.kind = kind;
        _netError.httpStatus = _responseCode;
        _netError.text = std::move(error);
    }
    // Released once the outcome has been handled.
    PendingWork::Token hold;
    // Moved out of the table so that frame time stays held while onDone runs; the token dies when
    // this function returns.
    if (auto it = s.holds.find(static_cast<CURL*>(_easy)); it != s.holds.end()) {
        hold = std::move(it->second);
        s.holds.erase(it);
    }
    if (onDone) {
        // Emptied before the call, so what the callback captured, perhaps this very request, is
        // released once it returns.
        auto callback = std::move(onDone);
        onDone = nullptr;
        callback(*this);
    }
}

// ---------------------------------------------------------------------------------------------
// The pump.

void HttpClient::Pump(bool frameTime) {
    auto& s = S();
    if (s.inFlight.empty() || !s.multi) return;
    FrameLoop* loop = FrameLoop::Current();
    const bool waits = s.virtualWaitMs > 0 && loop && loop->clock() == FrameLoop::Clock::Virtual;
    int running = 0;
    if (waits) {
        // Starts what is new (a request sent since the last pump has not begun to connect) before
        // waiting on the sockets, so that the wait is for the peer and not for ourselves.
        curl_multi_perform(s.multi, &running);
        curl_multi_poll(s.multi, nullptr, 0, s.virtualWaitMs, nullptr);
    }
    curl_multi_perform(s.multi, &running);
    if (waits && !frameTime) {
        // While the clock holds for the network, no frame runs in between: the pump sleeps on
        // the sockets and reads as soon as they deliver, until an exchange ends or the slice
        // is used up (so the hold loop still sees other work finish within it).
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldSliceMs);
        const int before = running;
        while (running == before && running > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            int ready = 0;
            curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(left), &ready);
            curl_multi_perform(s.multi, &running);
        }
    }

    struct Ended {
        std::shared_ptr<HttpRequest> request;
        CURLcode code;
    };
    std::vector<Ended> ended;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = s.inFlight.find(msg->easy_handle);
        if (it != s.inFlight.end()) ended.push_back({it->second, msg->data.result});
    }
    // Time-outs on the frame clock, for requests still running (once per frame: a pump while
    // the clock holds counts no time).
    const double dt = frameTime ? Time::unscaledDeltaTime() : 0.0;
    std::vector<std::shared_ptr<HttpRequest>> expired;
    for (auto& entry : s.inFlight) {
        const std::shared_ptr<HttpRequest>& req = entry.second;
        bool finished = std::any_of(ended.begin(), ended.end(),
                                    [&](const Ended& e) { return e.request == req; });
        if (finished) continue;
        req->_elapsed += dt;
        // While the request holds the virtual clock, frame time stands still: its time-out
        // is measured in wall time then, as on the real clock.
        if (s.holds.count(static_cast<CURL*>(req->_easy)) != 0)
            req->_elapsed = std::max(
                req->_elapsed,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - req->_sentAt)
                    .count());
        if (req->_uploadTotal > req->_uploaded)
            ShowTransferProgress(*req, true, req->_uploaded, req->_uploadTotal, req->_progressTask);
        else if (req->_downloadTotal > 0)
            ShowTransferProgress(*req, false, req->_received, req->_downloadTotal,
                                 req->_progressTask);
        if (req->_timeoutSeconds > 0 && req->_elapsed >= req->_timeoutSeconds)
            expired.push_back(req);
    }

    for (auto& e : ended) {
        HttpRequest& r = *e.request;
        if (e.code == CURLE_OK) {
            r.Finish(NetError::Kind::None, {});
        } else if (e.code == CURLE_OPERATION_TIMEDOUT) {
            r.Finish(NetError::Kind::Timeout, HttpRequest::kTimeoutError);
        } else if (!r._writeError.empty()) {
            r.Finish(NetError::Kind::LocalFile, r._writeError);
        } else if (r._tooLarge) {
            r.Finish(NetError::Kind::TooLarge,
                     "Response larger than " + std::to_string(r._maxResponseBytes) + " bytes");
        } else {
            std::string text =
                r._errorBuffer && r._errorBuffer[0] ? r._errorBuffer : curl_easy_strerror(e.code);
            r.Finish(NetError::KindOfTransferCode(e.code), std::move(text));
        }
    }
    for (auto& r : expired) r->Finish(NetError::Kind::Timeout, HttpRequest::kTimeoutError);
}

size_t HttpClient::InFlight() {
    return S().inFlight.size();
}

// Read by Send and, for TLS, by the web socket client when it connects, so it should be set before
// either.
void HttpClient::SetExtraCaFile(std::string path) {
    S().caFile = std::move(path);
}

const std::string& HttpClient::ExtraCaFile() {
    return S().caFile;
}

void HttpClient::SetVirtualClockWaitMs(int ms) {
    S().virtualWaitMs = ms < 0 ? 0 : ms;
}

void HttpClient::Reset() {
    auto& s = S();
    // Handles must leave the multi handle before it is cleaned up; AbortAll does that without
    // running callbacks.
    s.AbortAll();
    if (s.multi) {  // also closes the cached connections
        curl_multi_cleanup(s.multi);
        s.multi = nullptr;
    }
    // Makes the next Send register the pump again, even with the same loop.
    s.loop = nullptr;
    s.loopToken.reset();
}

}  // namespace velk::net
