// The job-status channel against real WebSocket servers on loopback: a scripted one for exact
// protocol cases, and the devserver for the whole road to 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "velk/devserver/Server.h"
#include "velk/frame/Dispatcher.h"
#include "velk/nettest/TestServers.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/sdk/service/VelkSDKGenericWebSocket.h"
#include "velk/sdk/service/WebUtils.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"

namespace VelkSDK {
namespace {

using velk::nettest::WsConn;
using velk::nettest::WsTestServer;

// The exact text matters: the channel sends its subscription on this message, and the same text
// without the exclamation mark sends nothing.
const std::string kAuth = R"({"type":"INFO","message":"Authenticated!"})";

// Builds one job message. The extra text is spliced in after the inner status object but still
// inside "avatar", so it has to begin with a comma. Status(10) gives
// {"type":"REDIS","channel":"ch-1","message":{"avatar":{"status":{"status":"IN_PROGRESS","message":"m10","progress":10}}}}.
std::string Status(int progress, const std::string& status = "IN_PROGRESS",
                   const std::string& extra = "", const std::string& channel = "ch-1") {
    return R"({"type":"REDIS","channel":")" + channel +
           R"(","message":{"avatar":{"status":{"status":")" + status + R"(","message":"m)" +
           std::to_string(progress) + R"(","progress":)" + std::to_string(progress) + "}" + extra +
           "}}}";
}

// Polls in wall time without running a frame, so frame-driven counters stand still meanwhile. A
// condition that is never true turns it into a plain sleep.
bool RealWait(const std::function<bool()>& done, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class StatusChannelTest : public velk::testing::EngineFixture {
protected:
    using Channel = VelkSDKGenericWebSocket;
    // The main-thread queue is static and shared by all channels, so entries left from earlier
    // work would otherwise run in this test's first frame.
    void SetUp() override {
        EngineFixture::SetUp();
        Channel::ExecuteOnMainThread::Clear();
    }
    // The endpoint strings are static too and must not reach the next test. The queue is cleared
    // last, once the closing threads have ended, so that nothing they added stays behind.
    void TearDown() override {
        VelkRestAPI::ws_prefix.clear();
        VelkRestAPI::ws_status.clear();
        EngineFixture::TearDown();  // also waits for the channels' closing threads
        Channel::ExecuteOnMainThread::Clear();
    }
    // A channel whose events are recorded as "status:N" and "error:MESSAGEID".
    Channel* Open(const std::string& url, bool listenStatus = true, int statusId = 7) {
        VelkRestAPI::ws_prefix = url;
        VelkRestAPI::ws_status = "";
        auto* c = velk::GameObject::Create("channel")->AddComponent<Channel>();
        // The reference turns false once the component is gone, which is how the tests notice that
        // a channel has ended by itself.
        ref = c;
        // Error() carries a JSON text whose status.messageId is the part worth comparing; text
        // that does not parse is recorded as it came.
        c->OnWebSocketError.Add([this](const BasicErrorEventArgs& e) {
            auto parsed = velk::json::Parse(e.Error());
            events.push_back(
                "error:" + (parsed ? velk::json::Text(velk::json::Path(*parsed, "status.messageId"))
                                   : e.Error()));
            EXPECT_EQ(e.ErrorId(), "unknown_id");
        });
        // Without this handler the event has no listener at all, a case that changes how
        // completion is handled.
        if (listenStatus)
            c->OnWebSocketStatus.Add([this](int p, const velk::Json& whole) {
                events.push_back("status:" + std::to_string(p));
                EXPECT_EQ(velk::json::Text(velk::json::Member(whole, "type")), "REDIS");
            });
        // The prefix names the member of "message" under which the channel looks for its status
        // object, matching what Status() builds. The handlers are in place before the session
        // starts, so no event can be missed.
        WebSocketParameter param;
        param.SetJsonPrefix("avatar");
        c->StartWebSocketSession("ch-1", statusId, param);
        return c;
    }
    // Waits (wall time) for socket work, then runs one frame; until `done` or the limit.
    bool StepUntil(const std::function<bool()>& done, int maxFrames = 300) {
        for (int i = 0; i < maxFrames && !done(); ++i) {
            // Each round waits up to 0.05 s for a queued entry, so 300 idle rounds take about 15 s
            // of wall time. In frame time they are only 10 s at 30 frames per second, which stays
            // short of the 50 s silence limit.
            RealWait([&] { return Channel::ExecuteOnMainThread::Count() > 0 || done(); }, 0.05);
            loop().Step();
        }
        return done();
    }
    std::vector<std::string> events;
    velk::Ref<Channel> ref;
};

TEST_F(StatusChannelTest, AuthenticateSubscribeAndProgressTo100) {
    WsTestServer server([](WsConn& c) {
        c.Send(R"({"type":"INFO","message":"Welcome"})");
        c.Send(kAuth);
        // Blocks until the client's subscribe message arrives, so the status messages below are
        // sent only after it.
        if (!c.Read()) return;
        c.Send(R"({"type":"OTHER"})");
        c.Send(Status(10));
        // A message that carries a statusId must match the 7 given to Open, so the one with 8 is
        // dropped, as is the one for channel "other". A message without transientData passes on
        // its channel alone.
        c.Send(Status(55, "IN_PROGRESS", R"(,"transientData":{"statusId":7})"));
        c.Send(Status(60, "IN_PROGRESS", R"(,"transientData":{"statusId":8})"));
        c.Send(Status(60, "IN_PROGRESS", R"(,"transientData":{"statusId":7})", "other"));
        c.Send(Status(100, "SUCCESS"));
        // Keeps the connection open until the client closes it, so the ending seen by the test
        // comes from the channel and not from the server.
        while (c.Read()) {
        }
    });
    Open(server.Url());
    ASSERT_TRUE(StepUntil([&] { return !ref; }));
    EXPECT_EQ(events, (std::vector<std::string>{"status:10", "status:55", "status:100"}));
    // Exactly one message, and nothing else, may have gone to the server.
    EXPECT_EQ(server.Received(),
              (std::vector<std::string>{R"({"action":"subscribe","channel":"ch-1"})"}));
    EXPECT_TRUE(logs().Contains("closed"));
}

// The INFO text lacks the exclamation mark, so no subscription goes out. Status messages are still
// delivered, which shows that the channel does not wait for its own subscription before reading
// them.
TEST_F(StatusChannelTest, OtherInfoTextsSendNothing) {
    WsTestServer server([](WsConn& c) {
        c.Send(R"({"type":"INFO","message":"Authenticated"})");
        c.Send(Status(20));
        while (c.Read()) {
        }
    });
    Open(server.Url());
    ASSERT_TRUE(StepUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"status:20"});
    EXPECT_TRUE(server.Received().empty());
    // The script reads until the client closes, so the session is ended here, before the server
    // object goes out of scope.
    ref->StopWebsocket();
}

TEST_F(StatusChannelTest, EndingsRaiseOneErrorEach) {
    struct Case {
        const char* name;
        WsTestServer::Script script;
        std::string expected;
    };
    // Each script sends progress 30 first, so every row has one ordinary event before its ending.
    // An empty expected text marks the dropped connection, where the wording is left open and only
    // an error event is required.
    const Case cases[] = {
        {"ERROR status",
         [](WsConn& c) {
             c.Send(kAuth);
             c.Read();
             c.Send(Status(30));
             c.Send(
                 R"({"type":"REDIS","channel":"ch-1","message":{"avatar":{"status":{"status":"ERROR","message":"face not found","progress":0}}}})");
             while (c.Read()) {
             }
         },
         "error:face not found"},
        {"close before completion",
         [](WsConn& c) {
             c.Send(kAuth);
             c.Read();
             c.Send(Status(30));
             // The reason given with the close frame becomes the messageId of the error.
             c.Close(4001, "job aborted");
         },
         "error:job aborted"},
        {"dropped connection",
         [](WsConn& c) {
             c.Send(kAuth);
             c.Read();
             c.Send(Status(30));
             c.Drop();
         },
         ""},
        {"unreadable REDIS message",
         [](WsConn& c) {
             c.Send(kAuth);
             c.Read();
             c.Send(Status(30));
             // The prefix member exists but is a string, so no status object can be read from it;
             // that ends the session instead of being skipped.
             c.Send(R"({"type":"REDIS","channel":"ch-1","message":{"avatar":"oops"}})");
             while (c.Read()) {
             }
         },
         "error:status message without avatar.status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so events of the previous row would break the count below.
        events.clear();
        WsTestServer server(c.script);
        Open(server.Url());
        ASSERT_TRUE(StepUntil([&] { return !ref; }));
        // Two events means one status and one error. Closing the socket after an ERROR status must
        // not raise a second error.
        ASSERT_EQ(events.size(), 2u) << testing::PrintToString(events);
        EXPECT_EQ(events[0], "status:30");
        if (!c.expected.empty()) {
            EXPECT_EQ(events[1], c.expected);
        } else {
            // rfind with position 0 can match only at the start, so this is a starts-with test.
            EXPECT_EQ(events[1].rfind("error:", 0), 0u);
        }
    }
}

TEST_F(StatusChannelTest, StopWebsocketEndsSilently) {
    WsTestServer server([](WsConn& c) {
        c.Send(kAuth);
        c.Read();
        c.Send(Status(40));
        while (c.Read()) {
        }
    });
    auto* channel = Open(server.Url());
    ASSERT_TRUE(StepUntil([&] { return !events.empty(); }));
    channel->StopWebsocket();
    // The condition never holds, so this just gives the socket thread 0.1 s to queue anything late
    // before the frames below would run it.
    RealWait([&] { return false; }, 0.1);
    loop().RunFor(60.0);  // past the silence limit as well
    EXPECT_EQ(events, std::vector<std::string>{"status:40"});
    // A stopped channel keeps its component, unlike one that completes or fails, which removes
    // itself.
    EXPECT_TRUE(ref);
}

// The silence counter runs on frame time and goes back to 0 on any message, even one whose content
// is ignored.
TEST_F(StatusChannelTest, SilenceLimitFiresOnceAfter50Seconds) {
    WsTestServer server([](WsConn& c) {
        c.Send(kAuth);
        c.Read();
        // A message for another job still counts as traffic.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.Send(Status(60, "IN_PROGRESS", R"(,"transientData":{"statusId":99})"));
        while (c.Read()) {
        }
    });
    auto* channel = Open(server.Url());
    // Waits without stepping, so the counter has not yet moved when the single second below is
    // run.
    ASSERT_TRUE(RealWait([&] { return server.Received().size() == 1; }));
    // Takes one second of frame time within the server's 100 ms pause, so the counter is seen
    // close to 1 before the next message resets it.
    loop().RunFor(1.0);
    EXPECT_GT(channel->TimeoutCounter(), 0.9f);
    // The log line shows that the message has arrived. No frame runs before the next check, so the
    // counter must have been reset on arrival and not in a later frame.
    ASSERT_TRUE(RealWait([&] { return logs().Contains("statusId\":99"); }));
    EXPECT_EQ(channel->TimeoutCounter(), 0.0f);
    EXPECT_EQ(channel->progress(), 0);
    // 49 s after the reset is still under the limit; the next 1.5 s make it 50.5 s and pass it.
    // The second run before the reset does not count.
    loop().RunFor(49.0);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(ref);
    loop().RunFor(1.5);
    // A few more frames let the queued error be raised and the component go.
    StepUntil([&] { return !ref; }, 10);
    EXPECT_EQ(events, std::vector<std::string>{"error:time_out_50"});
    EXPECT_FALSE(ref);
}

TEST_F(StatusChannelTest, CompletionWithoutStatusListenerLeadsToTheSilenceLimit) {
    WsTestServer server([](WsConn& c) {
        c.Send(kAuth);
        c.Read();
        c.Send(Status(100, "SUCCESS"));
        while (c.Read()) {
        }
    });
    auto* channel = Open(server.Url(), /*listenStatus=*/false);
    // The log proves that the message with 100 was received. With nobody listening for status it
    // neither updates progress nor ends the session, so only the silence limit closes the channel.
    ASSERT_TRUE(StepUntil([&] { return logs().Contains("WebSocket progress: 100"); }));
    EXPECT_TRUE(ref);
    EXPECT_EQ(channel->progress(), 0);
    loop().RunFor(51.0);
    StepUntil([&] { return !ref; }, 10);
    EXPECT_EQ(events, std::vector<std::string>{"error:time_out_50"});
}

// No server is needed: an endpoint that cannot be connected to ends like any other failure, with
// one error and the component removed.
TEST_F(StatusChannelTest, EmptyEndpointFailsWithAnError) {
    Open("");
    ASSERT_TRUE(StepUntil([&] { return !ref; }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("error:", 0), 0u);
}

TEST_F(StatusChannelTest, DevserverJobRunsTo100OverWss) {
    {
        // The inner block makes the services end before the fixture's TearDown runs. A step of 5
        // ms keeps the job's whole progress short.
        velk::testing::LocalServices services(
            {"ws-token-0123456789"}, [](velk::devserver::Options& o) { o.wsStepMillis = 5; });
        ASSERT_TRUE(services.ok());
        velk::devserver::Server& server = services.server();
        services.Settings().Apply();
        ASSERT_EQ(VelkRestAPI::ws_prefix + VelkRestAPI::ws_status, server.wsUrl());
        VelkRestAPI::avatarToken = "ws-token-0123456789";  // for the REST endpoints only
        const int job = 1001;                              // a seeded avatar job

        // Open() is not used because it would overwrite the endpoint that Apply() has just set.
        auto* c = velk::GameObject::Create("channel")->AddComponent<Channel>();
        ref = c;
        c->OnWebSocketStatus.Add(
            [this](int p, const velk::Json&) { events.push_back("status:" + std::to_string(p)); });
        c->OnWebSocketError.Add(
            [this](const BasicErrorEventArgs& e) { events.push_back("error:" + e.Error()); });
        WebSocketParameter param;
        param.SetJsonPrefix("avatar");
        // The job number serves both as channel name and as status id.
        c->StartWebSocketSession(std::to_string(job), job, param);
        // 600 rounds allow up to about 30 s of wall time, twice the usual limit, for a job that
        // runs over an encrypted connection.
        ASSERT_TRUE(StepUntil([&] { return !ref; }, 600));
        EXPECT_EQ(events, (std::vector<std::string>{"status:10", "status:30", "status:55",
                                                    "status:80", "status:100"}));
        EXPECT_FALSE(logs().Contains("ws-token-0123456789"));
        // The token stays with the avatar service's REST calls: the status socket never sees it.
        const auto records = server.Requests();
        auto upgrade = std::find_if(records.begin(), records.end(), [](const auto& r) {
            return r.target.rfind("/ws/status", 0) == 0;
        });
        // An assertion that stops the test, because the lines below dereference the iterator.
        ASSERT_NE(upgrade, records.end());
        // The whole target is compared, so a token added as a query parameter would fail here just
        // as one in the header would below.
        EXPECT_EQ(upgrade->target, "/ws/status");
        EXPECT_EQ(upgrade->Header("x-app-token"), "");
        VelkRestAPI::avatarToken.clear();
        velk::Dispatcher::Reset();  // the closing thread ends before the server stops
    }
}

}  // namespace
}  // namespace VelkSDK
