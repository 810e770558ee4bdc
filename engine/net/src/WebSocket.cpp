/*
 * Runs one WebSocket client connection on a thread of its own, over plain TCP or TLS. Connect
 * starts a chain in which each finished step starts the next: resolve, connect, TLS handshake for
 * wss, upgrade, then a loop of reads. Send and Close do not touch the connection themselves but
 * post work to the io_context, so that one thread does the reading, writing and closing, and the
 * handlers run on it too. A connecting step that fails goes through Fail, which reports the error
 * and then the close. The thread ends when no operation is left pending.
 */
#include "velk/net/WebSocket.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "velk/net/HttpRequest.h"
#include "velk/net/Url.h"
#include "velk/text/Text.h"

namespace velk::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct WsUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
    std::string hostHeader;
};

bool ParseWsUrl(const std::string& url, WsUrl& out, std::string& error) {
    std::optional<Url> parts = ParseUrl(url);
    if (!parts || (parts->scheme != "ws" && parts->scheme != "wss")) {
        error = "Unsupported WebSocket URL scheme (ws:// or wss:// expected)";
        return false;
    }
    out.tls = parts->scheme == "wss";
    if (!parts->user.empty()) {
        error = "Invalid WebSocket URL host";
        return false;
    }
    out.target = parts->path + (parts->query.empty() ? "" : "?" + parts->query);
    // The target goes into the request line of the upgrade, which a space or line break would
    // split. Without the cast, bytes from 0x80 up would be negative where char is signed, and be
    // refused as well.
    for (char c : out.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            error = "Invalid WebSocket URL path";
            return false;
        }
    out.hostHeader = parts->Authority();
    out.host = parts->host;
    // "[::1]" becomes "::1"; the certificate is later checked against this bare form too.
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);  // the resolver takes the bare address
    out.port = parts->port.empty() ? (out.tls ? "443" : "80") : parts->port;
    return true;
}

// The kind of a failure; `fallback` for what the step that failed usually means.
NetError::Kind KindOf(const beast::error_code& ec, NetError::Kind fallback) {
    // Codes with a clear meaning win over the step's fallback: a reset during the TLS handshake
    // gives ConnectionLost, not Tls. An aborted operation matches none of these and takes the
    // fallback.
    if (ec == beast::error::timeout) return NetError::Kind::Timeout;
    if (ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
        ec == asio::ssl::error::stream_truncated)
        return NetError::Kind::ConnectionLost;
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
        return NetError::Kind::TooLarge;
    return fallback;
}

}  // namespace

