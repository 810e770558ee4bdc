// Transport: raw request records, HTTPS with the generated CA, the status WebSocket (plain and
// TLS), static files, and the command-line program.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Support.h"

namespace velk::devserver::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Tests the server at the level of sockets, TLS and processes, where an ordinary HTTP client would
// hide the details. RawExchange sends bytes exactly as written, so header order, withheld bodies
// and ".." in paths reach the server unchanged, and ReadUntilDone gathers the messages of a status
// socket. Results are compared with the server's request records, its CA file or files the tests
// wrote. Tests that need TLS or a static folder restart the server first and ask for its port or
// URLs afterwards. The last test uses no fixture: it starts the built program and finds it through
// the URL it prints.
class TransportTest : public DevserverTest {};

// Returns everything the server sends until it closes the connection, so a request should carry
// "Connection: close" or be one after which the server hangs up; there is no timeout. A failed
// connect or write throws.
std::string RawExchange(int port, const std::string& request) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    net::write(socket, net::buffer(request));
    std::string reply;
    beast::error_code ec;
    char buffer[4096];
    while (true) {
        size_t n = socket.read_some(net::buffer(buffer), ec);
        // The bytes are added before the error is looked at; on end of file n is 0 and the append
        // does nothing.
        reply.append(buffer, n);
        if (ec) break;
    }
    return reply;
}

TEST_F(TransportTest, RecordsHeadersInWireOrderAndExactBody) {
    // Drops whatever was recorded before, so the count of one below covers this request alone.
    server->ClearRecords();
    std::string body = "{\"avatar_id\":1001,\"profile\":{}}";
    // Zeta stands before Alpha and x-app-token is in lower case, so a record that sorted or
    // rewrote the names would differ.
    std::string request =
        "POST /api/v1/users/saveAvatarProfile HTTP/1.1\r\nHost: 127.0.0.1\r\nx-app-token: " +
        std::string(kToken) +
        "\r\nContent-Type: application/json\r\nZeta: 1\r\nAlpha: 2\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string reply = RawExchange(server->port(), request);
    // rfind with position 0 can only match at the very start, which makes it a test for a prefix.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    auto records = server->Requests();
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> names;
    for (const auto& h : records[0].headers) names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "x-app-token", "Content-Type", "Zeta",
                                               "Alpha", "Connection", "Content-Length"}));
    EXPECT_EQ(records[0].body, body);
    EXPECT_EQ(records[0].target, "/api/v1/users/saveAvatarProfile");

    // Oversized bodies are refused before they are read in full.
    std::string big =
        "POST /api1/Task/saveForm HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n";
    // No body byte is ever sent, so the reply can only come from the announced length. A server
    // that waited for the body would leave this call hanging.
    EXPECT_EQ(RawExchange(server->port(), big).rfind("HTTP/1.1 413", 0), 0u);
}

TEST_F(TransportTest, HttpsVerifiesAgainstTheGeneratedCa) {
    Restart([](Options& o) { o.tls = true; });
    ASSERT_EQ(server->baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(std::filesystem::exists(server->caFile()));
    auto res = Client()->Get("/api/v1/users/getAvatarById?avatar_id=1001", Auth());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // Archive URLs carry the https base too.
    std::string url = json::Text(json::Path(ParseJson(res->body), "data.result_json.result"));
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(GetUrl(url, server->caFile())->status, 200);

    // Without the CA the certificate is not trusted.
    httplib::Client untrusted(server->baseUrl());
    // Replaces the default certificate store with a folder that does not exist, so the handshake
    // finds no issuer to trust and Get returns no response.
    untrusted.set_ca_cert_path("/nonexistent");
    EXPECT_FALSE(untrusted.Get("/healthz"));
    // The same CA is reused on the next start.
    std::ifstream first(server->caFile());
    // Held in memory from before the restart, so a CA generated anew would show up as different
    // text.
    std::string before((std::istreambuf_iterator<char>(first)), {});
    Restart([](Options&) {});
    std::ifstream second(server->caFile());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), before);
}

// Works for any websocket stream, plain or over TLS. It stops at the first REDIS message in which
// an entry has progress 100 or status ERROR, at a read error such as the server's close, or after
// `limit` messages. A silent but open socket keeps it waiting.
template <class Ws>
std::vector<Json> ReadUntilDone(Ws& ws, size_t limit) {
    std::vector<Json> messages;
    while (messages.size() < limit) {
        // A new buffer for each message, as read appends and the texts would otherwise run
        // together.
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) break;
        messages.push_back(ParseJson(beast::buffers_to_string(buffer.data())));
        const Json& last = messages.back();
        if (last["type"] == "REDIS") {
            for (const auto& [name, p] : last["message"].items()) {
                int progress = static_cast<int>(json::Int(json::Path(p, "status.progress")));
                if (progress == 100 || json::Text(json::Path(p, "status.status")) == "ERROR")
                    return messages;
            }
        }
    }
    return messages;
}

