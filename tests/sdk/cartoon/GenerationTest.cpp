// Every generation path of the cartoon behaviour against the devserver: selfie (generate, poll,
// download), by id with and without cached assets, latest, local files and local folder; a
// failure at each step with its message and log line; the gender preset; first-time profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CartoonFixture.h"
#include "velk/json/Json.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/cartoon/VelkSkinTexture.h"
#include "velk/sdk/service/VelkAPIs.h"

namespace velk::cartoon_test {
namespace {

using namespace VelkSDK;
namespace fs = std::filesystem;

// The empty subclass gives these tests a gtest suite of their own. The static services in
// CartoonTest are started for this suite and reset at its end, so requests, faults and stored
// avatars do not carry over into another suite.
class GenerationTest : public CartoonTest {};

// No frame is stepped before the checks, so the avatar and its components must exist as soon as
// AddComponent returns. The expected hierarchy is behaviour, then generic object, then avatar.
TEST_F(GenerationTest, CreationBuildsTheFemalePresetWithItsComponents) {
    auto* b = NewBehaviour();
    ASSERT_NE(b->CurrentAvatar(), nullptr);
    EXPECT_EQ(b->GetGender(), GenType::FEMALE);
    EXPECT_EQ(b->CurrentAvatar()->transform()->parent()->gameObject(), b->CurrentGeneric());
    EXPECT_EQ(b->CurrentGeneric()->transform()->parent(), b->transform());
    EXPECT_NE(b->blendShapes(), nullptr);
    EXPECT_NE(b->accessories(), nullptr);
    EXPECT_NE(b->facialTexture(), nullptr);
    ASSERT_NE(b->animation(), nullptr);
    EXPECT_FALSE(b->CurrentAvatar()->HasGeneratedHead());
    // Animation requests reach the avatar's animation component.
    b->AddExtraAnimation("wave_extra");
    const auto names = b->GetAnimationNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "wave_extra"), names.end());
    EXPECT_NE(b->GetAnimationInfoByName("wave_extra"), nullptr);
    // Hidden until the first outfit has loaded.
    EXPECT_FALSE(b->CurrentAvatar()->gameObject()->activeSelf());
}

// Follows one selfie through the whole chain: upload, job polls, archive download, rebuild. The
// checks go in that order, first the log lines and request counts, then the files on disk and the
// avatar built from them.
TEST_F(GenerationTest, SelfieIsGeneratedPolledDownloadedAndShown) {
    auto* b = NewBehaviour();
    const std::string jpeg = SelfieJpeg(3);
    b->GenerateAvatar(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), "me.jpg");
    ASSERT_TRUE(RunUntilOutcome());
    // Comparing with an empty vector instead of checking the size makes gtest print the failure
    // text when the generation goes wrong.
    ASSERT_EQ(failures, std::vector<std::string>{});
    ASSERT_EQ(successes.size(), 1u);
    EXPECT_EQ(successes[0], b->resultID());
    EXPECT_TRUE(logs().Contains("Avatar id: " + successes[0]));
    EXPECT_TRUE(logs().Contains("Progress: "));
    EXPECT_TRUE(logs().Contains(successes[0] + " successfully downloaded"));
    // Two "in progress" answers, then success: three polls, one archive.
    EXPECT_EQ(RequestsTo("/api/v1/jobs/getResult"), 3u);
    EXPECT_EQ(RequestsTo("/results/"), 1u);
    EXPECT_FALSE(b->pollPending());

    // The rebuilt avatar keeps what the service generated: gender, face shape, skin.
    VelkAvatar* avatar = b->CurrentAvatar();
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->HasGeneratedHead());
    // The gender is not fixed in the test, because the service derives it from the picture; only
    // agreement between behaviour and avatar is required.
    EXPECT_EQ(b->GetGender(), avatar->IsMale() ? GenType::MALE : GenType::FEMALE);
    EXPECT_TRUE(fs::exists(dataDir + "/" + successes[0] + "/shape.param"));
    ASSERT_NE(b->facialTexture(), nullptr);
    EXPECT_NE(b->facialTexture()->GetBodyTexture(), nullptr) << b->facialTexture()->bodyDiffusePath;
    // Head and body must share one texture object, so this compares pointers and not pixels.
    EXPECT_EQ(avatar->GetTexture(TexMap::HEAD), b->facialTexture()->GetBodyTexture());
    // The downloader is expected to be gone only after one more frame, so the loop is stepped
    // before the check.
    loop().Step();
    EXPECT_EQ(b->downloader(), nullptr);
}

