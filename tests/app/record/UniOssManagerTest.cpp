// Uploads and reports against the devserver on loopback: the object must arrive in the bucket
// under its key, the backend must accept the report, and the caller hears the outcome on the
// main thread.
#include "velk/app/record/UniOssManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "velk/base/AvatarSession.h"
#include "velk/base/UniEventSystem.h"
#include "velk/core/Resources.h"
#include "velk/devserver/Server.h"
#include "velk/frame/Dispatcher.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/storage/ObjectStorageClient.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LinkProxy.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// One devserver is shared by the whole suite, while a test gets its own data directory and a
// manager built from freshly applied settings. A test starts an operation, steps the frame loop
// until the callback or a log line shows the outcome, then reads the bucket and the server's
// records.
class UniOssManagerTest : public testing::EngineFixture {
protected:
    // TLS is off, so the suite talks plain HTTP. server only borrows from services and is valid
    // until services is reset.
    static void SetUpTestSuite() {
        services.emplace(std::vector<std::string>{}, [](devserver::Options& o) { o.tls = false; });
        server = &services->server();
    }
    // The borrowed pointer is cleared before the object it points into is destroyed.
    static void TearDownTestSuite() {
        server = nullptr;
        services.reset();
    }
    // A failed ASSERT here ends SetUp and gtest skips the test body, so no test runs without its
    // services. TearDown still runs, which is why it must cope with an appTmp that was never
    // filled.
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(services && services->ok());
        appTmp.emplace("velk-oss-app");
        appDir = appTmp->str();
        AppPaths::SetDataDirectory(appDir);
        Apply(devserver::Options{}.ossAccessKeySecret);
        services->Clear();
    }
    // These singletons and settings are process-wide, so what one test leaves in them would reach
    // the next. The temporary directory goes last, once the code that works in it has been reset.
    void TearDown() override {
        Dispatcher::Reset();
        UniOssManager::Reset();
        // MaintenanceOperations adds a listener that holds a reference to one of its locals;
        // clearing the events here keeps it from being called after that test has returned.
        UniEventSystem::Instance()->Clear();
        net::HttpClient::Reset();
        VelkSDK::DeploymentSettings{}.Apply();
        AvatarSession::SetAvatarID("");
        EngineFixture::TearDown();
        appTmp.reset();
    }
    // Applies the services' settings with the given secret, then resets the manager so that the
    // next Instance() starts from them. Callers therefore take Instance() after this call, not
    // before.
    void Apply(const std::string& secret) {
        auto s = services->Settings();
        s.storageAccessKeySecret = secret;
        s.Apply();
        UniOssManager::Reset();
    }
    // Writes below appDir, creating the folders on the way, and returns the full path. A failed
    // write is a non-fatal failure: the test is marked failed but goes on with the path.
    std::string WriteFile(const std::string& relative, const std::string& bytes) {
        fs::path path = fs::path(appDir) / relative;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(WriteFileAtomic(path.string(), bytes));
        return path.string();
    }
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        return velk::testing::RunUntil(loop(), done, maxFrames);
    }
    static std::vector<devserver::Report> ReportsOf(const std::string& kind) {
        return services->ReportsOf(kind);
    }
    // Counts exact matches of the target, so a request with a query string, such as a part upload,
    // is not counted under its bare path.
    static size_t RequestsTo(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server->Requests())
            if (r.target == path) ++n;
        return n;
    }
    // Reads the object back through a client of its own, made from the services' configuration.
    // The answer does not depend on the manager under test or on the secret a test gave it.
    static storage::GetObjectResult Stored(const std::string& key) {
        return storage::ObjectStorageClient(services->StorageConfig()).GetObject("velk-dev", key);
    }

    // A default thread id stands for no thread, so the comparison with the main thread also fails
    // if the callback never filled this in.
    struct Outcome {
        bool called = false;
        bool success = false;
        std::string filename, key;
        std::thread::id thread;
    };
    // The callback writes through a reference, so the Outcome has to outlive the upload. Tests
    // wait for called before they let it go out of scope. A second call would overwrite the first,
    // not add to it.
    PutObjectResultDelegate Recorder(Outcome& o) {
        return [&o](bool ok, const std::string& name, const std::string& key) {
            o = {true, ok, name, key, std::this_thread::get_id()};
        };
    }

    static inline std::optional<velk::testing::LocalServices> services;
    static inline devserver::Server* server = nullptr;  // the services' devserver
    std::optional<velk::testing::TempDir> appTmp;
    std::string appDir;
};

