#pragma once
// HTTP requests on one shared client that the frame loop pumps once per frame (no thread per
// request). A request is made with Get / PostForm / PostRaw, given headers and a time-out, then
// sent; it finishes in a later frame and can be awaited from a frame task:
//   auto req = net::HttpRequest::Get(url);
//   req->Send();
//   co_await req->Wait();
//   if (req->isNetworkError()) ... else ... req->responseCode(), req->text()
// How it failed, if it did, is req->netError(): a kind, the HTTP status and the text.
// TLS peers are always verified against the system store plus the extra CA file, if any.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/frame/Task.h"
#include "velk/net/NetError.h"

namespace velk::net {

/// Ordered name/value pairs (request and response headers).
using Headers = std::vector<std::pair<std::string, std::string>>;

/// Fields of a form POST: sent URL-encoded when it holds only text fields, as multipart when it
/// holds a file.
class Form {
public:
    struct Field {
        std::string name;
        std::string value;  // text, or the file's bytes
        bool isFile = false;
        std::string fileName;
        std::string contentType;
    };

    void AddField(std::string name, std::string value);
    void AddBinaryData(std::string name, std::string bytes, std::string fileName = "file.dat",
                       std::string contentType = "application/octet-stream");
    bool HasFiles() const;
    bool Empty() const { return _fields.empty(); }
    const std::vector<Field>& fields() const { return _fields; }
    /// name=value pairs joined with '&', both percent-encoded.
    std::string UrlEncoded() const;

private:
    std::vector<Field> _fields;
};

class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
public:
    enum class Method { Get, Post };
    enum class Kind { Plain, Form, Raw };

    /// Text of an expired time-out, whichever clock noticed it.
    static constexpr const char* kTimeoutError = "Request timeout";
    /// Default bound on a response body.
    static constexpr size_t kDefaultMaxResponseBytes = size_t{256} << 20;

    static std::shared_ptr<HttpRequest> Get(std::string url);
    static std::shared_ptr<HttpRequest> PostForm(std::string url, Form form);
    static std::shared_ptr<HttpRequest> PostRaw(std::string url, std::string body);

    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    /// Adds a header (kept in call order). Refuses names that are not HTTP tokens or that the
    /// client manages itself (Host, Content-Length, ...), and values holding control characters
    /// or non-ASCII bytes. On refusal returns false and sets `error` (the value is never quoted
    /// in it: it may be a secret). Only before Send.
    bool SetRequestHeader(const std::string& name, const std::string& value,
                          std::string* error = nullptr);
    const Headers& requestHeaders() const { return _requestHeaders; }

    /// Seconds until the request fails with "Request timeout"; 0 waits for ever. Measured in
    /// frame time by the pump, and in wall time while the request holds a virtual clock (frame
    /// time stands still then), with the same bound on wall time as a backstop.
    void SetTimeout(int seconds) { _timeoutSeconds = seconds < 0 ? 0 : seconds; }
    int timeout() const { return _timeoutSeconds; }
    void SetMaxResponseBytes(size_t bytes) { _maxResponseBytes = bytes; }
    /// Streams a successful (2xx) response body to the file `path` instead of memory: it is
    /// written to a part file beside it as it arrives and moved to `path` once the whole body
    /// is there; a failed or aborted exchange leaves no file. Other statuses keep their body in
    /// text() as usual. Only before Send.
    void SetDownloadFile(std::string path) { _downloadPath = std::move(path); }
    const std::string& downloadFile() const { return _downloadPath; }
    void SetFollowRedirects(bool follow) { _followRedirects = follow; }

    /// Starts the exchange (once). The request finishes in a later frame's pump.
    void Send();
    /// Cancels an exchange in flight: it finishes at once as a network error "Request aborted".
    void Abort();

    bool isSent() const { return _sent; }
    bool isDone() const { return _done; }
    /// The exchange failed below HTTP: no connection, TLS, time-out, cut-off reply, abort.
    /// An HTTP error status is no network error.
    bool isNetworkError() const { return _netError.isNetworkError(); }
    /// The text of a network error; "" otherwise (also for an HTTP error status).
    const std::string& error() const;
    /// How the finished exchange failed: a network error (its kind, the status if a reply
    /// began, and error()'s text), an error status of 400 and up (Kind::HttpStatus, with the
    /// text "HTTP/1.1 404 Not Found"), or Kind::None.
    const NetError& netError() const { return _netError; }
    long responseCode() const { return _responseCode; }
    /// The response body as received so far (also after a network error); empty for a body
    /// that went to the download file.
    const std::string& text() const { return _body; }
    const Headers& responseHeaders() const { return _responseHeaders; }
    /// First response header of that name (case-insensitive), or "".
    std::string GetResponseHeader(std::string_view name) const;
    float uploadProgress() const;
    float downloadProgress() const;
    uint64_t uploadedBytes() const { return _uploaded; }
    uint64_t downloadedBytes() const { return _received; }

