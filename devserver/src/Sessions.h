/*
 * Carries one accepted connection from its first byte to its close. HttpSession reads a request,
 * turns it into an HttpRequest, asks State for a fault or a reply, writes that reply and either
 * reads again or ends. An upgrade on /ws/status moves the stream and the connection slot into a
 * StatusSession, which sends timed job progress through a write queue. Both classes live through
 * the shared pointers held by their pending handlers, so they must be owned by a shared_ptr before
 * Start or Run, and a path that starts no further operation ends the session. Reply buffers are
 * members because an asynchronous write reads from them until it completes.
 */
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

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

// A code such as 404 gives "404 Not Found". A code Beast has no name for still yields text, with
// Beast's placeholder as the reason.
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

// Integer division puts 100 to 199 in the first test. SerializeHead and Send both ask this, so
// that the declared length and the bytes really sent agree.
inline bool HasNoBody(int status) {
    return status / 100 == 1 || status == 204 || status == 304;
}

// The head of a reply as sent: status line, our headers, the reply's own, Content-Length (none
// for the statuses that carry no body) and the connection's fate: "close" when it closes, and
// "keep-alive" to an HTTP/1.0 client whose connection stays open (HTTP/1.1 keeps it by default).
inline std::string SerializeHead(const HttpResponse& reply, bool keepAlive, bool http10) {
    const bool noBody = HasNoBody(reply.status);
    std::string out;
    out.reserve(256);
    auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
    out += "HTTP/1.1 ";
    out += std::to_string(reply.status);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\nServer: velk-devserver\r\nDate: ";
    out += HttpDate();
    out += "\r\n";
    for (const auto& [name, value] : reply.headers) {
        // The three framing headers are left out because they are worked out below, and a second,
        // different value would confuse the client about where the reply ends. A name or value
        // holding a line break would start a new header line or end the head early, so the whole
        // header is dropped, not escaped.
        if (text::EqualsIgnoreCase(name, "Content-Length") ||
            text::EqualsIgnoreCase(name, "Connection") ||
            text::EqualsIgnoreCase(name, "Transfer-Encoding") ||
            name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    // The length comes from the reply itself, so the head has to be built before Send moves the
    // body or file out of it. A HEAD request gets the same length as a GET would, although no body
    // follows.
    if (!noBody) {
        out += "Content-Length: ";
        out += std::to_string(reply.BodySize());
        out += "\r\n";
    }
    if (!keepAlive)
        out += "Connection: close\r\n";
    else if (http10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

// For both stream types the lowest layer is Beast's tcp_stream, and this returns the raw socket
// under it. Work done directly on that socket goes past both TLS and the stream's own time-out.
template <class Stream>
tcp::socket& SocketOf(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

// ---------------------------------------------------------------------------------------------
// WebSocket status channel

template <class Stream>
class StatusSession : public std::enable_shared_from_this<StatusSession<Stream>> {
public:
    // The timer takes its executor from _ws, not from the stream parameter, which has been moved
    // from by then. This relies on _ws being declared before _timer.
    StatusSession(Stream&& stream, State& state, ConnectionSlot slot)
        : _ws(std::move(stream)),
          _state(state),
          _timer(_ws.get_executor()),
          _slot(std::move(slot)) {}

    // Takes the upgrade request that HttpSession has already read from the connection. The
    // handshake therefore works from this object and does not read the request again.
    void Run(http::request<http::string_body> request) {
        std::string target(request.target());
        std::string token;
        // Names are compared without regard to case, and when the header is repeated the last
        // value wins. An absent or empty header falls through to the token query parameter.
        for (const auto& field : request)
            if (text::EqualsIgnoreCase(std::string(field.name_string()), "x-app-token"))
                token = std::string(field.value());
        // This HttpRequest exists just for its Query lookup. For "/ws/status?token=abc" it is
        // given the query "token=abc".
        HttpRequest parsed;
        auto q = target.find('?');
        if (q != std::string::npos) parsed.query = target.substr(q + 1);
        if (token.empty()) token = parsed.Query("token");
        // The app's status channel connects without credentials; a token that is given must
        // be a valid one.
        _authenticated = token.empty() || _state.IsValidToken(token);
        // HttpSession left a deadline running on this layer, which would otherwise cut the channel
        // off in the middle of its use. The websocket layer keeps its own time-outs, set below.
        beast::get_lowest_layer(_ws).expires_never();
        _slot.Enter(Phase::WebSocket);
        // The closer set by HttpSession refers to that session, whose stream has been moved away,
        // so a new one is needed. It posts to the stream's executor so that the socket is closed
        // where its other work runs, and holds a weak pointer so that the closer does not keep the
        // session alive.
        _slot.SetCloser([weak = this->weak_from_this(), executor = _ws.get_executor()] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) beast::get_lowest_layer(self->_ws).close();
            });
        });
        _ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "velk-devserver"); }));
        // A longer message makes the read fail, which ends up in OnRead as an error and stops the
        // reading.
        _ws.read_message_max(64 * 1024);
        _ws.async_accept(
            request, beast::bind_front_handler(&StatusSession::OnAccept, this->shared_from_this()));
    }

