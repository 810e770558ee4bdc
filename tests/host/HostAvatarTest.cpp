// The avatar that velk-host builds from the sample content, driven by host scripts against the
// local services: the record view on the virtual clock (it completes, uploads, closes and gives
// the same bytes twice), the GIF commands (a play, a recorded list), speech with lip-sync, and
// the selfie's skin tone on face and hands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "InProcessHost.h"
#include "velk/anim/Animator.h"
#include "velk/audio/AudioClip.h"
#include "velk/audio/AudioSource.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/core/Core.h"
#include "velk/core/Time.h"
#include "velk/frame/FrameLoop.h"
#include "velk/host/runner/ScriptRunner.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/media/Image.h"
#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/animation/VelkTTSBehavior.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"
#include "velk/testing/GifFrames.h"
#include "velk/testing/Require.h"
#include "velk/testing/TempDir.h"
#include "velk/ui/Text.h"

#include <glm/glm.hpp>

namespace {

namespace fs = std::filesystem;
using velk::host::ScriptRunner;
using velk::host::StepStatus;

constexpr const char* kToken = "demo-token-0123456789abcdef";

struct Result {
    int code;
    std::string out;
    std::string err;
};

fs::path Dir(const std::string& name) {
    return velk::testing::ProcessTempDir().path() / name;
}

// velk-host on a fresh data folder with the local services (the default), the script on
// standard input.
Result RunHost(const fs::path& data, const std::string& script,
               const velk::host::RunnerExtension& extend = {},
               std::vector<std::string> extra = {}) {
    velk::log::ScopedCapture quiet;
    fs::remove_all(data);
    std::vector<std::string> args = {"--data-dir", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-");
    auto r = velk::host_test::RunHostMain(std::move(args), script, extend);
    return {r.code, std::move(r.out), r.err + quiet.sink().Joined()};
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Open(const std::string& scene, const std::string& avatarId) {
    return R"({"host": {"type": "to_unity_send_token", "content": {"token": ")" +
           std::string(kToken) + R"(", "scene": ")" + scene + R"(", "avatar_id": ")" + avatarId +
           R"("}}})" + "\n";
}

VelkSDK::VelkCartoonAvatarBehavior* CurrentAvatar() {
    velk::UniAvatarManager* manager = velk::UniAvatarManager::Instance();
    velk::IVelkAvatarBehavior* avatar = manager ? manager->avatar() : nullptr;
    return avatar ? dynamic_cast<VelkSDK::VelkCartoonAvatarBehavior*>(avatar->AsComponent())
                  : nullptr;
}

const uint8_t kRecordBackground[3] = {211, 214, 222};

// These tests record and render the sample content's avatar.
#define VELK_REQUIRE_CONTENT_AND_GL()                                                            \
    do {                                                                                         \
        if (::velk::testing::SampleContentDir().empty())                                         \
            VELK_SKIP_OR_FAIL("the generated sample content is not there");                      \
        if (!::velk::GraphicsAvailable()) VELK_SKIP_OR_FAIL("no GL context for the recordings"); \
    } while (0)

// A GIF of the avatar: 4 s of a dance at 15 frames per second, the avatar shown from the first
// frame on, moving from frame to frame.
void ExpectDance(const velk::testing::GifPicture& gif) {
    ASSERT_GE(gif.frames.size(), 50u);
    const size_t canvas = static_cast<size_t>(gif.width) * static_cast<size_t>(gif.height);
    EXPECT_GT(velk::testing::ForegroundPixels(gif.frames.front(), kRecordBackground), canvas / 50);
    size_t moving = 0;
    for (size_t i = 1; i < gif.frames.size(); ++i)
        if (velk::testing::ChangedPixels(gif.frames[i - 1], gif.frames[i]) > 300) ++moving;
    EXPECT_GT(moving, gif.frames.size() / 2);
}