// Two runs with the same id: the first must fetch the archive, the second must find the files that
// the first left in the data folder.
TEST_F(GenerationTest, ByIdDownloadsOnceThenUsesTheCache) {
    auto* b = NewBehaviour();
    b->GenerateAvatarById("1001");
    ASSERT_TRUE(RunUntilOutcome());
    ASSERT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(successes, std::vector<std::string>{"1001"});
    EXPECT_EQ(RequestsTo("/results/"), 1u);
    EXPECT_FALSE(logs().Contains("Detected local assets"));
    // A stored avatar without a profile gets the default one of its gender, completed from
    // the attributes, and its outfit loads.
    EXPECT_EQ(b->GetGender(), GenType::MALE);
    // The default profile starts with init "1"; completing it from the avatar's attributes sets
    // init to "0", which shows that this step has run.
    EXPECT_EQ(json::Text(json::Member(*json::Parse(b->profile()), "init")), "0");
    EXPECT_EQ(b->GetCurrentAccName(ItemLocation::TORSO), "tShirtM01_01");
    // accLoaded is raised by the ACC_LOADED listener from SetUp. The limit of 300 frames is 10
    // seconds at 30 frames a second, and the avatar may be checked for visibility only after the
    // outfit has arrived.
    EXPECT_TRUE(RunUntil([&] { return accLoaded > 0; }, 300));
    EXPECT_TRUE(b->CurrentAvatar()->gameObject()->activeInHierarchy());
    EXPECT_TRUE(b->CurrentAvatar()->HasGeneratedHead());
    const Color skin(225.0f / 255.0f, 185.0f / 255.0f, 166.0f / 255.0f, 1.0f);
    EXPECT_EQ(b->CurrentAvatar()->skinColor, skin);

    // Outcomes, logs and server records are emptied so that the checks below see the second run
    // alone. The data folder is kept on purpose, as it is the cache under test.
    GameObject::DestroyImmediate(b->gameObject());
    successes.clear();
    logs().Clear();
    server->ClearRecords();
    auto* again = NewBehaviour("Again");
    again->GenerateAvatarById("1001");
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(successes, std::vector<std::string>{"1001"});
    EXPECT_TRUE(logs().Contains("Detected local assets"));
    // Zero archive requests is the proof that the cache was used; the log line alone would not
    // show that the download was skipped.
    EXPECT_EQ(RequestsTo("/results/"), 0u);
    EXPECT_EQ(again->GetGender(), GenType::MALE);
}

