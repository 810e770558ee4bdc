/*
 * Drives WebSocketClient against real local servers and compares the ordered list of callbacks
 * with the one each scenario should produce. A Recorder turns callbacks into strings under a mutex
 * while the test thread polls that list through WaitFor. Full lists are compared once a close
 * entry is last, since the sequence is then complete. A Recorder is declared before the client
 * that uses it, because the handlers point back to it and it must be destroyed later.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "velk/net/HttpRequest.h"
#include "velk/net/WebSocket.h"
#include "velk/nettest/TestServers.h"

namespace velk::net {
namespace {

using nettest::WsConn;
using nettest::WsTestServer;

// Everything the client reported, in order, as "open", "msg:TEXT", "error:KIND" (":STATUS" when
// a status came), "close:CODE:REASON:clean".
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so callers can walk the list while the client is still
    // adding to it.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Looks at the last entry alone. Had another event followed the close, this would turn false
    // again, the wait would time out and the test would fail.
    bool Closed() {
        auto e = Events();
        return !e.empty() && e.back().rfind("close:", 0) == 0;
    }
    // Matches the start of an entry, so "error" finds "error:tls" as well as "error:connect".
    bool Has(const std::string& prefix) {
        for (const auto& e : Events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The lambdas capture this, so the Recorder must stay in place and outlive the client it is
    // given to.
    WebSocketClient::Handlers Handlers() {
        WebSocketClient::Handlers h;
        h.onOpen = [this] { Add("open"); };
        h.onMessage = [this](const std::string& t) { Add("msg:" + t); };
        // A status of 503 gives "error:http status:503"; a status of 0 adds nothing, as in
        // "error:tls". Each error must also carry a text, though its wording is not compared.
        h.onError = [this](const NetError& e) {
            EXPECT_FALSE(e.text.empty());
            Add(std::string("error:") + NetError::KindName(e.kind) +
                (e.httpStatus ? ":" + std::to_string(e.httpStatus) : ""));
        };
        h.onClose = [this](int code, const std::string& reason, bool clean) {
            Add("close:" + std::to_string(code) + ":" + reason + ":" + (clean ? "clean" : "dirty"));
        };
        return h;
    }
};

// The step is empty because nothing has to be pumped from here: events arrive while this thread
// sleeps between checks. Gives up after 10 seconds.
bool WaitFor(const std::function<bool()>& done) {
    return nettest::PumpUntil([] {}, done, 10.0);
}

TEST(WebSocketClientTest, EchoesAndClosesCleanly) {
    WsTestServer server([](WsConn& c) {
        while (auto m = c.Read()) c.Send("echo " + *m);
    });
    Recorder rec;
    WebSocketClient ws(server.Url(), rec.Handlers());
    ws.Connect();
    ASSERT_TRUE(WaitFor([&] { return rec.Has("open"); }));
    EXPECT_EQ(ws.state(), WebSocketClient::State::Open);
    ws.Send("one");
    ws.Send("two");
    // Three entries are the open and both echoes. Waiting for them before Close keeps the closing
    // handshake from overtaking the replies.
    ASSERT_TRUE(WaitFor([&] { return rec.Events().size() >= 3; }));
    ws.Close(1000, "done");
    ASSERT_TRUE(WaitFor([&] { return rec.Closed(); }));
    // The reason handed to Close does not come back: the expected entry holds code 1000 and an
    // empty reason.
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"open", "msg:echo one", "msg:echo two",
                                                      "close:1000::clean"}));
    EXPECT_EQ(ws.state(), WebSocketClient::State::Closed);
}

TEST(WebSocketClientTest, ServerCloseAndDropAreReportedOnce) {
    WsTestServer closing([](WsConn& c) { c.Close(4000, "bye"); });
    Recorder a;
    WebSocketClient wa(closing.Url(), a.Handlers());
    wa.Connect();
    ASSERT_TRUE(WaitFor([&] { return a.Closed(); }));
    // An orderly close by the server passes on its code and reason and adds no error entry.
    EXPECT_EQ(a.Events(), (std::vector<std::string>{"open", "close:4000:bye:clean"}));

    WsTestServer dropping([](WsConn& c) {
        c.Send("hello");
        c.Drop();
    });
    Recorder b;
    WebSocketClient wb(dropping.Url(), b.Handlers());
    wb.Connect();
    ASSERT_TRUE(WaitFor([&] { return b.Closed(); }));
    // Without a close frame the client reports an error first and then 1006, the protocol's code
    // for an abnormal end. The text sent before the drop must still be delivered.
    EXPECT_EQ(b.Events(), (std::vector<std::string>{"open", "msg:hello", "error:connection lost",
                                                    "close:1006::dirty"}));
}

TEST(WebSocketClientTest, ConnectFailuresReportErrorThenClose) {
    int port;
    {
        // Started just to obtain a port number. The server is destroyed at the end of this block,
        // so nothing listens there when the first case connects.
        WsTestServer gone([](WsConn&) {});
        port = gone.port();
    }
    // A plain HTTP server that turns the upgrade down with a status of its own.
    nettest::RawHttpServer busy(
        [](const nettest::RawRequest&) { return nettest::RawReply::Http(503, "{}"); });
    // The first two cases fail on the network; the last two fail on the URL itself, one for its
    // scheme and one for its lack of a host.
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"ws://127.0.0.1:" + std::to_string(port) + "/s", "error:connect"},
        {"ws://127.0.0.1:" + std::to_string(busy.port()) + "/s", "error:http status:503"},
        {"http://127.0.0.1/s", "error:bad url"},
        {"ws://", "error:bad url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Recorder rec;
        WebSocketClient ws(c.url, rec.Handlers());
        ws.Connect();
        ASSERT_TRUE(WaitFor([&] { return rec.Closed(); }));
        // Comparing the whole list also proves that "open" was never reported.
        EXPECT_EQ(rec.Events(), (std::vector<std::string>{c.error, "close:1006::dirty"}));
    }
}

TEST(WebSocketClientTest, CloseWhileConnectingAndDestroyWhileOpenAreQuiet) {
    WsTestServer server([](WsConn& c) {
        while (c.Read()) {
        }
    });
    Recorder rec;
    {
        WebSocketClient ws(server.Url(), rec.Handlers());
        ws.Connect();
        // Called without waiting for the open, so the attempt may be at any stage. The test
        // therefore demands a close and no error, but not a particular code.
        ws.Close();
        ASSERT_TRUE(WaitFor([&] { return rec.Closed(); }));
    }
    EXPECT_FALSE(rec.Has("error"));

    Recorder open;
    {
        WebSocketClient ws(server.Url(), open.Handlers());
        ws.Connect();
        ASSERT_TRUE(WaitFor([&] { return open.Has("open"); }));
    }  // the destructor drops the connection and joins
    server.Stop();
}

TEST(WebSocketClientTest, WssIsVerifiedAgainstTheExtraCa) {
    WsTestServer server(
        [](WsConn& c) {
            c.Send("secure");
            while (c.Read()) {
            }
        },
        true);
    // The CA file is a static setting on HttpClient that WebSocketClient also obeys, so it is set
    // before each client connects.
    HttpClient::SetExtraCaFile("");
    Recorder untrusted;
    {
        WebSocketClient ws(server.Url(), untrusted.Handlers());
        ws.Connect();
        ASSERT_TRUE(WaitFor([&] { return untrusted.Closed(); }));
    }
    // The server certificate is signed by a CA made for the tests, so verification fails before
    // the upgrade and no "open" appears.
    EXPECT_EQ(untrusted.Events(), (std::vector<std::string>{"error:tls", "close:1006::dirty"}));

    // Server and certificate stay the same; the CA file is what changes, so success here must come
    // from it.
    HttpClient::SetExtraCaFile(nettest::TestCerts::Get().caFile);
    Recorder trusted;
    WebSocketClient ws(server.Url(), trusted.Handlers());
    ws.Connect();
    ASSERT_TRUE(WaitFor([&] { return trusted.Has("msg:secure"); }));
    ws.Close();
    ASSERT_TRUE(WaitFor([&] { return trusted.Closed(); }));
    HttpClient::SetExtraCaFile("");
}

}  // namespace
}  // namespace velk::net