// Fixed step data, so that the expected report bodies can be written out literally. A two-person
// step has no single avatar: avatar_id is -1, ids holds both numbers as text, and man and woman
// hold one each.
ItemData Step(TaskType type) {
    ItemData d;
    d.taskType = type;
    d.Id = "s1001-1";
    d.avatar_id = 1001;
    if (type == TaskType::PERSONS) {
        d.avatar_id = -1;
        d.ids = "1001,1002";
        d.man = "1001";
        d.woman = "1002";
    }
    return d;
}

// The same file is uploaded in each case and only the step changes. A video step moves the key
// from Avatar/Gif/ to Avatar/Video/, a two-person step sends its ids as text in avatar_id and
// team_id, and no step at all means an upload without a report.
TEST_F(UniOssManagerTest, RecordingsGoUnderTheirKeyAndAreReportedByStepKind) {
    const std::string prefix = server->publicUrlPrefix();
    struct Case {
        const char* what;
        std::optional<ItemData> step;
        std::string key;
        std::string report;  // "" when nothing is posted
    };
    const Case cases[] = {
        {"single", Step(TaskType::SINGLE), "Avatar/Gif/ABC_twist.gif",
         R"({"avatar_id":1001,"id":"s1001-1","url":")" + prefix + R"(Avatar/Gif/ABC_twist.gif"})"},
        {"video", Step(TaskType::VIDEO), "Avatar/Video/ABC_twist.gif",
         R"({"avatar_id":1001,"task_type":"video","id":"s1001-1","url":")" + prefix +
             R"(Avatar/Video/ABC_twist.gif"})"},
        {"persons", Step(TaskType::PERSONS), "Avatar/Gif/ABC_twist.gif",
         R"({"avatar_id":"1001,1002","team_id":"1001,1002","man":"1001","woman":"1002","id":"s1001-1","url":")" +
             prefix + R"(Avatar/Gif/ABC_twist.gif"})"},
        {"host GIF command (no step)", std::nullopt, "Avatar/Gif/ABC_twist.gif", ""},
    };
    const std::string bytes = "GIF89a\x01\x02\x03 recording";
    // The local folders must not show up in the key: some/folder/ABC_twist.gif becomes
    // Avatar/Gif/ABC_twist.gif.
    const std::string path = WriteFile("some/folder/ABC_twist.gif", bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The check further down reads report 0, which has to be this case's and not one of an
        // earlier case.
        server->ClearRecords();
        auto& oss = UniOssManager::Instance();
        // The step is set before the upload starts, since it decides both the key and the report.
        oss.CurrentData = c.step;
        Outcome o;
        oss.AsyncPutObject(path, Recorder(o));
        ASSERT_TRUE(RunUntil([&] { return o.called; }));
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.filename, "ABC_twist.gif");
        EXPECT_EQ(o.key, c.key);
        EXPECT_EQ(o.thread, std::this_thread::get_id());
        auto stored = Stored(c.key);
        EXPECT_EQ(stored.content, bytes);
        EXPECT_EQ(stored.contentType, "image/gif");
        if (c.report.empty()) {
            // The condition is never true, so this just runs 20 frames and its result is ignored.
            // It gives an unwanted report time to arrive; counting at once would prove little.
            RunUntil([] { return false; }, 20);
            EXPECT_EQ(RequestsTo("/api1/Task/saveForm"), 0u);
            continue;
        }
        // The upload's callback does not mean that the report has arrived, so the report needs a
        // wait of its own.
        ASSERT_TRUE(RunUntil([&] { return !ReportsOf("saveForm").empty(); }));
        EXPECT_EQ(ReportsOf("saveForm")[0].body, c.report);
        EXPECT_TRUE(RunUntil([&] { return logs().Contains("PostAfterOssUpload Successed."); }));
    }
}