// The record view of avatar 1001 under the default virtual clock: its two GIFs are recorded,
// encoded, uploaded and reported before the view closes, and a second run on a fresh data
// folder gives the same bytes.
TEST(HostAvatarTest, RecordViewOnTheVirtualClockCompletesAndRepeatsItsBytes) {
    VELK_REQUIRE_CONTENT_AND_GL();
    const std::string script = Open("record", "1001") +
                               R"({"until": "from_unity_close_scene", "timeout": 60})"
                               "\n";
    std::vector<std::map<std::string, std::string>> runs;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const fs::path data = Dir("record_" + std::to_string(run));
        Result r = RunHost(data, script);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(
            r.out,
            "{\"type\":\"from_unity_load_complete\"}\n{\"type\":\"from_unity_close_scene\"}\n");
        std::map<std::string, std::string> gifs;
        for (const auto& e : fs::directory_iterator(data / "gif"))
            if (e.path().extension() == ".gif")
                gifs[e.path().filename().string()] = ReadAll(e.path());
        ASSERT_EQ(gifs.size(), 2u);
        // Uploaded: the local object store holds each GIF byte for byte.
        std::vector<std::string> stored;
        for (const auto& e : fs::recursive_directory_iterator(data / "devserver" / "objects"))
            if (e.is_regular_file()) stored.push_back(ReadAll(e.path()));
        for (const auto& [name, bytes] : gifs) {
            EXPECT_NE(std::find(stored.begin(), stored.end(), bytes), stored.end()) << name;
            auto gif = velk::testing::DecodeGif(bytes);
            ASSERT_TRUE(gif.has_value()) << name;
            ExpectDance(*gif);
        }
        runs.push_back(std::move(gifs));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (const auto& [name, bytes] : runs[0]) {
        ASSERT_TRUE(runs[1].count(name)) << name;
        EXPECT_TRUE(runs[1][name] == bytes) << name << " differs between the runs";
    }
}

// The GIF commands of examples/gif.jsonl on the customise view's avatar: "record a GIF" plays
// the dance on the avatar, the list records a GIF of its dance and hands the host its path.
TEST(HostAvatarTest, GifCommandsPlayTheDanceAndRecordTheList) {
    VELK_REQUIRE_CONTENT_AND_GL();
    std::string script;
    {
        std::istringstream example(
            ReadAll(fs::path(VELK_TEST_SOURCE_DIR) / "examples" / "gif.jsonl"));
        for (std::string line; std::getline(example, line);) {
            script += line + "\n";
            // Right after the play command, and once more when its cross-fade is done.
            if (line.find("\"to_unity_record_gif\"") != std::string::npos)
                script +=
                    "{\"playing\": \"A_M_twist_male\"}\n{\"wait\": 0.3}\n{\"playing\": "
                    "\"A_M_twist_male\"}\n";
        }
    }
    std::vector<std::string> played;
    auto extend = [&played](ScriptRunner& runner) {
        runner.AddStep(
            "playing", {}, [&played](const velk::Json& step, ScriptRunner&, std::string&) {
                // The clip of the state the avatar's controller plays or is blending into.
                std::string clip;
                VelkSDK::VelkCartoonAvatarBehavior* avatar = CurrentAvatar();
                velk::Animator* animator = avatar && avatar->CurrentAvatar()
                                               ? avatar->CurrentAvatar()->animator.get()
                                               : nullptr;
                if (animator && animator->runtimeAnimatorController()) {
                    velk::AnimatorStateInfo state = animator->GetNextAnimatorStateInfo(0);
                    if (!state.valid) state = animator->GetCurrentAnimatorStateInfo(0);
                    if (auto c = state.valid
                                     ? animator->runtimeAnimatorController()->clip(state.index)
                                     : nullptr)
                        clip = c->name();
                }
                played.push_back(
                    clip + (animator && animator->isActiveAndEnabled() ? "" : " (animator off)"));
                (void)step;
                return StepStatus::Ok;
            });
    };
    const fs::path data = Dir("gif");
    Result r = RunHost(data, script, extend);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(played, (std::vector<std::string>{"A_M_twist_male", "A_M_twist_male"}));
    std::istringstream lines(r.out);
    std::vector<velk::Json> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(velk::json::Parse(line).value_or(velk::Json()));
    ASSERT_EQ(got.size(), 3u) << r.out;
    EXPECT_EQ(velk::json::Text(velk::json::Member(got[1], "type")), "from_unity_send_gif");
    const std::string path = velk::json::Text(velk::json::Path(got[1], "content.path"));
    EXPECT_EQ(fs::path(path).parent_path(), data / "gif");
    EXPECT_TRUE(path.ends_with("_A_M_hiphop_male_1.gif")) << path;
    auto gif = velk::testing::DecodeGifFile(path);
    ASSERT_TRUE(gif.has_value()) << path;
    ExpectDance(*gif);
    EXPECT_EQ(velk::json::Text(velk::json::Member(got[2], "type")), "from_unity_close_scene");
}

