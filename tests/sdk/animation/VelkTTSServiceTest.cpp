// The speech chain against the devserver on loopback: request, result polls, download of the
// recording and its viseme table, and lip movement on head and teeth while the audio plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "AnimTestAvatar.h"
#include "velk/audio/AudioSource.h"
#include "velk/devserver/Server.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/animation/VelkTTSBehavior.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/RunUntil.h"

namespace VelkSDK {
namespace {

using anim_test::MakeStage;
using anim_test::Stage;
using anim_test::StageOptions;

// The head has four mouth shapes and two that are not part of the mouth. The teeth have only two,
// so most visemes have no shape to move there.
StageOptions SpeechStage() {
    StageOptions o;
    o.headShapes = {"Mouth_ah", "Mouth_b_p", "Mouth_mmm", "Mouth_ohh", "Eye_blink_Left", "Brow_up"};
    o.teethShapes = {"Teeth_ah", "Teeth_ohh"};
    return o;
}

// The least a behaviour must offer to the speech chain: it hands out an avatar set by the test. It
// sits on the same object as the VelkTTSBehavior, which looks for it in Init().
class TestAvatarBehavior final : public VelkBehavior {
public:
    VelkAvatar* avatar = nullptr;
    void Init() override {}
    VelkAvatar* CurrentAvatar() const override { return avatar; }
};

constexpr const char* kAvatarToken = "avatar-token-0123456789";
constexpr const char* kTtsToken = "tts-token-0123456789";

// One server runs for the whole suite, while the stage and the speech behaviour are new for each
// test. SetUp() therefore clears what the server has recorded, so that request counts start at
// zero.
class SpeechServiceTest : public velk::testing::EngineFixture {
protected:
    static void SetUpTestSuite() {
        services.emplace(std::vector<std::string>{kAvatarToken, kTtsToken},
                         [](velk::devserver::Options& o) {
                             // The first two polls are answered with "in progress", so a complete
                             // chain takes exactly three.
                             o.pollsBeforeDone = 2;
                             o.seedAvatars = false;
                         });
        // Points into `services`, so it is valid only until TearDownTestSuite() resets that; it is
        // set to null there first.
        server = &services->server();
    }
    static void TearDownTestSuite() {
        server = nullptr;
        services.reset();
    }
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure here makes gtest skip the test body, which would otherwise use a server
        // that did not start.
        ASSERT_TRUE(services && services->ok());
        services->Settings().Apply();
        VelkRestAPI::avatarToken = kAvatarToken;
        VelkRestAPI::ttsToken = kTtsToken;
        services->Clear();
        s = MakeStage(SpeechStage());
        s.avatar->Init();
        auto* holder = velk::GameObject::Create("AvatarBehaviour");
        // The avatar is set before the speech behaviour is added and initialised, so Init() finds
        // a complete partner.
        holder->AddComponent<TestAvatarBehavior>()->avatar = s.avatar;
        tts = holder->AddComponent<VelkTTSBehavior>();
        tts->Init();
    }
    void TearDown() override {
        velk::net::HttpClient::Reset();
        VelkRestAPI::Reset();
        EngineFixture::TearDown();
    }
    ::testing::AssertionResult StepUntil(const std::function<bool()>& done, int maxFrames = 20000) {
        return velk::testing::RunUntil(loop(), done, maxFrames);
    }
    // Counts only the polls since the records were last cleared, which lets a test start counting
    // again in the middle.
    static size_t Polls() { return services->RequestsTo("/api/v1/jobs/getResult"); }
    float Head(const char* name) const {
        return s.head->GetBlendShapeWeight(s.head->BlendShapeIndex(name));
    }
    float Teeth(const char* name) const {
        return s.teeth->GetBlendShapeWeight(s.teeth->BlendShapeIndex(name));
    }
    Stage s;
    static inline std::optional<velk::testing::LocalServices> services;
    static inline velk::devserver::Server* server = nullptr;  // the services' devserver
    VelkTTSBehavior* tts = nullptr;
};

TEST_F(SpeechServiceTest, SpokenTextMovesTheMouthWhileTheAudioPlaysAndRestsAfter) {
    ASSERT_NE(tts->avatarBehavior(), nullptr);
    tts->TextToSpeech("Hello, my name is Velk. Open wide and say ah.");
    ASSERT_TRUE(StepUntil([&] { return s.avatar->audioSource->isPlaying(); }));
    EXPECT_TRUE(logs().Contains("TTS id: " + tts->resultID()));
    EXPECT_TRUE(logs().Contains("Progress: "));
    EXPECT_TRUE(logs().Contains("Wav url: "));
    EXPECT_TRUE(logs().Contains("Anim url: "));
    // The token is sent with the requests but must not end up in the log.
    EXPECT_FALSE(logs().Contains(kTtsToken));
    EXPECT_EQ(Polls(), 3u);  // two "in progress", then done
    EXPECT_TRUE(s.avatar->mouthAnim->IsPlaying("Mouth"));
    EXPECT_TRUE(s.avatar->teethAnim->IsPlaying("Mouth"));
    const float seconds = s.avatar->audioSource->clip()->length();
    EXPECT_GT(seconds, 1.0f);

    float peakHead = 0, peakTeeth = 0;
    int moving = 0, frames = 0;
    float last = Head("Mouth_ah") + Head("Mouth_mmm") + Head("Mouth_b_p") + Head("Mouth_ohh");
    while (s.avatar->audioSource->isPlaying()) {
        loop().Step();
        ++frames;
        // The sum of the four mouth weights stands for the pose. A change from 40 to 42 between
        // two frames counts as movement, one from 40 to 40.5 does not.
        const float now =
            Head("Mouth_ah") + Head("Mouth_mmm") + Head("Mouth_b_p") + Head("Mouth_ohh");
        if (std::abs(now - last) > 1.0f) ++moving;
        last = now;
        peakHead = std::max(
            {peakHead, Head("Mouth_ah"), Head("Mouth_mmm"), Head("Mouth_b_p"), Head("Mouth_ohh")});
        peakTeeth = std::max({peakTeeth, Teeth("Teeth_ah"), Teeth("Teeth_ohh")});
        // 1800 frames are 60 s at 30 fps; without this limit, audio that never ends would hang the
        // loop.
        ASSERT_LT(frames, 30 * 60);
    }
    EXPECT_GT(peakHead, 50.0f);
    EXPECT_GT(peakTeeth, 50.0f);
    // With 90 frames of audio, for example, more than 18 must show movement. Pauses in speech are
    // fine, a frozen mouth is not.
    EXPECT_GT(moving, frames / 5);  // the mouth keeps moving, not a single pose
    // The clip can run slightly longer than the audio, so the mouth gets half a second to close
    // before the rest pose is checked.
    loop().RunFor(0.5);
    EXPECT_FALSE(s.avatar->mouthAnim->isPlaying());
    for (const char* shape : {"Mouth_ah", "Mouth_mmm", "Mouth_b_p", "Mouth_ohh"})
        EXPECT_LT(Head(shape), 1.0f) << shape;
    for (const char* shape : {"Teeth_ah", "Teeth_ohh"}) EXPECT_LT(Teeth(shape), 1.0f) << shape;
}

TEST_F(SpeechServiceTest, ProgressAnswersKeepOnePendingPollEveryTwoSeconds) {
    // Starts the chain at its polling step. The failure answer leaves no poll waiting, so the
    // progress calls below start from a clean state.
    tts->OnTTSSuccess("no-such-result");  // answered with failure by the server
    ASSERT_TRUE(StepUntil([&] { return Polls() == 1; }));
    server->ClearRecords();
    tts->OnResultProgress("10");
    tts->OnResultProgress("20");  // replaces the waiting re-poll
    EXPECT_TRUE(tts->isPollPending());
    // 1.9 s is just short of the two-second delay, and the 0.2 s below goes past it.
    loop().RunFor(1.9);
    EXPECT_EQ(Polls(), 0u);
    loop().RunFor(0.2);
    ASSERT_TRUE(StepUntil([&] { return Polls() >= 1; }, 100));
    loop().RunFor(3.0);
    // Had the second progress answer added a poll instead of replacing the waiting one, there
    // would be two here. The failure answer to this poll also schedules no other.
    EXPECT_EQ(Polls(), 1u);
    EXPECT_FALSE(tts->isPollPending());
}

// A failure at each link of the chain, as the server gives it: the chain ends with one error
// line naming it, nothing plays and nothing more is requested.
TEST_F(SpeechServiceTest, FailuresEndTheChainWithAnErrorLine) {
    using velk::devserver::Fault;
    struct Case {
        const char* what;
        // A trailing * covers every path below the folder, so one fault hits both the recording
        // and its viseme table.
        const char* path;
        Fault fault;
        const char* line;  // what the error line says
        int times;         // a missing recording fails both the audio and the viseme download
    };
    const Case cases[] = {
        {"request refused",
         "/api/v1/users/textToSpeech",
         {Fault::Kind::Status, 0, 500},
         "OnTTSFail",
         1},
        {"recording missing",
         "/results/*",
         {Fault::Kind::Status, 0, 404},
         "HTTP/1.1 404 Not Found",
         2},
        {"recording unreadable",
         "/results/*",
         {Fault::Kind::Status, 0, 200, 16, -1, "RIFF but no audio", "audio/wav"},
         "speech audio is not a readable WAV file:",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->ClearFaults();
        server->SetFault(c.path, c.fault);
        logs().Clear();
        tts->TextToSpeech("hello");
        // Collects the error lines afresh on each call, since more can arrive while the loop runs.
        auto errors = [&] {
            std::vector<std::string> out;
            for (const auto& l : logs().Lines())
                if (l.level == velk::log::Level::Error) out.push_back(l.text);
            return out;
        };
        auto named = [&] {
            const auto got = errors();
            return std::count_if(got.begin(), got.end(), [&](const std::string& text) {
                return text.find(c.line) != std::string::npos;
            });
        };
        ASSERT_TRUE(StepUntil([&] { return named() > 0; }, 3000)) << logs().Joined();
        // The first matching line ends the wait above. These 3 s give a second failing download
        // time to report, so the exact count below is meaningful.
        loop().RunFor(3.0);
        EXPECT_EQ(named(), c.times) << logs().Joined();
        EXPECT_FALSE(s.avatar->audioSource->isPlaying());
        EXPECT_FALSE(s.avatar->mouthAnim->isPlaying());
        EXPECT_FALSE(tts->isPollPending());
        const size_t requests = server->Requests().size();
        // Longer than the two-second poll delay, so a poll that was still scheduled would show up
        // as a new request.
        loop().RunFor(3.0);
        EXPECT_EQ(server->Requests().size(), requests);  // the chain has ended
        // The next row starts with an empty record, just as its faults and log are cleared at the
        // top of the loop.
        server->ClearRecords();
    }
    server->ClearFaults();
}

TEST_F(SpeechServiceTest, WithoutAnAvatarBehaviourNothingIsRequested) {
    // This object has no avatar behaviour beside it, and the complete one built in SetUp() on
    // another object must not be picked up.
    auto* lone = velk::GameObject::Create("Lone")->AddComponent<VelkTTSBehavior>();
    lone->Init();
    EXPECT_TRUE(logs().Contains("Unable to find VelkAvatarBehavior"));
    lone->TextToSpeech("hello");
    loop().RunFor(0.5);
    EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace VelkSDK
