// Every endpoint against the local devserver over TLS: the exact request as the server received
// it, and what the API classes raise for its replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "velk/devserver/Server.h"
#include "velk/json/Json.h"
#include "velk/media/Image.h"
#include "velk/net/HttpRequest.h"
#include "velk/nettest/TestServers.h"
#include "velk/sdk/service/VelkAPIs.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/sdk/service/WebUtils.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/RunUntil.h"

namespace VelkSDK {
namespace {

namespace devserver = velk::devserver;

// The two tokens differ so that the header checks show which one a request carried: avatar calls
// must send the first and speech calls the second. The suite's server is started with both.
constexpr const char* kAvatarToken = "avatar-token-0123456789";
constexpr const char* kTtsToken = "tts-token-0123456789";

// Builds the same picture on each call. The encoded bytes are returned in a std::string through
// iterators, so zero bytes inside the JPEG are kept and the text can be joined straight into an
// expected request body.
std::string TestJpeg() {
    velk::media::Image img;
    img.width = img.height = 64;
    img.rgba.resize(64 * 64 * 4);
    // The byte pattern wraps at 256: i = 36 gives 252, and i = 37 gives 259, stored as 3. A row is
    // 64 * 4 = 256 bytes, exactly one period, so the rows are identical and the picture varies
    // only from left to right.
    for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>((i * 7) & 0xff);
    auto bytes = velk::media::EncodeJpeg(img);
    return std::string(bytes->begin(), bytes->end());
}

// One set of local services lives for the whole suite, while the engine, the connection settings
// and the tokens are set up anew for each test. Tests may therefore overwrite VelkRestAPI's static
// tokens and prefix freely. The usual pattern is to start a call, run frames until a callback
// changes a local variable, then compare what the server recorded.
class EndpointsTest : public velk::testing::EngineFixture {
protected:
    static void SetUpTestSuite() {
        services.emplace(std::vector<std::string>{kAvatarToken, kTtsToken},
                         [](devserver::Options& o) {
                             // A job answers "in progress" to its first two polls and is done on
                             // the third. The poll test below counts exactly two progress events,
                             // so changing this number means changing that count.
                             o.pollsBeforeDone = 2;
                             o.wsStepMillis = 5;
                         });
        server = &services->server();
    }
    static void TearDownTestSuite() {
        // This pointer refers into the object held by services, so it is cleared before that
        // object is destroyed.
        server = nullptr;
        services.reset();
    }
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so tests can use the server
        // pointer without checking it. TearDown still runs in that case.
        ASSERT_TRUE(services && services->ok());
        services->Settings().Apply();
        // Set before each test because some tests replace the token with a bad one.
        VelkRestAPI::avatarToken = kAvatarToken;
        VelkRestAPI::ttsToken = kTtsToken;
        services->Clear();
    }
    void TearDown() override {
        velk::net::HttpClient::Reset();
        // Tokens and prefix are static and would otherwise carry over from one test to the next.
        VelkRestAPI::Reset();
        EngineFixture::TearDown();
    }
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        // The frame limit turns a reply that never comes into a failed assertion instead of an
        // endless wait. The result is an AssertionResult, so callers wrap it in ASSERT_TRUE to
        // stop before they read values that were never delivered.
        return velk::testing::RunUntil(loop(), done, maxFrames);
    }
    // Gives a copy of the newest recorded request. It is the caller's own only after its reply has
    // arrived and while no other request is under way. With no record it notes a failure and
    // returns an empty request, since the ASSERT macros cannot be used in a function that returns
    // a value.
    static devserver::RecordedRequest Last() {
        auto all = server->Requests();
        EXPECT_FALSE(all.empty());
        return all.empty() ? devserver::RecordedRequest{} : all.back();
    }
    // The headers the service client set itself, in order (the HTTP client adds Host, Accept...).
    static std::vector<std::string> OwnHeaders(const devserver::RecordedRequest& r) {
        std::vector<std::string> out;
        for (const auto& [name, value] : r.headers) {
            // Only a copy is lowered for the comparison. The output keeps each name as the server
            // received it, so the expected lists also pin the spelling, such as "Content-Type", as
            // well as the order.
            std::string lower = name;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "x-app-token" || lower == "content-type")
                out.push_back(name + ": " + value);
        }
        return out;
    }

    static inline std::optional<velk::testing::LocalServices> services;
    static inline devserver::Server* server = nullptr;  // the services' devserver
};