// Speech on the customise view's avatar against the local speech service: the request is polled,
// the recording and its viseme table downloaded, and the mouth opens while the sound plays and
// rests after it. What the speakers play (written by --audio-out, the device's lead behind the
// frame) rises and falls with the mouth: lip-sync against the sound itself.
TEST(HostAvatarTest, SpeechMovesTheMouthWithTheSoundTheSpeakersPlay) {
    VELK_REQUIRE_CONTENT_AND_GL();
    struct Sample {
        double time;
        bool playing;
        float mouth;  // largest weight of the head's mouth shapes
    };
    std::vector<Sample> samples;
    bool spoke = false;
    auto extend = [&](ScriptRunner& runner) {
        runner.AddStep(
            "speak", {}, [&spoke](const velk::Json& step, ScriptRunner&, std::string& error) {
                VelkSDK::VelkCartoonAvatarBehavior* avatar = CurrentAvatar();
                auto* tts = avatar ? avatar->gameObject()->GetComponent<VelkSDK::VelkTTSBehavior>()
                                   : nullptr;
                if (!tts) {
                    error = "the avatar has no speech behaviour";
                    return StepStatus::BadLine;
                }
                tts->TextToSpeech(velk::json::Text(step["speak"]));
                spoke = true;
                return StepStatus::Ok;
            });
        velk::FrameLoop::Current()->AddSystem(velk::FrameLoop::Phase::LateUpdate, [&] {
            VelkSDK::VelkCartoonAvatarBehavior* avatar = spoke ? CurrentAvatar() : nullptr;
            VelkSDK::VelkAvatar* model = avatar ? avatar->CurrentAvatar() : nullptr;
            if (!model) return;
            Sample s{velk::Time::time(), model->audioSource && model->audioSource->isPlaying(),
                     0.0f};
            if (auto* head = model->GetSkinnedMesh(VelkSDK::GeoModel::HEAD))
                for (int i = 0; i < head->BlendShapeCount(); ++i)
                    if (head->sharedMesh()->blendShapes()[static_cast<size_t>(i)].name.find(
                            "_mouth_") != std::string::npos)
                        s.mouth = std::max(s.mouth, head->GetBlendShapeWeight(i));
            samples.push_back(s);
        });
    };
    const std::string script = Open("customize", "1001") +
                               "{\"until\": \"from_unity_load_complete\", \"timeout\": 60}\n"
                               "{\"speak\": \"Hello, I am the avatar you made.\"}\n"
                               "{\"wait\": 20}\n";
    const fs::path wav = Dir("speech-speakers.wav");
    Result r = RunHost(Dir("speech"), script, extend, {"--audio-out", wav.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(samples.empty());
    size_t speaking = 0, openWhileSpeaking = 0;
    for (const Sample& s : samples) {
        if (!s.playing) continue;
        ++speaking;
        if (s.mouth > 20.0f) ++openWhileSpeaking;
    }
    EXPECT_GT(speaking, 15u) << "half a second of sound at least" << r.err;
    EXPECT_GT(openWhileSpeaking, speaking / 4) << "the mouth moves with the sound";
    EXPECT_FALSE(samples.back().playing);
    EXPECT_LT(samples.back().mouth, 1.0f) << "the mouth rests after the sound";

    // The loudness of each frame's sound (the frame's 1/30 s, 0.1 s later in the speakers)
    // against the mouth, from a little before the speech to a little after it.
    const std::string bytes = ReadAll(wav);
    velk::AudioDecodeResult played = velk::DecodeWav(bytes.data(), bytes.size());
    ASSERT_TRUE(played.ok()) << played.message;
    const std::vector<float>& pcm = played.clip->data();
    const int rate = played.clip->frequency();
    const auto ch = static_cast<size_t>(played.clip->channels());
    auto loudness = [&](double t) {
        const auto from = static_cast<size_t>(std::lround((t + 0.1 - 1.0 / 30) * rate));
        const auto to = static_cast<size_t>(std::lround((t + 0.1) * rate));
        double sum = 0;
        for (size_t i = from * ch; i < to * ch && i < pcm.size(); ++i)
            sum += double(pcm[i]) * pcm[i];
        return std::sqrt(sum / double((to - from) * ch));
    };
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].playing) first = std::min(first, i), last = i;
    ASSERT_LT(first, last);
    first = first > 10 ? first - 10 : 0;
    last = std::min(samples.size() - 1, last + 10);
    // The correlation of mouth and loudness with the sound shifted by `lag` frames.
    auto correlation = [&](int lag) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
        for (size_t i = first; i <= last; ++i) {
            const double a = samples[i].mouth, b = loudness(samples[i].time + lag * (1.0 / 30));
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, n += 1;
        }
        const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
        return var > 0 ? (sab - sa * sb / n) / std::sqrt(var) : 0.0;
    };
    int bestLag = 0;
    for (int lag = -6; lag <= 6; ++lag)
        if (correlation(lag) > correlation(bestLag)) bestLag = lag;
    EXPECT_GT(correlation(0), 0.45) << "the sound's loudness follows the mouth";
    EXPECT_LE(std::abs(bestLag), 1)
        << "mouth and sound in step, not " << bestLag << " frames apart";
}