// Holds what the pending operations need. Each completion handler keeps a shared_ptr to it, so it
// outlives the WebSocketClient until the last one has run. Once the thread runs, the plain fields
// are used on it alone and need no lock.
struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
    // Without permessage-deflate (the client never offers it): a third less to compile.
    using PlainStream = websocket::stream<beast::tcp_stream, false>;
    using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>, false>;

    // Declared first so that it is destroyed last: the resolver and the streams below refer to it.
    asio::io_context ioc;
    std::thread thread;
    // Atomic because state() and other callers read it from their own threads while the network
    // thread changes it.
    std::atomic<State> state{State::Idle};
    Handlers handlers;
    std::string url;
    WsUrl parsed;
    std::vector<std::string> subprotocols;
    std::vector<std::pair<std::string, std::string>> headers;
    asio::ssl::context ssl{asio::ssl::context::tls_client};
    tcp::resolver resolver{ioc};
    // At most one of the two streams is made, by Start; until then WithStream does nothing.
    std::optional<PlainStream> plain;
    std::optional<TlsStream> secure;
    beast::flat_buffer buffer;
    websocket::response_type handshakeReply;
    // The front message is the one being written. Its bytes are not copied for the write, so it
    // must stay in place until OnWrite; push_back on a deque does not move it.
    std::deque<std::string> outbox;
    // True from DoWrite to OnWrite, since a Beast stream allows just one async_write at a time.
    bool writing = false;
    bool closeRequested = false;
    // Stays 1000 when the destructor asks for the close, as it sets no code of its own.
    int requestedCode = 1000;
    std::string requestedReason;
    bool errorReported = false;
    bool closeReported = false;

    template <class F>
    void WithStream(F&& f) {
        if (secure)
            f(*secure);
        else if (plain)
            f(*plain);
    }

    // Passes on the first error only, and none after a close was asked for, since the failures
    // that follow are then expected.
    void ReportError(NetError error) {
        if (errorReported || closeRequested) return;
        errorReported = true;
        if (handlers.onError) handlers.onError(error);
    }

    static NetError ErrorOf(const beast::error_code& ec, NetError::Kind fallback) {
        NetError e;
        e.kind = KindOf(ec, fallback);
        e.text = ec.message();
        return e;
    }

    // Several paths can end here for one connection, such as a failed read and the close handler;
    // the first wins. The state changes before the call, so onClose already sees Closed.
    void ReportClose(int code, const std::string& reason, bool clean) {
        if (closeReported) return;
        closeReported = true;
        state = State::Closed;
        if (handlers.onClose) handlers.onClose(code, reason, clean);
    }

    void Fail(const beast::error_code& ec, NetError::Kind fallback) { Fail(ErrorOf(ec, fallback)); }

    // The order matters to the handlers: onError comes before onClose. A close the caller asked
    // for keeps its own code; otherwise it is 1006, the code for a connection that ended without a
    // close frame.
    void Fail(NetError error) {
        ReportError(std::move(error));
        DropSocket();
        ReportClose(closeRequested ? requestedCode : 1006,
                    closeRequested ? requestedReason : std::string(), false);
    }

    // Closing the socket makes pending operations complete with an error, which is how the chain
    // comes to its end. It reports nothing itself and may be called again on a closed socket.
    void DropSocket() {
        beast::error_code ignored;
        WithStream([&](auto& ws) {
            beast::get_lowest_layer(ws).socket().close(ignored);
            // A handshake the server declined leaves the stream's handshake timer armed, and
            // the thread (and so the destructor) would wait for it to run out.
            ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                          websocket::stream_base::none(), false});
        });
    }

    void Start() {
        std::string error;
        if (!ParseWsUrl(url, parsed, error)) {
            // Posted, not called directly, so that the handlers run on the network thread as usual
            // and not inside Connect.
            asio::post(ioc, [self = shared_from_this(), error] {
                self->ReportError(NetError{NetError::Kind::BadUrl, 0, error});
                self->ReportClose(1006, {}, false);
            });
            return;
        }
        // The context is set up before the stream is made, because an SSL object takes over the
        // verify mode when it is created.
        if (parsed.tls) {
            beast::error_code ec;
            ssl.set_default_verify_paths(ec);
            const std::string& ca = HttpClient::ExtraCaFile();
            if (!ca.empty()) ssl.load_verify_file(ca, ec);
            ssl.set_verify_mode(asio::ssl::verify_peer);
            secure.emplace(ioc, ssl);
        } else {
            plain.emplace(ioc);
        }
        resolver.async_resolve(
            parsed.host, parsed.port,
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                self->OnResolve(ec, results);
            });
    }

    void OnResolve(beast::error_code ec, const tcp::resolver::results_type& results) {
        // A step may have succeeded just before the close was asked for, with its handler already
        // queued. It then arrives without an error, so the flag is tested too, here and in the
        // later steps.
        if (ec || closeRequested)
            return Fail(ec ? ec : beast::error_code(asio::error::operation_aborted),
                        NetError::Kind::Resolve);
        WithStream([&](auto& ws) {
            // One deadline for the connect and the TLS handshake together: if connecting takes 10
            // seconds, 20 are left for TLS.
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
            beast::get_lowest_layer(ws).async_connect(
                results, [self = shared_from_this()](beast::error_code e, const tcp::endpoint&) {
                    self->OnConnect(e);
                });
        });
    }

    void OnConnect(beast::error_code ec) {
        if (ec || closeRequested)
            return Fail(ec ? ec : beast::error_code(asio::error::operation_aborted),
                        NetError::Kind::Connect);
        if (secure) {
            auto& tls = secure->next_layer();
            // The server name is sent in the first TLS message, so it must be set before the
            // handshake starts.
            if (!SSL_set_tlsext_host_name(tls.native_handle(), parsed.host.c_str())) {
                return Fail(beast::error_code(static_cast<int>(::ERR_get_error()),
                                              asio::error::get_ssl_category()),
                            NetError::Kind::Tls);
            }
            // verify_peer alone checks only the certificate chain; this callback also requires the
            // certificate to match the host.
            tls.set_verify_callback(asio::ssl::host_name_verification(parsed.host));
            tls.async_handshake(
                asio::ssl::stream_base::client,
                [self = shared_from_this()](beast::error_code e) { self->OnTransportReady(e); });
        } else {
            OnTransportReady({});
        }
    }

    void OnTransportReady(beast::error_code ec) {
        if (ec || closeRequested)
            return Fail(ec ? ec : beast::error_code(asio::error::operation_aborted),
                        NetError::Kind::Tls);
        WithStream([&](auto& ws) {
            // The websocket stream has timeouts of its own. Left armed, the 30 second deadline
            // from OnResolve would cut off an open connection.
            beast::get_lowest_layer(ws).expires_never();
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            ws.read_message_max(kMaxMessageBytes);
            std::string protocols;
            for (const auto& p : subprotocols) protocols += (protocols.empty() ? "" : ", ") + p;
            // set() replaces a field of the same name, so the order decides: a caller's User-Agent
            // overrides the default, while the subprotocol list overrides a caller's
            // Sec-WebSocket-Protocol.
            ws.set_option(websocket::stream_base::decorator(
                [protocols, extra = headers](websocket::request_type& req) {
                    req.set(beast::http::field::user_agent, "Velk/0.1");
                    for (const auto& [name, value] : extra) req.set(name, value);
                    if (!protocols.empty())
                        req.set(beast::http::field::sec_websocket_protocol, protocols);
                }));
            ws.async_handshake(
                handshakeReply, parsed.hostHeader, parsed.target,
                [self = shared_from_this()](beast::error_code e) { self->OnHandshake(e); });
        });
    }

    void OnHandshake(beast::error_code ec) {
        if (ec && !closeRequested) {
            // A server that answered the upgrade with a status of its own refused it.
            NetError error = ErrorOf(ec, NetError::Kind::BadReply);
            // A 403 answer gives kind HttpStatus with httpStatus 403; a 302 keeps BadReply but
            // still carries its number.
            if (ec == websocket::error::upgrade_declined) {
                error.httpStatus = handshakeReply.result_int();
                if (error.httpStatus >= 400) error.kind = NetError::Kind::HttpStatus;
            }
            return Fail(std::move(error));
        }
        if (ec || closeRequested)
            return Fail(ec ? ec : beast::error_code(asio::error::operation_aborted),
                        NetError::Kind::Other);
        state = State::Open;
        if (handlers.onOpen) handlers.onOpen();
        DoRead();
        if (!outbox.empty() && !writing) DoWrite();
    }

    // Keeps one read pending at a time, and OnRead starts the next. While it is pending, run()
    // does not return.
    void DoRead() {
        WithStream([&](auto& ws) {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code e, size_t) {
                self->OnRead(e);
            });
        });
    }

    void OnRead(beast::error_code ec) {
        // The peer closed with a proper close frame, so its code and reason are passed on as a
        // clean close.
        if (ec == websocket::error::closed) {
            websocket::close_reason reason;
            WithStream([&](auto& ws) { reason = ws.reason(); });
            return ReportClose(reason.code, std::string(reason.reason.c_str()), true);
        }
        if (ec && state == State::Closing && closeRequested) return;  // the close handler reports
        if (ec) return Fail(ec, NetError::Kind::BadReply);
        std::string text = beast::buffers_to_string(buffer.data());
        // The next read appends to the same buffer, so without this each message would begin with
        // the ones before it.
        buffer.consume(buffer.size());
        // Messages that arrive while closing are dropped, but reading goes on.
        if (handlers.onMessage && state == State::Open) handlers.onMessage(text);
        DoRead();
    }

    void DoWrite() {
        writing = true;
        WithStream([&](auto& ws) {
            ws.text(true);
            ws.async_write(
                asio::buffer(outbox.front()),
                [self = shared_from_this()](beast::error_code e, size_t) { self->OnWrite(e); });
        });
    }

    void OnWrite(beast::error_code ec) {
        writing = false;
        outbox.pop_front();
        // The error is reported before the socket is dropped, so the handler gets the cause of the
        // failed write and not the read failure that follows from it.
        if (ec) {
            // The pending read sees the dropped socket and reports the close.
            ReportError(ErrorOf(ec, NetError::Kind::ConnectionLost));
            DropSocket();
            return;
        }
        // Once a close has begun, messages still queued are not sent.
        if (!outbox.empty() && state == State::Open) DoWrite();
    }

    // Only the first request counts. An open connection goes through the close handshake; one
    // still connecting is cut off and ends in Fail with the requested code, not clean.
    void DoClose(int code, std::string reason) {
        if (closeRequested || closeReported) return;
        closeRequested = true;
        requestedCode = code;
        requestedReason = reason;
        if (state == State::Open) {
            state = State::Closing;
            WithStream([&](auto& ws) {
                websocket::close_reason cr(static_cast<websocket::close_code>(code),
                                           beast::string_view(reason));
                ws.async_close(cr, [self = shared_from_this()](beast::error_code e) {
                    int code = self->requestedCode;
                    std::string why = self->requestedReason;
                    self->WithStream([&](auto& s) {
                        // A code sent by the peer wins over the requested one: after Close with
                        // 1000 and an answer of 1001, onClose gets 1001.
                        if (!e && s.reason().code != websocket::close_code::none) {
                            code = s.reason().code;
                            why = std::string(s.reason().reason.c_str());
                        }
                    });
                    self->DropSocket();
                    self->ReportClose(code, why, !e);
                });
            });
        } else {
            // Still connecting: abandon the attempt; its pending step ends with the close.
            state = State::Closing;
            resolver.cancel();
            DropSocket();
        }
    }
};

