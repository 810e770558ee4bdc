// Transport of the devserver: one Boost.Beast listener on 127.0.0.1 serving HTTP(S) and the
// job-status WebSocket, with per-path fault injection and a record of every request.
#include "velk/devserver/Server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Crypto.h"
#include "State.h"
#include "velk/log/Log.h"

namespace velk::devserver {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (IEquals(key, name)) return value;
    return {};
}

// ---------------------------------------------------------------------------------------------
// State: tokens, records, faults

std::string State::OwnerOf(const std::string& token) { return crypto::Hex(crypto::Sha256(token)).substr(0, 32); }

void State::AddToken(const std::string& token) {
    if (token.empty()) return;
    std::lock_guard lock(_tokenMutex);
    if (std::find(_tokens.begin(), _tokens.end(), token) == _tokens.end()) _tokens.push_back(token);
}

bool State::IsValidToken(const std::string& token) const {
    if (token.empty()) return false;
    std::lock_guard lock(_tokenMutex);
    bool found = false;
    for (const auto& known : _tokens) found |= crypto::ConstantTimeEquals(known, token);
    return found;
}

std::string State::FirstToken() const {
    std::lock_guard lock(_tokenMutex);
    return _tokens.empty() ? std::string() : _tokens.front();
}

void State::Record(RecordedRequest request) {
    // The record is for tests and debugging: keep it bounded (count and body bytes).
    constexpr size_t kMaxBody = 8u << 20, kMaxTotal = 256u << 20, kMaxCount = 10000;
    if (request.body.size() > kMaxBody) {
        request.body.resize(kMaxBody);
        request.bodyTruncated = true;
    }
    std::lock_guard lock(_recordMutex);
    _recordedBytes += request.body.size();
    _requests.push_back(std::move(request));
    size_t drop = 0;
    while (drop < _requests.size() - 1 && (_recordedBytes > kMaxTotal || _requests.size() - drop > kMaxCount))
        _recordedBytes -= _requests[drop++].body.size();
    _requests.erase(_requests.begin(), _requests.begin() + static_cast<std::ptrdiff_t>(drop));
}

void State::RecordReport(Report report) {
    std::lock_guard lock(_recordMutex);
    if (_reports.size() >= 10000) _reports.erase(_reports.begin(), _reports.begin() + 1000);
    _reports.push_back(std::move(report));
}

std::vector<RecordedRequest> State::Requests() const {
    std::lock_guard lock(_recordMutex);
    return _requests;
}

std::vector<Report> State::Reports() const {
    std::lock_guard lock(_recordMutex);
    return _reports;
}

void State::ClearRecords() {
    std::lock_guard lock(_recordMutex);
    _requests.clear();
    _reports.clear();
    _recordedBytes = 0;
}

void State::SetFault(const std::string& path, Fault fault) {
    std::lock_guard lock(_faultMutex);
    for (auto& entry : _faults) {
        if (entry.first == path) {
            entry.second = fault;
            return;
        }
    }
    _faults.emplace_back(path, fault);
}

void State::ClearFaults() {
    std::lock_guard lock(_faultMutex);
    _faults.clear();
}

std::optional<Fault> State::TakeFault(const std::string& path) {
    std::lock_guard lock(_faultMutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        const std::string& pattern = it->first;
        bool match = !pattern.empty() && pattern.back() == '*'
                         ? path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                         : path == pattern;
        if (!match || it->second.times == 0) continue;
        Fault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) _faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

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
    const Json& list = table->is_array() ? *table : json::Member(*table, "faults");
    if (!list.is_array()) {
        *error = "fault table needs a \"faults\" array";
        return false;
    }
    static const std::map<std::string, Fault::Kind> kinds = {
        {"delay", Fault::Kind::Delay},   {"drop", Fault::Kind::Drop},           {"reset", Fault::Kind::Reset},
        {"status", Fault::Kind::Status}, {"malformed", Fault::Kind::Malformed}, {"slow", Fault::Kind::SlowBody}};
    for (const auto& entry : list) {
        std::string path = json::Text(json::Member(entry, "path"));
        auto kind = kinds.find(json::Text(json::Member(entry, "kind")));
        if (path.empty() || path[0] != '/' || kind == kinds.end()) {
            *error = "fault entry needs a \"path\" starting with / and a known \"kind\": " + json::Compact(entry);
            return false;
        }
        Fault fault;
        fault.kind = kind->second;
        if (entry.contains("ms")) fault.millis = static_cast<int>(std::clamp<int64_t>(json::Int(entry["ms"]), 0, 600000));
        if (entry.contains("status")) fault.status = static_cast<int>(std::clamp<int64_t>(json::Int(entry["status"]), 100, 599));
        if (entry.contains("chunk")) fault.chunkBytes = static_cast<int>(std::clamp<int64_t>(json::Int(entry["chunk"]), 1, 65536));
        if (entry.contains("times")) fault.times = static_cast<int>(json::Int(entry["times"]));
        if (entry.contains("body")) {
            const Json& body = entry["body"];
            fault.body = body.is_string() ? body.get<std::string>() : json::Compact(body);
            fault.contentType = body.is_string() ? "text/plain" : "application/json";
        }
        if (json::Member(entry, "contentType").is_string()) fault.contentType = entry["contentType"];
        if (fault.kind == Fault::Kind::SlowBody && !entry.contains("ms")) fault.millis = 50;
        SetFault(path, fault);
    }
    return true;
}