velk::Transform* FindDescendant(velk::Transform* t, const std::string& name) {
    if (t->gameObject()->name() == name) return t;
    for (velk::Transform* c : t->children())
        if (velk::Transform* found = FindDescendant(c, name)) return found;
    return nullptr;
}

// A plain selfie picture: hair on top, a face of `skin` in the middle (where the avatar service
// measures the skin), a light backdrop.
std::string WriteSelfie(const fs::path& path, glm::u8vec3 skin, glm::u8vec3 hair) {
    velk::media::Image img;
    img.width = 240;
    img.height = 300;
    img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            glm::u8vec3 c(200, 210, 220);
            if (y < img.height * 15 / 100)
                c = hair;
            else if (x > img.width / 4 && x < img.width * 3 / 4 && y > img.height / 5 &&
                     y < img.height * 4 / 5)
                c = skin;
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    auto jpg = velk::media::EncodeJpeg(img);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpg->data()),
               static_cast<std::streamsize>(jpg->size()));
    return path.string();
}

// The skin tone of a dark and of a light selfie on the avatar the host generates from it: face,
// neck and hands in one tone, and the two tones apart.
TEST(HostAvatarTest, SelfieSkinToneShowsOnFaceAndHands) {
    VELK_REQUIRE_CONTENT_AND_GL();
    struct Tone {
        const char* name;
        glm::u8vec3 skin, hair;
        glm::vec3 face{0.0f}, hand{0.0f};
    } tones[] = {{"dark", {110, 74, 51}, {30, 20, 15}}, {"light", {250, 219, 199}, {200, 150, 60}}};
    for (Tone& tone : tones) {
        SCOPED_TRACE(tone.name);
        const fs::path data = Dir(std::string("selfie_") + tone.name);
        fs::remove_all(data);
        fs::create_directories(data);
        const std::string selfie = WriteSelfie(
            data.parent_path() / (data.filename().string() + ".jpg"), tone.skin, tone.hair);
        // The probe renders the main camera and reads the mean colour of a patch of the cheek and
        // of the right palm, where the avatar's parts are now.
        auto extend = [&tone](ScriptRunner& runner) {
            runner.AddStep(
                "probe", {}, [&tone](const velk::Json&, ScriptRunner&, std::string& error) {
                    VelkSDK::VelkCartoonAvatarBehavior* avatar = CurrentAvatar();
                    VelkSDK::VelkAvatar* model = avatar ? avatar->CurrentAvatar() : nullptr;
                    velk::Camera* cam = velk::Camera::main();
                    auto* head = model ? model->GetSkinnedMesh(VelkSDK::GeoModel::HEAD) : nullptr;
                    velk::Transform* hand =
                        model ? FindDescendant(model->transform(), "RightHand") : nullptr;
                    if (!cam || !head || !hand) {
                        error = "no camera, head or hand";
                        return StepStatus::BadLine;
                    }
                    const int w = 360, h = 640;
                    std::vector<uint8_t> rgba;
                    if (!cam->RenderToPixels(w, h, rgba)) {
                        error = "no picture";
                        return StepStatus::BadLine;
                    }
                    const velk::Bounds b = head->worldBounds();
                    const glm::vec3 e = b.size() * 0.5f;
                    // The side of the face below the eye: plain skin, clear of eyes, brows,
                    // glasses, mouth and beard.
                    const glm::vec3 cheek = b.center() + glm::vec3(0.6f, -0.1f, 0.7f) * e;
                    const glm::vec3 palm = hand->position() + glm::vec3(0.0f, -0.05f, 0.0f);
                    auto mean = [&](const glm::vec3& world) {
                        const glm::vec3 sp = cam->WorldToScreenPoint(world);
                        const int px = static_cast<int>(sp.x * w / cam->pixelWidth());
                        const int py =
                            h - 1 -
                            static_cast<int>(sp.y * h / cam->pixelHeight());  // rows from the top
                        glm::vec3 sum(0.0f);
                        int n = 0;
                        for (int y = py - 1; y <= py + 1; ++y)
                            for (int x = px - 1; x <= px + 1; ++x) {
                                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                                const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                                sum += glm::vec3(p[0], p[1], p[2]);
                                ++n;
                            }
                        return n ? sum / static_cast<float>(n) : sum;
                    };
                    tone.face = mean(cheek);
                    tone.hand = mean(palm);
                    return StepStatus::Ok;
                });
        };
        const std::string script =
            R"({"host": {"type": "to_unity_send_token", "content": {"token": ")" +
            std::string(kToken) +
            R"("}}})"
            "\n"
            R"({"host": {"type": "to_unity_init_realistic_avatar"}})"
            "\n"
            R"({"host": {"type": "to_unity_generate_avatar_with_selfie", "content": {"path": ")" +
            selfie +
            R"("}}})"
            "\n"
            R"({"until": "from_unity_generation_success", "timeout": 60})"
            "\n"
            R"({"wait": 0.5})"
            "\n"
            R"({"probe": true})"
            "\n";
        Result r = RunHost(data, script, extend);
        ASSERT_EQ(r.code, 0) << r.err;
        // One tone: the hand is the face's colour under the light (a little shading apart).
        const glm::vec3 diff = glm::abs(tone.face - tone.hand);
        EXPECT_LT(std::max({diff.r, diff.g, diff.b}), 25.0f)
            << "face " << tone.face.r << "," << tone.face.g << "," << tone.face.b << " hand "
            << tone.hand.r << "," << tone.hand.g << "," << tone.hand.b;
    }
    // And the selfies' tones are apart, on the face and on the hands alike.
    EXPECT_GT(tones[1].face.r - tones[0].face.r, 80.0f);
    EXPECT_GT(tones[1].hand.r - tones[0].hand.r, 80.0f);
}