private:
    // After a failed handshake nothing further is started, so the last shared pointer goes with
    // this handler and the session is destroyed.
    void OnAccept(beast::error_code ec) {
        if (ec) return;
        if (!_authenticated) {
            Send(json::Compact(Json{{"type", "INFO"}, {"message", "Authentication failed"}}));
            // OnWrite tests this flag once the queue is empty, so the message above goes out
            // before the close frame. No read is started on this path, so nothing the client sends
            // is taken as a subscription.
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
            // A pending status wait holds a shared pointer to the session. Cancelling it completes
            // the wait with an error, which sends nothing and lets the session go without sitting
            // out the step.
            _timer.cancel();
            return;
        }
        _slot.Touch();
        std::string text = beast::buffers_to_string(_buffer.data());
        // The buffer is kept between reads, and the next message would be appended to this one if
        // it were not emptied here.
        _buffer.consume(_buffer.size());
        auto message = json::Parse(text);
        // Text that does not parse, another action or a channel that is not a string is answered
        // with "Unknown request", and the connection stays open for the next message.
        if (message && json::Text(json::Member(*message, "action")) == "subscribe" &&
            json::Member(*message, "channel").is_string()) {
            Subscribe(json::Text((*message)["channel"]));
        } else {
            Send(json::Compact(Json{{"type", "INFO"}, {"message", "Unknown request"}}));
        }
        Read();
    }

    void Subscribe(const std::string& channel) {
        // The job is looked up once, here. The progress that follows comes from the step table and
        // the timer, and the final result is the one returned by this call.
        _job = _state.JobStatus(channel);
        _channel = channel;
        _step = 0;
        if (!_job.found) {
            // With no job found there is no kind to file the error under, so the same payload is
            // sent under all three keys "job", "avatar" and "tts".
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
        // The floor of 1 ms covers a step option of zero or less. Setting a new expiry also
        // cancels a wait still pending on this timer, so a new subscription to a job that is found
        // replaces the steps of the one before.
        _timer.expires_after(std::chrono::milliseconds(std::max(1, _state.options.wsStepMillis)));
        _timer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) self->SendStatus();
        });
    }

    void SendStatus() {
        // The messages report 10, 30, 55, 80 and 100 percent. Each one, the first included, comes
        // after a wait, so with a step of 200 ms the SUCCESS message is sent about 5 x 200 = 1000
        // ms after the subscription. The index is not advanced after 100, which keeps it within
        // the table.
        static const int steps[] = {10, 30, 55, 80, 100};
        int progress = steps[_step];
        bool done = progress == 100;
        Json p = {{"status",
                   {{"status", done ? "SUCCESS" : "IN_PROGRESS"},
                    {"message", done ? "done" : "in progress"},
                    {"progress", progress}}},
                  {"transientData", {{"statusId", _job.id}}}};
        // The result is attached to the SUCCESS message only; a client must not look for it while
        // the status is IN_PROGRESS.
        if (done) p["result"] = _job.result;
        Send(json::Compact(
            Json{{"type", "REDIS"}, {"channel", _channel}, {"message", {{_job.kind, p}}}}));
        if (!done) {
            ++_step;
            ScheduleStatus();
        }
    }

    void Send(std::string text) {
        // A websocket stream allows one write at a time. A size of 1 after the push means that
        // nothing is being written, so this call starts the write; otherwise OnWrite gets to the
        // text later. The text being written stays at the front of the queue, and push_back on a
        // deque does not move existing elements, so its buffer stays valid.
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
        // The failed text is not popped, so the queue stays non-empty and later calls to Send add
        // to it without starting another write on the broken stream.
        if (ec) return;
        _slot.Touch();
        _queue.pop_front();
        if (!_queue.empty()) {
            Write();
        } else if (_closeAfterWrites) {
            // The handler has nothing to do on completion, but its shared pointer keeps the
            // session and its stream alive until the closing handshake is over.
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
    ConnectionSlot _slot;
};

// ---------------------------------------------------------------------------------------------
// HTTP session

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    // As in StatusSession, the timer is built from the member stream after the move, so _stream
    // has to stay declared before _timer.
    HttpSession(Stream&& stream, State& state, ConnectionSlot slot)
        : _stream(std::move(stream)),
          _state(state),
          _timer(_stream.get_executor()),
          _slot(std::move(slot)) {}

    // The deadlines of the handshake, of headers and bodies are kept by the server's sweep (it
    // closes the connection through the closer); the stream's own timer only backs it up.
    void Start() {
        // Closing the lowest layer makes the pending operation complete with an error, and its
        // handler then ends the session; CutOff asks the slot why. The weak pointer keeps the
        // closer from prolonging the session's life.
        _slot.SetCloser([weak = this->weak_from_this(), executor = _stream.get_executor()] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) beast::get_lowest_layer(self->_stream).close();
            });
        });
        if constexpr (kTls) {
            beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
            _stream.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        // A failed handshake ends the session without a log line
                                        // or a record, since no request has begun.
                                        if (ec) return;
                                        self->_slot.Enter(Phase::Header);
                                        self->Read();
                                    });
        } else {
            Read();
        }
    }

