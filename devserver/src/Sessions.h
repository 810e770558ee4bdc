#pragma once
// HTTP and WebSocket sessions of the devserver transport, as templates over the stream type
// (plain TCP or TLS). Each stream type is instantiated in its own source file to keep the
// compile of either one small.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <optional>
#include <sstream>

#include "State.h"
#include "velk/log/Log.h"

namespace velk::devserver::transport {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

inline std::string StatusText(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return std::to_string(status) + " " + std::string(reason.data(), reason.size());
}

// The error page a front-end proxy sends: one h1 line with the status.
inline std::string HtmlErrorPage(int status) {
    std::string line = StatusText(status);
    return "<html>\r\n<head><title>" + line + "</title></head>\r\n<body>\r\n<center><h1>" + line +
           "</h1></center>\r\n<hr><center>velk-devserver</center>\r\n</body>\r\n</html>\r\n";
}

inline std::string Serialize(const HttpResponse& reply, bool keepAlive, bool headOnly) {
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    res.set(http::field::server, "velk-devserver");
    res.set(http::field::date, HttpDate());
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    res.body() = reply.body;
    res.keep_alive(keepAlive);
    res.prepare_payload();
    std::ostringstream out;
    out << res;
    std::string bytes = out.str();
    if (headOnly) bytes.resize(bytes.find("\r\n\r\n") + 4);
    return bytes;
}

template <class Stream>
tcp::socket& SocketOf(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

// ---------------------------------------------------------------------------------------------
// WebSocket status channel

template <class Stream>
class StatusSession : public std::enable_shared_from_this<StatusSession<Stream>> {
public:
    StatusSession(Stream&& stream, State& state)
        : _ws(std::move(stream)), _state(state), _timer(_ws.get_executor()) {}

    void Run(http::request<http::string_body> request) {
        std::string target(request.target());
        std::string token;
        for (const auto& field : request)
            if (IEquals(std::string(field.name_string()), "x-app-token"))
                token = std::string(field.value());
        HttpRequest parsed;
        auto q = target.find('?');
        if (q != std::string::npos) parsed.query = target.substr(q + 1);
        if (token.empty()) token = parsed.Query("token");
        _authenticated = _state.IsValidToken(token);
        beast::get_lowest_layer(_ws).expires_never();
        _ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "velk-devserver"); }));
        _ws.read_message_max(64 * 1024);
        _ws.async_accept(
            request, beast::bind_front_handler(&StatusSession::OnAccept, this->shared_from_this()));
    }

private:
    void OnAccept(beast::error_code ec) {
        if (ec) return;
        if (!_authenticated) {
            Send(json::Compact(Json{{"type", "INFO"}, {"message", "Authentication failed"}}));
            _closeAfterWrites = true;
            return;
        }
        Send(json::Compact(Json{{"type", "INFO"}, {"message", "Authenticated!"}}));
        Read();
    }

    void Read() {
        _ws.async_read(_buffer,
                       beast::bind_front_handler(&StatusSession::OnRead, this->shared_from_this()));
    }

    void OnRead(beast::error_code ec, std::size_t) {
        if (ec) {
            _timer.cancel();
            return;
        }
        std::string text = beast::buffers_to_string(_buffer.data());
        _buffer.consume(_buffer.size());
        auto message = json::Parse(text);
        if (message && json::Text(json::Member(*message, "action")) == "subscribe" &&
            json::Member(*message, "channel").is_string()) {
            Subscribe(json::Text((*message)["channel"]));
        } else {
            Send(json::Compact(Json{{"type", "INFO"}, {"message", "Unknown request"}}));
        }
        Read();
    }

    void Subscribe(const std::string& channel) {
        _job = _state.JobStatus(channel);
        _channel = channel;
        _step = 0;
        if (!_job.found) {
            Json p = {
                {"status", {{"status", "ERROR"}, {"message", "job not found"}, {"progress", 0}}}};
            Send(json::Compact(Json{{"type", "REDIS"},
                                    {"channel", channel},
                                    {"message", {{"job", p}, {"avatar", p}, {"tts", p}}}}));
            return;
        }
        ScheduleStatus();
    }

    void ScheduleStatus() {
        _timer.expires_after(std::chrono::milliseconds(std::max(1, _state.options.wsStepMillis)));
        _timer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) self->SendStatus();
        });
    }

    void SendStatus() {
        static const int steps[] = {10, 30, 55, 80, 100};
        int progress = steps[_step];
        bool done = progress == 100;
        Json p = {{"status",
                   {{"status", done ? "SUCCESS" : "IN_PROGRESS"},
                    {"message", done ? "done" : "in progress"},
                    {"progress", progress}}},
                  {"transientData", {{"statusId", _job.id}}}};
        if (done) p["result"] = _job.result;
        Send(json::Compact(
            Json{{"type", "REDIS"}, {"channel", _channel}, {"message", {{_job.kind, p}}}}));
        if (!done) {
            ++_step;
            ScheduleStatus();
        }
    }

    void Send(std::string text) {
        _queue.push_back(std::move(text));
        if (_queue.size() == 1) Write();
    }

    void Write() {
        _ws.text(true);
        _ws.async_write(
            net::buffer(_queue.front()),
            beast::bind_front_handler(&StatusSession::OnWrite, this->shared_from_this()));
    }

    void OnWrite(beast::error_code ec, std::size_t) {
        if (ec) return;
        _queue.pop_front();
        if (!_queue.empty()) {
            Write();
        } else if (_closeAfterWrites) {
            _ws.async_close(websocket::close_reason(websocket::close_code::policy_error,
                                                    "Authentication failed"),
                            [self = this->shared_from_this()](beast::error_code) {});
        }
    }

    websocket::stream<Stream> _ws;
    State& _state;
    net::steady_timer _timer;
    beast::flat_buffer _buffer;
    std::deque<std::string> _queue;
    bool _authenticated = false;
    bool _closeAfterWrites = false;
    JobStatusInfo _job;
    std::string _channel;
    int _step = 0;
};