namespace {

std::string StatusText(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return std::to_string(status) + " " + std::string(reason.data(), reason.size());
}

// The error page a front-end proxy sends: one h1 line with the status.
std::string HtmlErrorPage(int status) {
    std::string line = StatusText(status);
    return "<html>\r\n<head><title>" + line + "</title></head>\r\n<body>\r\n<center><h1>" + line +
           "</h1></center>\r\n<hr><center>velk-devserver</center>\r\n</body>\r\n</html>\r\n";
}

std::string Serialize(const HttpResponse& reply, bool keepAlive, bool headOnly) {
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
    StatusSession(Stream&& stream, State& state) : _ws(std::move(stream)), _state(state), _timer(_ws.get_executor()) {}

    void Run(http::request<http::string_body> request) {
        std::string target(request.target());
        std::string token;
        for (const auto& field : request)
            if (IEquals(std::string(field.name_string()), "x-app-token")) token = std::string(field.value());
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
        _ws.async_accept(request, beast::bind_front_handler(&StatusSession::OnAccept, this->shared_from_this()));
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
        _ws.async_read(_buffer, beast::bind_front_handler(&StatusSession::OnRead, this->shared_from_this()));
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
            Json p = {{"status", {{"status", "ERROR"}, {"message", "job not found"}, {"progress", 0}}}};
            Send(json::Compact(Json{{"type", "REDIS"}, {"channel", channel}, {"message", {{"job", p}, {"avatar", p}, {"tts", p}}}}));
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
        Send(json::Compact(Json{{"type", "REDIS"}, {"channel", _channel}, {"message", {{_job.kind, p}}}}));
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
        _ws.async_write(net::buffer(_queue.front()),
                        beast::bind_front_handler(&StatusSession::OnWrite, this->shared_from_this()));
    }

    void OnWrite(beast::error_code ec, std::size_t) {
        if (ec) return;
        _queue.pop_front();
        if (!_queue.empty()) {
            Write();
        } else if (_closeAfterWrites) {
            _ws.async_close(websocket::close_reason(websocket::close_code::policy_error, "Authentication failed"),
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
            HttpResponse reply = HttpResponse::JsonReply(413, Json{{"msg", "request body too large"}, {"code", 413}});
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
                upgrade.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            beast::error_code peerError;
            auto peer = SocketOf(_stream).remote_endpoint(peerError);
            if (!peerError) upgrade.peer = peer.address().to_string() + ":" + std::to_string(peer.port());
            upgrade.status = 101;
            _state.Record(std::move(upgrade));
            std::make_shared<StatusSession<Stream>>(std::move(_stream), _state)->Run(std::move(request));
            return;
        }
        _request = {};
        _request.method = std::string(request.method_string());
        _request.target = target;
        _request.rawPath = path;
        _request.path = UrlDecode(path, false).value_or(path);
        if (target.size() > path.size()) _request.query = target.substr(path.size() + 1);
        for (const auto& field : request)
            _request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        _request.body = std::move(request.body());
        beast::error_code peerError;
        auto peer = SocketOf(_stream).remote_endpoint(peerError);
        if (!peerError) _request.peer = peer.address().to_string() + ":" + std::to_string(peer.port());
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
            reply = _fault->body.empty() ? HttpResponse::Text(_fault->status, "text/html", HtmlErrorPage(_fault->status))
                                         : HttpResponse::Text(_fault->status, _fault->contentType, _fault->body);
        } else {
            try {
                reply = _state.Handle(_request);
            } catch (const std::exception& e) {
                log::Error(std::string("devserver: handler failed: ") + e.what());
                reply = HttpResponse::JsonReply(500, Json{{"msg", "internal error"}, {"code", 500}});
            }
        }
        if (_fault && _fault->kind == Fault::Kind::Malformed) {
            // A reply cut off inside its JSON text, declared as complete.
            std::string body = reply.body.size() > 2 ? reply.body.substr(0, reply.body.size() / 2) : "{\"msg\":";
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
            net::async_write(_stream, net::buffer(_out), [self = this->shared_from_this()](beast::error_code, std::size_t) {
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
        net::async_write(_stream, net::buffer(_out),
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
            size_t n = std::min(static_cast<size_t>(self->_fault->chunkBytes), self->_out.size() - self->_slowOffset);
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
            std::string line = "devserver: " + _record.method + " " + _record.target.substr(0, _record.target.find('?')) +
                               " -> " + (status ? std::to_string(status) : std::string(note));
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Server

struct Server::Impl {
    explicit Impl(Options options) : state(std::move(options)) {}

    State state;
    std::unique_ptr<ssl::context> sslContext;  // outlives the sessions held by ioc
    net::io_context ioc;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    std::string caFile;
    bool running = false;
    std::mutex mutex;

    void Accept() {
        acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
            } else if (sslContext) {
                std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                    beast::ssl_stream<beast::tcp_stream>(std::move(socket), *sslContext), state)
                    ->Start();
            } else {
                std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), state)->Start();
            }
            Accept();
        });
    }
};

Server::Server(Options options) : _impl(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(); }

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
        if (json::Member(*oss, "accessKeyId").is_string()) options.ossAccessKeyId = (*oss)["accessKeyId"];
        if (json::Member(*oss, "accessKeySecret").is_string()) options.ossAccessKeySecret = (*oss)["accessKeySecret"];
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
                !EnsureSelfSignedCertificates((fs::path(state.dataDir) / "tls").string(), &_impl->caFile, &cert, &key, error))
                return false;
            _impl->sslContext = std::make_unique<ssl::context>(ssl::context::tls_server);
            _impl->sslContext->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            _impl->sslContext->use_certificate_chain_file(cert);
            _impl->sslContext->use_private_key_file(key, ssl::context::pem);
            state.scheme = "https";
        }
        auto endpoint = tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options.port));
        _impl->acceptor = std::make_unique<tcp::acceptor>(_impl->ioc);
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
    _impl->ioc.restart();
    _impl->Accept();
    int threads = std::clamp(options.threads, 1, 32);
    for (int i = 0; i < threads; ++i) _impl->threads.emplace_back([this] { _impl->ioc.run(); });
    _impl->running = true;
    return true;
}

