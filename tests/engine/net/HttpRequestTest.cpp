/*
 * Drives the HTTP client against servers on the local machine and checks both ends: the bytes the
 * server received and the state the request reports. A typical test creates a request, sets its
 * headers, limits or callback, calls Send, steps the fixture's frame loop until isDone, and then
 * reads the result; waits are bounded by a frame count, so a stuck transfer ends in failed checks.
 * Client settings such as the extra CA file and the virtual clock wait are static and outlast a
 * single request, which makes tear-down and putting values back part of the tests. A second
 * fixture adds a temporary folder for downloads written to files, and one plain test parses URLs
 * without a frame loop.
 */
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "velk/core/GameObject.h"
#include "velk/net/HttpRequest.h"
#include "velk/net/Url.h"
#include "velk/nettest/TestServers.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk::net {
namespace {

using nettest::RawHttpServer;
using nettest::RawReply;
using nettest::RawRequest;

class HttpRequestTest : public testing::EngineFixture {
protected:
    // The client is reset while the engine fixture still stands, and the CA path is cleared so
    // that trust granted in one test does not reach the next. The virtual clock wait is not set
    // here: the tests that set it to 0 set it to 2 again themselves.
    void TearDown() override {
        HttpClient::Reset();
        HttpClient::SetExtraCaFile("");
        EngineFixture::TearDown();
    }
    // Steps frames until the request finishes; returns the frames it took.
    int Run(HttpRequest& req, int maxFrames = 3000) {
        // A request that is already done costs 0 frames. One that never ends returns maxFrames
        // without failing anything, so the caller's own checks on the request have to notice it.
        int frames = 0;
        while (!req.isDone() && frames < maxFrames) {
            loop().Step();
            ++frames;
        }
        return frames;
    }
    // Keeps arrival order, spelling and duplicates, which a map would lose; the order check on the
    // caller's headers depends on that.
    static std::vector<std::string> HeaderNames(const RawRequest& r) {
        std::vector<std::string> names;
        for (const auto& h : r.headers) names.push_back(h.first);
        return names;
    }
};

TEST_F(HttpRequestTest, GetSendsHeadersInOrderAndReadsReply) {
    RawHttpServer server([](const RawRequest&) {
        RawReply r;
        // The declared length matches the body exactly: {"msg":"a"} is 11 bytes. A larger number
        // would leave the client waiting for the rest.
        r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Reply: yes\r\n\r\n{\"msg\":\"a\"}";
        return r;
    });
    auto req = HttpRequest::Get(server.Origin() + "/api/v1/users/getAvatarById?avatar_id=42");
    ASSERT_TRUE(req->SetRequestHeader("x-app-token", "tok"));
    ASSERT_TRUE(req->SetRequestHeader("B-Second", "2"));
    ASSERT_TRUE(req->SetRequestHeader("a-third", "3"));
    req->Send();
    // The request counts as in flight from Send on, before any frame has been stepped.
    EXPECT_EQ(HttpClient::InFlight(), 1u);
    Run(*req);
    ASSERT_TRUE(req->isDone());
    EXPECT_FALSE(req->isNetworkError()) << req->error();
    EXPECT_EQ(req->responseCode(), 200);
    EXPECT_EQ(req->text(), "{\"msg\":\"a\"}");
    // The server wrote X-Reply; the lookup by x-reply shows that letter case does not matter.
    EXPECT_EQ(req->GetResponseHeader("x-reply"), "yes");
    EXPECT_FLOAT_EQ(req->downloadProgress(), 1.0f);
    EXPECT_EQ(HttpClient::InFlight(), 0u);

    auto got = server.Requests().at(0);
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.target, "/api/v1/users/getAvatarById?avatar_id=42");
    EXPECT_EQ(got.body, "");
    // The caller's headers arrive in call order, after the client's own.
    auto names = HeaderNames(got);
    auto it = std::find(names.begin(), names.end(), "x-app-token");
    ASSERT_NE(it, names.end());
    // At least three names must remain from the found one on, otherwise it + 1 and it + 2 below
    // would read past the end.
    ASSERT_GE(names.end() - it, 3);
    EXPECT_EQ(*(it + 1), "B-Second");
    EXPECT_EQ(*(it + 2), "a-third");
    EXPECT_EQ(got.Header("a-third"), "3");
    EXPECT_EQ(got.Header("Expect"), "");
}

TEST_F(HttpRequestTest, FormPostsUrlEncodedWithoutFilesAndMultipartWithFiles) {
    RawHttpServer server([](const RawRequest&) { return RawReply::Http(200, "{}"); });

    Form plain;
    plain.AddField("avatar_id", "42");
    plain.AddField("note", "a b&c=é");
    auto a = HttpRequest::PostForm(server.Origin() + "/api1/Task/getTask", plain);
    a->Send();
    Run(*a);

    Form withFile;
    // The length is passed explicitly because the data holds a zero byte, where a plain C string
    // would end. The CRLF followed by dashes looks like the start of a boundary line and has to
    // pass through unchanged.
    const std::string image("\xff\xd8\x00jpeg\r\n--bytes", 14);
    withFile.AddBinaryData("inputFile", image, "face.jpg", "image/jpg");
    auto b = HttpRequest::PostForm(server.Origin() + "/api/v1/jobs/generateAvatar", withFile);
    b->Send();
    Run(*b);

    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // A space becomes %20 rather than +, the & and = inside the value are escaped so they do not
    // split the field, and é turns into its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(reqs[0].body, "avatar_id=42&note=a%20b%26c%3D%C3%A9");

    EXPECT_EQ(reqs[1].method, "POST");
    const std::string type = reqs[1].Header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // The boundary is read from the header that arrived, so the test does not depend on how it is
    // chosen. The assertion above guarantees that the first = is the one right before it.
    const std::string boundary = type.substr(type.find('=') + 1);
    // Compared byte for byte: each CRLF counts, and the last boundary carries two extra dashes
    // that close the body.
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"inputFile\"; "
                                 "filename=\"face.jpg\"\r\nContent-Type: image/jpg\r\n\r\n" +
                                 image + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(reqs[1].body, expected);
    EXPECT_FLOAT_EQ(b->uploadProgress(), 1.0f);
}

TEST_F(HttpRequestTest, RawPostSendsBodyBytesAndOnlyTheGivenContentType) {
    RawHttpServer server([](const RawRequest&) { return RawReply::Http(200, "{}"); });
    const std::string big(1 << 20, 'x');
    auto untyped = HttpRequest::PostRaw(server.Origin() + "/raw", big);
    untyped->Send();
    auto typed = HttpRequest::PostRaw(server.Origin() + "/json", "{\"a\":1}");
    ASSERT_TRUE(typed->SetRequestHeader("Content-Type", "application/json"));
    typed->Send();
    // Both requests were sent before any frame ran, so they overlap; waiting for the first also
    // moves the second along.
    EXPECT_EQ(HttpClient::InFlight(), 2u);
    Run(*untyped);
    Run(*typed);

    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Two overlapping requests may reach the server in either order, so they are told apart by
    // target and not by position.
    const auto& r0 = reqs[0].target == "/raw" ? reqs[0] : reqs[1];
    const auto& r1 = reqs[0].target == "/raw" ? reqs[1] : reqs[0];
    EXPECT_EQ(r0.body, big);
    EXPECT_EQ(r0.Header("Content-Type"), "");
    EXPECT_EQ(untyped->uploadedBytes(), big.size());
    EXPECT_EQ(r1.body, "{\"a\":1}");
    // Each match adds 1. A total of exactly 1 means the caller's type was not sent next to a
    // second one of the client's own.
    int typeCount = 0;
    for (const auto& h : r1.headers) typeCount += h.first == "Content-Type";
    EXPECT_EQ(typeCount, 1);
    EXPECT_EQ(r1.Header("Content-Type"), "application/json");
}

TEST_F(HttpRequestTest, HeaderValidationRefusesBadNamesAndValues) {
    struct Case {
        std::string name, value;
        bool ok;
    };
    // Tabs pass inside a value but not at its end, and a leading space is refused too. Names that
    // settle the target host or the body framing are refused, also in lower case. Line breaks,
    // control bytes, zero bytes and bytes beyond ASCII are refused in values; the zero-byte case
    // gives its length, 7, so that the text after the zero is kept.
    const Case cases[] = {
        {"x-app-token", "abc.DEF-123_~", true},
        {"X-Tab", "a\tb", true},
        {"x-app-token", "", false},  // an absent token
        {"x-app-token", " secret", false},
        {"x-app-token", "secret\t", false},
        {"", "v", false},
        {"bad name", "v", false},
        {"x:colon", "v", false},
        {"x\n", "v", false},
        {"Host", "evil", false},
        {"content-length", "3", false},
        {"Transfer-Encoding", "chunked", false},
        {"x-app-token", "secret\r\nX-Injected: 1", false},
        {"x-app-token", std::string("sec\0ret", 7), false},
        {"x-app-token", "secr\xc3\xa9t", false},
        {"x-app-token", "\x01secret", false},
    };
    // Nothing is sent in this loop: validation happens in SetRequestHeader itself, so the address
    // only has to be present.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.value);
        auto req = HttpRequest::Get("http://127.0.0.1:1/");
        std::string error;
        EXPECT_EQ(req->SetRequestHeader(c.name, c.value, &error), c.ok);
        EXPECT_EQ(error.empty(), c.ok);
        // The message must not repeat a refused value, which may be a token. Values of up to three
        // characters, such as "v" or "3", are left out because they could occur in an ordinary
        // message by chance.
        if (!c.ok && c.value.size() > 3) {
            EXPECT_EQ(error.find(c.value), std::string::npos);
        }
        // A refused header leaves the list as it was; it is neither stored nor shortened to an
        // acceptable form.
        EXPECT_EQ(req->requestHeaders().size(), c.ok ? 1u : 0u);
    }
}