TEST_F(GenerationTest, LatestAvatarOfTheUser) {
    std::string error;
    // The avatar is created directly on the server, under the token the services were started
    // with, so the behaviour has to learn the id from the service.
    const int64_t id = server->CreateAvatar(kToken, SelfieJpeg(9), &error);
    ASSERT_GT(id, 0) << error;
    auto* b = NewBehaviour();
    b->GenerateAvatar();
    ASSERT_TRUE(RunUntilOutcome());
    ASSERT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(successes, std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(RequestsTo("/api/v1/users/getLatestAvatar"), 1u);
}

TEST_F(GenerationTest, LocalFilesAndLocalFolderNeedNoService) {
    // Fill the cache of 1002 through the id path first.
    {
        auto* first = NewBehaviour("First");
        first->GenerateAvatarById("1002");
        ASSERT_TRUE(RunUntilOutcome());
        ASSERT_EQ(successes.size(), 1u);
        GameObject::DestroyImmediate(first->gameObject());
    }
    successes.clear();
    // From here on the server must see no request at all, which the last check of this test
    // confirms over every path, not just the archives.
    server->ClearRecords();

    auto* b = NewBehaviour();
    b->GenerateAvatar(std::string("1002"));
    ASSERT_EQ(successes, std::vector<std::string>{"1002"});  // local files load at once
    EXPECT_EQ(b->GetGender(), b->CurrentAvatar()->IsMale() ? GenType::MALE : GenType::FEMALE);
    EXPECT_TRUE(b->CurrentAvatar()->HasGeneratedHead());

    const std::string folder = dataDir + "/copy";
    fs::create_directories(folder);
    // The attributes and the face shape are enough for a loadable folder; no profile or texture is
    // copied along.
    fs::copy_file(dataDir + "/1002/attribute.json", folder + "/attribute.json");
    fs::copy_file(dataDir + "/1002/shape.param", folder + "/shape.param");
    successes.clear();
    // The folder is named "copy", yet the success event must carry "1002": the id comes from the
    // earlier load and not from the path.
    b->GenerateAvatarFromLocalPath(folder);
    EXPECT_EQ(successes, std::vector<std::string>{"1002"});  // _resultID stays as it was
    EXPECT_EQ(server->Requests().size(), 0u);
}

TEST_F(GenerationTest, EmptyArchiveUrlAppliesTheProfileWithoutDownload) {
    std::string error;
    const int64_t id = server->CreateAvatar(kToken, SelfieJpeg(5), &error);
    ASSERT_GT(id, 0) << error;
    // A record without result files: the avatar has no generated assets.
    devserver::Fault fault;
    // A fault of kind Status replaces the answer of a path, so with status 200 it serves as a
    // canned success and not as an error.
    fault.kind = devserver::Fault::Kind::Status;
    fault.status = 200;
    fault.contentType = "application/json";
    fault.body =
        json::Compact(Json{{"msg", "success"},
                           {"code", "0"},
                           {"data", {{"id", id}, {"result_json", nullptr}, {"profile", nullptr}}}});
    server->SetFault("/api/v1/users/getAvatarById", fault);
    auto* b = NewBehaviour();
    b->GenerateAvatarById(std::to_string(id));
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(successes, std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(RequestsTo("/results/"), 0u);
    // Without result files there are no attributes to take colours from, so hair and skin stay at
    // plain white.
    EXPECT_EQ(b->CurrentAvatar()->hairColor, kWhite);
    EXPECT_EQ(b->CurrentAvatar()->skinColor, kWhite);
    EXPECT_FALSE(b->CurrentAvatar()->HasGeneratedHead());
    // The "null" profile stands for the default look of the avatar's gender.
    EXPECT_EQ(b->GetCurrentAccName(ItemLocation::HEAD), "hairF0101");
}

// One row of the failure table: faultPath is the request that gets an error answer, selfie picks
// the upload or the by-id entry, and logPrefix is the text that must appear in the log.
struct FailureCase {
    const char* name;
    const char* faultPath;
    bool selfie;
    const char* message;  // empty: the service's error text
    const char* logPrefix;
};

TEST_F(GenerationTest, AFailureAtEachStepEndsWithItsMessage) {
    // The rows follow the order of the requests. The archive path appears twice because both
    // entries end in a download, and the "*" covers archive names that are not known beforehand.
    const FailureCase cases[] = {
        {"generate", "/api/v1/jobs/generateAvatar", true, "Failed to generate avatar",
         "OnGenerateFail "},
        {"poll", "/api/v1/jobs/getResult", true, "Failed to download avatar resources",
         "OnResultFail "},
        {"archive", "/results/*", true, "Failed to download avatar resources",
         "Download assets failed: "},
        {"record", "/api/v1/users/getAvatarById", false, "", "OnGetLatestFail "},
        {"id archive", "/results/*", false, "Failed to download avatar resources",
         "Download assets failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A cached 1001 would let the "id archive" row succeed without any download, so the folder
        // is removed before each row.
        fs::remove_all(dataDir + "/1001");
        // Only one step may fail at a time: a fault left over from the "generate" row would end
        // the "poll" row before its first poll.
        server->ClearFaults();
        devserver::Fault fault;
        fault.kind = devserver::Fault::Kind::Status;
        fault.status = 500;
        server->SetFault(c.faultPath, fault);
        successes.clear();
        failures.clear();
        logs().Clear();
        auto* b = NewBehaviour(c.name);
        if (c.selfie) {
            const std::string jpeg = SelfieJpeg(11);
            b->GenerateAvatar(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), "me.jpg");
        } else {
            b->GenerateAvatarById("1001");
        }
        ASSERT_TRUE(RunUntilOutcome());
        EXPECT_TRUE(successes.empty());
        // Exactly one event is required, so a failing step must not report twice or go on to the
        // next step.
        ASSERT_EQ(failures.size(), 1u);
        const std::string joined = logs().Joined();
        const size_t at = joined.find(c.logPrefix);
        ASSERT_NE(at, std::string::npos) << joined;
        if (*c.message) {
            EXPECT_EQ(failures[0], c.message);
        } else {
            // The service's error text, unchanged, in the event and after the log prefix.
            EXPECT_FALSE(failures[0].empty());
            EXPECT_NE(joined.find(std::string(c.logPrefix) + failures[0]), std::string::npos);
        }
        // The avatar stays as it was.
        EXPECT_FALSE(b->CurrentAvatar()->HasGeneratedHead());
        // Removing the behaviour leaves no earlier row that could still write into the shared
        // successes and failures vectors.
        GameObject::DestroyImmediate(b->gameObject());
    }
    server->ClearFaults();
}

// The service still has what a dropped connection cut off. An archive cut off mid-body is
// resumed where it broke off (a Range request answered 206); one dropped before any byte is
// fetched again; three breaks in a row fail it. A poll whose connection dropped is asked again
// at the next poll interval instead of failing the generation.
TEST_F(GenerationTest, DroppedConnectionsAreResumedOrAskedAgain) {
    struct Case {
        const char* name;
        const char* path;
        devserver::Fault::Kind kind;
        int times;
        size_t archiveRequests;  // requests to /results/
        bool ok;
    };
    const Case cases[] = {
        {"archive reset mid-body", "/results/*", devserver::Fault::Kind::Reset, 1, 2, true},
        {"archive dropped twice", "/results/*", devserver::Fault::Kind::Drop, 2, 3, true},
        {"archive reset three times", "/results/*", devserver::Fault::Kind::Reset, 3, 3, false},
        {"poll cut off", "/api/v1/jobs/getResult", devserver::Fault::Kind::Reset, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearFaults();
        server->ClearRecords();
        devserver::Fault fault;
        fault.kind = c.kind;
        fault.times = c.times;
        server->SetFault(c.path, fault);
        successes.clear();
        failures.clear();
        auto* b = NewBehaviour(c.name);
        const std::string jpeg = SelfieJpeg(21);
        b->GenerateAvatar(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), "me.jpg");
        ASSERT_TRUE(RunUntilOutcome());
        EXPECT_EQ(successes.size(), c.ok ? 1u : 0u) << logs().Joined();
        EXPECT_EQ(failures.size(), c.ok ? 0u : 1u);
        EXPECT_EQ(RequestsTo("/results/"), c.archiveRequests);
        if (c.kind == devserver::Fault::Kind::Reset && c.ok && c.archiveRequests == 2) {
            std::vector<devserver::RecordedRequest> archive;
            for (const auto& r : server->Requests())
                if (r.target.rfind("/results/", 0) == 0) archive.push_back(r);
            ASSERT_EQ(archive.size(), 2u);
            EXPECT_EQ(archive[0].Header("Range"), "");
            EXPECT_EQ(archive[1].Header("Range").rfind("bytes=", 0), 0u);
            EXPECT_NE(archive[1].Header("Range"), "bytes=0-");
            EXPECT_NE(archive[1].Header("If-Range"), "");
            EXPECT_EQ(archive[1].status, 206);
        }
        if (c.ok) {
            EXPECT_TRUE(b->CurrentAvatar()->HasGeneratedHead());
        }
        GameObject::DestroyImmediate(b->gameObject());
    }
    server->ClearFaults();
}

// A generation whose polls kept getting no answer fails, but the job goes on at the service:
// its id is kept, and the next generation of the same picture picks the finished job up
// instead of generating again. Once seen to its end, the job is forgotten.
TEST_F(GenerationTest, AGenerationGivenUpIsPickedUpNextTime) {
    devserver::Fault cut;
    cut.kind = devserver::Fault::Kind::Reset;
    server->SetFault("/api/v1/jobs/getResult", cut);
    const std::string jpeg = SelfieJpeg(23);
    const std::vector<uint8_t> picture(jpeg.begin(), jpeg.end());
    auto* first = NewBehaviour("first");
    first->GenerateAvatar(picture, "me.jpg");
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(failures, std::vector<std::string>{"Failed to download avatar resources"});
    EXPECT_EQ(RequestsTo("/api/v1/jobs/getResult"), 6u);  // five polls asked again
    GameObject::DestroyImmediate(first->gameObject());

    server->ClearFaults();
    server->ClearRecords();
    failures.clear();
    auto* next = NewBehaviour("next");
    next->GenerateAvatar(picture, "me.jpg");
    ASSERT_TRUE(RunUntilOutcome());
    ASSERT_EQ(successes.size(), 1u) << logs().Joined();
    EXPECT_EQ(RequestsTo("/api/v1/jobs/generateAvatar"), 0u);
    EXPECT_TRUE(logs().Contains("Picking up generation job " + successes[0]));
    GameObject::DestroyImmediate(next->gameObject());

    // Done: the same picture again is a new job.
    server->ClearRecords();
    successes.clear();
    auto* again = NewBehaviour("again");
    again->GenerateAvatar(picture, "me.jpg");
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(successes.size(), 1u);
    EXPECT_EQ(RequestsTo("/api/v1/jobs/generateAvatar"), 1u);
}

// Covers failures that come without an HTTP error: a finished job that names no archive, and local
// ids with nothing to load. All of them must give the same message as a failed download.
TEST_F(GenerationTest, SuccessWithoutArchiveUrlAndUnreadableLocalFilesFail) {
    devserver::Fault fault;
    fault.kind = devserver::Fault::Kind::Status;
    fault.status = 200;
    fault.contentType = "application/json";
    // The job reports SUCCESS, but its data holds only biz_id and no archive address, so the run
    // must stop before any request to /results/.
    fault.body = R"({"msg":"success","status":"SUCCESS","code":"0","data":{"biz_id":"1"}})";
    server->SetFault("/api/v1/jobs/getResult", fault);
    auto* b = NewBehaviour();
    const std::string jpeg = SelfieJpeg(2);
    b->GenerateAvatar(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), "me.jpg");
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(failures, std::vector<std::string>{"Failed to download avatar resources"});
    EXPECT_EQ(RequestsTo("/results/"), 0u);

    failures.clear();
    // The string overload reads local files and reports at once, so the failure is checked without
    // stepping the loop.
    b->GenerateAvatar(std::string("424242"));
    EXPECT_EQ(failures, std::vector<std::string>{"Failed to download avatar resources"});
    EXPECT_TRUE(logs().Contains("Download assets failed: "));
    failures.clear();
    // An id that climbs out of the data folder must end with the same failure.
    b->GenerateAvatar(std::string("../escape"));
    EXPECT_EQ(failures, std::vector<std::string>{"Failed to download avatar resources"});
}

// The canned answer says IN_PROGRESS every time, so the job never finishes and polling goes on
// until the behaviour is destroyed.
TEST_F(GenerationTest, PollingRepeatsEveryTwoSecondsAndStopsWithTheBehaviour) {
    devserver::Fault fault;
    fault.kind = devserver::Fault::Kind::Status;
    fault.status = 200;
    fault.contentType = "application/json";
    fault.body = R"({"msg":"in progress","status":"IN_PROGRESS","code":"1","progress":"10"})";
    server->SetFault("/api/v1/jobs/getResult", fault);
    auto* b = NewBehaviour();
    const std::string jpeg = SelfieJpeg(4);
    b->GenerateAvatar(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), "me.jpg");
    // Each "in progress" answer starts a two-second wait on the frame clock, and each wait ends
    // with one poll: counted in frames, so the network's speed does not matter.
    ASSERT_TRUE(RunUntil([&] { return b->pollPending(); }));
    // Baseline taken while the first wait is running; each completed wait must add one request to
    // it.
    const size_t firstPolls = RequestsTo("/api/v1/jobs/getResult");
    std::vector<int> waits;  // frames of each complete wait
    int run = 0;
    // run counts the frames in which a wait is pending. The first frame without one stores the
    // count and sets it back to zero; further such frames, while a request is under way, are
    // skipped because run is already 0. This keeps network time out of the measured lengths.
    while (waits.size() < 3) {
        // Stops the test on engine time if no wait completes any more; otherwise this loop would
        // never end.
        ASSERT_LT(Time::time(), 60.0) << "the polls stopped";
        loop().Step();
        if (b->pollPending()) {
            ++run;
        } else if (run > 0) {
            waits.push_back(run);
            run = 0;
        }
    }
    // 2 s at 30 frames a second: the first wait had begun a frame before the loop saw it.
    EXPECT_EQ(waits, (std::vector<int>{59, 60, 60}));
    // The third wait has just ended and its poll may still be on the way. Once the next wait
    // begins, that poll has been answered and is surely in the server's records.
    ASSERT_TRUE(RunUntil([&] { return b->pollPending(); }));
    EXPECT_EQ(RequestsTo("/api/v1/jobs/getResult"), firstPolls + 3);
    EXPECT_TRUE(successes.empty());
    EXPECT_TRUE(failures.empty());

    ASSERT_TRUE(RunUntil([&] { return b->pollPending(); }));
    const size_t polls = RequestsTo("/api/v1/jobs/getResult");
    GameObject::DestroyImmediate(b->gameObject());
    // Ten seconds would hold about five more two-second waits, so an unchanged count means the
    // polling ended with its behaviour.
    loop().RunFor(10.0);
    EXPECT_EQ(RequestsTo("/api/v1/jobs/getResult"), polls);
}