TEST_F(UniOssManagerTest, FailedUploadsTellTheCallerAndReportNothing) {
    struct Case {
        const char* what;
        bool wrongSecret;
        bool missingFile;
        const char* logLine;
    };
    // The log line tells the two failures apart: a file that cannot be read gives "PutObject
    // Error:", an upload the store turns down gives "PutObject Failed...".
    const Case cases[] = {
        {"missing file", false, true, "PutObject Error:"},
        {"refused signature", true, false, "PutObject Failed..."},
    };
    const std::string existing = WriteFile("ABC_twist.gif", "GIF89a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->ClearRecords();
        logs().Clear();
        // Runs in both cases, so the missing file is tried with the valid secret and can fail only
        // for being missing. It also resets the manager, hence Instance() is taken afterwards.
        Apply(c.wrongSecret ? std::string(30, 'x') : devserver::Options{}.ossAccessKeySecret);
        auto& oss = UniOssManager::Instance();
        oss.CurrentData = Step(TaskType::SINGLE);
        Outcome o;
        oss.AsyncPutObject(c.missingFile ? appDir + "/nope/missing.gif" : existing, Recorder(o));
        ASSERT_TRUE(RunUntil([&] { return o.called; }));
        EXPECT_FALSE(o.success);
        EXPECT_EQ(o.filename, "");
        EXPECT_EQ(o.key, "");
        EXPECT_EQ(o.thread, std::this_thread::get_id());
        EXPECT_TRUE(logs().Contains(c.logLine)) << logs().Joined();
        // Both are errors, and the refusal names the file (the callback carries no name).
        auto lines = logs().Lines();
        // The message, the error level and the file name must be found in one and the same line.
        // The missing file is exempt from the name check.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const log::Line& l) {
            return l.level == log::Level::Error && l.text.find(c.logLine) != std::string::npos &&
                   (c.missingFile || l.text.find("ABC_twist.gif") != std::string::npos);
        })) << logs().Joined();
        RunUntil([] { return false; }, 20);
        EXPECT_EQ(RequestsTo("/api1/Task/saveForm"), 0u);
        // The secret never reaches the log.
        EXPECT_FALSE(logs().Contains(devserver::Options{}.ossAccessKeySecret));
    }
}

// A store may answer a stored object with any 2xx status.
TEST_F(UniOssManagerTest, AnyTwoHundredStatusIsAStoredUpload) {
    const std::string file = WriteFile("ABC_twist.gif", "GIF89a");
    for (int status : {200, 201, 204}) {
        SCOPED_TRACE(status);
        server->ClearRecords();
        server->ClearFaults();
        // 200 is the server's own answer; 201 and 204 are forced on this object's path by a fault.
        if (status != 200) {
            devserver::Fault fault;
            fault.kind = devserver::Fault::Kind::Status;
            fault.status = status;
            // HTTP allows no body in a 204 answer.
            fault.body = status == 204 ? "" : "stored";
            server->SetFault("/velk-dev/Avatar/Gif/ABC_twist.gif", fault);
        }
        UniOssManager::Reset();
        auto& oss = UniOssManager::Instance();
        oss.CurrentData = Step(TaskType::SINGLE);
        Outcome o;
        oss.AsyncPutObject(file, Recorder(o));
        ASSERT_TRUE(RunUntil([&] { return o.called; }));
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.filename, "ABC_twist.gif");
        EXPECT_EQ(o.key, "Avatar/Gif/ABC_twist.gif");
        EXPECT_TRUE(RunUntil([] { return RequestsTo("/api1/Task/saveForm") == 1; }));
    }
}

// With no region in the settings, V4 signatures use each dialect's usual default.
TEST_F(UniOssManagerTest, RegionDefaultsToTheSignatureDialect) {
    const std::string file = WriteFile("pic.png", "png-bytes");
    // The scope in a V4 signature is date/region/service/terminator. The expected text starts at
    // the region because the date changes from day to day.
    for (const auto& [signature, scope] : std::vector<std::pair<std::string, std::string>>{
             {"", "/cn-hangzhou/oss/aliyun_v4_request"}, {"s3-v4", "/us-east-1/s3/aws4_request"}}) {
        SCOPED_TRACE(signature);
        server->ClearRecords();
        // Built from the origin instead of the services' settings, so that the region stays empty;
        // the check below makes sure of it, as a region set here would hide the default.
        auto s = VelkSDK::DeploymentSettings::ForOrigin(server->baseUrl());
        s.storageAccessKeyId = devserver::Options{}.ossAccessKeyId;
        s.storageAccessKeySecret = devserver::Options{}.ossAccessKeySecret;
        s.storageSignature = signature;
        EXPECT_EQ(s.storageRegion, "");
        s.Apply();
        UniOssManager::Reset();
        Outcome o;
        UniOssManager::Instance().AsyncUpLoadImage(file, Recorder(o));
        ASSERT_TRUE(RunUntil([&] { return o.called; }));
        EXPECT_TRUE(o.success);
        std::string authorization;
        for (const auto& r : server->Requests())
            if (r.method == "PUT") authorization = r.Header("Authorization");
        EXPECT_NE(authorization.find(scope), std::string::npos) << authorization;
    }
}