TEST_F(HttpRequestTest, HttpErrorStatusIsAReplyNotANetworkError) {
    RawHttpServer server(
        [](const RawRequest&) { return RawReply::Http(500, "{\"msg\":\"internal\"}"); });
    auto req = HttpRequest::Get(server.Origin() + "/x");
    req->Send();
    Run(*req);
    EXPECT_FALSE(req->isNetworkError());
    EXPECT_EQ(req->responseCode(), 500);
    EXPECT_EQ(req->text(), "{\"msg\":\"internal\"}");
    // The two error reports differ here: error() speaks of transport failures and stays empty,
    // while netError() also classifies a complete reply with an error status.
    EXPECT_EQ(req->error(), "");
    EXPECT_EQ(req->netError().kind, NetError::Kind::HttpStatus);
    EXPECT_EQ(req->netError().httpStatus, 500);
    EXPECT_EQ(req->netError().text, "HTTP/1.1 500 Internal Server Error");
}

TEST_F(HttpRequestTest, NetworkFailuresCarryTheClientText) {
    // The server lives just long enough to learn a free port number. Once the scope ends nobody
    // listens there, so connecting is refused.
    int refusedPort;
    {
        RawHttpServer closed(nullptr);
        refusedPort = closed.port();
    }
    auto refused = HttpRequest::Get("http://127.0.0.1:" + std::to_string(refusedPort) + "/");
    refused->Send();
    Run(*refused);
    EXPECT_TRUE(refused->isNetworkError());
    EXPECT_FALSE(refused->error().empty());
    EXPECT_NE(refused->error(), HttpRequest::kTimeoutError);
    EXPECT_EQ(refused->netError().kind, NetError::Kind::Connect);
    // No reply line was ever received, hence status 0.
    EXPECT_EQ(refused->netError().httpStatus, 0);
    EXPECT_EQ(refused->netError().text, refused->error());

    // Cut off mid-body: the part received stays readable.
    RawHttpServer cut([](const RawRequest&) {
        RawReply r;
        r.bytes =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 500\r\n\r\n<html><h1>502 Bad Gateway</h1>";
        r.closeEarly = true;
        return r;
    });
    auto partial = HttpRequest::Get(cut.Origin() + "/");
    partial->Send();
    Run(*partial);
    EXPECT_TRUE(partial->isNetworkError());
    EXPECT_EQ(partial->text(), "<html><h1>502 Bad Gateway</h1>");
    // The header promises 500 bytes and 30 arrive, so the error text has to speak of the bytes
    // still remaining.
    EXPECT_NE(partial->error().find("remaining"), std::string::npos) << partial->error();
    EXPECT_EQ(partial->netError().kind, NetError::Kind::ConnectionLost);
    // The status had arrived before the cut and is kept, yet the kind is ConnectionLost and not
    // HttpStatus: the broken transfer takes precedence over the 502.
    EXPECT_EQ(partial->netError().httpStatus, 502);

    auto badScheme = HttpRequest::Get("file:///etc/passwd");
    badScheme->Send();
    Run(*badScheme);
    EXPECT_TRUE(badScheme->isNetworkError());
    // An empty text shows that no local file was read through the file scheme.
    EXPECT_EQ(badScheme->text(), "");
    EXPECT_EQ(badScheme->netError().kind, NetError::Kind::BadUrl);

    // An address without a scheme (a service path whose base was never configured) is refused
    // at once, never looked up as a host name.
    auto relative = HttpRequest::Get("getAvatarById?id=1");
    relative->Send();
    EXPECT_TRUE(relative->isDone());
    EXPECT_EQ(relative->netError().kind, NetError::Kind::BadUrl);
}

