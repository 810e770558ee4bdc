/*
 * Turns each client call into one signed HTTP exchange through libcurl and reads the XML replies
 * back into result structs. The public methods choose verb, query and headers and hand them to
 * Perform, which checks the target, signs, transfers and fills the StorageResult part. A Transfer
 * on Perform's stack is the state its libcurl callbacks share, so concurrent calls have nothing in
 * common but the client's constant configuration. PutObjectInParts is built on the other multipart
 * methods: list or create, upload parts, complete, or abort on failure. Failures come back as
 * values, and a reply that arrived but cannot be read is turned into a transport failure.
 */
#include "velk/storage/ObjectStorageClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "XmlReply.h"
#include "velk/net/Url.h"
#include "velk/storage/Digest.h"
#include "velk/text/PercentEncoding.h"
#include "velk/text/Text.h"

namespace velk::storage {

namespace {

using Kind = net::NetError::Kind;

// libcurl's global set-up has to come before the first handle and must not run twice at once. The
// flag lets clients be constructed on several threads: the first one runs it and the others wait
// until it is done.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The status goes into the error's own httpStatus; 0 means that no reply status was known when the
// failure arose.
net::NetError Failure(Kind kind, std::string text, long status = 0) {
    net::NetError e;
    e.kind = kind;
    e.httpStatus = status;
    e.text = std::move(text);
    return e;
}

struct Endpoint {
    std::string scheme;     // "https" / "http"
    std::string authority;  // host[:port]
    std::string host;       // without port
};

// An origin or host[:port] (https when no scheme is given). User info is refused: an endpoint
// names a server, and a name before '@' is no part of its host.
Endpoint ParseEndpoint(const std::string& text) {
    // Text that cannot be parsed, or that carries a user name, gives an Endpoint with empty
    // fields. Perform recognises that by the empty host.
    Endpoint e;
    std::optional<net::Url> url = net::ParseUrl(text, nullptr, "https");
    if (!url || !url->user.empty()) return e;
    e.scheme = url->scheme;
    e.host = url->host;
    e.authority = url->Authority();
    return e;
}

// Bucket names go into the host name, so they are held to DNS label rules.
bool IsValidBucket(const std::string& bucket) {
    // The length test comes first, so front() and back() below never see an empty string. Capitals
    // and dots fail too: "Media" and "my.bucket" are both refused, the latter because a dot would
    // add another label to the host name.
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (unsigned char c : bucket)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return bucket.front() != '-' && bucket.back() != '-';
}

// Decides whether a bucket name can be put in front of the host. "bucket.127.0.0.1" is no name
// that resolves, so addresses and localhost need the bucket in the path. The bracket test covers
// IPv6 literals such as "[::1]"; a host of digits and dots alone counts as IPv4.
bool IsAddressLiteral(const std::string& host) {
    if (host == "localhost" || (!host.empty() && host[0] == '[')) return true;
    for (unsigned char c : host)
        if (!(std::isdigit(c) || c == '.')) return false;
    return true;
}

// State of one exchange, shared by the libcurl callbacks. The upload view and the pointers are
// borrowed, so what they refer to must outlive curl_easy_perform. That holds because the call
// blocks while the caller's arguments are alive.
struct Transfer {
    std::string_view upload;
    size_t uploaded = 0;
    std::string body;
    size_t maxBytes = 0;
    bool tooLarge = false;
    HeaderList responseHeaders;
    const std::function<void(uint64_t, uint64_t)>* onProgress = nullptr;
    const std::function<bool()>* cancelled = nullptr;
    const std::string* caFile = nullptr;
};

// What a transfer that sends a body may be given besides the request.
struct TransferControl {
    // Pointers to the caller's functions, not copies. Either the pointer may be null or the
    // function it points to may be empty, which is why OnProgress tests both before a call.
    const std::function<void(uint64_t, uint64_t)>* onProgress = nullptr;
    const std::function<bool()>* cancelled = nullptr;
    int stallTimeoutSeconds = 0;
};

// Collects the reply body. The bound is tested before the append, so the body never grows past
// maxBytes; a reply of exactly maxBytes is still accepted.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > t->maxBytes) {
        // libcurl reports the short count only as a write error. The flag lets Perform tell an
        // oversized reply from other failures.
        t->tooLarge = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    return n;
}

// Feeds the request body in pieces as large as libcurl's buffer permits. Once everything is handed
// out n is 0, which libcurl takes as the end of the body.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = std::min(size * count, t->upload.size() - t->uploaded);
    std::memcpy(buffer, t->upload.data() + t->uploaded, n);
    t->uploaded += n;
    return n;
}