// The step is a SINGLE one, which would have a recording reported. That nothing is posted thus
// comes from the picture upload itself and not from a lack of step data.
TEST_F(UniOssManagerTest, PicturesGoUnderAvatarWithoutReport) {
    // A \x escape takes in as many hex digits as follow; P is not one, so the first byte is 0x89
    // and the text starts after it.
    const std::string path = WriteFile("Avatar/638000000000000000.png", "\x89PNG picture");
    auto& oss = UniOssManager::Instance();
    oss.CurrentData = Step(TaskType::SINGLE);
    Outcome o;
    oss.AsyncUpLoadImage(path, Recorder(o));
    ASSERT_TRUE(RunUntil([&] { return o.called; }));
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.key, "Avatar/638000000000000000.png");
    EXPECT_EQ(Stored(o.key).content, "\x89PNG picture");
    EXPECT_EQ(Stored(o.key).contentType, "image/png");
    EXPECT_TRUE(logs().Contains("UpLoad Successed..."));
    RunUntil([] { return false; }, 20);
    EXPECT_EQ(RequestsTo("/api1/Task/saveForm"), 0u);
}

// The place in the list decides the field: 0 is url, 1 is headimg, 2 to 6 are joined with commas
// into imgs, and 7 is bgimg. With isBack set, bgimg is sent empty even though an eighth name is
// given, and back_type becomes "world".
TEST_F(UniOssManagerTest, PictureReportFieldsAndItsActionRunOnceOnSuccess) {
    const std::vector<std::string> eight = {"Avatar/0.png", "Avatar/1.png", "Avatar/2.png",
                                            "Avatar/3.png", "Avatar/4.png", "Avatar/5.png",
                                            "Avatar/6.png", "#D3D6DE"};
    const std::vector<std::string> seven(eight.begin(), eight.begin() + 7);
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool isBack;
        std::string fields;
    };
    const std::string imgs = "Avatar/2.png,Avatar/3.png,Avatar/4.png,Avatar/5.png,Avatar/6.png";
    const Case cases[] = {
        {"customisation save", eight, false,
         R"({"url":"Avatar/0.png","avatar_id":"1001","imgs":")" + imgs +
             R"(","headimg":"Avatar/1.png","bgimg":"#D3D6DE","back_type":""})"},
        {"creation scene returns to the world", eight, true,
         R"({"url":"Avatar/0.png","avatar_id":"1001","imgs":")" + imgs +
             R"(","headimg":"Avatar/1.png","bgimg":"","back_type":"world"})"},
        {"no background entry", seven, false,
         R"({"url":"Avatar/0.png","avatar_id":"1001","imgs":")" + imgs +
             R"(","headimg":"Avatar/1.png","bgimg":"","back_type":""})"},
    };
    auto& oss = UniOssManager::Instance();
    oss.SetAvatarID("1001");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->ClearRecords();
        int actions = 0;
        oss.UploadImageInfo(c.names, "", c.isBack, [&] { ++actions; });
        ASSERT_TRUE(RunUntil([&] { return actions > 0; }));
        // Five more frames after the first run of the action, so that a second run would be
        // counted.
        RunUntil([] { return false; }, 5);
        EXPECT_EQ(actions, 1);
        auto reports = ReportsOf("upImage");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].fieldsJson, c.fields);
        // Form fields go in their fixed order.
        EXPECT_EQ(reports[0].body.rfind("url=Avatar%2F0.png&avatar_id=1001&imgs=", 0), 0u)
            << reports[0].body;
    }
}