// The preset wins over the stored gender: the female profile is replaced by the male default,
// hence "pantsM01_01". The preset is used up by this, so it must be empty afterwards and cannot
// affect a later generation.
TEST_F(GenerationTest, GenderPresetReplacesAProfileOfTheOtherGender) {
    auto* b = NewBehaviour();
    b->GenderPreset = "Male";
    b->GenerateAvatarById("1002");  // a female avatar
    ASSERT_TRUE(RunUntilOutcome());
    ASSERT_EQ(successes, std::vector<std::string>{"1002"});
    EXPECT_TRUE(b->GenderPreset.empty());
    EXPECT_EQ(b->GetGender(), GenType::MALE);
    EXPECT_EQ(json::Text(json::Member(*json::Parse(b->profile()), "gender")), "male");
    EXPECT_EQ(b->GetCurrentAccName(ItemLocation::LEGS), "pantsM01_01");
}

TEST_F(GenerationTest, ChangeGenderOutsideTheTwoKeepsTheAvatar) {
    auto* b = NewBehaviour();
    VelkAvatar* before = b->CurrentAvatar();
    // Max is no gender of its own, so the call must leave even the avatar object the same; the
    // pointer comparison would notice a rebuild.
    b->ChangeGender(GenType::Max);
    EXPECT_EQ(b->CurrentAvatar(), before);
    EXPECT_EQ(b->GetGender(), GenType::FEMALE);
    b->ChangeGender(GenType::MALE);
    ASSERT_NE(b->CurrentAvatar(), nullptr);
    EXPECT_NE(b->CurrentAvatar(), before);
    EXPECT_EQ(b->CurrentAvatar()->gender, GenType::MALE);
    EXPECT_EQ(b->GetGender(), GenType::MALE);
}