// Called once per header line, status line included. A line such as ETag: "abc" is stored as the
// name ETag and the value "abc", with the quotes kept and the blanks and line end cut off. Lines
// without a colon, such as the blank one that ends the headers, are passed over.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    // Several responses can arrive in one transfer, for example an interim 1xx before the final
    // one. Clearing here keeps just the headers of the last.
    if (line.rfind("HTTP/", 0) == 0) t->responseHeaders.clear();  // a new response begins
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        t->responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

// libcurl calls this during the transfer, also while nothing moves, so cancellation is noticed on
// a stalled link too. A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which
// Perform reports as Aborted.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled && *t->cancelled && (*t->cancelled)()) return 1;  // aborts the transfer
    // The upload total is 0 until libcurl knows it, and stays 0 for an empty body; such calls are
    // not passed on, so a caller may divide by the total.
    if (t->onProgress && *t->onProgress && ulTotal > 0)
        (*t->onProgress)(static_cast<uint64_t>(ulNow), static_cast<uint64_t>(ulTotal));
    return 0;
}

// Runs after the socket is created and before it connects. The result of setsockopt is not used:
// if the system refuses the size, the transfer goes on with the default buffer.
int OnSocketOpened(void*, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        int bytes = 128 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    return CURL_SOCKOPT_OK;
}