// The create view's go-on with the sample content: the capture photographs the avatar (two
// portraits, then the posing clip frozen at five times, each pose its own), uploads and reports
// the seven pictures, and the view hands the screen back.
TEST(HostAvatarTest, CreateViewGoOnPhotographsFivePosesAndHandsBack) {
    VELK_REQUIRE_CONTENT_AND_GL();
    const fs::path data = Dir("create");
    const std::string script = Open("init", "1001") +
                               "{\"until\": \"from_unity_load_complete\", \"timeout\": 60}\n"
                               "{\"until\": \"from_unity_load_complete\", \"timeout\": 60}\n"
                               "{\"wait\": 0.5}\n"
                               "{\"tap\": \"gotoBtn\"}\n"
                               "{\"until\": \"from_unity_close_scene\", \"timeout\": 60}\n";
    Result r = RunHost(data, script);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<fs::path> pictures;
    for (const auto& e : fs::directory_iterator(data / "Avatar"))
        if (e.path().extension() == ".png") pictures.push_back(e.path());
    std::sort(pictures.begin(), pictures.end());  // named by capture time
    ASSERT_EQ(pictures.size(), 7u);
    std::vector<std::vector<uint8_t>> poses;
    for (size_t i = 2; i < pictures.size(); ++i) {
        const std::string bytes = ReadAll(pictures[i]);
        auto image = velk::media::DecodePng(bytes.data(), bytes.size());
        ASSERT_TRUE(image.ok()) << pictures[i];
        EXPECT_EQ(image->width, 1080u);
        EXPECT_EQ(image->height, 1920u);
        poses.push_back(image->rgba);
    }
    for (size_t i = 0; i < poses.size(); ++i)
        for (size_t j = i + 1; j < poses.size(); ++j)
            EXPECT_GT(velk::testing::ChangedPixels(poses[i], poses[j]), 5000u)
                << "poses " << i << " and " << j;
}