// The transfer library's URL parser takes URLs apart: user info is no part of the host, IPv6
// literals keep their brackets, a default scheme applies only where none is written.
TEST(UrlTest, PartsComeFromTheTransferLibrarysParser) {
    struct Case {
        const char* text;
        const char* defaultScheme;
        const char* scheme;
        const char* user;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
    };
    // The port stays empty when none is written, as for wss; no standard port is filled in. A
    // missing path becomes "/", the scheme comes back in lower case, and a:b@ gives the user a
    // without the password. The case with "https" as default has no scheme of its own, so host and
    // port must not be mistaken for one.
    const Case cases[] = {
        {"https://user@storage.example.com:9000/b/k?x=1", nullptr, "https", "user",
         "storage.example.com", "9000", "/b/k", "x=1"},
        {"HTTP://a:b@[::1]:8080", nullptr, "http", "a", "[::1]", "8080", "/", ""},
        {"storage.example.com:9000", "https", "https", "", "storage.example.com", "9000", "/", ""},
        {"wss://jobs.example.com/status?job=2", nullptr, "wss", "", "jobs.example.com", "",
         "/status", "job=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto url = velk::net::ParseUrl(c.text, &error, c.defaultScheme);
        ASSERT_TRUE(url) << error;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
    }
    // In order: a bare word, a bare path, a scheme without a host, a port above 65535, and a space
    // inside the host. No default scheme is passed, so the first two have nothing to fall back on.
    for (const char* bad : {"getAvatarById", "/api/v1/users/x", "https://", "http://a:99999/",
                            "https://exa mple.com/"}) {
        std::string error;
        EXPECT_FALSE(velk::net::ParseUrl(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A time-out means the same on the virtual clock as on the real one: the request holds frame
// time while it is in flight, so a reply slower than the hold used to be but within the
// time-out arrives, and one that never comes times out after the time-out in wall time, in the
// frame it was sent in (the same frame on every run).
TEST_F(HttpRequestTest, TimeOutsCountWallTimeWhileTheRequestHoldsTheClock) {
    RawHttpServer server([](const RawRequest& r) {
        RawReply reply;
        if (r.target == "/slow") {
            // 2.5 s of real delay against a time-out of 4 s, so the reply is late but still in
            // time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            return RawReply::Http(200, "{\"msg\":\"late\"}");
        }
        reply.hang = true;
        return reply;
    });
    auto slow = HttpRequest::Get(server.Origin() + "/slow");
    slow->SetTimeout(4);
    slow->Send();
    // The single Step waits for the reply while virtual time stands still. Were frame time running
    // on, 2.5 s would take dozens of frames.
    EXPECT_EQ(Run(*slow), 1);
    EXPECT_FALSE(slow->isNetworkError()) << slow->error();
    EXPECT_EQ(slow->text(), "{\"msg\":\"late\"}");

    auto req = HttpRequest::Get(server.Origin() + "/never");
    req->SetTimeout(1);
    bool called = false;
    // Reads isDone from inside the callback, so called becomes true only if the request is already
    // marked done when onDone runs.
    req->onDone = [&](HttpRequest& r) { called = r.isDone(); };
    const auto start = std::chrono::steady_clock::now();
    req->Send();
    EXPECT_EQ(Run(*req), 1);
    // 900 ms instead of the full 1000 leaves room for timer rounding, yet still rules out a
    // time-out that was counted in virtual time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(req->isNetworkError());
    EXPECT_EQ(req->error(), "Request timeout");
    EXPECT_EQ(req->netError().kind, NetError::Kind::Timeout);
    EXPECT_TRUE(called);
}

// Without the hold (no wait for the wire under the virtual clock) the time-out is frame time.
TEST_F(HttpRequestTest, TimeOutOnTheFrameClockWithoutAHold) {
    HttpClient::SetVirtualClockWaitMs(0);
    RawHttpServer server([](const RawRequest&) {
        RawReply r;
        r.hang = true;
        return r;
    });
    auto req = HttpRequest::Get(server.Origin() + "/slow");
    req->SetTimeout(2);
    req->Send();
    int frames = Run(*req);
    HttpClient::SetVirtualClockWaitMs(2);
    EXPECT_EQ(req->error(), "Request timeout");
    // 2 s at 30 fps: the first pump after Send counts a whole frame.
    EXPECT_GE(frames, 59);
    // 2 s × 30 fps = 60 frames, with one frame of slack on either side.
    EXPECT_LE(frames, 61);
}

TEST_F(HttpRequestTest, ResponseLargerThanTheBoundFails) {
    RawHttpServer server([](const RawRequest&) {
        return RawReply::Http(200, std::string(4096, 'z'), "text/plain");
    });
    auto req = HttpRequest::Get(server.Origin() + "/big");
    req->SetMaxResponseBytes(1000);
    req->Send();
    Run(*req);
    EXPECT_TRUE(req->isNetworkError());
    EXPECT_EQ(req->error(), "Response larger than 1000 bytes");
    EXPECT_EQ(req->netError().kind, NetError::Kind::TooLarge);
    // The status line came before the oversized body, so 200 is still reported although the
    // request failed.
    EXPECT_EQ(req->netError().httpStatus, 200);
    // What was received before the failure may stay readable, but not beyond the bound.
    EXPECT_LE(req->text().size(), 1000u);
}

TEST_F(HttpRequestTest, AbortFinishesAtOnceAndResetForgetsEverything) {
    RawHttpServer server([](const RawRequest&) {
        RawReply r;
        r.hang = true;
        return r;
    });
    auto req = HttpRequest::Get(server.Origin() + "/");
    int calls = 0;
    req->onDone = [&](HttpRequest&) { ++calls; };
    req->Send();
    loop().Step();
    req->Abort();
    EXPECT_TRUE(req->isDone());
    EXPECT_EQ(req->error(), "Request aborted");
    EXPECT_EQ(req->netError().kind, NetError::Kind::Aborted);
    // Aborting a finished request does nothing: the callback count stays at 1.
    req->Abort();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(HttpClient::InFlight(), 0u);

    auto other = HttpRequest::Get(server.Origin() + "/");
    other->onDone = [&](HttpRequest&) { ++calls; };
    other->Send();
    // Unlike Abort, Reset finishes the request without calling onDone, so the count is still 1
    // afterwards.
    HttpClient::Reset();
    EXPECT_TRUE(other->isDone());
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpRequestTest, RequestsOfAFrameLoopThatIsGoneAreDroppedQuietly) {
    RawHttpServer server([](const RawRequest& r) {
        if (r.target == "/hang") {
            RawReply h;
            h.hang = true;
            return h;
        }
        return RawReply::Http(200, "ok");
    });
    bool staleCalled = false;
    std::shared_ptr<HttpRequest> stale;
    {
        // This loop is destroyed at the closing brace while its request is still waiting for a
        // reply that does not come.
        FrameLoop other(FrameLoop::Clock::Virtual);
        stale = HttpRequest::Get(server.Origin() + "/hang");
        stale->onDone = [&](HttpRequest&) { staleCalled = true; };
        stale->Send();
        other.Step();
    }
    // The leftover request is checked after this Send: by the time a request goes out on the
    // surviving loop, the old one must be done, with its callback not run.
    auto fresh = HttpRequest::Get(server.Origin() + "/ok");
    fresh->Send();
    EXPECT_TRUE(stale->isDone());
    EXPECT_FALSE(staleCalled);
    Run(*fresh);
    EXPECT_EQ(fresh->text(), "ok");
}

// A component whose coroutine sends a request, suspends until it is done and stores the text for
// the test to read.
class Awaiter : public Component {
public:
    std::string result;
    // The shared pointer is taken by value on purpose: the coroutine frame holds its own copy,
    // which keeps the request alive while the task is suspended. The caller passes a temporary, so
    // a reference would dangle.
    Task Fetch(std::shared_ptr<HttpRequest> req) {
        req->Send();
        co_await req->Wait();
        result = req->text();
    }
};

TEST_F(HttpRequestTest, FrameTasksAwaitRequestsAndManyRunAtOnce) {
    RawHttpServer server([](const RawRequest& r) { return RawReply::Http(200, r.target); });
    std::vector<Awaiter*> awaiters;
    for (int i = 0; i < 20; ++i) {
        auto* a = GameObject::Create("a" + std::to_string(i))->AddComponent<Awaiter>();
        StartCoroutine(a, a->Fetch(HttpRequest::Get(server.Origin() + "/" + std::to_string(i))));
        awaiters.push_back(a);
    }
    // Each StartCoroutine runs its task up to the first co_await at once, so 20 requests are out
    // before any frame is stepped.
    EXPECT_EQ(HttpClient::InFlight(), 20u);
    for (int f = 0; f < 3000 && HttpClient::InFlight() > 0; ++f) loop().Step();
    // One more frame lets tasks whose requests ended in the last step resume and store their
    // result.
    loop().Step();
    // The server echoes the path, so awaiter 7 must hold "/7"; replies mixed up between parallel
    // requests would show here.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(awaiters[i]->result, "/" + std::to_string(i));
}

TEST_F(HttpRequestTest, TlsIsVerifiedAgainstTheExtraCa) {
    const auto& certs = nettest::TestCerts::Get();
    httplib::SSLServer server(certs.certFile.c_str(), certs.keyFile.c_str());
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"msg\":\"success\"}", "application/json");
    });
    server.set_read_timeout(1, 0);
    // Binding before the thread starts yields the port number the URL needs.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";

    // Sent before the test CA is known, so the certificate must be refused. The same URL succeeds
    // further down with nothing changed but the CA file.
    auto untrusted = HttpRequest::Get(url);
    untrusted->Send();
    Run(*untrusted);
    EXPECT_TRUE(untrusted->isNetworkError());
    EXPECT_NE(untrusted->error(), "");
    EXPECT_EQ(untrusted->netError().kind, NetError::Kind::Tls);

    HttpClient::SetExtraCaFile(certs.caFile);
    auto trusted = HttpRequest::Get(url);
    trusted->Send();
    Run(*trusted);
    EXPECT_FALSE(trusted->isNetworkError()) << trusted->error();
    EXPECT_EQ(trusted->text(), "{\"msg\":\"success\"}");
    EXPECT_EQ(trusted->netError().kind, NetError::Kind::None);

    HttpClient::Reset();  // closes the kept-alive connection, so stop() need not wait for it
    server.stop();
    // The thread uses server by reference and must end before it is destroyed; a std::thread
    // destroyed while joinable would terminate the process. The checks above are EXPECT and not
    // ASSERT, so a failing one does not return before this join.
    t.join();
}

}  // namespace
}  // namespace velk::net