TEST_F(TransportTest, StatusSocketAuthenticatesAndStreamsProgress) {
    // The job has already finished when the socket subscribes, yet at least two status messages
    // with rising progress are expected after the greeting.
    std::string job = GenerateAndFinish(MakeJpeg(16, 16, 9, 9, 9));
    net::io_context ioc;
    auto connect = [&](websocket::stream<tcp::socket>& ws, const std::string& target) {
        // TCP first, then the websocket upgrade; either one throws on failure, which fails the
        // test.
        ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(server->port())));
        ws.handshake("127.0.0.1", target);
    };
    {
        websocket::stream<tcp::socket> ws(ioc);
        connect(ws, std::string("/ws/status?token=") + kToken);
        ws.write(
            net::buffer(std::string("{\"action\":\"subscribe\",\"channel\":\"") + job + "\"}"));
        auto messages = ReadUntilDone(ws, 20);
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[0], (Json{{"type", "INFO"}, {"message", "Authenticated!"}}));
        // Starts below 0 so that a first progress of 0 passes; after that each value must be
        // strictly greater, so a repeated status fails.
        int last = -1;
        for (size_t i = 1; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i]["type"], "REDIS");
            EXPECT_EQ(messages[i]["channel"], job);
            const Json& p = messages[i]["message"]["avatar"];
            EXPECT_EQ(json::Text(json::Path(p, "transientData.statusId")), job);
            int progress = static_cast<int>(json::Int(json::Path(p, "status.progress")));
            EXPECT_GT(progress, last);
            last = progress;
        }
        EXPECT_EQ(last, 100);
        EXPECT_EQ(json::Text(json::Path(messages.back()["message"]["avatar"], "status.status")),
                  "SUCCESS");
        // The upgrade itself counts as a request: it is recorded with status 101 and its full
        // target, query included.
        auto records = server->Requests();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().status, 101);
        EXPECT_EQ(records.back().target, std::string("/ws/status?token=") + kToken);
    }
    {
        // An unknown job ends in an ERROR status.
        websocket::stream<tcp::socket> ws(ioc);
        connect(ws, std::string("/ws/status?token=") + kToken);
        ws.write(net::buffer(std::string("{\"action\":\"subscribe\",\"channel\":\"424242\"}")));
        auto messages = ReadUntilDone(ws, 5);
        // The greeting and one status; ReadUntilDone returns at ERROR without waiting for a close.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(json::Text(json::Path(messages[1]["message"]["avatar"], "status.status")),
                  "ERROR");
    }
    {
        // Without a valid token: told so, then closed.
        websocket::stream<tcp::socket> ws(ioc);
        connect(ws, "/ws/status?token=wrong");
        // The upgrade succeeds even with a wrong token, and the refusal comes as a message. The
        // next read meets the close, which ends the loop below its limit and fills in ws.reason().
        auto messages = ReadUntilDone(ws, 5);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["message"], "Authentication failed");
        EXPECT_EQ(ws.reason().code, websocket::close_code::policy_error);
    }
}

TEST_F(TransportTest, SecureStatusSocket) {
    Restart([](Options& o) { o.tls = true; });
    net::io_context ioc;
    net::ssl::context ctx(net::ssl::context::tls_client);
    // The generated CA is the only issuer this context trusts, so the handshake proves that the
    // server's certificate comes from it.
    ctx.load_verify_file(server->caFile());
    ctx.set_verify_mode(net::ssl::verify_peer);
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, ctx);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                                      static_cast<unsigned short>(server->port())));
    ws.next_layer().set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
    ws.next_layer().handshake(net::ssl::stream_base::client);
    ASSERT_EQ(server->wsUrl().rfind("wss://", 0), 0u);
    ws.handshake("127.0.0.1", "/ws/status");  // no token, as the app connects
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(ParseJson(beast::buffers_to_string(buffer.data()))["message"], "Authenticated!");
}

