/*
 * Runs loopback servers for network tests, with one accept thread per server and one thread per
 * connection. The HTTP server reads a request, records it and sends the handler's bytes; the
 * WebSocket server performs the handshakes and then hands the connection to a script. Both keep
 * their descriptors and threads under a mutex. Stopping follows a fixed order: set the flag, join
 * the accept thread so nothing new is added, shut the sockets down to wake blocked reads, then
 * join the connection threads without holding the lock.
 */
#include "velk/nettest/TestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "velk/testing/TempDir.h"

namespace velk::nettest {

namespace {
std::string Lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Goes through the shell with output discarded; a nonzero exit status becomes an exception that
// names the command.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}
}  // namespace

// ---------------------------------------------------------------------------------------------

const TestCerts& TestCerts::Get() {
    // The folder goes when the process ends.
    static const velk::testing::TempDir folder("velk-certs");
    // A function-local static, so concurrent first callers wait for one run. If a command throws,
    // the static stays uninitialised and the next call tries again.
    static TestCerts certs = [] {
        TestCerts c;
        c.dir = folder.str();
        c.caFile = c.dir + "/ca.pem";
        c.certFile = c.dir + "/server.pem";
        c.keyFile = c.dir + "/server.key";
        const std::string d = c.dir;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before openssl reads it. The names listed are the hosts a client may connect to under
        // this certificate.
        std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                         "basicConstraints=CA:FALSE\n";
        // A self-signed CA. The -nodes option leaves the key unencrypted, so no passphrase prompt
        // can block the tests.
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=VelkTestCA -keyout " +
            d + "/ca.key -out " + c.caFile);
        // Produces just a key and a signing request; the certificate itself comes from the next
        // command, which signs it with the CA and applies ext.cnf.
        Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
            "-keyout " +
            c.keyFile + " -out " + d + "/server.csr");
        Run("openssl x509 -req -in " + d + "/server.csr -CA " + c.caFile + " -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + c.certFile);
        return c;
    }();
    return certs;
}

// ---------------------------------------------------------------------------------------------

std::string RawRequest::Header(const std::string& name) const {
    // When a header is repeated, the first one received wins.
    for (const auto& [n, v] : headers)
        if (Lower(n) == Lower(name)) return v;
    return {};
}

RawReply RawReply::Http(int status, const std::string& body, const std::string& contentType) {
    RawReply r;
    // Content-Length counts the bytes of the body, and "Connection: close" matches Serve, which
    // handles one request per connection. The reason phrase is the word "Status" for every code.
    r.bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType +
              "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
    return r;
}