void Server::Stop() {
    std::lock_guard lock(_impl->mutex);
    if (!_impl->running) return;
    net::post(_impl->ioc, [this] {
        beast::error_code e;
        _impl->acceptor->close(e);
    });
    _impl->ioc.stop();
    for (auto& thread : _impl->threads) thread.join();
    _impl->threads.clear();
    _impl->acceptor.reset();
    _impl->running = false;
}

bool Server::IsRunning() const { return _impl->running; }
int Server::port() const { return _impl->state.port; }
std::string Server::baseUrl() const { return _impl->state.BaseUrl(); }
std::string Server::wsUrl() const {
    return std::string(_impl->state.scheme == "https" ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
           "/ws/status";
}
std::string Server::caFile() const { return _impl->caFile; }
std::string Server::publicUrlPrefix(const std::string& bucket) const { return baseUrl() + "/" + bucket + "/"; }
std::string Server::defaultToken() const { return _impl->state.FirstToken(); }
std::vector<RecordedRequest> Server::Requests() const { return _impl->state.Requests(); }
std::vector<Report> Server::Reports() const { return _impl->state.Reports(); }
void Server::ClearRecords() { _impl->state.ClearRecords(); }
void Server::SetFault(const std::string& path, Fault fault) { _impl->state.SetFault(path, fault); }
void Server::ClearFaults() { _impl->state.ClearFaults(); }
void Server::AddToken(const std::string& token) { _impl->state.AddToken(token); }
void Server::SetTask(int64_t avatarId, TaskConfig config) { _impl->state.SetTask(avatarId, config); }

int64_t Server::CreateAvatar(const std::string& token, const std::string& imageBytes, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    if (!_impl->state.IsValidToken(token)) {
        *error = "invalid token";
        return -1;
    }
    return _impl->state.CreateAvatar(State::OwnerOf(token), imageBytes, "", error, 0, true);
}

}  // namespace velk::devserver