WebSocketClient::WebSocketClient(std::string url, Handlers handlers,
                                 std::vector<std::string> subprotocols)
    : _url(std::move(url)), _impl(std::make_shared<Impl>()) {
    _impl->url = _url;
    _impl->handlers = std::move(handlers);
    _impl->subprotocols = std::move(subprotocols);
}

WebSocketClient::~WebSocketClient() {
    // The local copy keeps the state alive to the end of the destructor. The thread holds another,
    // so after a detach it can still finish.
    auto impl = _impl;
    if (!impl->thread.joinable()) return;
    // Drop the connection; the thread's run() returns once the pending operations have ended.
    // Work queued from here holds the state weakly, so nothing keeps it alive in a cycle.
    asio::post(impl->ioc, [weak = std::weak_ptr<Impl>(impl)] {
        if (auto self = weak.lock()) {
            // Keeps onError silent while the connection is torn down; onClose can still run before
            // the join returns.
            self->closeRequested = true;
            self->resolver.cancel();
            self->DropSocket();
        }
    });
    // A thread cannot join itself, which is what would happen when a handler destroys the client.
    if (impl->thread.get_id() == std::this_thread::get_id()) {
        impl->thread.detach();  // destroyed from a handler: the thread ends on its own
    } else {
        impl->thread.join();
    }
}