TEST_F(EndpointsTest, GenerateThenPollTheJobToSuccess) {
    auto api = std::make_shared<VelkGenerateAvatarAPI>();
    std::string id;
    api->OnGenerateAvatarSuccess.Add([&](const std::string& v) { id = v; });
    const std::string jpeg = TestJpeg();
    api->GenerateAvatar(jpeg, "face.jpg");
    // Drops the test's only reference while the request is still under way. The callback writes to
    // a local variable, which outlives the wait below.
    api.reset();  // the call keeps its API object alive until it delivers
    ASSERT_TRUE(RunUntil([&] { return !id.empty(); }));

    auto req = Last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/jobs/generateAvatar");
    const std::string type = req.Header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    // The boundary is chosen by the client, so it is read back from the header and used to rebuild
    // the whole expected body. The first '=' in the header is the one after "boundary", as the
    // check above has pinned the text before it.
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(req.body, "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"inputFile\"; "
                            "filename=\"face.jpg\"\r\nContent-Type: image/jpg\r\n\r\n" +
                            jpeg + "\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(OwnHeaders(req),
              (std::vector<std::string>{std::string("x-app-token: ") + kAvatarToken,
                                        "Content-Type: " + type}));

    std::vector<std::string> progress;
    std::string zip;
    // The third poll should fill zip and end the loop. Five rounds leave some room, and a job that
    // never finishes ends here with zip empty, which the checks after the loop report.
    for (int poll = 0; poll < 5 && zip.empty(); ++poll) {
        auto result = std::make_shared<VelkGetResultAPI>();
        // All three handlers set this flag, so a failed poll ends the wait at once with its error
        // text rather than using up the frames.
        bool delivered = false;
        result->OnGetResultInProgress.Add([&](const std::string& p) {
            progress.push_back(p);
            delivered = true;
        });
        result->OnGetResultSuccess.Add([&](const GetResultResult& r) {
            zip = r.ZipUrl;
            delivered = true;
        });
        result->OnGetResultFail.Add([&](const std::string& e) {
            ADD_FAILURE() << e;
            delivered = true;
        });
        result->GetResult(ResultTokenType::AVATAR, id);
        ASSERT_TRUE(RunUntil([&] { return delivered; }));
        auto poll_req = Last();
        EXPECT_EQ(poll_req.method, "GET");
        EXPECT_EQ(poll_req.target, "/api/v1/jobs/getResult?biz_id=" + id);
        EXPECT_EQ(OwnHeaders(poll_req),
                  (std::vector<std::string>{std::string("x-app-token: ") + kAvatarToken}));
        EXPECT_EQ(poll_req.body, "");
    }
    EXPECT_EQ(progress.size(), 2u);
    EXPECT_NE(zip.find("cartoon.zip"), std::string::npos) << zip;

    // The latest avatar of this token is the one just made.
    auto latest = std::make_shared<VelkGetLatestAvatarAPI>();
    // Zero means "no reply yet", so the wait relies on the service giving a nonzero id.
    int latestId = 0;
    std::string url;
    latest->OnGetLatestAvatarSuccess.Add([&](int i, const std::string& u, const std::string&) {
        latestId = i;
        url = u;
    });
    latest->GetLatestAvatar();
    ASSERT_TRUE(RunUntil([&] { return latestId != 0; }));
    EXPECT_EQ(std::to_string(latestId), id);
    EXPECT_EQ(url, zip);
    EXPECT_EQ(Last().target, "/api/v1/users/getLatestAvatar");
}