// The socket is bound and listening before the accept thread starts, so a client may connect as
// soon as the constructor returns.
RawHttpServer::RawHttpServer(Handler handler) : _handler(std::move(handler)) {
    _listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below finds out which one it was.
    addr.sin_port = 0;
    if (::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(_listen, 1024) != 0)
        throw std::runtime_error("RawHttpServer: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    _acceptThread = std::thread([this] {
        while (!_stopping) {
            pollfd p{_listen, POLLIN, 0};
            // The 20 ms timeout brings the loop back to check _stopping; a bare accept could block
            // with no client and Stop would never finish joining.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(_listen, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(_mutex);
            // Listed before the connection's thread exists, so Stop can shut down every connection
            // that has a thread.
            _openFds.push_back(fd);
            // Join connections that have ended, so long runs do not pile up threads.
            for (size_t i = 0; i < _connThreads.size();) {
                // The join below runs with _mutex held, and Serve takes _mutex on its way out. The
                // flag is set after Serve returns, so a thread joined here no longer needs the
                // lock; joining one that is still serving would deadlock.
                if (_connDone[i]->load()) {
                    _connThreads[i].join();
                    // Both vectors lose the same index to stay matched. The index is not advanced,
                    // as the next thread has moved into this slot.
                    _connThreads.erase(_connThreads.begin() + static_cast<long>(i));
                    _connDone.erase(_connDone.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
            // Shared between the list and the thread, so the thread can still set it after Stop
            // has cleared the list.
            auto done = std::make_shared<std::atomic<bool>>(false);
            _connDone.push_back(done);
            _connThreads.emplace_back([this, fd, done] {
                Serve(fd);
                *done = true;
            });
        }
    });
}

RawHttpServer::~RawHttpServer() {
    Stop();
}

void RawHttpServer::Stop() {
    // The exchange lets the first caller through and turns later calls into no-ops, so the
    // destructor can follow an explicit Stop.
    if (_stopping.exchange(true)) return;
    if (_acceptThread.joinable()) _acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        // Shutdown wakes a thread blocked on the socket but leaves the descriptor open; Serve
        // closes it.
        for (int fd : _openFds) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so they can be joined without the lock, which Serve needs in
        // order to finish.
        threads.swap(_connThreads);
        _connDone.clear();
    }
    for (auto& t : threads) t.join();
    ::close(_listen);
}

std::vector<RawRequest> RawHttpServer::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

size_t RawHttpServer::RequestCount() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

// Handles one request: reads until head and body are complete, records it, replies and closes.
// While headerEnd is npos the blank line after the headers has not been seen.
void RawHttpServer::Serve(int fd) {
    std::string data;
    char buf[8192];
    RawRequest req;
    size_t headerEnd = std::string::npos;
    size_t need = 0;
    while (true) {
        // For "GET / HTTP/1.1" followed by a blank line, the terminator is found at 14, headerEnd
        // becomes 18 and need stays 0, so reading stops at 18 bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + need) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (_stopping) break;
        if (r <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            // Searches everything received so far, because the four-byte terminator may be split
            // between two reads.
            size_t e = data.find("\r\n\r\n");
            if (e == std::string::npos) continue;
            headerEnd = e + 4;
            std::string head = data.substr(0, e);
            size_t lineEnd = head.find("\r\n");
            std::string first = head.substr(0, lineEnd);
            // The target lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are
            // at 3 and 10, giving the six characters "/a?b=1".
            size_t s1 = first.find(' '), s2 = first.rfind(' ');
            req.method = first.substr(0, s1);
            req.target = first.substr(s1 + 1, s2 - s1 - 1);
            // A head made of the request line alone starts at its own end, which skips the header
            // loop.
            size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
            while (pos < head.size()) {
                size_t next = head.find("\r\n", pos);
                if (next == std::string::npos) next = head.size();
                std::string line = head.substr(pos, next - pos);
                size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    req.headers.emplace_back(line.substr(0, colon), value);
                }
                pos = next + 2;
            }
            // Without a Content-Length header this is 0 and the request ends at the blank line.
            need = static_cast<size_t>(std::atoll(req.Header("Content-Length").c_str()));
        }
    }
    // A peer that leaves in mid-body is still recorded, with the body it managed to send; one that
    // leaves before the headers end is not.
    if (headerEnd != std::string::npos && !_stopping) {
        req.raw = data;
        req.body = data.substr(headerEnd, need);
        {
            std::lock_guard lock(_mutex);
            // Recorded before the reply goes out, so a client that has its answer can rely on the
            // request being in Requests(). The lock is released before the handler runs, so the
            // handler may query the server.
            _requests.push_back(req);
        }
        RawReply reply = _handler ? _handler(req) : RawReply::Http(200, "{}");
        ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        if (reply.hang) {
            while (!_stopping) {
                pollfd p{fd, POLLIN, 0};
                // Input is read and thrown away; the wait ends when the peer closes or Stop is
                // called.
                if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(_mutex);
    // Removal and close share one lock. Otherwise Stop could shut down a number the system had
    // already given to another socket.
    std::erase(_openFds, fd);
    ::close(fd);
}

// ---------------------------------------------------------------------------------------------

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// State shared by the accept thread and the connection threads, each holding a shared_ptr to it.
// The io_context is never run, since all socket calls are synchronous, and it comes first so that
// it outlives the acceptor.
struct WsTestServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    asio::ssl::context ssl{asio::ssl::context::tls_server};
    Script script;
    bool tls = false;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::vector<int> fds;
    std::vector<std::string> received;
};

namespace {
// A template so that plain and TLS streams share one implementation. It holds references to the
// stream and server, so a script must not keep the connection after returning.
template <class Stream>
class WsConnImpl final : public WsConn {
public:
    WsConnImpl(Stream& ws, WsTestServer::Impl& server) : _ws(ws), _server(server) {}
    bool Send(const std::string& text) override {
        beast::error_code ec;
        _ws.text(true);
        _ws.write(asio::buffer(text), ec);
        return !ec;
    }
    std::optional<std::string> Read() override {
        // A fresh buffer for each call, because read appends and would otherwise join messages
        // together.
        beast::flat_buffer buffer;
        beast::error_code ec;
        _ws.read(buffer, ec);
        if (ec) return std::nullopt;
        std::string text = beast::buffers_to_string(buffer.data());
        // Locked after the blocking read, so a quiet connection does not hold up Received() or
        // Stop.
        std::lock_guard lock(_server.mutex);
        _server.received.push_back(text);
        return text;
    }
    void Close(int code, const std::string& reason) override {
        beast::error_code ec;
        // The cast lets scripts send application codes such as 4000 that the enum does not name.
        _ws.close(websocket::close_reason(static_cast<websocket::close_code>(code),
                                          beast::string_view(reason)),
                  ec);
        // Drain until the peer's close frame arrives.
        beast::flat_buffer buffer;
        while (!ec) _ws.read(buffer, ec);
    }
    void Drop() override {
        beast::error_code ec;
        // Goes straight to the TCP socket, bypassing the closing steps of WebSocket and TLS, which
        // is what makes the client see a lost connection.
        beast::get_lowest_layer(_ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(_ws).close(ec);
    }

private:
    Stream& _ws;
    WsTestServer::Impl& _server;
};

// Forgets the connection's descriptor before its socket closes (the number may be reused).
struct FdGuard {
    WsTestServer::Impl& s;
    int fd;
    ~FdGuard() {
        std::lock_guard lock(s.mutex);
        std::erase(s.fds, fd);
    }
};

void ServeWs(WsTestServer::Impl& s, tcp::socket socket) {
    beast::error_code ec;
    // Read before the socket is moved into the stream, as a moved-from socket no longer has the
    // handle.
    const int fd = socket.native_handle();
    if (s.tls) {
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), s.ssl);
        // Declared after ws and so destroyed before it, on the early returns too: the descriptor
        // leaves the list while the socket is still open.
        FdGuard guard{s, fd};
        // TLS lies beneath WebSocket, so its handshake must finish before accept can read the
        // upgrade request. A client that rejects the certificate ends this thread alone; the
        // server keeps accepting.
        ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        ws.accept(ec);
        if (ec) return;
        WsConnImpl<decltype(ws)> conn(ws, s);
        s.script(conn);
    } else {
        websocket::stream<tcp::socket> ws(std::move(socket));
        FdGuard guard{s, fd};
        ws.accept(ec);
        if (ec) return;
        WsConnImpl<decltype(ws)> conn(ws, s);
        s.script(conn);
    }
}
}  // namespace

WsTestServer::WsTestServer(Script script, bool tls) : _impl(std::make_shared<Impl>()), _tls(tls) {
    auto& s = *_impl;
    s.script = std::move(script);
    s.tls = tls;
    if (tls) {
        const auto& certs = TestCerts::Get();
        s.ssl.use_certificate_chain_file(certs.certFile);
        s.ssl.use_private_key_file(certs.keyFile, asio::ssl::context::pem);
    }
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(ep.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    _port = s.acceptor.local_endpoint().port();
    // The thread captures its own shared_ptr instead of this, so it depends on nothing in the
    // WsTestServer object.
    auto impl = _impl;
    s.acceptThread = std::thread([impl] {
        while (!impl->stopping) {
            pollfd p{impl->acceptor.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            beast::error_code ec;
            tcp::socket socket(impl->ioc);
            impl->acceptor.accept(socket, ec);
            if (ec) continue;
            std::lock_guard lock(impl->mutex);
            // The handle is noted before the lambda below takes the socket away. The lock covers
            // both lists because the new thread may edit fds immediately.
            impl->fds.push_back(socket.native_handle());
            impl->threads.emplace_back(
                [impl, sock = std::move(socket)]() mutable { ServeWs(*impl, std::move(sock)); });
        }
    });
}

WsTestServer::~WsTestServer() {
    Stop();
}

void WsTestServer::Stop() {
    auto& s = *_impl;
    if (s.stopping.exchange(true)) return;
    if (s.acceptThread.joinable()) s.acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        // Makes a blocked read fail, so Read returns nullopt and a script looping on it ends.
        for (int fd : s.fds) ::shutdown(fd, SHUT_RDWR);
        threads.swap(s.threads);
    }
    // Waits for the scripts, so a script has to return once Read yields nullopt or this join never
    // completes.
    for (auto& t : threads) t.join();
}

std::string WsTestServer::Url(const std::string& path) const {
    return std::string(_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(_port) + path;
}

std::vector<std::string> WsTestServer::Received() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->received;
}

bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
               double realSeconds) {
    auto start = std::chrono::steady_clock::now();
    // The condition is checked before the clock, so one that already holds succeeds without a
    // step, and one met by the last step still counts even if time has run out.
    while (!done()) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
            realSeconds)
            return false;
        step();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace velk::nettest