// Works only before Connect, while no other thread reads the headers. Returns false and stores
// nothing if the name or value is refused.
bool WebSocketClient::SetHandshakeHeader(const std::string& name, const std::string& value) {
    if (_impl->state != State::Idle || name.empty() || name.size() > 256 || value.size() > 16384)
        return false;
    for (char c : name) {
        // strchr also finds the terminating NUL of its list, so a zero byte has to be refused
        // separately.
        if (c == 0 || !(text::IsAlnum(c) || std::strchr("!#$%&'*+-.^_`|~", c))) return false;
    }
    // Refusing CR and LF keeps a value from starting a header line of its own.
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return false;
    }
    _impl->headers.emplace_back(name, value);
    return true;
}

// Works once per client: after the first call the state is never Idle again. Start must queue its
// work before the thread begins, because run() returns at once when there is nothing to do.
void WebSocketClient::Connect() {
    auto impl = _impl;
    if (impl->state != State::Idle) return;
    impl->state = State::Connecting;
    impl->Start();
    impl->thread = std::thread([impl] {
        impl->ioc.run();  // returns once the connection has ended
    });
}

// The state is tested when the posted work runs, not at the call; text sent before the connection
// is open is dropped without notice. If a write is under way, OnWrite picks the message up.
void WebSocketClient::Send(std::string text) {
    asio::post(_impl->ioc, [weak = std::weak_ptr<Impl>(_impl), text = std::move(text)]() mutable {
        auto impl = weak.lock();
        if (!impl || impl->state != State::Open) return;
        impl->outbox.push_back(std::move(text));
        if (!impl->writing) impl->DoWrite();
    });
}

// May be called before Connect: the request then waits in the io_context until the thread runs it.
void WebSocketClient::Close(int code, std::string reason) {
    asio::post(_impl->ioc,
               [weak = std::weak_ptr<Impl>(_impl), code, reason = std::move(reason)]() mutable {
                   if (auto impl = weak.lock()) impl->DoClose(code, std::move(reason));
               });
}

WebSocketClient::State WebSocketClient::state() const {
    return _impl->state.load();
}

}  // namespace velk::net