// The GIF list panel as a user meets it: its drawn progress label "textProgress" (found and
// tapped by name) counts "{0} / {1}", a name that already has a GIF for this look is skipped,
// and the saved GIF is 480 x 640 at 15 frames per second, loops for ever and shows the avatar
// on a transparent background from its first frame on.
TEST(HostAvatarTest, GifListPanelShowsItsProgressAndLoopsTheGif) {
    VELK_REQUIRE_CONTENT_AND_GL();
    const std::string script =
        Open("customize", "1001") +
        R"({"until": "from_unity_load_complete", "timeout": 60})"
        "\n"
        R"({"host": {"type": "to_unity_record_gif_list", "content": {"animNames": [{"animName": "A_M_hiphop_male_1"}, {"animName": "A_M_hiphop_male_1"}]}}})"
        "\n"
        R"({"wait": 1.0})"
        "\n"
        R"({"progress": true})"
        "\n"
        R"({"snapshot": "gif_panel.png"})"
        "\n"
        R"({"tap": "textProgress"})"
        "\n"
        R"({"progress": true})"
        "\n"
        R"({"until": "from_unity_send_gif", "timeout": 30})"
        "\n"
        R"({"until": "from_unity_close_scene", "timeout": 30})"
        "\n";
    std::vector<std::string> shown;
    auto extend = [&shown](ScriptRunner& runner) {
        runner.AddStep("progress", {}, [&shown](const velk::Json&, ScriptRunner&, std::string&) {
            velk::GameObject* go = velk::GameObject::Find("textProgress");
            velk::Text* t = go ? go->GetComponent<velk::Text>() : nullptr;
            shown.push_back(t ? t->text : "(no textProgress)");
            return StepStatus::Ok;
        });
    };
    const fs::path data = Dir("gif_panel");
    const fs::path out = data / "out";
    Result r = RunHost(data, script, extend, {"--out", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // The second name has its GIF by then: one GIF, the count stays at the first of two.
    EXPECT_EQ(shown, (std::vector<std::string>{"1 / 2", "1 / 2"}));
    EXPECT_TRUE(fs::exists(out / "gif_panel.png"));
    std::vector<fs::path> gifs;
    for (const auto& e : fs::directory_iterator(data / "gif"))
        if (e.path().extension() == ".gif") gifs.push_back(e.path());
    ASSERT_EQ(gifs.size(), 1u);
    auto gif = velk::testing::DecodeGifFile(gifs[0].string());
    ASSERT_TRUE(gif.has_value());
    EXPECT_EQ(gif->width, 480);
    EXPECT_EQ(gif->height, 640);
    EXPECT_EQ(gif->loopCount, 0);
    ASSERT_FALSE(gif->delays.empty());
    for (int d : gif->delays) EXPECT_TRUE(d == 6 || d == 7) << d;
    const std::vector<uint8_t>& first = gif->frames.front();
    EXPECT_EQ(first[3], 0) << "the background corner of the first frame is transparent";
    EXPECT_GT(velk::testing::ForegroundPixels(first, kRecordBackground), 480u * 640u / 50u);
}

// A GIF whose upload keeps failing is not done: the host does not hear of it, the list of done
// GIFs does not take it, and the next request records and uploads it again. The store drops
// the first three uploads (the first GIF's tries); the second request's upload goes through.
TEST(HostAvatarTest, AGifCountsAsDoneOnlyOnceUploaded) {
    VELK_REQUIRE_CONTENT_AND_GL();
    const fs::path data = Dir("gif_upload");
    const fs::path faults = velk::testing::ProcessTempDir().path() / "gif_upload_faults.json";
    {
        std::ofstream f(faults);
        f << R"({"faults": [{"path": "/velk-dev/Avatar/Gif/*", "kind": "drop", "times": 3}]})";
    }
    const std::string list =
        R"({"host": {"type": "to_unity_record_gif_list", "content": {"animNames": [{"animName": "A_M_hiphop_male_1"}]}}})"
        "\n";
    const std::string script = Open("customize", "1001") +
                               R"({"until": "from_unity_load_complete", "timeout": 60})"
                               "\n" +
                               list +
                               R"({"until": "from_unity_close_scene", "timeout": 60})"
                               "\n" +
                               list +
                               R"({"until": "from_unity_close_scene", "timeout": 60})"
                               "\n";
    Result r = RunHost(data, script, {}, {"--faults", faults.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> types;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        types.push_back(velk::json::Text(
            velk::json::Member(velk::json::Parse(line).value_or(velk::Json()), "type")));
    EXPECT_EQ(types, (std::vector<std::string>{"from_unity_load_complete", "from_unity_close_scene",
                                               "from_unity_send_gif", "from_unity_close_scene"}));
    EXPECT_NE(r.err.find("trying again"), std::string::npos);
    EXPECT_NE(r.err.find("could not be uploaded: it is not kept"), std::string::npos);
    EXPECT_EQ(r.err.find("isExists:True"), std::string::npos);
    EXPECT_NE(r.err.find("PutObject Successed... Avatar/Gif/"), std::string::npos);
    auto list_file = velk::json::Parse(ReadAll(data / "gif" / "gif.json"));
    ASSERT_TRUE(list_file && list_file->is_array());
    ASSERT_EQ(list_file->size(), 1u);
    EXPECT_TRUE(fs::exists(velk::json::Text((*list_file)[0]["GifPath"])));
}

// A GIF list sent while the avatar is still being fetched waits for it: the GIF shows the
// avatar dancing, never an empty one-frame picture told, uploaded and kept as this look's.
TEST(HostAvatarTest, AGifListBeforeTheAvatarArrivedWaitsForIt) {
    VELK_REQUIRE_CONTENT_AND_GL();
    const fs::path data = Dir("gif_early");
    const std::string script =
        Open("customize", "1001") +
        R"({"host": {"type": "to_unity_record_gif_list", "content": {"animNames": [{"animName": "A_M_hiphop_male_1"}]}}})"
        "\n"
        R"({"until": "from_unity_send_gif", "timeout": 60})"
        "\n"
        R"({"until": "from_unity_close_scene", "timeout": 30})"
        "\n";
    Result r = RunHost(data, script);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string path;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        velk::Json message = velk::json::Parse(line).value_or(velk::Json());
        if (velk::json::Text(velk::json::Member(message, "type")) == "from_unity_send_gif")
            path = velk::json::Text(velk::json::Path(message, "content.path"));
    }
    auto gif = velk::testing::DecodeGifFile(path);
    ASSERT_TRUE(gif.has_value()) << path;
    ExpectDance(*gif);
}

}  // namespace

namespace {

// The customise view at a screen size (velk-host --screen), its snapshot at that size; then a
// tap at screen pixel `back` (origin bottom left) closes the view.
velk::media::Image CustomizeAt(const std::string& screen, glm::ivec2 back) {
    const fs::path data = Dir("screen-" + screen);
    Result r = RunHost(data,
                       Open("customize", "1001") +
                           R"({"until": "from_unity_load_complete", "timeout": 60}
{"wait": 0.5}
{"snapshot": "view.png"}
{"tap": [)" + std::to_string(back.x) +
                           ", " + std::to_string(back.y) + R"(]}
{"until": "from_unity_close_scene", "timeout": 5}
)",
                       {}, {"--screen", screen, "--out", (data / "out").string()});
    EXPECT_EQ(r.code, 0) << r.err;  // 0 only when the tap closed the view
    const std::string bytes = ReadAll(data / "out" / "view.png");
    auto image = velk::media::DecodePng(bytes.data(), bytes.size());
    return image.ok() ? image.value() : velk::media::Image{};
}

}  // namespace

// The screen the host sets lays the view out to its edges: the step bar along the bottom edge,
// the back button at the top-left and the save button at the top-right corner, each as far from
// its edges (and as large) as the layout scale says (the whole 720 x 1280 layout fits: the scale
// is the smaller of the two sides' ratios); a tap where the back button shows reaches it.
TEST(HostAvatarTest, TheViewIsLaidOutToTheEdgesOfTheScreen) {
    struct Case {
        const char* screen;
        int width, height;
    };
    for (const Case& c : {Case{"1080x2400", 1080, 2400}, Case{"1536x2048", 1536, 2048}}) {
        SCOPED_TRACE(c.screen);
        const float scale = std::min(c.width / 720.0f, c.height / 1280.0f);
        // Touches are pixels of the screen: the back button's middle, 88 x 60 from the corner.
        const velk::media::Image image = CustomizeAt(
            c.screen, {static_cast<int>(88 * scale), c.height - static_cast<int>(60 * scale)});
        ASSERT_EQ(image.width, static_cast<uint32_t>(c.width));  // the snapshot is the screen
        ASSERT_EQ(image.height, static_cast<uint32_t>(c.height));
        auto at = [&](int x, int y) {
            const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
            return glm::ivec3(p[0], p[1], p[2]);
        };
        auto white = [&](int x, int y) { return at(x, y) == glm::ivec3(255, 255, 255); };
        // The step bar: white from the bottom edge up, across the whole width.
        int bar = 0;
        while (bar < c.height / 2 && white(4, c.height - 1 - bar)) ++bar;
        EXPECT_TRUE(white(c.width - 4, c.height - 1));
        // The buttons' edges along their middle row.
        const int row = static_cast<int>(60 * scale);
        int left = 0;
        while (left < c.width / 4 && at(left, row).r > 150) ++left;
        int right = 0;
        while (right < c.width / 4 && at(c.width - 1 - right, row).b > 200 &&
               at(c.width - 1 - right, row).r > 150)
            ++right;
        // At 720 x 1280: a bar 132 high, buttons 24 from the edges, the back button dark grey.
        EXPECT_NEAR(bar / scale, 132.0f, 1.5f);
        EXPECT_NEAR(left / scale, 24.0f, 1.0f);
        EXPECT_NEAR(right / scale, 24.0f, 1.0f);
        const glm::ivec3 back = at(left + 10, row);
        EXPECT_LT(std::abs(back.r - 79) + std::abs(back.g - 83) + std::abs(back.b - 92), 12);
    }
}