TEST_F(EndpointsTest, AvatarByIdProfileSaveAndListSendExactRequests) {
    auto byId = std::make_shared<VelkGetAvatarByIdAPI>();
    // The value -1 marks "no reply yet". It is set again before the read-back further down, as the
    // 1001 from this call would end that wait before the new reply came.
    int gotId = -1;
    std::string url, profile;
    byId->OnGetAvatarByIdSuccess.Add([&](int i, const std::string& u, const std::string& p) {
        gotId = i;
        url = u;
        profile = p;
    });
    byId->GetAvatarById("1001");
    ASSERT_TRUE(RunUntil([&] { return gotId != -1; }));
    auto req = Last();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/api/v1/users/getAvatarById?avatar_id=1001");
    EXPECT_EQ(OwnHeaders(req),
              (std::vector<std::string>{std::string("x-app-token: ") + kAvatarToken}));
    EXPECT_EQ(gotId, 1001);
    EXPECT_NE(url.find("cartoon.zip"), std::string::npos);

    auto save = std::make_shared<VelkUpdateProfileAPI>();
    bool saved = false;
    save->OnUpdateProfileSuccess.Add([&] { saved = true; });
    // The odd spacing is deliberate input: the body expected below has none of it, which shows
    // that the profile is parsed and nested as a JSON object, not pasted in as text or sent as a
    // quoted string.
    save->UpdateProfile(1001, R"({ "bg" : "bg/sky.jpg", "hair": 3 })");
    ASSERT_TRUE(RunUntil([&] { return saved; }));
    req = Last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/users/saveAvatarProfile");
    EXPECT_EQ(req.body, R"({"avatar_id":1001,"profile":{"bg":"bg/sky.jpg","hair":3}})");
    EXPECT_EQ(OwnHeaders(req),
              (std::vector<std::string>{std::string("x-app-token: ") + kAvatarToken,
                                        "Content-Type: application/json"}));

    // Read back: background paths arrive without "bg/" and ".jpg".
    gotId = -1;
    auto again = std::make_shared<VelkGetAvatarByIdAPI>();
    again->OnGetAvatarByIdSuccess.Add([&](int i, const std::string&, const std::string& p) {
        gotId = i;
        profile = p;
    });
    again->GetAvatarById("1001");
    ASSERT_TRUE(RunUntil([&] { return gotId != -1; }));
    EXPECT_EQ(profile, R"({"bg":"sky","hair":3})");

    auto list = std::make_shared<VelkAPI>();
    bool listed = false;
    list->OnSuccess.Add([&](int, const std::string&, const std::string&) { listed = true; });
    list->GetAvatar("77");
    ASSERT_TRUE(RunUntil([&] { return listed; }));
    // The target is compared whole, query included, so this also shows that the "77" passed in
    // does not appear in it.
    EXPECT_EQ(Last().target, "/api/v1/users/getAvatars");
}

TEST_F(EndpointsTest, TextToSpeechEscapesTheTextAndPollsWithTheSpeechToken) {
    auto tts = std::make_shared<VelkTextToSpeechAPI>();
    std::string id;
    tts->OnTextToSpeechSuccess.Add([&](const std::string& v) { id = v; });
    tts->OnTextToSpeechError.Add([&](const std::string& e) {
        ADD_FAILURE() << e;
        // Any nonempty id ends the wait below, so an error is reported at once and not after the
        // last frame.
        id = "x";
    });
    // The text holds a quote, a line break and a backslash, the characters that would break a JSON
    // string if copied unescaped. In the raw literal below, the line break must appear as the two
    // characters \n.
    tts->TextToSpeech("en", "1", "say \"hi\"\n\\ ok");
    ASSERT_TRUE(RunUntil([&] { return !id.empty(); }));
    auto req = Last();
    EXPECT_EQ(req.target, "/api/v1/users/textToSpeech");
    EXPECT_EQ(req.body, R"({"language":"en","speaker_model_id":"1","text":"say \"hi\"\n\\ ok"})");
    EXPECT_EQ(OwnHeaders(req), (std::vector<std::string>{std::string("x-app-token: ") + kTtsToken,
                                                         "Content-Type: application/json"}));

    std::string wav;
    for (int poll = 0; poll < 5 && wav.empty(); ++poll) {
        auto result = std::make_shared<VelkGetResultAPI>();
        bool delivered = false;
        result->OnGetResultInProgress.Add([&](const std::string&) { delivered = true; });
        result->OnGetResultSuccess.Add([&](const GetResultResult& r) {
            wav = r.WavUrl;
            delivered = true;
        });
        // The token type selects the header: the same class sent the avatar token in the job test
        // and must send the speech token here. Only progress and success are watched, so a failed
        // poll shows as a wait that runs out.
        result->GetResult(ResultTokenType::TTS, id);
        ASSERT_TRUE(RunUntil([&] { return delivered; }));
        EXPECT_EQ(OwnHeaders(Last()),
                  (std::vector<std::string>{std::string("x-app-token: ") + kTtsToken}));
    }
    EXPECT_NE(wav.find("speech.wav"), std::string::npos);
}