TEST_F(UniOssManagerTest, PictureReportFailuresSkipTheAction) {
    auto& oss = UniOssManager::Instance();
    oss.SetAvatarID("1001");
    // Eight names make a complete list, so only the backend's 500 can fail this first report.
    const std::vector<std::string> eight(8, "Avatar/0.png");
    int actions = 0;
    devserver::Fault fault;
    fault.kind = devserver::Fault::Kind::Status;
    fault.status = 500;
    server->SetFault("/api1/Uploads/upImage", fault);
    oss.UploadImageInfo(eight, "", false, [&] { ++actions; });
    ASSERT_TRUE(RunUntil([&] { return logs().Contains("UploadImageInfo Error:"); }));
    EXPECT_EQ(actions, 0);

    // Fewer than seven names is no report: nothing is posted, the action does not run.
    server->ClearRecords();
    // The first half has already logged the same message; without clearing it, the last check
    // would pass on the old line.
    logs().Clear();
    oss.UploadImageInfo(std::vector<std::string>(6, "Avatar/0.png"), "", false, [&] { ++actions; });
    RunUntil([] { return false; }, 20);
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(RequestsTo("/api1/Uploads/upImage"), 0u);
    EXPECT_TRUE(logs().Contains("UploadImageInfo Error:"));
}

// A failed upload is reported too: the code becomes "400" and the url is sent empty, although the
// call passes the same path as in the other cases. The callback tells whether the backend took the
// report, not whether the upload worked.
TEST_F(UniOssManagerTest, VideoPanelReportIsPostedByteForByte) {
    struct Case {
        const char* what;
        bool success;
        int status;  // the backend's answer (0: its own)
        const char* body;
        bool accepted;
    };
    const Case cases[] = {
        {"uploaded", true, 0,
         R"({"code":"200","avatar_id":1001,"task_id":"task-1001","url":"Avatar/Video/a.mp4"})",
         true},
        {"upload failed", false, 0,
         R"({"code":"400","avatar_id":1001,"task_id":"task-1001","url":""})", true},
        {"backend refuses", true, 500,
         R"({"code":"200","avatar_id":1001,"task_id":"task-1001","url":"Avatar/Video/a.mp4"})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->ClearRecords();
        server->ClearFaults();
        if (c.status) {
            devserver::Fault fault;
            fault.kind = devserver::Fault::Kind::Status;
            fault.status = c.status;
            server->SetFault("/api1/Task/uploadPtk", fault);
        }
        int calls = 0;
        // Starts as the opposite of the expected value, so that only the callback can make the
        // check pass.
        bool ok = !c.accepted;
        UniOssManager::Instance().PostUploadPtk(c.success, 1001, "task-1001", "Avatar/Video/a.mp4",
                                                [&](bool accepted) { ok = accepted, ++calls; });
        ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
        RunUntil([] { return false; }, 5);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ok, c.accepted);
        std::vector<devserver::RecordedRequest> posted;
        for (const auto& r : server->Requests())
            if (r.target == "/api1/Task/uploadPtk") posted.push_back(r);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].method, "POST");
        EXPECT_EQ(posted[0].body, c.body);
        // Only the beginning is compared, so a charset after the media type is accepted.
        EXPECT_EQ(posted[0].Header("Content-Type").rfind("application/json", 0), 0u)
            << posted[0].Header("Content-Type");
        // A refused post is still recorded as a request, as checked above, but does not count as a
        // report.
        EXPECT_EQ(ReportsOf("uploadPtk").size(), c.status ? 0u : 1u);
    }
}