// ---------------------------------------------------------------------------------------------
// HTTP session

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Stream&& stream, State& state)
        : _stream(std::move(stream)), _state(state), _timer(_stream.get_executor()) {}

    void Start() {
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            beast::get_lowest_layer(_stream).expires_after(std::chrono::seconds(30));
            _stream.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->Read();
                                    });
        } else {
            Read();
        }
    }

private:
    void Read() {
        _parser.emplace();
        _parser->header_limit(64 * 1024);
        _parser->body_limit(_state.options.maxBodyBytes);
        beast::get_lowest_layer(_stream).expires_after(std::chrono::seconds(60));
        http::async_read(_stream, _buffer, *_parser,
                         beast::bind_front_handler(&HttpSession::OnRead, this->shared_from_this()));
    }

    void OnRead(beast::error_code ec, std::size_t) {
        _fault.reset();
        _request = {};
        if (ec == http::error::body_limit) {
            _record = {};
            _record.method = std::string(_parser->get().method_string());
            _record.target = std::string(_parser->get().target());
            HttpResponse reply = HttpResponse::JsonReply(
                413, Json{{"msg", "request body too large"}, {"code", 413}});
            Send(std::move(reply), false);
            return;
        }
        if (ec) return;  // closed by the client, timed out, or not HTTP
        auto request = _parser->release();
        std::string target(request.target());
        std::string path = target.substr(0, target.find('?'));
        if (websocket::is_upgrade(request) && path == "/ws/status") {
            RecordedRequest upgrade;
            upgrade.method = std::string(request.method_string());
            upgrade.target = target;
            for (const auto& field : request)
                upgrade.headers.emplace_back(std::string(field.name_string()),
                                             std::string(field.value()));
            beast::error_code peerError;
            auto peer = SocketOf(_stream).remote_endpoint(peerError);
            if (!peerError)
                upgrade.peer = peer.address().to_string() + ":" + std::to_string(peer.port());
            upgrade.status = 101;
            _state.Record(std::move(upgrade));
            std::make_shared<StatusSession<Stream>>(std::move(_stream), _state)
                ->Run(std::move(request));
            return;
        }
        _request = {};
        _request.method = std::string(request.method_string());
        _request.target = target;
        _request.rawPath = path;
        _request.path = UrlDecode(path, false).value_or(path);
        if (target.size() > path.size()) _request.query = target.substr(path.size() + 1);
        for (const auto& field : request)
            _request.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        _request.body = std::move(request.body());
        beast::error_code peerError;
        auto peer = SocketOf(_stream).remote_endpoint(peerError);
        if (!peerError)
            _request.peer = peer.address().to_string() + ":" + std::to_string(peer.port());
        _keepAlive = request.keep_alive();

        _record = {};
        _record.method = _request.method;
        _record.target = _request.target;
        _record.headers = _request.headers;
        _record.body = _request.body;
        _record.peer = _request.peer;

        _fault = _state.TakeFault(_request.path);
        if (_fault && _fault->kind == Fault::Kind::Delay) {
            _timer.expires_after(std::chrono::milliseconds(_fault->millis));
            _timer.async_wait([self = this->shared_from_this()](beast::error_code e) {
                if (!e) self->Process();
            });
            return;
        }
        Process();
    }

    void Process() {
        if (_fault && _fault->kind == Fault::Kind::Drop) {
            Finish(0, "dropped");
            beast::error_code ignored;
            SocketOf(_stream).shutdown(tcp::socket::shutdown_both, ignored);
            SocketOf(_stream).close(ignored);
            return;
        }
        HttpResponse reply;
        if (_fault && _fault->kind == Fault::Kind::Status) {
            reply =
                _fault->body.empty()
                    ? HttpResponse::Text(_fault->status, "text/html", HtmlErrorPage(_fault->status))
                    : HttpResponse::Text(_fault->status, _fault->contentType, _fault->body);
        } else {
            try {
                reply = _state.Handle(_request);
            } catch (const std::exception& e) {
                log::Error(std::string("devserver: handler failed: ") + e.what());
                reply =
                    HttpResponse::JsonReply(500, Json{{"msg", "internal error"}, {"code", 500}});
            }
        }
        if (_fault && _fault->kind == Fault::Kind::Malformed) {
            // A reply cut off inside its JSON text, declared as complete.
            std::string body =
                reply.body.size() > 2 ? reply.body.substr(0, reply.body.size() / 2) : "{\"msg\":";
            reply.body = body + "\x01";
            reply.SetHeader("Content-Type", "application/json; charset=utf-8");
        }
        Send(std::move(reply), _keepAlive);
    }

    void Send(HttpResponse reply, bool keepAlive) {
        const bool head = _request.method == "HEAD";
        _keepAlive = keepAlive && !(_fault && (_fault->kind == Fault::Kind::Reset));
        _out = Serialize(reply, _keepAlive, head);
        Finish(reply.status, "");
        beast::get_lowest_layer(_stream).expires_after(std::chrono::seconds(60));
        if (_fault && _fault->kind == Fault::Kind::Reset) {
            size_t headerEnd = _out.find("\r\n\r\n") + 4;
            size_t bodySize = _out.size() - headerEnd;
            _out.resize(headerEnd + bodySize / 2);
            net::async_write(_stream, net::buffer(_out),
                             [self = this->shared_from_this()](beast::error_code, std::size_t) {
                                 self->Reset();
                             });
            return;
        }
        if (_fault && _fault->kind == Fault::Kind::SlowBody) {
            _slowOffset = _out.find("\r\n\r\n") + 4;
            net::async_write(_stream, net::buffer(_out.data(), _slowOffset),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (!ec) self->SlowChunk();
                             });
            return;
        }
        net::async_write(
            _stream, net::buffer(_out),
            beast::bind_front_handler(&HttpSession::OnWrite, this->shared_from_this()));
    }

    void SlowChunk() {
        if (_slowOffset >= _out.size()) {
            OnWrite({}, 0);
            return;
        }
        _timer.expires_after(std::chrono::milliseconds(_fault->millis));
        _timer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return;
            size_t n = std::min(static_cast<size_t>(self->_fault->chunkBytes),
                                self->_out.size() - self->_slowOffset);
            size_t offset = self->_slowOffset;
            self->_slowOffset += n;
            net::async_write(self->_stream, net::buffer(self->_out.data() + offset, n),
                             [self](beast::error_code e, std::size_t) {
                                 if (!e) self->SlowChunk();
                             });
        });
    }

    void Reset() {
        beast::error_code ignored;
        SocketOf(_stream).set_option(net::socket_base::linger(true, 0), ignored);
        SocketOf(_stream).close(ignored);
    }

    void OnWrite(beast::error_code ec, std::size_t) {
        if (ec) return;
        if (_keepAlive) {
            Read();
            return;
        }
        beast::error_code ignored;
        SocketOf(_stream).shutdown(tcp::socket::shutdown_send, ignored);
    }

    void Finish(int status, const char* note) {
        _record.status = status;
        if (_state.options.logRequests) {
            std::string line = "devserver: " + _record.method + " " +
                               _record.target.substr(0, _record.target.find('?')) + " -> " +
                               (status ? std::to_string(status) : std::string(note));
            if (_fault) line += " (fault)";
            log::Info(line);
        }
        _state.Record(std::move(_record));
        _record = {};
    }

    Stream _stream;
    State& _state;
    net::steady_timer _timer;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    HttpRequest _request;
    RecordedRequest _record;
    std::optional<Fault> _fault;
    std::string _out;
    size_t _slowOffset = 0;
    bool _keepAlive = false;
};

}  // namespace velk::devserver::transport
