#pragma once
// Small real servers on 127.0.0.1 (ephemeral ports) for network tests: a raw HTTP server that
// records every request byte for byte and answers with scripted bytes, a WebSocket server that
// runs a script per connection, and a throw-away CA with a server certificate for TLS.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velk::nettest {

/// A CA and a server certificate for 127.0.0.1 / localhost, written into a fresh temp folder.
struct TestCerts {
    std::string dir;
    std::string caFile;    // PEM of the CA (the extra trusted CA)
    std::string certFile;  // server certificate, signed by the CA
    std::string keyFile;   // server key
    /// Made once per test binary.
    static const TestCerts& Get();
};

struct RawRequest {
    std::string raw;  // everything received: request line, headers, body
    std::string method;
    std::string target;                                        // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    std::string Header(const std::string& name) const;  // case-insensitive, "" when absent
};

/// What the server does with one request.
struct RawReply {
    std::string bytes;        // written as they are (status line, headers, body)
    bool hang = false;        // write `bytes`, then keep the connection open until Stop
    bool closeEarly = false;  // write `bytes`, then drop the connection (reset mid-body)
    static RawReply Http(int status, const std::string& body,
                         const std::string& contentType = "application/json");
};

class RawHttpServer {
public:
    using Handler = std::function<RawReply(const RawRequest&)>;
    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    int port() const { return _port; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(_port); }
    std::vector<RawRequest> Requests() const;
    size_t RequestCount() const;
    void Stop();

private:
    void Serve(int fd);
    Handler _handler;
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;
    mutable std::mutex _mutex;
    std::vector<RawRequest> _requests;
    std::vector<std::thread> _connThreads;
    std::vector<std::shared_ptr<std::atomic<bool>>> _connDone;
    std::vector<int> _openFds;
};

/// One accepted WebSocket connection, as seen by a server script (runs on its own thread).
class WsConn {
public:
    virtual ~WsConn() = default;
    virtual bool Send(const std::string& text) = 0;
    /// Next text frame, or nullopt once the peer closed or the connection dropped.
    virtual std::optional<std::string> Read() = 0;
    virtual void Close(int code, const std::string& reason) = 0;
    /// Drops the TCP connection without a close frame.
    virtual void Drop() = 0;
};

class WsTestServer {
public:
    using Script = std::function<void(WsConn&)>;
    /// `tls`: wss with TestCerts.
    WsTestServer(Script script, bool tls = false);
    ~WsTestServer();
    int port() const { return _port; }
    std::string Url(const std::string& path = "/status") const;
    /// Texts the server received, from every connection.
    std::vector<std::string> Received() const;
    void Stop();

    struct Impl;

private:
    std::shared_ptr<Impl> _impl;
    int _port = 0;
    bool _tls = false;
};

/// Runs `step` until `done` or `realSeconds` of wall time pass (network tests with a virtual
/// clock: the wire is real). Returns done().
bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
               double realSeconds = 10.0);

}  // namespace velk::nettest