    const std::string& url() const { return _url; }
    Method method() const { return _method; }
    Kind kind() const { return _kind; }
    const Form& form() const { return _form; }
    const std::string& body() const { return _rawBody; }

    /// Called on the main thread when the request finishes (from the pump or Abort).
    std::function<void(HttpRequest&)> onDone;

    /// Awaitable from a frame task: resumes in the first frame after the request finished.
    WaitUntil Wait();

private:
    friend class HttpClient;
    friend struct HttpClientState;
    HttpRequest(Method method, Kind kind, std::string url);
    // Ends the exchange; `kind` None for a complete reply (an error status is noted from the
    // response code).
    void Finish(NetError::Kind kind, std::string error);
    // The first bytes of the body: the body's destination is chosen, memory reserved.
    bool BeginBody();
    bool WriteBody(const char* data, size_t n);
    // Closes the part file; moves it into place when `keep`, else removes it. False when the
    // file could not be completed.
    bool EndFile(bool keep);

    Method _method;
    Kind _kind;
    std::string _url;
    Headers _requestHeaders;
    Form _form;
    std::string _rawBody;
    int _timeoutSeconds = 0;
    size_t _maxResponseBytes = kDefaultMaxResponseBytes;
    bool _followRedirects = true;

    bool _sent = false;
    bool _done = false;
    bool _tooLarge = false;
    NetError _netError;
    long _responseCode = 0;
    std::string _body;
    uint64_t _received = 0;
    bool _bodyStarted = false;
    std::string _downloadPath;
    std::string _partPath;
    std::FILE* _file = nullptr;
    std::unique_ptr<char[]> _fileBuffer;  // the stream's buffer while _file is open
    std::string _writeError;
    Headers _responseHeaders;
    uint64_t _uploaded = 0, _uploadTotal = 0, _downloadTotal = 0;
    // Name of the terminal progress entry of a large transfer ("" while none is shown).
    std::string _progressTask;
    double _elapsed = 0;  // frame time since Send (wall time while holding the clock)
    std::chrono::steady_clock::time_point _sentAt;

    // Transfer state of the client (opaque here).
    void* _easy = nullptr;
    void* _headerList = nullptr;
    void* _mime = nullptr;
    std::string _postFields;
    char* _errorBuffer = nullptr;
};

/// The shared client. Pump runs in Phase::Early of the current frame loop (registered on first
/// Send), and in Phase::Hold while a virtual clock holds for requests in flight (each request
/// holds it until it finished or its time-out has passed in wall time, for at most
/// kNetworkHoldSeconds of wall time when it has no time-out), so that a time-out means on the
/// virtual clock what it means on the real one; everything here is main-thread only.
class HttpClient {
public:
    static constexpr double kNetworkHoldSeconds = 5.0;
    /// How much longer than its time-out a request holds the virtual clock (so the time-out
    /// lands at a fixed frame).
    static constexpr double kTimeoutHoldMarginSeconds = 2.0;
    /// Receive buffer of each exchange: the most one read takes from the socket.
    static constexpr long kReceiveBufferBytes = 512L << 10;
    /// Longest one pump waits on the sockets while a virtual clock holds for the network.
    static constexpr int kHoldSliceMs = 16;
    /// Advances every request in flight and finishes those that ended; with `frameTime` the
    /// frame's time counts towards their time-outs.
    static void Pump(bool frameTime = true);
    static size_t InFlight();
    /// A PEM file of extra trusted CAs (added to the system store); "" for none.
    static void SetExtraCaFile(std::string path);
    static const std::string& ExtraCaFile();
    /// Under a virtual clock the pump waits up to this many milliseconds for socket activity
    /// while requests are in flight, so that frame time does not race ahead of the wire.
    /// Default 2; 0 never waits, and requests then do not hold the virtual clock either. The
    /// real clock never waits.
    static void SetVirtualClockWaitMs(int ms);
    /// Aborts every request in flight (without callbacks) and forgets the frame loop.
    static void Reset();
};

}  // namespace velk::net