// First-time profiles: beard and glasses from the attributes, by the profile's gender.
TEST(FirstProfileTest, DefaultItemsFollowTheAttributes) {
    struct Case {
        const char* profile;
        Json attributes;
        const char* chin;
        const char* glass;
        const char* init;
    };
    const std::string male = VelkAvatarProfileUtil::GetDefaultProfile(GenType::MALE, true);
    const std::string female = VelkAvatarProfileUtil::GetDefaultProfile(GenType::FEMALE, true);
    const Case cases[] = {
        {male.c_str(), Json{{"Male", 0.9}, {"No_Beard", 0.0}, {"Eyeglasses", 0.5}},
         "moustacheM01_01", "glassesM01_03", "0"},
        {female.c_str(), Json{{"Male", 0.1}, {"No_Beard", 1.0}, {"Eyeglasses", 0.0}},
         "moustacheF_undo", "glassesF_undo", "0"},
        // The host asked for a woman for a man's face: no beard.
        {female.c_str(), Json{{"Male", 0.9}, {"No_Beard", 0.0}, {"Eyeglasses", 0.0}},
         "moustacheF_undo", "glassesF_undo", "0"},
        {R"({"gender":"male","chin":"x","glass":"y","init":"0"})",
         Json{{"No_Beard", 0.0}, {"Eyeglasses", 0.9}}, "x", "y", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        GameObject* go = GameObject::Create("A");
        auto* avatar = go->AddComponent<VelkCartoonAvatar>();
        avatar->attributes = c.attributes;
        auto out = json::Parse(VelkCartoonAvatarBehavior::CompleteFirstProfile(c.profile, *avatar));
        ASSERT_TRUE(out);
        EXPECT_EQ(json::Text(json::Member(*out, "chin")), c.chin);
        EXPECT_EQ(json::Text(json::Member(*out, "glass")), c.glass);
        EXPECT_EQ(json::Text(json::Member(*out, "init")), c.init);
        GameObject::DestroyImmediate(go);
    }
}

}  // namespace
}  // namespace velk::cartoon_test