namespace velk::net {
namespace {

class HttpDownloadTest : public testing::EngineFixture {
protected:
    // Transfers are dropped here, before the member _tmp is destroyed, so none is still writing
    // into the folder at that point.
    void TearDown() override {
        HttpClient::Reset();
        EngineFixture::TearDown();
    }
    const std::filesystem::path& Dir() const { return _tmp.path(); }
    // Gives up after 3000 frames without reporting it; callers check the request afterwards.
    void Run(HttpRequest& req) {
        for (int i = 0; i < 3000 && !req.isDone(); ++i) loop().Step();
    }
    // Makes the same varied bytes on every run: the index is multiplied, shifted and cut to 8
    // bits, so byte 0 is 0x00 and byte 1 is 0xBB. Lost or shifted blocks then show in a
    // comparison, which a constant fill would hide.
    static std::string Body(size_t n) {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
        return b;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with a non-empty body
    // also proves that the file exists.
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Files in the download folder besides `keep`.
    size_t Others(const std::string& keep) const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(Dir()))
            if (e.path().filename() != keep) ++n;
        return n;
    }

    testing::TempDir _tmp{"velk-download"};
};

// A large transfer shows on the terminal's progress line under its file name (never its query,
// which may carry a signature) in bytes of its length, and goes away when it ends.
TEST_F(HttpDownloadTest, LargeTransfersShowTheirProgressByFileName) {
    // Stores each snapshot of the running transfers; an empty one means that nothing is shown any
    // more.
    struct ProgressSink : log::Sink {
        std::vector<std::vector<log::Progress>> seen;
        void Write(const log::Line&) override {}
        void OnProgress(const std::vector<log::Progress>& running) override {
            seen.push_back(running);
        }
    };
    // Half of the large body comes, then the server waits: the transfer is in flight.
    const std::string body = Body(1'000'000);
    nettest::RawHttpServer server([&](const nettest::RawRequest& r) {
        if (r.target.rfind("/small", 0) == 0) return nettest::RawReply::Http(200, "tiny");
        nettest::RawReply reply = nettest::RawReply::Http(200, body, "application/octet-stream");
        // Cuts 500,000 bytes off the end and leaves the headers alone, so the reply still
        // announces the full 1,000,000.
        reply.bytes.resize(reply.bytes.size() - body.size() / 2);
        reply.hang = true;
        return reply;
    });
    auto sink = std::make_shared<ProgressSink>();
    const int id = log::AddSink(sink);
    auto small = HttpRequest::Get(server.Origin() + "/small.bin");
    small->Send();
    Run(*small);
    EXPECT_TRUE(sink->seen.empty());  // small bodies come and go unannounced
    auto big = HttpRequest::Get(server.Origin() + "/files/avatar.zip?Signature=secret-value");
    big->Send();
    for (int i = 0; i < 3000 && big->downloadedBytes() < body.size() / 2; ++i) loop().Step();
    // A further frame lets the display catch up with the bytes that ended the loop above.
    loop().Step();
    // The abort has to come before the sink is removed, or the closing empty snapshot would not be
    // recorded.
    big->Abort();
    log::RemoveSink(id);
    ASSERT_GE(sink->seen.size(), 2u);
    // The last snapshot is the empty one from the abort, so the one before it holds the final
    // progress. The assertion on the size keeps this index from wrapping below zero.
    const log::Progress& shown = sink->seen[sink->seen.size() - 2].at(0);
    EXPECT_EQ(shown.task, "downloading avatar.zip");
    EXPECT_EQ(shown.done, 500'000);
    EXPECT_EQ(shown.total, 1'000'000);
    EXPECT_EQ(shown.unit, log::Progress::Unit::Bytes);
    EXPECT_TRUE(sink->seen.back().empty());  // gone with the request
    server.Stop();
}

TEST_F(HttpDownloadTest, ALargeBodyIsStreamedToItsFileOrReservedFromItsLength) {
    const std::string body = Body(3'000'001);
    nettest::RawHttpServer server([&](const nettest::RawRequest& r) {
        if (r.target == "/missing") return nettest::RawReply::Http(404, R"({"msg":"no"})");
        nettest::RawReply reply = nettest::RawReply::Http(200, body, "application/octet-stream");
        if (r.target == "/cut") {
            reply.bytes.resize(reply.bytes.size() / 2);
            reply.closeEarly = true;
        }
        return reply;
    });
    // The folder must exist before Others is called, since iterating a missing directory throws.
    std::filesystem::create_directories(Dir());
    const std::string file = (Dir() / "big.bin").string();

    auto toFile = HttpRequest::Get(server.Origin() + "/big");
    toFile->SetDownloadFile(file);
    toFile->Send();
    Run(*toFile);
    ASSERT_FALSE(toFile->isNetworkError()) << toFile->error();
    EXPECT_EQ(toFile->responseCode(), 200);
    EXPECT_EQ(toFile->text(), "");  // nothing of it in memory
    EXPECT_EQ(toFile->downloadedBytes(), body.size());
    EXPECT_FLOAT_EQ(toFile->downloadProgress(), 1.0f);
    EXPECT_EQ(Read(file), body);
    EXPECT_EQ(Others("big.bin"), 0u);  // no part file stays

    // In memory the body is reserved from its Content-Length: one allocation of its size
    // rather than a doubling series.
    auto toMemory = HttpRequest::Get(server.Origin() + "/big");
    toMemory->Send();
    Run(*toMemory);
    ASSERT_FALSE(toMemory->isNetworkError()) << toMemory->error();
    EXPECT_EQ(toMemory->text(), body);
    // The limit is 3,000,001 + 375,000 = 3,375,001 bytes. Growth by doubling through powers of two
    // would end at 4,194,304 and fail.
    EXPECT_LT(toMemory->text().capacity(), body.size() + body.size() / 8);

    // A body cut off, or an error status, leaves no file; the error body stays readable.
    std::filesystem::remove(file);
    for (const char* target : {"/cut", "/missing"}) {
        SCOPED_TRACE(target);
        auto failed = HttpRequest::Get(server.Origin() + target);
        // Both rounds name the same path, from which the earlier download was removed, so a file
        // found afterwards can only come from the failed request.
        failed->SetDownloadFile(file);
        failed->Send();
        Run(*failed);
        EXPECT_TRUE(failed->isDone());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(Others("big.bin"), 0u);
        // An error status sends the body to memory although a download file was set, so the
        // service's message can still be read.
        if (std::string(target) == "/missing") {
            EXPECT_EQ(failed->responseCode(), 404);
            EXPECT_EQ(failed->text(), R"({"msg":"no"})");
        } else {
            EXPECT_TRUE(failed->isNetworkError());
        }
    }
    // A file that cannot be written fails the request with that reason.
    auto unwritable = HttpRequest::Get(server.Origin() + "/big");
    // The parent folder is missing and is not created on the caller's behalf, so the failure is a
    // local one even though the server answers normally.
    unwritable->SetDownloadFile((Dir() / "no-such-folder" / "x.bin").string());
    unwritable->Send();
    Run(*unwritable);
    EXPECT_TRUE(unwritable->isNetworkError());
    EXPECT_EQ(unwritable->error(),
              "Could not write " + (Dir() / "no-such-folder" / "x.bin").string());
    EXPECT_EQ(unwritable->netError().kind, NetError::Kind::LocalFile);
    // A request dropped mid-transfer removes its part file.
    {
        nettest::RawHttpServer slow([&](const nettest::RawRequest&) {
            nettest::RawReply r = nettest::RawReply::Http(200, body, "application/octet-stream");
            // A third of the reply followed by silence keeps the transfer open, so it neither
            // completes nor breaks off before the abort.
            r.bytes.resize(r.bytes.size() / 3);
            r.hang = true;
            return r;
        });
        HttpClient::SetVirtualClockWaitMs(0);  // a reply that never ends must not hold the clock
        auto dropped = HttpRequest::Get(slow.Origin() + "/big");
        dropped->SetDownloadFile(file);
        dropped->Send();
        // The reply does not hold the clock, so the wire gets wall time between frames.
        for (int i = 0; i < 2000 && dropped->downloadedBytes() == 0; ++i) {
            loop().Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The loop also ends when its 2000 rounds are used up; this check tells that apart from
        // data having arrived.
        EXPECT_GT(dropped->downloadedBytes(), 0u);
        EXPECT_EQ(Others("big.bin"), 1u);  // the part file
        // No frame is stepped between the abort and the checks, so the part file has to be removed
        // within Abort itself.
        dropped->Abort();
        EXPECT_EQ(Others("big.bin"), 0u);
        EXPECT_FALSE(std::filesystem::exists(file));
        HttpClient::SetVirtualClockWaitMs(2);
    }
}

}  // namespace
}  // namespace velk::net