// Adds the configured PEM file to the store libcurl has already prepared, so the certificates
// loaded there stay trusted alongside it. Returning an error makes the transfer fail instead of
// going on without the extra CAs.
CURLcode OnSslContext(CURL*, void* sslCtx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    if (!file || file->empty()) return CURLE_OK;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Header names compare without regard to case, since servers differ and HTTP/2 sends them in lower
// case. The caller must pass lowerName in lower case already, or nothing matches. The first match
// wins; an absent header and an empty one both give "".
std::string HeaderOf(const HeaderList& headers, std::string_view lowerName) {
    for (const auto& [name, value] : headers)
        if (text::ToLower(name) == lowerName) return value;
    return {};
}

// Entity tags travel in quotes but are kept without them. The length test leaves a lone quote
// character as it is.
std::string Unquote(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// What Perform hands back: the outcome, plus the raw body and headers for the methods that have
// more to read from them.
struct Exchange {
    StorageResult result;
    std::string body;
    HeaderList headers;
};

}  // namespace

std::string StorageResult::Describe() const {
    // Transport comes first because a reply with status 200 may still have failed as unreadable;
    // printing the status alone would then look like success.
    if (transport.failed()) return "transport: " + transport.text;
    std::string text = std::to_string(status);
    if (!errorCode.empty()) text += " " + errorCode;
    if (!errorMessage.empty()) text += ": " + errorMessage;
    return text;
}

ObjectStorageClient::ObjectStorageClient(ClientConfig config) : _config(std::move(config)) {
    InitCurlOnce();
}

std::string ObjectStorageClient::PublicUrl(const std::string& prefix, const std::string& key) {
    return prefix + text::PercentEncode(key, true);
}

namespace {

// Carries out one request from start to end. Order matters: the target is checked before anything
// is built, the host, path, query and headers are final before signing, and what goes to libcurl
// afterwards is exactly what was signed. An empty bucket addresses the service and an empty key
// the bucket. The body is only borrowed and must stay valid until the return.
Exchange Perform(const ClientConfig& config, const std::string& method, const std::string& bucket,
                 const std::string& key, std::vector<std::pair<std::string, std::string>> query,
                 HeaderList headers, std::string_view body, const TransferControl& control = {}) {
    Exchange ex;
    // Records the failure and returns a copy of the exchange. The result's status stays 0 here; a
    // status received before the failure is kept in the transport error.
    auto fail = [&](Kind kind, std::string text, long status = 0) {
        ex.result.transport = Failure(kind, std::move(text), status);
        return ex;
    };
    const Endpoint endpoint = ParseEndpoint(config.endpoint);
    if (endpoint.host.empty() || (endpoint.scheme != "https" && endpoint.scheme != "http"))
        return fail(Kind::BadUrl,
                    "the storage endpoint is no http(s) address (scheme, host, optional port)");
    if (!bucket.empty() && !IsValidBucket(bucket)) return fail(Kind::BadUrl, "invalid bucket name");
    // The limit counts the bytes of the unencoded key, so one non-ASCII character in UTF-8 uses
    // two to four of them.
    if (key.size() > 1023) return fail(Kind::BadUrl, "object key too long");

    const bool pathStyle = config.pathStyle || IsAddressLiteral(endpoint.host);
    SignableRequest req;
    req.method = method;
    req.bucket = bucket;
    req.key = key;
    req.query = std::move(query);
    // For bucket "media" and key "a.gif", the path style keeps the endpoint's authority as host
    // and gives the path "/media/a.gif". The other style puts "media." before the authority and
    // gives "/a.gif". The port, if there is one, stays in the host value, because the signer needs
    // the Host header as sent.
    req.host =
        (!bucket.empty() && !pathStyle) ? bucket + "." + endpoint.authority : endpoint.authority;
    req.path = "/";
    if (!bucket.empty()) {
        if (pathStyle) req.path += bucket + "/";
        req.path += text::PercentEncode(key, true);
    }
    req.headers = std::move(headers);
    // The V4 schemes sign a digest of the body; a request without one uses the digest of zero
    // bytes. The whole body is read here before the transfer begins.
    if (config.signature != SignatureVersion::OssV1) req.payloadHash = HexLower(Sha256(body));

    // The address is built from the same req fields the signer gets. A parameter with an empty
    // value is written as its name alone: {"uploads", ""} becomes "?uploads", and partNumber 2
    // with uploadId x becomes "?partNumber=2&uploadId=x".
    std::string url = endpoint.scheme + "://" + req.host + req.path;
    for (size_t i = 0; i < req.query.size(); ++i) {
        url += (i == 0 ? "?" : "&") + text::PercentEncode(req.query[i].first, false);
        if (!req.query[i].second.empty())
            url += "=" + text::PercentEncode(req.query[i].second, false);
    }

    // The time is taken anew for each request, so every retry carries a fresh date and signature.
    // Changing host, path, query or signed headers below this point would make the service refuse
    // the request.
    HeaderList signedHeaders =
        SignRequest(req, config.signature, config.credentials, config.region, std::time(nullptr));

    CURL* easy = curl_easy_init();
    if (!easy) return fail(Kind::Other, "cannot create a transfer");
    curl_slist* list = nullptr;
    // Host is set explicitly so that it equals the signed value to the letter. curl_slist_append
    // copies its text, so the temporary strings may go at once.
    list = curl_slist_append(list, ("Host: " + req.host).c_str());
    for (const auto& [name, value] : req.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    for (const auto& [name, value] : signedHeaders)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    // A name with nothing after the colon removes a header libcurl would add by itself. Without
    // this line an upload may first wait for a "100 Continue" reply.
    list = curl_slist_append(list, "Expect:");
    // Keeps libcurl from adding its default form content type to a POST, which the signature would
    // not cover. A Content-Type given in req.headers is a separate entry in the list.
    if (method != "PUT") list = curl_slist_append(list, "Content-Type:");

    Transfer t;
    t.upload = body;
    t.maxBytes = config.maxResponseBytes;
    t.onProgress = control.onProgress;
    t.cancelled = control.cancelled;
    t.caFile = &config.caFile;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    // Without signals, libcurl's time-outs can be used on any thread; signal handlers would be
    // shared by the whole process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connectTimeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(config.timeoutSeconds));
    if (control.stallTimeoutSeconds > 0) {
        // Fails as a time-out once no byte has moved either way for that long. The socket's
        // send buffer is kept moderate, so that the bytes counted as sent are close to those
        // the link has carried (a buffer of megabytes would swallow a whole recording at once
        // and then count the slow link's work as no progress).
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
        // Less than 1 byte per second, held for the given number of seconds, ends the transfer as
        // a time-out.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(control.stallTimeoutSeconds));
    }
    // The signature belongs to this host and path, so a redirect is not followed. A 3xx comes back
    // as its status, for which ok() is false.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out exactly as signed (no dot-segment squashing).
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        // The pointer leads into config, which outlives the handle.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, t.caFile);
    }
    if (method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        // With the size known, the body goes out with a Content-Length; otherwise HTTP/1.1 would
        // use chunked encoding. An empty body is announced as 0 bytes.
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl calls the progress function only when NOPROGRESS is 0. It is switched on for PUT
        // alone, so progress and cancellation have no effect on the other methods.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The view need not end in a zero byte, so the length is given explicitly. libcurl does
        // not copy the bytes behind POSTFIELDS; they must last until the transfer is over.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    } else if (method == "DELETE") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }

    CURLcode code = curl_easy_perform(easy);
    long status = 0;
    // The status has to be read before the clean-up, which destroys the handle. The header list is
    // still in use by the handle during the transfer and is freed after it.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);

    // Tested before the libcurl code, because the stop in OnWrite also shows up there as a write
    // error and would lose its real reason.
    if (t.tooLarge)
        return fail(Kind::TooLarge,
                    "reply larger than " + std::to_string(config.maxResponseBytes) + " bytes",
                    status);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(Kind::Aborted, "transfer cancelled", status);
    // The error buffer holds the more detailed text but may be empty; the general text for the
    // code then stands in.
    if (code != CURLE_OK)
        return fail(net::NetError::KindOfTransferCode(code),
                    errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code), status);

    // From here on a full reply has been read, whatever its status. A refusal by the service is no
    // transport failure: it is told by status and errorCode.
    ex.result.status = status;
    ex.result.requestId = HeaderOf(t.responseHeaders, "x-oss-request-id");
    if (ex.result.requestId.empty())
        ex.result.requestId = HeaderOf(t.responseHeaders, "x-amz-request-id");
    ex.result.etag = Unquote(HeaderOf(t.responseHeaders, "etag"));
    if (status < 200 || status >= 300) {
        // Error replies need not be XML, for example when a gateway answers. The code and message
        // then stay empty and Describe shows just the status.
        if (auto doc = ParseXml(t.body); doc && doc->name == "Error") {
            ex.result.errorCode = doc->ChildText("Code");
            ex.result.errorMessage = doc->ChildText("Message");
            if (ex.result.requestId.empty()) ex.result.requestId = doc->ChildText("RequestId");
        }
    }
    ex.body = std::move(t.body);
    ex.headers = std::move(t.responseHeaders);
    return ex;
}

// Reads a decimal count from a reply: "1024" gives 1024, while "", "12a" and "-1" give 0. The
// bound is tested before the multiplication, so value * 10 + 9 always fits and an overlong number
// gives 0 instead of wrapping round.
uint64_t ToCount(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

StorageResult ObjectStorageClient::PutObject(const std::string& bucket, const std::string& key,
                                             std::string_view content,
                                             const PutObjectOptions& options) const {
    // With an empty key the request would address the bucket itself, so it is refused before
    // anything is sent.
    if (key.empty()) {
        StorageResult r;
        r.transport = Failure(Kind::BadUrl, "empty object key");
        return r;
    }
    HeaderList headers;
    headers.emplace_back("Content-Type", options.contentType.empty() ? "application/octet-stream"
                                                                     : options.contentType);
    // The header takes the base64 of the 16 raw digest bytes, 24 characters, not the hex form.
    headers.emplace_back("Content-MD5",
                         options.contentMd5.empty() ? Base64(Md5(content)) : options.contentMd5);
    TransferControl control;
    // Addresses of the caller's option members; they stay valid because Perform returns only when
    // the transfer is over.
    control.onProgress = &options.onProgress;
    control.cancelled = &options.cancelled;
    control.stallTimeoutSeconds = options.stallTimeoutSeconds;
    return Perform(_config, "PUT", bucket, key, {}, std::move(headers), content, control).result;
}

GetObjectResult ObjectStorageClient::GetObject(const std::string& bucket,
                                               const std::string& key) const {
    GetObjectResult out;
    if (key.empty()) {
        out.transport = Failure(Kind::BadUrl, "empty object key");
        return out;
    }
    Exchange ex = Perform(_config, "GET", bucket, key, {}, {}, {});
    // Copies the shared base part and leaves the object's own fields at their defaults. The body
    // is taken as content only on success, so an error document never appears as the object.
    static_cast<StorageResult&>(out) = ex.result;
    if (out.ok()) {
        out.content = std::move(ex.body);
        // Counts the bytes received, not what a Content-Length header claimed.
        out.contentLength = out.content.size();
        out.contentType = HeaderOf(ex.headers, "content-type");
    }
    return out;
}

StorageResult ObjectStorageClient::DeleteObject(const std::string& bucket,
                                                const std::string& key) const {
    // An empty key would turn this into a request to delete the bucket.
    if (key.empty()) {
        StorageResult r;
        r.transport = Failure(Kind::BadUrl, "empty object key");
        return r;
    }
    return Perform(_config, "DELETE", bucket, key, {}, {}, {}).result;
}

ListObjectsResult ObjectStorageClient::ListObjects(const std::string& bucket,
                                                   const ListObjectsOptions& options) const {
    std::vector<std::pair<std::string, std::string>> query;
    if (!options.delimiter.empty()) query.emplace_back("delimiter", options.delimiter);
    if (!options.marker.empty()) query.emplace_back("marker", options.marker);
    // A value out of range is moved to the nearest bound: 0 asks for 1 key, 5000 for 1000.
    query.emplace_back("max-keys", std::to_string(std::clamp(options.maxKeys, 1, 1000)));
    if (!options.prefix.empty()) query.emplace_back("prefix", options.prefix);
    Exchange ex = Perform(_config, "GET", bucket, "", std::move(query), {}, {});
    ListObjectsResult out;
    static_cast<StorageResult&>(out) = ex.result;
    if (!out.ok()) return out;
    auto doc = ParseXml(ex.body);
    if (!doc || doc->name != "ListBucketResult") {
        // The status stays 2xx, but the transport failure makes ok() false, so an unreadable reply
        // is not mistaken for an empty bucket.
        out.transport = Failure(Kind::BadReply, "unreadable object listing", out.status);
        return out;
    }
    for (const auto& child : doc->children) {
        if (child->name == "Contents") {
            ObjectSummary s;
            s.key = child->ChildText("Key");
            s.size = ToCount(child->ChildText("Size"));
            s.etag = Unquote(child->ChildText("ETag"));
            s.lastModified = child->ChildText("LastModified");
            out.objects.push_back(std::move(s));
        } else if (child->name == "CommonPrefixes") {
            out.commonPrefixes.push_back(child->ChildText("Prefix"));
        }
    }
    // One call fetches one page; truncated tells the caller that there is more to list.
    out.truncated = doc->ChildText("IsTruncated") == "true";
    out.nextMarker = doc->ChildText("NextMarker");
    return out;
}

ListBucketsResult ObjectStorageClient::ListBuckets() const {
    Exchange ex = Perform(_config, "GET", "", "", {}, {}, {});
    ListBucketsResult out;
    static_cast<StorageResult&>(out) = ex.result;
    if (!out.ok()) return out;
    auto doc = ParseXml(ex.body);
    const XmlNode* buckets =
        doc && doc->name == "ListAllMyBucketsResult" ? doc->Child("Buckets") : nullptr;
    // An account without buckets still has the Buckets element, with no children, and gives an
    // empty list; only its absence is a bad reply.
    if (!buckets) {
        out.transport = Failure(Kind::BadReply, "unreadable bucket listing", out.status);
        return out;
    }
    for (const auto& child : buckets->children)
        if (child->name == "Bucket") out.buckets.push_back(child->ChildText("Name"));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Multipart uploads.

StorageResult ObjectStorageClient::CreateMultipartUpload(const std::string& bucket,
                                                         const std::string& key,
                                                         const std::string& contentType,
                                                         std::string* uploadId) const {
    HeaderList headers;
    headers.emplace_back("Content-Type",
                         contentType.empty() ? "application/octet-stream" : contentType);
    Exchange ex = Perform(_config, "POST", bucket, key, {{"uploads", ""}}, std::move(headers), {});
    if (ex.result.ok()) {
        auto doc = ParseXml(ex.body);
        std::string id = doc && doc->name == "InitiateMultipartUploadResult"
                             ? doc->ChildText("UploadId")
                             : std::string();
        // A 2xx reply without an id is of no use, since each later step needs the id; it is
        // reported as a failure, and *uploadId becomes "". If the request itself fails, *uploadId
        // keeps its old value.
        if (id.empty())
            ex.result.transport =
                Failure(Kind::BadReply, "unreadable upload creation reply", ex.result.status);
        if (uploadId) *uploadId = id;
    }
    return ex.result;
}

StorageResult ObjectStorageClient::UploadPart(const std::string& bucket, const std::string& key,
                                              const std::string& uploadId, int partNumber,
                                              std::string_view content,
                                              const PutObjectOptions& options) const {
    HeaderList headers;
    // The digest covers this part alone, so the service can refuse a damaged part without the rest
    // being sent again.
    headers.emplace_back("Content-MD5", Base64(Md5(content)));
    TransferControl control;
    control.onProgress = &options.onProgress;
    control.cancelled = &options.cancelled;
    control.stallTimeoutSeconds = options.stallTimeoutSeconds;
    return Perform(_config, "PUT", bucket, key,
                   {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}},
                   std::move(headers), content, control)
        .result;
}

// Follows the pages and gathers their parts in one list. If a later page fails, the parts read so
// far stay in the list but ok() is false, so test that first.
ListPartsResult ObjectStorageClient::ListParts(const std::string& bucket, const std::string& key,
                                               const std::string& uploadId) const {
    ListPartsResult out;
    std::string marker;
    for (int page = 0; page < 20; ++page) {  // 20 pages of 1,000: more than any upload has
        std::vector<std::pair<std::string, std::string>> query = {{"max-parts", "1000"}};
        if (!marker.empty()) query.emplace_back("part-number-marker", marker);
        query.emplace_back("uploadId", uploadId);
        Exchange ex = Perform(_config, "GET", bucket, key, std::move(query), {}, {});
        static_cast<StorageResult&>(out) = ex.result;
        if (!out.ok()) return out;
        auto doc = ParseXml(ex.body);
        if (!doc || doc->name != "ListPartsResult") {
            out.transport = Failure(Kind::BadReply, "unreadable part listing", out.status);
            return out;
        }
        for (const auto& child : doc->children) {
            if (child->name != "Part") continue;
            UploadedPart part;
            part.number = static_cast<int>(ToCount(child->ChildText("PartNumber")));
            part.etag = Unquote(child->ChildText("ETag"));
            part.size = ToCount(child->ChildText("Size"));
            out.parts.push_back(std::move(part));
        }
        marker = doc->ChildText("NextPartNumberMarker");
        // A truncated page without a marker ends the loop as well: going on would fetch the first
        // page again and list its parts twice.
        if (doc->ChildText("IsTruncated") != "true" || marker.empty()) return out;
    }
    return out;
}

StorageResult ObjectStorageClient::CompleteMultipartUpload(
    const std::string& bucket, const std::string& key, const std::string& uploadId,
    const std::vector<UploadedPart>& parts) const {
    // Names each part by number and tag, in the order given. The quotes removed when the tag was
    // read are put back.
    std::string body = "<CompleteMultipartUpload>";
    for (const UploadedPart& part : parts)
        body += "<Part><PartNumber>" + std::to_string(part.number) + "</PartNumber><ETag>\"" +
                part.etag + "\"</ETag></Part>";
    body += "</CompleteMultipartUpload>";
    HeaderList headers;
    headers.emplace_back("Content-Type", "application/xml");
    Exchange ex =
        Perform(_config, "POST", bucket, key, {{"uploadId", uploadId}}, std::move(headers), body);
    if (ex.result.ok()) {
        // The service may report a failure inside a 200 reply (S3 does, after a long wait).
        auto doc = ParseXml(ex.body);
        if (doc && doc->name == "Error") {
            // The 200 is replaced by a server error so that ok() becomes false and callers handle
            // it like any other refusal.
            ex.result.status = 500;
            ex.result.errorCode = doc->ChildText("Code");
            ex.result.errorMessage = doc->ChildText("Message");
        } else if (doc && doc->name == "CompleteMultipartUploadResult") {
            ex.result.etag = Unquote(doc->ChildText("ETag"));
        }
    }
    return ex.result;
}

StorageResult ObjectStorageClient::AbortMultipartUpload(const std::string& bucket,
                                                        const std::string& key,
                                                        const std::string& uploadId) const {
    return Perform(_config, "DELETE", bucket, key, {{"uploadId", uploadId}}, {}, {}).result;
}

// Control runs in three stages: find or create the upload, send each part the service does not
// hold yet, then complete. Once an upload id is in use, failures leave through giveUp. Parts go
// out one after another on the calling thread, as do the callbacks and the waits between tries.
MultipartResult ObjectStorageClient::PutObjectInParts(const std::string& bucket,
                                                      const std::string& key,
                                                      std::string_view content,
                                                      const MultipartOptions& options) const {
    MultipartResult out;
    const size_t partBytes = std::max(options.partBytes, size_t{5} << 20);
    // Rounds up: 12 MiB in parts of 5 MiB makes 3 parts, of 5, 5 and 2 MiB. Empty content still
    // makes one empty part, so there is something to complete.
    const size_t count = std::max<size_t>(1, (content.size() + partBytes - 1) / partBytes);
    // Part numbers end at 10000. With the smallest part size that allows 50000 MiB; larger content
    // needs a larger partBytes.
    if (count > 10000) {
        out.transport = Failure(Kind::TooLarge, "too many parts for one upload");
        return out;
    }
    auto cancelled = [&] { return options.cancelled && options.cancelled(); };
    auto idChanged = [&](const std::string& id) {
        if (options.onUploadId) options.onUploadId(id);
    };
    std::string uploadId = options.resumeUploadId;
    std::vector<UploadedPart> held;
    if (!uploadId.empty()) {
        ListPartsResult listed = ListParts(bucket, key, uploadId);
        if (listed.ok()) {
            held = std::move(listed.parts);
        } else if (listed.status == 404) {
            uploadId.clear();  // completed, aborted or swept meanwhile: start again
        } else {
            // Any other listing failure, such as a lost connection, says nothing about the upload
            // itself. It is left in place and its id is not reported as ended, so a later call can
            // still resume it.
            static_cast<StorageResult&>(out) = listed;
            return out;
        }
    }
    if (uploadId.empty()) {
        StorageResult created = CreateMultipartUpload(bucket, key, options.contentType, &uploadId);
        if (!created.ok()) {
            static_cast<StorageResult&>(out) = created;
            return out;
        }
        // Told before the first part is sent, so that a run cut short during the parts leaves the
        // caller with an id to resume.
        idChanged(uploadId);
    }
    // Ends the upload for good: keeps the reason, asks the service to drop the parts and tells the
    // caller to forget the id. Only the base part of out is overwritten, so the part counts
    // remain.
    auto giveUp = [&](const StorageResult& why) {
        static_cast<StorageResult&>(out) = why;
        AbortMultipartUpload(bucket, key, uploadId);
        out.aborted = true;
        idChanged("");
        return out;
    };
    std::vector<UploadedPart> parts;
    uint64_t done = 0;
    for (size_t i = 0; i < count; ++i) {
        const int number = static_cast<int>(i + 1);
        // substr cuts the last piece to what is left: in the 12 MiB example, part 3 starts at 10
        // MiB and holds 2 MiB.
        const std::string_view piece = content.substr(i * partBytes, partBytes);
        const std::string digest = HexLower(Md5(piece));
        // A held part counts only if number, size and MD5 all agree, the tag being compared in
        // lower-case hex. Changed content or another partBytes therefore leads to a new upload of
        // that part, which replaces the one held under its number.
        auto same = std::find_if(held.begin(), held.end(), [&](const UploadedPart& p) {
            return p.number == number && p.size == piece.size() && text::ToLower(p.etag) == digest;
        });
        if (same != held.end()) {
            parts.push_back({number, same->etag, piece.size()});
            ++out.partsReused;
            done += piece.size();
            continue;
        }
        PutObjectOptions put;
        put.cancelled = options.cancelled;
        put.stallTimeoutSeconds = options.stallTimeoutSeconds;
        // Turns progress within a part into progress over the whole: with two 5 MiB parts done and
        // 1 MiB of the third sent, it reports 11 of 12 MiB. done grows only after a part has
        // succeeded, so the figure can fall back when a part is retried.
        if (options.onProgress)
            put.onProgress = [&](uint64_t sent, uint64_t) {
                options.onProgress(done + sent, content.size());
            };
        StorageResult sent;
        for (int attempt = 1;; ++attempt) {
            sent = UploadPart(bucket, key, uploadId, number, piece, put);
            // Cancellation is asked here as well, so that a cancelled part, which comes back as a
            // transport failure, is not tried again.
            if (sent.ok() || cancelled()) break;
            // A refusal other than a server error will be the same next time; a stall or a
            // cut connection may not.
            const bool again = sent.transport.failed() || sent.status >= 500;
            // partTries counts the first try too, and values below 1 still give one try.
            if (!again || attempt >= std::max(1, options.partTries)) break;
            if (options.onRetry) options.onRetry(number, attempt, sent);
            // Waits attempt seconds in steps of 100 ms: 10 steps after the first try, 20 after the
            // second. The short steps let a cancellation end the wait early.
            for (int waited = 0; waited < 10 * attempt && !cancelled(); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Asked before the outcome of the part is looked at, so a cancelled upload is reported as
        // Aborted whatever the last try returned, even a success.
        if (cancelled()) {
            StorageResult why;
            why.transport = Failure(Kind::Aborted, "transfer cancelled");
            return giveUp(why);
        }
        if (!sent.ok()) return giveUp(sent);
        // The part's tag as the service wrote it (its letter case is the dialect's).
        parts.push_back({number, sent.etag.empty() ? digest : sent.etag, piece.size()});
        ++out.partsSent;
        done += piece.size();
    }
    // The loop has added the parts in ascending order, reused and new alike, which is the order
    // the service requires.
    StorageResult completed = CompleteMultipartUpload(bucket, key, uploadId, parts);
    if (!completed.ok()) return giveUp(completed);
    // Takes over status, tag and request id of the completion; partsSent and partsReused keep
    // their values.
    static_cast<StorageResult&>(out) = completed;
    idChanged("");
    return out;
}

}  // namespace velk::storage
