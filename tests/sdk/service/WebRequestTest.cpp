/*
 * Drives the SDK's web request component, the plain HTTP client under it and the service base
 * above it against small local HTTP servers, and checks which event or record each kind of reply
 * leads to. Outcome listens to a request's events and Exchange steps the frame loop until the
 * component has removed itself, so a test then reads a finished list. Time is virtual: time-outs
 * are counted in frames at 30 per second. The HTTP client's state, including its clock wait, is
 * static and shared by the tests, which is why they put the wait back and TearDown resets the
 * client.
 */
#include <gtest/gtest.h>

#include "velk/base/VelkDebug.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/core/Core.h"
#include "velk/nettest/TestServers.h"
#include "velk/sdk/service/ErrorCode.h"
#include "velk/sdk/service/IVelkSdkServiceBase.h"
#include "velk/sdk/service/VelkSdkWebRequest.h"
#include "velk/sdk/service/WebUtils.h"
#include "velk/testing/EngineFixture.h"

namespace VelkSDK {
namespace {

using velk::nettest::RawHttpServer;
using velk::nettest::RawReply;
using velk::nettest::RawRequest;

// What a request raised, in order.
struct Outcome {
    // The three lists grow together in Add, so one index describes one event. Events without an
    // error text store "" to keep them aligned.
    std::vector<std::string> events;  // "error", "timeout", "status", "success", "pending", "token"
    std::vector<std::string> errors;
    std::vector<std::string> raws;
    // The handlers capture `this`, so the Outcome must stay alive and at its address for as long
    // as the request can raise an event.
    void Subscribe(VelkSdkWebRequest& r) {
        r.OnRequestError.Add(
            [this](const std::string& e, const std::string& raw) { Add("error", e, raw); });
        r.OnTimeout.Add([this](const std::string& raw) { Add("timeout", "", raw); });
        r.OnReturnStatusError.Add(
            [this](const std::string& e, const std::string& raw) { Add("status", e, raw); });
        r.OnReturnStatusSuccess.Add(
            [this](const velk::Json&, const std::string& raw) { Add("success", "", raw); });
        r.OnReturnStatusPending.Add(
            [this](const velk::Json&, const std::string& raw) { Add("pending", "", raw); });
        r.OnTokenInvalid.Add(
            [this](const std::string& e, const std::string& raw) { Add("token", e, raw); });
    }
    void Add(std::string ev, std::string e, std::string raw) {
        events.push_back(std::move(ev));
        errors.push_back(std::move(e));
        raws.push_back(std::move(raw));
    }
};

class WebRequestTest : public velk::testing::EngineFixture {
protected:
    // The client is reset while the engine still exists; the base class then takes the engine
    // down.
    void TearDown() override {
        velk::net::HttpClient::Reset();
        EngineFixture::TearDown();
    }
    // Sends one request and steps frames until its component is gone.
    Outcome Exchange(VelkSdkServiceMethod method, const std::string& url,
                     std::optional<VelkHeaders> headers = std::nullopt,
                     std::optional<VelkSdkRequestParams> params = std::nullopt,
                     int* framesTaken = nullptr) {
        Outcome out;
        auto* req = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
        // The component destroys itself when it has finished, which would leave `req` dangling.
        // The Ref turns false at that point, so the loop tests it and not the raw pointer.
        velk::Ref<VelkSdkWebRequest> ref(req);
        out.Subscribe(*req);
        req->HandleRequest(
            method, url, headers, std::nullopt,
            method == VelkSdkServiceMethod::POST ? std::optional<std::string>("{}") : std::nullopt,
            params);
        int frames = 0;
        // 4000 frames are about 133 s of frame time at 30 fps, enough for the default 60 s
        // time-out (1800 frames) to run out. The cap ends the loop if the component never goes
        // away.
        while (ref && frames < 4000) {
            loop().Step();
            ++frames;
        }
        if (framesTaken) *framesTaken = frames;
        EXPECT_FALSE(ref) << "the request component removes itself";
        return out;
    }
    // Builds a reply that promises 4000 body bytes and closes after `partialBody`. The transfer
    // therefore fails as a network error although a status line and some body have arrived, which
    // is how error text can be read out of a broken reply.
    static RawReply CutOff(const std::string& partialBody) {
        RawReply r;
        r.bytes =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: 4000\r\n\r\n" +
            partialBody;
        r.closeEarly = true;
        return r;
    }
};

// The `msg` field decides the event, not the HTTP status: a 500 with "success" still counts as
// success. Letter case is ignored and a part of the text is enough, as "successful" and "Job IN
// PROGRESS now" show. Any other `msg` becomes the error text of a status error, and a missing one
// gives an empty text.
TEST_F(WebRequestTest, RepliesAreSortedByTheirMsg) {
    velk::log::ScopedMinimumLevel debug(velk::log::Level::Debug);  // the reply line is detail
    struct Case {
        int status;
        std::string body;
        std::string event;
        std::string error;
    };
    // "[1,2]" is valid JSON but not an object, so it ends as a parse error just like plain text or
    // an HTML page.
    const Case cases[] = {
        {200, R"({"msg":"Success","data":1})", "success", ""},
        {200, R"({"msg":"successful"})", "success", ""},
        {200, R"({"msg":"Job IN PROGRESS now"})", "pending", ""},
        {200, R"({"msg":"Avatar Not Found"})", "status", "Avatar Not Found"},
        {500, R"({"msg":"success"})", "success", ""},
        {404, R"({"code":404})", "status", ""},
        {200, "OK", "status", "JSON parse error"},
        {200, "[1,2]", "status", "JSON parse error"},
        {503, "<html><h1>503 Service Unavailable</h1></html>", "status", "JSON parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        RawHttpServer server([&](const RawRequest&) { return RawReply::Http(c.status, c.body); });
        Outcome out = Exchange(VelkSdkServiceMethod::GET, server.Origin() + "/api/v1/users/x");
        // This has to be an ASSERT: the next lines index element 0, which exists only if an event
        // was raised.
        ASSERT_EQ(out.events, std::vector<std::string>{c.event});
        EXPECT_EQ(out.errors[0], c.error);
        EXPECT_EQ(out.raws[0], c.body);
    }
    EXPECT_TRUE(logs().Contains("VelkSdkWebRequest exception: "));
    EXPECT_TRUE(logs().Contains("velksdkwebrequest got an error"));
    EXPECT_TRUE(logs().Contains("/api/v1/users/x OK"));
    // At the default level the reply shows once, in the service's outcome line, not here.
    logs().Clear();
    // The captured log was emptied just before, because the "OK" case above has already written
    // this text at Debug level and would make the check below fail.
    velk::log::SetMinimumLevel(velk::log::Level::Info);
    RawHttpServer server([&](const RawRequest&) { return RawReply::Http(200, "OK"); });
    Exchange(VelkSdkServiceMethod::GET, server.Origin() + "/api/v1/users/x");
    EXPECT_FALSE(logs().Contains("/api/v1/users/x OK")) << logs().Joined();
}

// A broken transfer raises "error" with the client's own text, while the raw argument wraps a code
// found in the partial body: the h1 heading, or the `messageId` when the inner status is "ERROR".
// With status "OK" or no body there is no code, and the client's text plus "." is wrapped instead.
TEST_F(WebRequestTest, NetworkErrorsCarryTheCodeFromTheBody) {
    struct Case {
        std::string partial;
        std::string code;  // "" : the client's error text and "."
    };
    const Case cases[] = {
        {"<html><body><h1>502 Bad Gateway</h1>", "502 Bad Gateway"},
        {R"({"status":{"status":"ERROR","messageId":"msg_911_error"}})", "msg_911_error"},
        {R"({"status":{"status":"OK"}})", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial);
        RawHttpServer server([&](const RawRequest&) { return CutOff(c.partial); });
        Outcome out = Exchange(VelkSdkServiceMethod::GET, server.Origin() + "/x");
        ASSERT_EQ(out.events, std::vector<std::string>{"error"});
        const std::string& err = out.errors[0];
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(out.raws[0], WebUtils::FormatErrorCode(c.code.empty() ? err + "." : c.code));
    }

    int port;
    {
        // Started just to obtain a port number. The server is destroyed at the end of the block,
        // so a later connection to that port is refused; the null handler is never called because
        // no request is sent to it.
        RawHttpServer gone(nullptr);
        port = gone.port();
    }
    Outcome refused =
        Exchange(VelkSdkServiceMethod::POST, "http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(refused.events, std::vector<std::string>{"error"});
    EXPECT_EQ(refused.raws[0], WebUtils::FormatErrorCode(refused.errors[0] + "."));

    // Nobody listening on OnRequestError: nothing is raised at all.
    auto* req = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
    velk::Ref<VelkSdkWebRequest> ref(req);
    // Shows that an error without a listener is not passed on to the status error event instead.
    // The component must still remove itself.
    bool other = false;
    req->OnReturnStatusError.Add([&](const std::string&, const std::string&) { other = true; });
    req->HandleRequest(VelkSdkServiceMethod::GET, "http://127.0.0.1:" + std::to_string(port) + "/");
    for (int i = 0; i < 1000 && ref; ++i) loop().Step();
    EXPECT_FALSE(ref);
    EXPECT_FALSE(other);
}

// The same silence from the server ends in two ways: a plain request reports a time-out as a
// general "error", whereas the polling parameters raise the separate "timeout" event with its own
// code.
TEST_F(WebRequestTest, TimeOutsOfThePlainAndThePollingVariant) {
    RawHttpServer server([](const RawRequest&) {
        RawReply r;
        r.hang = true;
        return r;
    });
    // The server never answers: frames need not wait for the wire.
    velk::net::HttpClient::SetVirtualClockWaitMs(0);
    int frames = 0;
    Outcome plain = Exchange(VelkSdkServiceMethod::GET, server.Origin() + "/slow", std::nullopt,
                             std::nullopt, &frames);
    ASSERT_EQ(plain.events, std::vector<std::string>{"error"});
    EXPECT_EQ(plain.errors[0], "Request timeout");
    EXPECT_EQ(plain.raws[0], WebUtils::FormatErrorCode("Request timeout"));
    // 60 s at 30 frames per second are 1800 frames; the margin of 3 allows for the frames around
    // sending and clean-up.
    EXPECT_NEAR(frames, 60 * 30, 3);  // 60 s of frame time

    Outcome polling = Exchange(VelkSdkServiceMethod::POST, server.Origin() + "/slow", std::nullopt,
                               VelkSdkRequestParams(false, true), &frames);
    ASSERT_EQ(polling.events, std::vector<std::string>{"timeout"});
    EXPECT_EQ(polling.raws[0], WebUtils::FormatErrorCode("unity_web_request_timeout"));
    EXPECT_NEAR(frames, 20 * 30, 3);  // the two-flag parameters give 20 s
    EXPECT_TRUE(logs().Contains("[VeLK-API] Web Request Json: "));
    velk::net::HttpClient::SetVirtualClockWaitMs(2);
}

// Uses the HTTP client directly, without the component. The error id must come from the typed
// status: the numbered replies all carry "error 502" in the body, so reading the text would give
// the wrong id.
TEST_F(WebRequestTest, TypedFailuresMapToErrorIdsByTheirStatus) {
    using velk::net::HttpRequest;
    using Kind = velk::net::NetError::Kind;
    int refusedPort;
    {
        RawHttpServer gone(nullptr);
        refusedPort = gone.port();
    }
    RawHttpServer server([](const RawRequest& r) {
        if (r.target == "/hang") {
            RawReply hang;
            hang.hang = true;
            return hang;
        }
        // "/429" answers 429, and so on; the body names another status on purpose.
        return RawReply::Http(std::stoi(r.target.substr(1)), R"({"msg":"error 502"})");
    });
    // Status 0 goes with the failures where no reply arrived. A 404 keeps its status in the error
    // but has no id of its own, so it maps to the unknown error.
    const struct {
        std::string url;
        Kind kind;
        long status;
        std::string id;
    } cases[] = {
        {server.Origin() + "/hang", Kind::Timeout, 0, ErrorCode::msg_unknown_error},
        {"http://127.0.0.1:" + std::to_string(refusedPort) + "/", Kind::Connect, 0,
         ErrorCode::msg_unknown_error},
        {server.Origin() + "/429", Kind::HttpStatus, 429, ErrorCode::msg_429_error},
        {server.Origin() + "/500", Kind::HttpStatus, 500, ErrorCode::msg_500_error},
        {server.Origin() + "/501", Kind::HttpStatus, 501, ErrorCode::msg_501_error},
        {server.Origin() + "/510", Kind::HttpStatus, 510, ErrorCode::msg_510_error},
        {server.Origin() + "/503", Kind::HttpStatus, 503, ErrorCode::msg_503_error},
        {server.Origin() + "/511", Kind::HttpStatus, 511, ErrorCode::msg_511_error},
        {server.Origin() + "/404", Kind::HttpStatus, 404, ErrorCode::msg_unknown_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The hanging server never answers: frame time need not wait for the wire.
        velk::net::HttpClient::SetVirtualClockWaitMs(c.kind == Kind::Timeout ? 0 : 2);
        auto req = HttpRequest::Get(c.url);
        req->SetTimeout(c.kind == Kind::Timeout ? 1 : 0);
        req->Send();
        // The hanging case times out after 1 s, about 30 frames, so 300 frames leave ample room.
        // No component exists here to watch, hence the poll of isDone().
        for (int i = 0; i < 300 && !req->isDone(); ++i) loop().Step();
        ASSERT_TRUE(req->isDone());
        const velk::net::NetError& e = req->netError();
        EXPECT_EQ(e.kind, c.kind) << velk::net::NetError::KindName(e.kind) << ": " << e.text;
        EXPECT_EQ(e.httpStatus, c.status);
        EXPECT_EQ(ErrorCode::HttpErrorTextToErrorCode(e), c.id);
    }
    velk::net::HttpClient::SetVirtualClockWaitMs(2);
}

// A line break would end the header line in HTTP, so the value with "\r\n" is refused. Headers are
// applied in the listed order up to that one: `x-first` arrives, `x-app-token` and `x-after` do
// not, and the request goes out all the same.
TEST_F(WebRequestTest, RefusedHeaderRaisesTokenInvalidAndStillSends) {
    RawHttpServer server(
        [](const RawRequest&) { return RawReply::Http(200, R"({"msg":"success"})"); });
    VelkHeaders headers{{"x-first", "1"}, {"x-app-token", "bad\r\ntoken"}, {"x-after", "2"}};
    Outcome out = Exchange(VelkSdkServiceMethod::GET, server.Origin() + "/t", headers);
    ASSERT_EQ(out.events, (std::vector<std::string>{"token", "success"}));
    EXPECT_NE(out.errors[0].find("x-app-token"), std::string::npos);
    EXPECT_EQ(out.errors[0].find("bad"), std::string::npos) << "the value stays out of the text";
    EXPECT_EQ(out.raws[0], "");
    // Reads what the server received; at() throws if no request reached it.
    auto got = server.Requests().at(0);
    EXPECT_EQ(got.Header("x-first"), "1");
    EXPECT_EQ(got.Header("x-app-token"), "");
    EXPECT_EQ(got.Header("x-after"), "");
}

TEST_F(WebRequestTest, ParametersAndUnsupportedMethods) {
    // The two-flag constructor sets a 20 s time-out, while the one-number constructor takes the
    // time-out itself and leaves upload progress off.
    EXPECT_EQ(VelkSdkRequestParams(true, true).Timeout(), 20);
    EXPECT_EQ(VelkSdkRequestParams(7).Timeout(), 7);
    EXPECT_FALSE(VelkSdkRequestParams(7).ShouldReturnUploadProgress());
    EXPECT_TRUE(VelkSdkRequestParams(true, false).IsChunkedTransfer());

    auto* req = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
    EXPECT_EQ(req->DefaultTimeout(), 60);
    try {
        // 5 is cast to the enum to get a method the request does not handle. The exception text
        // carries the number, and FAIL is reached only when nothing was thrown.
        req->HandleRequest(static_cast<VelkSdkServiceMethod>(5), "http://127.0.0.1:1/");
        FAIL() << "expected a not-implemented error";
    } catch (const velk::NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "5 is not supported");
    }
    RawHttpServer server([](const RawRequest&) { return RawReply::Http(200, "{}"); });
    auto* timed = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
    timed->HandleRequest(VelkSdkServiceMethod::GET, server.Origin());
    // Www() is read without stepping a frame, so the request and its time-out must be set up by
    // the time HandleRequest returns. Without parameters it takes DefaultTimeout(), 60; with
    // parameters theirs wins, here 5.
    EXPECT_EQ(timed->Www()->timeout(), 60);
    auto* custom = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
    custom->HandleRequest(VelkSdkServiceMethod::GET, server.Origin(), std::nullopt, std::nullopt,
                          std::nullopt, VelkSdkRequestParams(5));
    EXPECT_EQ(custom->Www()->timeout(), 5);
}

TEST_F(WebRequestTest, DestroyingTheComponentAbortsTheRequest) {
    RawHttpServer server([](const RawRequest&) {
        RawReply r;
        r.hang = true;
        return r;
    });
    // The server never answers: frame time need not wait for the wire (a request in flight
    // would otherwise hold the first frame for its whole time-out).
    velk::net::HttpClient::SetVirtualClockWaitMs(0);
    auto* req = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
    bool raised = false;
    req->OnRequestError.Add([&](const std::string&, const std::string&) { raised = true; });
    // A frame passes with the request in flight (sent without holding the clock, which would
    // wait out its time-out).
    velk::net::HttpClient::SetVirtualClockWaitMs(0);
    req->HandleRequest(VelkSdkServiceMethod::GET, server.Origin());
    // Kept apart from the component so that the request can still be examined after the component
    // is destroyed.
    auto www = req->Www();
    loop().Step();
    velk::net::HttpClient::SetVirtualClockWaitMs(2);
    velk::GameObject::DestroyImmediate(req);
    EXPECT_TRUE(www->isDone());
    EXPECT_EQ(velk::net::HttpClient::InFlight(), 0u);
    // One more frame gives a late callback the chance to run; an aborted request must not raise an
    // error.
    loop().Step();
    EXPECT_FALSE(raised);
    velk::net::HttpClient::SetVirtualClockWaitMs(2);
}

// ---------------------------------------------------------------------------------------------
// The service base: outcome logging, notices and the six deliveries.

class EchoService final : public IVelkSdkServiceBase {
public:
    // Set before StartRequest. The suffix given there is appended to it, as the logged addresses
    // show.
    std::string url;
    VelkSdkServiceMethod Method() const override { return VelkSdkServiceMethod::GET; }
    std::string Url() const override { return url; }
};

TEST_F(WebRequestTest, ServiceBaseDeliversOneRecordPerOutcomeAndShowsNotices) {
    // The templates are registered first so that the prefab can be instantiated by its path; the
    // notices need its UniLogTxt instance.
    velk::RegisterBaseTemplates();
    velk::Resources::Instantiate("Prefabs/UniLogTxt");
    ASSERT_NE(velk::UniLogTxt::Instance(), nullptr);

    RawHttpServer server([](const RawRequest& r) {
        if (r.target == "/ok") return RawReply::Http(200, R"({"msg":"success"})");
        if (r.target == "/cut") {
            RawReply c;
            // Promises 99 bytes and closes after the heading, so this call fails as a network
            // error with "gone" as its code.
            c.bytes = "HTTP/1.1 500 X\r\nContent-Length: 99\r\n\r\n<h1>gone</h1>";
            c.closeEarly = true;
            return c;
        }
        return RawReply::Http(200, R"({"msg":"nope"})");
    });
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> got;
    // The local shared pointer ends with each call, yet the records arrive frames later: the
    // caller need not keep the service alive. `got` is captured by reference and outlives the
    // stepping below.
    auto call = [&](const std::string& suffix, std::optional<VelkHeaders> headers = std::nullopt) {
        auto s = std::make_shared<EchoService>();
        s->url = server.Origin();
        s->StartRequest<BasicResult>(
            [&](BasicResult& r) { got.emplace_back(r.Error(), r.RawResult()); }, suffix, headers);
    };
    call("/ok");
    call("/bad");
    call("/cut");
    call("/ok", VelkHeaders{{"x-app-token", "a\nb"}});
    // Four calls give five records, because the refused header delivers an error and its request
    // is still sent and delivers a success as well.
    for (int i = 0; i < 600 && got.size() < 5; ++i) loop().Step();
    ASSERT_EQ(got.size(), 5u);
    // The refused header delivers at once, before any reply.
    EXPECT_EQ(got[0].first, "msg_911_error");
    EXPECT_EQ(got[0].second, "");
    // The replies may finish in any order, so the remaining four are counted by kind: two
    // successes without an error, one "nope" from /bad, and the cut transfer, recognised by its
    // raw result.
    int ok = 0, nope = 0, cut = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        if (!got[i].first)
            ++ok;
        else if (*got[i].first == "nope")
            ++nope;
        else if (got[i].second == WebUtils::FormatErrorCode("gone"))
            ++cut;
    }
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(nope, 1);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(velk::UniLogTxt::Instance()->ToastText(), "网络错误");
    EXPECT_TRUE(logs().Contains("[VeLK - API] service request: " + server.Origin() + "/ok"));
    EXPECT_TRUE(logs().Contains("<color=aqua>[VeLK-API]</color> </b>"));
    EXPECT_TRUE(
        logs().Contains("Service request: " + server.Origin() + "/bad\n result{\"msg\":\"nope\"}"));
}

}  // namespace
}  // namespace VelkSDK