private:
    // A request is read in three steps: waiting for its first byte (a keep-alive connection
    // between requests: Phase::Idle; a new connection is in Phase::Header from its start), its
    // header (the header time-out, so a client trickling header bytes cannot hold the
    // connection), then its body (cut off when it stalls or trickles).
    void Read() {
        // A parser serves a single message, so each request gets a new one and the limits have to
        // be set again each time.
        _parser.emplace();
        _parser->header_limit(64 * 1024);
        _parser->body_limit(_state.options.maxBodyBytes);
        // Eager parsing lets put go on into the body after the header. Without it a small request
        // that arrived in one piece could not be finished in ParseBuffered as easily.
        _parser->eager(true);
        // Bytes left over from the previous read belong to the next request, sent without waiting
        // for the reply. They must be parsed before reading the socket, because the client may
        // send nothing more until it is answered. The very first request needs no phase change, as
        // the connection is in the header phase already.
        if (_served > 0) _slot.Enter(_buffer.size() > 0 ? Phase::Header : Phase::Idle);
        if (_buffer.size() > 0) {
            ParseBuffered();
            return;
        }
        beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
        _stream.async_read_some(
            _buffer.prepare(16 * 1024),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec) {  // closed by the client, idle too long or closed to make room
                    self->CutOff();
                    return;
                }
                // Only an idle connection changes phase here. On a new connection the header phase
                // began earlier and is not entered a second time.
                if (self->_slot.phase() == Phase::Idle) self->_slot.Enter(Phase::Header);
                self->_buffer.commit(n);
                self->ParseBuffered();
            });
    }

    // Parses what has arrived; a request that came whole (the usual small one) is handled
    // without another trip through the event loop.
    void ParseBuffered() {
        beast::error_code ec;
        // One put may stop after a part of the message, so it is repeated while bytes remain.
        // need_more is no error here: the unused bytes stay in _buffer and the asynchronous reads
        // carry on from them. The test for zero bytes used keeps the loop from spinning without
        // progress.
        while (!_parser->is_done() && _buffer.size() > 0) {
            size_t used = _parser->put(_buffer.data(), ec);
            _buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                break;
            }
            if (ec || used == 0) break;
        }
        // Parse errors take the same way as finished requests, so OnRead is the one place that
        // decides between an error reply, a cut-off and normal handling.
        if (ec || _parser->is_done()) {
            OnRead(ec, 0);
            return;
        }
        if (!_parser->is_header_done()) {
            ReadHeader();
            return;
        }
        ReadBody();
    }

    void EnterBody() {
        _slot.Enter(Phase::Body);
        // A chunked body declares no length, so the value must be cleared, or CutOff would report
        // the length of an earlier request on this connection.
        if (auto length = _parser->content_length())
            _bodyExpected = *length;
        else
            _bodyExpected.reset();
    }

    // The body, after "100 Continue" when the client waits for it before sending.
    void ReadBody() {
        EnterBody();
        // This is reached only when the body is still incomplete; a client that has sent all of it
        // already gets no interim reply. The text is static because the write reads from it after
        // this function has returned.
        if (beast::iequals(_parser->get()[http::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
            net::async_write(_stream, net::buffer(kContinue),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) {
                                     self->OnRead(ec, 0);
                                     return;
                                 }
                                 self->ReadBodySome();
                             });
            return;
        }
        ReadBodySome();
    }

    // Piece by piece, so that the sweep sees the body's progress.
    void ReadBodySome() {
        // The deadline is renewed for each piece, so it limits a silence between pieces and not
        // the time for the whole body. The read first parses what is already in _buffer and then
        // turns to the socket.
        beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
        http::async_read_some(
            _stream, _buffer, *_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                self->_slot.Touch(n);
                if (ec || self->_parser->is_done()) {
                    self->OnRead(ec, 0);
                    return;
                }
                self->ReadBodySome();
            });
    }

    void ReadHeader() {
        beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
        http::async_read_header(
            _stream, _buffer, *_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec) {
                    self->OnRead(ec, n);
                    return;
                }
                // async_read_header stops at the end of the header, so body bytes that came along
                // stay in _buffer for ReadBody.
                if (self->_parser->is_done()) {  // no body
                    self->OnRead({}, n);
                    return;
                }
                self->ReadBody();
            });
    }

    void OnRead(beast::error_code ec, std::size_t) {
        // A fault taken for the previous request must not shape this reply, and the early error
        // reply below also runs through Send, which looks at both _fault and _request.method.
        _fault.reset();
        _request = {};
        ++_served;
        _slot.Enter(Phase::Busy);
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            // Answered (in the form its service answers errors), then the connection closes.
            _record = {};
            _record.method = std::string(_parser->get().method_string());
            _record.target = std::string(_parser->get().target());
            // A path that cannot be percent-decoded is passed on as it was sent. The same fallback
            // is used for normal requests further down.
            const std::string path =
                text::PercentDecode(_record.target.substr(0, _record.target.find('?')), false)
                    .value_or(_record.target);
            // The connection cannot be kept, because the rest of the oversized request has not
            // been read and would be taken for the start of the next one.
            Send(_state.TransportError(ec == http::error::body_limit ? 413 : 431, path), false);
            return;
        }
        if (ec) {  // closed by the client, timed out, or not HTTP
            CutOff();
            return;
        }
        auto request = _parser->release();
        std::string target(request.target());
        std::string path = target.substr(0, target.find('?'));
        // The path is compared as sent, without decoding and without its query, so
        // "/ws/status?token=x" matches. An upgrade on another path is handled like an ordinary
        // request.
        if (websocket::is_upgrade(request) && path == "/ws/status") {
            RecordedRequest upgrade;
            upgrade.method = std::string(request.method_string());
            upgrade.target = target;
            for (const auto& field : request)
                upgrade.headers.emplace_back(std::string(field.name_string()),
                                             std::string(field.value()));
            // The address has to be taken before the stream is moved out below. The record is made
            // at this point too, with status 101, ahead of the handshake itself.
            upgrade.peer = Peer();
            upgrade.status = 101;
            _state.Record(std::move(upgrade));
            // From here on _stream and _slot belong to the new session and must not be touched.
            // This session has no operation pending, so it ends when the handler returns.
            std::make_shared<StatusSession<Stream>>(std::move(_stream), _state, std::move(_slot))
                ->Run(std::move(request));
            return;
        }
        _request = {};
        _request.method = std::string(request.method_string());
        _request.target = target;
        _request.rawPath = path;
        _request.path = text::PercentDecode(path, false).value_or(path);
        // The target is longer than the path only when it has a question mark, which sits at index
        // path.size(). For "/a?b=1" the path is 2 long and the query starts at index 3, giving
        // "b=1".
        if (target.size() > path.size()) _request.query = target.substr(path.size() + 1);
        for (const auto& field : request)
            _request.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        _request.body = std::move(request.body());
        _request.peer = Peer();
        // Both values are kept as members because the request object is gone by the time the reply
        // is written, perhaps after an outage or a delay.
        _keepAlive = request.keep_alive();
        _http10 = request.version() == 10;

        _record = {};
        _record.method = _request.method;
        _record.target = _request.target;
        // With recording off, the copies of headers and body are saved; method and target are
        // still filled in above because the log line needs them.
        if (_state.options.recordCount > 0) {
            _record.headers = _request.headers;
            // Only the start of a large body is kept in the record.
            _record.body.assign(_request.body, 0,
                                std::min(_request.body.size(), _state.options.recordBodyBytes));
            // With a limit of 1000, a body of 5000 bytes is kept as its first 1000 and marked
            // truncated; one of exactly 1000 is not marked.
            _record.bodyTruncated = _record.body.size() < _request.body.size();
            _record.peer = _request.peer;
        }

        AfterOutage();
    }

    // A request that arrived while the network is down waits for it to come back.
    void AfterOutage() {
        if (_state.InOutage()) {
            // Polls every 10 ms. The fault is taken after the wait, so each request asks for one
            // once, however long the outage lasts.
            _timer.expires_after(std::chrono::milliseconds(10));
            _timer.async_wait([self = this->shared_from_this()](beast::error_code e) {
                if (!e) self->AfterOutage();
            });
            return;
        }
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

    // "address:port" of the client, looked up once per connection.
    const std::string& Peer() {
        if (_peer.empty()) {
            beast::error_code ec;
            auto peer = SocketOf(_stream).remote_endpoint(ec);
            // If the address cannot be read the string stays empty, and the next call tries again.
            if (!ec) _peer = peer.address().to_string() + ":" + std::to_string(peer.port());
        }
        return _peer;
    }

    void Process() {
        if (_fault && _fault->kind == Fault::Kind::Drop) {
            // Finish is given status 0, so the log line shows the note in place of a code. The
            // socket is then closed without a reply, and with nothing pending the session ends.
            Finish(0, "dropped");
            beast::error_code ignored;
            SocketOf(_stream).shutdown(tcp::socket::shutdown_both, ignored);
            SocketOf(_stream).close(ignored);
            return;
        }
        HttpResponse reply;
        // A status fault answers in the handler's place: State.Handle is not called, so the
        // request has no effect there.
        if (_fault && _fault->kind == Fault::Kind::Status) {
            reply =
                _fault->body.empty()
                    ? HttpResponse::Text(_fault->status, "text/html", HtmlErrorPage(_fault->status))
                    : HttpResponse::Text(_fault->status, _fault->contentType, _fault->body);
        } else {
            // An exception that left this function would go up through the completion handler into
            // the event loop. Here it costs one request a 500 reply and the connection goes on.
            try {
                reply = _state.Handle(_request);
            } catch (const std::exception& e) {
                log::Error(std::string("devserver: handler failed: ") + e.what());
                reply =
                    HttpResponse::JsonReply(500, Json{{"msg", "internal error"}, {"code", 500}});
            }
        }
        if (_fault && reply.file) {  // the faults below work on the body in memory
            if (!reply.file->Read(&reply.body))
                reply =
                    HttpResponse::JsonReply(500, Json{{"msg", "internal error"}, {"code", 500}});
            reply.file.reset();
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
        // Must come before the moves below, while the reply still owns the body or file its length
        // is taken from.
        _out = SerializeHead(reply, _keepAlive, _http10);
        _body.clear();
        _file.reset();
        _fileSent = 0;
        if (!head && !HasNoBody(reply.status)) {
            _body = std::move(reply.body);
            _file = std::move(reply.file);
        }
        // A small file is sent from memory (over TLS it goes into the head's record then).
        if (_file && _file->length <= 16 * 1024) {
            // Reading now means a file that fails is noticed before the head has left. The
            // connection is then reset without a reply.
            if (!_file->Read(&_body)) {
                Finish(reply.status, "");
                Reset();
                return;
            }
            _file.reset();
        }
        std::string().swap(_request.body);  // handled: an idle connection holds no body
        // The request is logged and handed to State before the reply is written, not after the
        // client has received it.
        Finish(reply.status, "");
        beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
        // These two faults cut the reply at byte positions, so head and body are joined in one
        // string. No file can be left here, since Process has read it into memory for any fault.
        if (_fault &&
            (_fault->kind == Fault::Kind::Reset || _fault->kind == Fault::Kind::SlowBody)) {
            _out += _body;
            _body.clear();
        }
        if (_fault && _fault->kind == Fault::Kind::Reset) {
            // Header values with line breaks were dropped, so the first blank line is the end of
            // the head. For a body of 1000 bytes the head promises 1000, 500 are sent, and then
            // the connection is reset.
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
            // The head goes out at once and the offset then points to the first body byte; only
            // the body is slowed down by SlowChunk.
            _slowOffset = _out.find("\r\n\r\n") + 4;
            net::async_write(_stream, net::buffer(_out.data(), _slowOffset),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (!ec) self->SlowChunk();
                             });
            return;
        }
        if (_file) {
            if constexpr (kTls)
                WriteHeadThen([self = this->shared_from_this()] { self->SendFileChunk(); });
            else
                SendFilePlain();
            return;
        }
        // A large body goes in pieces, each with its own time-out: a slow client is cut off
        // when it stops reading, not for the reply's total time.
        _bodySent = 0;
        if constexpr (kTls) {
            // TLS sends records of its own: a small body goes in the head's, a large one after.
            if (_body.size() <= 16 * 1024) {
                // With the body appended to the head, _body is empty, so the WriteBodyPiece call
                // after the head finds nothing left and finishes the reply straight away.
                _out += _body;
                _body.clear();
            }
            WriteHeadThen([self = this->shared_from_this()] { self->WriteBodyPiece(); });
        } else {
            // Head and body (its first piece) in one write.
            _bodySent = std::min(_body.size(), kPieceBytes);
            const std::array<net::const_buffer, 2> buffers{net::buffer(_out),
                                                           net::buffer(_body.data(), _bodySent)};
            net::async_write(_stream, buffers,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) {
                                     self->OnWrite(ec, 0);
                                     return;
                                 }
                                 self->WriteBodyPiece();
                             });
        }
    }

    void WriteBodyPiece() {
        // This is also the end of a reply without a body, such as one to HEAD. Until it is reached
        // _body must not change, because the pending write reads from it directly.
        if (_bodySent >= _body.size()) {
            OnWrite({}, 0);
            return;
        }
        const size_t n = std::min(kPieceBytes, _body.size() - _bodySent);
        beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
        net::async_write(_stream, net::buffer(_body.data() + _bodySent, n),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t sent) {
                             if (ec) {
                                 self->OnWrite(ec, 0);
                                 return;
                             }
                             self->_bodySent += sent;
                             self->WriteBodyPiece();
                         });
    }

    template <class Then>
    void WriteHeadThen(Then then) {
        // The next step runs only once the whole head is written. Callers pass a function that
        // holds its own shared pointer to the session.
        net::async_write(
            _stream, net::buffer(_out),
            [self = this->shared_from_this(), then](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->OnWrite(ec, 0);
                    return;
                }
                then();
            });
    }

    // A file body over TLS: read and written a piece at a time.
    void SendFileChunk() {
        if (_fileSent >= _file->length) {
            OnWrite({}, 0);
            return;
        }
        const uint64_t n = std::min<uint64_t>(kPieceBytes, _file->length - _fileSent);
        // The file part to send may begin at an offset. pread takes the position as an argument
        // and leaves the descriptor's own one alone, so reading here does not depend on or disturb
        // another use of the same descriptor.
        const uint64_t at = _file->offset + _fileSent;
        _body.assign(static_cast<size_t>(n), '\0');
        size_t done = 0;
        // pread may return fewer bytes than asked, so it is repeated until the piece is full. An
        // interrupted call is simply tried again.
        while (done < _body.size()) {
            ssize_t got = ::pread(_file->fd, _body.data() + done, _body.size() - done,
                                  static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {  // shorter than its range: the reply cannot be completed
                // The head with the full length has already been sent, so an error reply is no
                // longer possible; a reset is the way left to show the client that the body is
                // incomplete.
                Reset();
                return;
            }
            done += static_cast<size_t>(got);
        }
        beast::get_lowest_layer(_stream).expires_after(kRequestTimeout);
        net::async_write(_stream, net::buffer(_body),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t sent) {
                             if (ec) {
                                 self->OnWrite(ec, 0);
                                 return;
                             }
                             self->_fileSent += sent;
                             self->SendFileChunk();
                         });
    }

    // A file body over plain TCP: the head is held back (MSG_MORE) to leave in one packet with
    // the file's first bytes, which the kernel sends from the file (sendfile).
    void SendFilePlain() {
        auto& socket = SocketOf(_stream);
        beast::error_code ec;
        // The direct send and sendfile calls would otherwise block the event loop's thread when
        // the client reads slowly. If the mode cannot be set, n is -1 and the head goes out
        // through the normal asynchronous write.
        socket.native_non_blocking(true, ec);
        ssize_t n =
            ec ? -1
               : ::send(socket.native_handle(), _out.data(), _out.size(), MSG_NOSIGNAL | MSG_MORE);
        if (n == static_cast<ssize_t>(_out.size())) {
            ContinueFile();
            return;
        }
        // Only the unsent rest is written. If 120 bytes of a 200-byte head were taken, 80 remain;
        // after an error nothing is erased, and a broken connection shows up again in the
        // asynchronous write.
        _out.erase(0, n > 0 ? static_cast<size_t>(n) : 0);
        WriteHeadThen([self = this->shared_from_this()] { self->ContinueFile(); });
    }

    void ContinueFile() {
        auto& socket = SocketOf(_stream);
        while (_fileSent < _file->length) {
            off_t offset = static_cast<off_t>(_file->offset + _fileSent);
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(1u << 30, _file->length - _fileSent));
            // The offset is passed by pointer, so sendfile leaves the descriptor's own position
            // alone. It may send less than asked; _fileSent then carries the progress into the
            // next round, each call asking for at most 1 GiB.
            ssize_t sent = ::sendfile(socket.native_handle(), _file->fd, &offset, n);
            if (sent > 0) {
                _fileSent += static_cast<uint64_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The socket is full: wait until the client has read, for a limited time.
                _timer.expires_after(kRequestTimeout);
                _timer.async_wait([weak = this->weak_from_this()](beast::error_code e) {
                    if (e) return;
                    if (auto self = weak.lock()) self->Reset();
                });
                socket.async_wait(tcp::socket::wait_write,
                                  [self = this->shared_from_this()](beast::error_code e) {
                                      // The limit covers one wait for the client, so it is stopped
                                      // as soon as the socket is writable; otherwise it could
                                      // reset a transfer that is moving again.
                                      self->_timer.cancel();
                                      if (e) return;
                                      self->ContinueFile();
                                  });
                return;
            }
            // Failed, or the file is shorter than its range: the reply cannot be completed.
            Reset();
            return;
        }
        OnWrite({}, 0);
    }

    void SlowChunk() {
        if (_slowOffset >= _out.size()) {
            OnWrite({}, 0);
            return;
        }
        // The delay comes before each chunk, the first included. A body of 1000 bytes with
        // chunkBytes 300 goes out as 300, 300, 300 and 100 after four waits, and an empty body
        // ends at once.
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
        // Lingering with a time of zero makes close send a TCP reset and discard unsent data. The
        // client sees a broken connection and not an orderly end.
        SocketOf(_stream).set_option(net::socket_base::linger(true, 0), ignored);
        SocketOf(_stream).close(ignored);
    }

    void OnWrite(beast::error_code ec, std::size_t) {
        // Nothing further is started after a failed write, so the session is released and its
        // socket closes with it.
        if (ec) return;
        // Swapping with an empty string gives the memory back, which clear would not do, so a
        // connection waiting for its next request does not hold on to a large reply.
        std::string().swap(_body);
        _file.reset();
        if (_keepAlive) {
            Read();
            return;
        }
        beast::error_code ignored;
        // Only the sending side is shut down, so data already queued still goes out, followed by
        // the end of the stream.
        SocketOf(_stream).shutdown(tcp::socket::shutdown_send, ignored);
    }

    // A connection that ends or is closed with a request begun: the request is logged and
    // recorded with why it was cut off. Connections closed between requests leave no line.
    void CutOff() {
        _fault.reset();
        const bool header = _parser && _parser->is_header_done();
        const ConnectionLimits& limits = _state.limits;
        auto seconds = [](int millis) {
            std::ostringstream out;
            // The stream drops trailing zeros: 1500 becomes "1.5 s" and 10000 becomes "10 s".
            out << millis / 1000.0 << " s";
            return out.str();
        };
        std::string why;
        switch (_slot.reason()) {
            case CloseReason::BodyStalled:
                why = "no body bytes for " + seconds(limits.bodyStallMillis);
                break;
            case CloseReason::BodySlow:
                why = "body slower than " + std::to_string(limits.minBodyRate) + " bytes/s over " +
                      seconds(limits.bodyRateWindowMillis);
                break;
            case CloseReason::Header:
                why = "header not complete in time";
                break;
            case CloseReason::MadeRoom:
                why = "closed to make room for a new client";
                break;
            default:
                why = header ? "the client closed the connection in the body"
                             : "the client closed the connection in the header";
        }
        _record = {};
        if (header) {
            _record.method = std::string(_parser->get().method_string());
            _record.target = std::string(_parser->get().target());
            // Gives, for example, " (1200 of 5000 body bytes)", or "?" as the total when the
            // client declared no length.
            why += " (" + std::to_string(_parser->get().body().size()) + " of " +
                   (_bodyExpected ? std::to_string(*_bodyExpected) : std::string("?")) +
                   " body bytes)";
        } else {
            // Only a header begun counts as a request; the start of its request line names it.
            if (_buffer.size() == 0 || _slot.reason() == CloseReason::Idle ||
                _slot.reason() == CloseReason::Handshake)
                return;
            std::string start = beast::buffers_to_string(_buffer.data()).substr(0, 256);
            start = start.substr(0, start.find_first_of("\r\n"));
            // These bytes come straight from the client and have not been through the parser.
            // Control characters are replaced so that they do not reach the log line.
            for (auto& c : start)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            // "POST /up HTTP/1.1" gives the method "POST" and the target "/up". A line cut off
            // before its version keeps all that follows the space, and one without a space becomes
            // the method as a whole.
            auto space = start.find(' ');
            _record.method = start.substr(0, space);
            if (space != std::string::npos) _record.target = start.substr(space + 1);
            _record.target = _record.target.substr(0, _record.target.rfind(" HTTP/"));
        }
        _record.peer = Peer();
        why = "cut off: " + why;
        Finish(0, why.c_str());
    }

    // Must be called once per request, because it moves _record away and leaves an empty one. The
    // log line, such as "devserver: GET /a -> 200", leaves the query out, while the record keeps
    // the full target. Status 0 means that no reply was sent, and the note is shown instead.
    void Finish(int status, const char* note) {
        _record.status = status;
        if (_state.options.logRequests) {
            std::string line = "devserver: " + _record.method + " " +
                               _record.target.substr(0, _record.target.find('?')) + " -> " +
                               (status ? std::to_string(status) : std::string(note));
            if (_fault) line += " (fault)";
            _state.requestLog.Add(std::move(line));
        }
        _state.Record(std::move(_record));
        _record = {};
    }

    Stream _stream;
    State& _state;
    net::steady_timer _timer;
    // Kept across requests, since it may already hold the beginning of the next one.
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    HttpRequest _request;
    RecordedRequest _record;
    // Lasts until the next request is read, because SlowChunk still takes its delay and chunk size
    // from it while the reply is being written.
    std::optional<Fault> _fault;
    std::string _out;                       // head of the reply
    std::string _body;                      // its body (or the piece of its file being sent)
    std::shared_ptr<const FileBody> _file;  // a body sent from a file
    uint64_t _fileSent = 0;
    size_t _bodySent = 0;
    size_t _slowOffset = 0;
    bool _keepAlive = false;
    bool _http10 = false;
    int _served = 0;  // requests read on this connection
    // Set when the body phase is entered; empty when no length was declared.
    std::optional<uint64_t> _bodyExpected;
    ConnectionSlot _slot;
    std::string _peer;
    static constexpr std::chrono::seconds kRequestTimeout{60};
    static constexpr size_t kPieceBytes = 256 * 1024;  // of a large body, per write
    // Stream types other than this one take the plain branches, including sendfile on the raw
    // socket, so a further encrypting stream would have to be added here.
    static constexpr bool kTls = std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>;
};

}  // namespace velk::devserver::transport