TEST_F(TransportTest, StaticFilesStayInsideTheirFolder) {
    auto root = dir->path() / "static";
    std::filesystem::create_directories(root / "music");
    std::ofstream(root / "music" / "bgm.mp3") << "ID3-music";
    // Placed one level above the served folder, where a path with ".." would lead.
    std::ofstream(dir->path() / "secret.txt") << "secret";
    // Inside the folder by name but outside by target, so a check of the path text alone would let
    // it through.
    std::filesystem::create_symlink(dir->path() / "secret.txt", root / "link.txt");
    Restart([&](Options& o) { o.staticDir = root.string(); });
    auto client = Client();
    auto music = client->Get("/static/music/bgm.mp3");
    ASSERT_EQ(music->status, 200);
    EXPECT_EQ(music->body, "ID3-music");
    EXPECT_EQ(music->get_header_value("Content-Type"), "audio/mpeg");
    // The first three leave the folder, plainly or percent-encoded, and link.txt does so through
    // the link. The last two are folders, which get a 404 as well instead of an index.
    for (const char* path :
         {"/static/../secret.txt", "/static/music/../../secret.txt", "/static/%2e%2e/secret.txt",
          "/static/link.txt", "/static/", "/static/music"}) {
        std::string request =
            std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        // Sent raw because an HTTP client may tidy up ".." before sending, and the server would
        // never see it.
        std::string reply = RawExchange(server->port(), request);
        EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << path << "\n" << reply;
        // Some of the paths contain this word too, so a 404 that repeated the path would also
        // fail.
        EXPECT_EQ(reply.find("secret"), std::string::npos) << path;
    }
}

// A file body larger than a TLS record is sent from the file: whole, in a range, for HEAD only
// its length, over plain TCP and TLS, keep-alive on after it; a large body held in memory goes
// whole too.
TEST_F(TransportTest, LargeFilesAreSentWholeAndInRangesOverTcpAndTls) {
    auto root = dir->path() / "static";
    std::filesystem::create_directories(root);
    // 1048583 bytes: 64 TLS records of 16384 and 7 bytes over, so the last piece is a short one.
    std::string bytes((1u << 20) + 7, '\0');
    uint32_t seed = 12345;
    // A fixed seed gives the same bytes on every run, and unsigned overflow simply wraps. The top
    // byte is used because the low bits of such a generator repeat quickly, which could hide a
    // piece sent twice or out of place.
    for (auto& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    std::ofstream(root / "big.bin", std::ios::binary) << bytes;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        Restart([&](Options& o) {
            o.staticDir = root.string();
            o.tls = tls;
        });
        auto client = Client();
        client->set_keep_alive(true);
        for (int round = 0; round < 2; ++round) {  // the second on the same connection
            auto whole = client->Get("/static/big.bin");
            ASSERT_TRUE(whole);
            EXPECT_EQ(whole->status, 200);
            // Compared inside EXPECT_TRUE so that a failure prints the size and not a megabyte of
            // binary data.
            EXPECT_TRUE(whole->body == bytes) << whole->body.size();
        }
        // A delayed reply holds its body in memory: sent in pieces, the same bytes.
        Fault delay;
        delay.millis = 1;
        delay.times = 1;
        server->SetFault("/static/big.bin", delay);
        auto delayed = client->Get("/static/big.bin");
        ASSERT_TRUE(delayed);
        EXPECT_TRUE(delayed->body == bytes) << delayed->body.size();
        // Both ends count, so this is 600999 - 1000 + 1 = 600000 bytes, and neither end falls on a
        // multiple of 16384.
        auto part = client->Get("/static/big.bin", {{"Range", "bytes=1000-600999"}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_TRUE(part->body == bytes.substr(1000, 600000)) << part->body.size();
        auto head = client->Head("/static/big.bin");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(bytes.size()));
        EXPECT_EQ(head->body, "");
        // If the HEAD reply had sent body bytes after all, they would be read here as the start of
        // the next reply on the same connection.
        auto after = client->Get("/healthz");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 200);
    }
}

TEST(DevserverProgram, PrintsBaseUrlFirstAndStopsOnSigterm) {
    const std::string program = DevserverProgram();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    TempDir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's standard output becomes the pipe, through which the parent learns the
        // address. Port 0 lets the system choose a free port, so it cannot be known beforehand.
        dup2(out[1], 1);
        close(out[0]);
        std::string data = (dir.path() / "data").string();
        std::freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "--port", "0", "--data", data.c_str(), "--token",
              "cli-token", nullptr);
        // Reached only if execl fails. _exit skips the exit handlers and buffers copied from the
        // test process, and the parent sees an empty line and status 127.
        _exit(127);
    }
    // While the parent held its own copy of the write end, reading would never meet the end of the
    // pipe if the child died without printing.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    EXPECT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
    // Without a usable URL the request is skipped, but the child is still stopped and waited for
    // below.
    if (line.rfind("http://", 0) == 0) {
        httplib::Client client(line);
        auto res = client.Get("/api/v1/users/getAvatarById?avatar_id=1001",
                              {{"x-app-token", "cli-token"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // True only if the program ended by exiting; one killed by the signal's default action would
    // fail here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velk::devserver::test