// Apart from the first upload, these operations are checked straight after the call, with no frame
// run in between.
TEST_F(UniOssManagerTest, MaintenanceOperations) {
    auto& oss = UniOssManager::Instance();
    Outcome o;
    oss.AsyncUpLoadImage(WriteFile("up/pic.png", "picture bytes"), Recorder(o));
    ASSERT_TRUE(RunUntil([&] { return o.called; }));
    ASSERT_TRUE(o.success);

    // With the folder gone, a file found at Avatar/pic.png afterwards can only have come from the
    // download, which also has to create the folder again.
    fs::remove_all(fs::path(appDir) / "Avatar");
    EXPECT_TRUE(oss.GetObject("Avatar/pic.png"));
    std::string bytes;
    EXPECT_TRUE(ReadFile(appDir + "/Avatar/pic.png", bytes));
    EXPECT_EQ(bytes, "picture bytes");
    EXPECT_FALSE(oss.GetObject("Avatar/none.png"));

    size_t listed = 0;
    UniEventSystem::Instance()->AddEvent<std::vector<storage::ObjectSummary>>(
        UniEventDef::List_Oss_Files,
        [&](const std::vector<storage::ObjectSummary>& objects) { listed = objects.size() + 1; });
    oss.ListFiles();
    EXPECT_GT(listed, 1u);
    EXPECT_LE(listed, 21u);
    EXPECT_TRUE(logs().Contains("List objects succeeded"));

    oss.ListAllBuckets();
    EXPECT_TRUE(logs().Contains("ListAllBuckets velk-dev"));

    EXPECT_TRUE(oss.DeleteObject("Avatar/pic.png"));
    EXPECT_FALSE(oss.GetObject("Avatar/pic.png"));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The seven pictures of a capture upload on workers, without the frame loop: every object is in
// the bucket before a frame has run, and the outcomes reach the caller only in the next frame,
// on the main thread.
TEST_F(UniOssManagerTest, SevenPicturesUploadOnWorkersAndAnswerOnTheMainThread) {
    auto& oss = UniOssManager::Instance();
    std::map<std::string, std::string> expected;  // key -> bytes
    std::vector<std::string> keys;
    // Atomic because it is read while workers are still running. The plain variables beside it
    // rely on the callbacks coming on the main thread, which offMainThread checks.
    std::atomic<int> results{0};
    int successes = 0;
    bool offMainThread = false;
    const auto mainThread = std::this_thread::get_id();
    for (int i = 0; i < 7; ++i) {
        const std::string name = "6380000000000000" + std::to_string(10 + i) + ".png";
        const std::string bytes = "picture " + std::to_string(i);
        expected["Avatar/" + name] = bytes;
        oss.AsyncUpLoadImage(WriteFile("Avatar/" + name, bytes),
                             [&](bool ok, const std::string&, const std::string& key) {
                                 ++results;
                                 offMainThread |= std::this_thread::get_id() != mainThread;
                                 successes += ok ? 1 : 0;
                                 if (ok) keys.push_back(key);
                             });
    }
    // Asks the bucket directly with blocking requests, so it needs no frame, and stops at the
    // first object that is not there yet.
    auto allStored = [&] {
        for (const auto& [key, bytes] : expected)
            if (Stored(key).content != bytes) return false;
        return true;
    };
    // Sleeps instead of stepping the loop: a frame run here could deliver outcomes, and the
    // uploads would no longer be shown to finish without one. The count bounds the wait if an
    // object never arrives.
    for (int i = 0; i < 60000 && !allStored(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(allStored());
    // An object can be in the bucket a little before its worker has handed over the outcome. The
    // pause gives an answer that wrongly skips the frame time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(results, 0);  // nothing is answered outside a frame
    ASSERT_TRUE(RunUntil([&] { return results == 7; }));
    EXPECT_FALSE(offMainThread);
    EXPECT_EQ(successes, 7);
    // Uploads may finish in any order, so the keys are sorted; the map already yields the wanted
    // ones in order.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> wanted;
    for (const auto& entry : expected) wanted.push_back(entry.first);
    EXPECT_EQ(keys, wanted);
    // One PUT for each picture: nothing was sent twice. The reads of allStored are no PUTs and do
    // not count.
    size_t puts = 0;
    for (const auto& r : server->Requests())
        if (r.method == "PUT") ++puts;
    EXPECT_EQ(puts, 7u);
}

// The step does carry avatar 1001, yet the body leaves it out because the kind is NONE. Only the
// text is built here; no upload is needed.
TEST_F(UniOssManagerTest, StepWithoutKindReportsOnlyIdAndUrl) {
    ItemData none = Step(TaskType::NONE);
    EXPECT_EQ(UniOssManager::Instance().SaveFormBody(none, "Avatar/Gif/a.gif"),
              R"({"id":"s1001-1","url":")" + server->publicUrlPrefix() + R"(Avatar/Gif/a.gif"})");
}

// A recording over 8 MB goes up in parts: a connection reset in the middle of a part costs
// that part, sent again, and the video is stored whole and reported once. One whose upload a
// run left unfinished goes on from the parts already stored.
TEST_F(UniOssManagerTest, LargeRecordingsGoUpInPartsAndResume) {
    // 12 MiB is over the limit for a single upload and makes three parts of 5, 5 and 2 MiB.
    std::string video(12u << 20, '\0');
    // The byte at i is bits 7 to 14 of i * 40503, a pattern that repeats every 32768 bytes, so
    // data shifted by less than that compares as different.
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>((i * 40503u) >> 7);
    const std::string file = WriteFile("Video/VID_7.mp4", video);
    testing::LinkProxy link(server->port());
    auto s = services->Settings();
    // Only the manager's storage traffic takes the way through the proxy. The direct client below
    // uses the services' own configuration and is not touched by the reset.
    s.storageEndpoint = link.Origin("http");
    s.Apply();
    UniOssManager::Reset();
    storage::ObjectStorageClient direct(services->StorageConfig());
    const std::string key = "Avatar/Video/VID_7.mp4";
    // Counts parts answered with 200, so the attempt that was cut off does not add to the three.
    auto partPuts = [] {
        size_t n = 0;
        for (const auto& r : server->Requests())
            if (r.method == "PUT" && r.target.find("partNumber=") != std::string::npos &&
                r.status == 200)
                ++n;
        return n;
    };

    testing::LinkProxy::Upstream cut;
    // 3 MiB is less than a 5 MiB part, so the connection breaks inside one; times = 1 lets the
    // repeated part through.
    cut.resetAfter = 3u << 20;
    cut.times = 1;
    link.SetUpstream(cut);
    auto& oss = UniOssManager::Instance();
    oss.CurrentData = Step(TaskType::VIDEO);
    Outcome o;
    oss.AsyncPutObject(file, Recorder(o));
    ASSERT_TRUE(RunUntil([&] { return o.called; }));
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.key, key);
    EXPECT_EQ(link.resets(), 1);
    EXPECT_EQ(partPuts(), 3u);  // three parts stored; the one cut was sent again
    EXPECT_TRUE(RunUntil([] { return RequestsTo("/api1/Task/saveForm") == 1; }));
    auto got = direct.GetObject("velk-dev", key);
    ASSERT_TRUE(got.ok());
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both 12 MiB strings.
    EXPECT_TRUE(got.content == video);
    // A finished upload must leave no id behind, or the next run would try to continue it.
    EXPECT_EQ(UniOssManager::PendingUpload(key), "");

    // A run that stopped after the first part left its upload behind.
    server->ClearRecords();
    link.SetUpstream({});
    std::string id;
    ASSERT_TRUE(direct.CreateMultipartUpload("velk-dev", key, "video/mp4", &id).ok());
    // The part is bytes 0 to 5 MiB of the video, cut where the manager itself cuts, so that it can
    // stand as part 1 of the resumed upload.
    ASSERT_TRUE(
        direct.UploadPart("velk-dev", key, id, 1, std::string_view(video).substr(0, 5u << 20))
            .ok());
    UniOssManager::KeepPendingUpload(key, id);
    // The last byte lies in part 3, so the stored part 1 still fits the new file. The comparison
    // at the end then shows that the tail came from this run.
    video[video.size() - 1] ^= 1;  // this run's recording differs at its end
    WriteFile("Video/VID_7.mp4", video);
    // The manager that resumes is a fresh one, so it has to find the upload through the id kept
    // above.
    UniOssManager::Reset();
    Outcome again;
    UniOssManager::Instance().CurrentData = Step(TaskType::VIDEO);
    UniOssManager::Instance().AsyncPutObject(file, Recorder(again));
    ASSERT_TRUE(RunUntil([&] { return again.called; }));
    EXPECT_TRUE(again.success);
    EXPECT_EQ(partPuts(), 3u);  // part 1 put here by hand, then only parts 2 and 3
    EXPECT_TRUE(logs().Contains("goes on with the parts already stored"));
    EXPECT_TRUE(logs().Contains("2 part(s) sent, 1 already stored"));
    auto whole = direct.GetObject("velk-dev", key);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole.content == video);
    EXPECT_EQ(UniOssManager::PendingUpload(key), "");
}

}  // namespace
}  // namespace velk