TEST_F(EndpointsTest, TaskRequestsPostTheAvatarIdWithoutToken) {
    devserver::TaskConfig task;
    task.kind = "video";
    task.bgm = "https://music.example/1.mp3";
    task.taskId = "task-9";
    server->SetTask(1001, task);
    // The task calls take no avatar id as an argument; it comes from this static field, which must
    // be set before the call. It is cleared at the end so that later tests do not inherit it.
    VelkTaskContext::currentAvatarId = "1001";

    auto photo = std::make_shared<VelkGetPhotoAPI>();
    bool got = false;
    int photoId = 0;
    std::string bgm, taskId, data;
    photo->OnGetPhotoSuccess.Add(
        [&](int i, const std::string& b, const std::string& t, const std::string& d) {
            got = true;
            photoId = i;
            bgm = b;
            taskId = t;
            data = d;
        });
    photo->GetPhotoAvatar();
    ASSERT_TRUE(RunUntil([&] { return got; }));
    auto req = Last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api1/Task/getTask");
    EXPECT_EQ(req.body, "avatar_id=1001");
    EXPECT_EQ(OwnHeaders(req),
              (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"}));
    EXPECT_EQ(photoId, 1001);
    EXPECT_EQ(bgm, "https://music.example/1.mp3");
    EXPECT_EQ(taskId, "task-9");
    EXPECT_FALSE(data.empty());

    auto record = std::make_shared<VelkGetRecordAvatarAPI>();
    // The flag is still true from the photo call, and without this reset the next wait would end
    // before the record reply arrived.
    got = false;
    std::string taskData;
    record->OnGetRecordAvatarSuccess.Add([&](int, const std::string& d) {
        got = true;
        taskData = d;
    });
    record->GetRecordAvatar();
    ASSERT_TRUE(RunUntil([&] { return got; }));
    EXPECT_EQ(Last().body, "avatar_id=1001");
    // Both calls ask for the same avatar's task, so the two classes must hand on identical data.
    EXPECT_EQ(taskData, data);
    VelkTaskContext::currentAvatarId.clear();
}

TEST_F(EndpointsTest, FailuresReachTheFailureEvents) {
    // A token the service refuses: the reply's "msg" is the error, the reply text the argument.
    VelkRestAPI::avatarToken = "not-a-token";
    auto api = std::make_shared<VelkGetAvatarByIdAPI>();
    std::string failure;
    api->OnGetAvatarByIdError.Add([&](const std::string& e) { failure = e; });
    api->GetAvatarById("1001");
    ASSERT_TRUE(RunUntil([&] { return !failure.empty(); }));
    EXPECT_NE(failure.find("invalid x-app-token"), std::string::npos) << failure;

    // An HTML error page is an unreadable reply.
    VelkRestAPI::avatarToken = kAvatarToken;
    devserver::Fault status;
    status.kind = devserver::Fault::Kind::Status;
    status.status = 503;
    server->SetFault("/api/v1/users/getLatestAvatar", status);
    auto latest = std::make_shared<VelkGetLatestAvatarAPI>();
    // Cleared before each new case, because the waits end as soon as the text is nonempty and an
    // old message would satisfy them.
    failure.clear();
    latest->OnGetLatestAvatarError.Add([&](const std::string& e) { failure = e; });
    latest->GetLatestAvatar();
    ASSERT_TRUE(RunUntil([&] { return !failure.empty(); }));
    EXPECT_NE(failure.find("503"), std::string::npos);
    EXPECT_TRUE(logs().Contains("[VeLK-API] error: JSON parse error"));

    // A reply cut off mid-body is a network error: the argument is an error JSON.
    devserver::Fault reset;
    reset.kind = devserver::Fault::Kind::Reset;
    server->SetFault("/api/v1/users/getAvatarById", reset);
    auto cut = std::make_shared<VelkGetAvatarByIdAPI>();
    failure.clear();
    cut->OnGetAvatarByIdError.Add([&](const std::string& e) { failure = e; });
    cut->GetAvatarById("1001");
    ASSERT_TRUE(RunUntil([&] { return !failure.empty(); }));
    auto parsed = velk::json::Parse(failure);
    ASSERT_TRUE(parsed) << failure;
    EXPECT_EQ(velk::json::Text(velk::json::Path(*parsed, "status.status")), "ERROR");

    // A profile that is no JSON is not sent.
    auto save = std::make_shared<VelkUpdateProfileAPI>();
    failure.clear();
    save->OnUpdateProfileError.Add([&](const std::string& e) { failure = e; });
    // No frame runs between this count and the checks, so the error has to be raised inside
    // UpdateProfile itself. The equal counts show that the broken profile had not reached the
    // server by then.
    size_t before = server->Requests().size();
    save->UpdateProfile(1001, "{broken");
    EXPECT_EQ(failure, WebUtils::FormatErrorCode("unity_get_current_profile_parse_error"));
    EXPECT_EQ(server->Requests().size(), before);
}

TEST_F(EndpointsTest, AnEmptyOrMalformedTokenIsRefusedAtOnceAndTheRequestStillGoes) {
    // The three cases are no token, a leading space, and a line break, which would split the
    // header line. Each must produce two failures in order: one from the local check, then one
    // from the server's reply.
    for (const char* token : {"", " padded", "two\nlines"}) {
        SCOPED_TRACE(token);
        VelkRestAPI::avatarToken = token;
        auto api = std::make_shared<VelkGetAvatarByIdAPI>();
        std::vector<std::string> failures;
        api->OnGetAvatarByIdError.Add([&](const std::string& e) { failures.push_back(e); });
        logs().Clear();
        const size_t before = server->Requests().size();
        api->GetAvatarById("1001");
        // Delivered before any frame runs: the failure with the (still empty) response text.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], "");
        EXPECT_TRUE(logs().Contains("[VeLK-API] error: msg_911_error"));
        // The request goes out without the header and fails on its own later.
        ASSERT_TRUE(RunUntil([&] { return failures.size() == 2; }));
        EXPECT_NE(failures[1].find("missing x-app-token"), std::string::npos) << failures[1];
        ASSERT_EQ(server->Requests().size(), before + 1);
        EXPECT_EQ(server->Requests().back().Header("x-app-token"), "");
    }
}

// No deployment settings and no address from the host: the request fails on the next frames with
// the reason, and nothing goes on the wire (no name lookup of the endpoint's path).
TEST_F(EndpointsTest, NoServiceAddressFailsAtOnceWithTheReason) {
    // Undoes the address for this test only; TearDown resets VelkRestAPI afterwards.
    VelkRestAPI::prefix.clear();
    auto api = std::make_shared<VelkGetAvatarByIdAPI>();
    std::vector<std::string> failures;
    api->OnGetAvatarByIdError.Add([&](const std::string& e) { failures.push_back(e); });
    const size_t before = server->Requests().size();
    api->GetAvatarById("1001");
    // Three frames are the whole allowance, so an attempt that waited on the network for long
    // would fail the test.
    ASSERT_TRUE(RunUntil([&] { return !failures.empty(); }, 3));
    EXPECT_NE(failures[0].find("no service address configured"), std::string::npos) << failures[0];
    EXPECT_EQ(server->Requests().size(), before);
}

TEST_F(EndpointsTest, ProfileSaveNeedsExactlySuccess) {
    // The reply is a 200 whose message begins with "success" but goes on, so a prefix or substring
    // match would wrongly accept it. A raw server is used because the test needs to dictate this
    // exact text.
    velk::nettest::RawHttpServer raw([](const velk::nettest::RawRequest&) {
        return velk::nettest::RawReply::Http(200, R"({"msg":"successful"})");
    });
    VelkRestAPI::prefix = raw.Origin() + "/api/v1/users/";
    auto save = std::make_shared<VelkUpdateProfileAPI>();
    std::string failure;
    bool ok = false;
    save->OnUpdateProfileError.Add([&](const std::string& e) { failure = e; });
    save->OnUpdateProfileSuccess.Add([&] { ok = true; });
    save->UpdateProfile(5, "{}");
    // Waits for either outcome, so a wrongly accepted reply fails at the next check and not by
    // running out of frames.
    ASSERT_TRUE(RunUntil([&] { return !failure.empty() || ok; }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure, "successful");
    EXPECT_EQ(raw.Requests().at(0).body, R"({"avatar_id":5,"profile":{}})");
}

}  // namespace
}  // namespace VelkSDK
