// The app utilities: look hash, escapes, file helpers and loads from the read-only data folder.
#include "velk/app/record/UniUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "velk/audio/AudioClip.h"
#include "velk/audio/AudioMixer.h"
#include "velk/core/Resources.h"
#include "velk/devserver/Server.h"
#include "velk/frame/Task.h"
#include "velk/media/Image.h"
#include "velk/render/Texture.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, and the app's data and content paths are pointed into
// it. Tests put their input under dir/content and name it by a relative path such as
// "music/a.txt".
class UniUtilsTest : public testing::EngineFixture {
protected:
    // The folder has to exist before dir is read from it, and dir before both app paths are built.
    // Only content/music is made on disk here.
    void SetUp() override {
        EngineFixture::SetUp();
        tmp.emplace("velk-utils");
        dir = tmp->str();
        AppPaths::SetDataDirectory(dir + "/data");
        AppPaths::SetContentDirectory(dir + "/content");
        fs::create_directories(dir + "/content/music");
    }
    // The engine goes down while tmp is still held, so the paths it was given stay valid until it
    // has finished.
    void TearDown() override {
        EngineFixture::TearDown();
        tmp.reset();
    }
    // Optional, so that the folder begins in SetUp and ends in TearDown, not with the fixture
    // object.
    std::optional<velk::testing::TempDir> tmp;
    std::string dir;
};

TEST_F(UniUtilsTest, LookHashIsTheMiddleOfTheMd5InUpperCase) {
    // The hash drops the first 8 and the last 8 of the 32 hex digits: 90015098 | 3cd24fb0d6963f7d
    // | 28e17f72 leaves the middle 16.
    EXPECT_EQ(UniUtils::CreateMD5_16("abc"),
              "3CD24FB0D6963F7D");  // md5 900150983cd24fb0d6963f7d28e17f72
    EXPECT_EQ(UniUtils::CreateMD5_16(""),
              "8F00B204E9800998");  // md5 d41d8cd98f00b204e9800998ecf8427e
    // Only the length is checked for text outside ASCII.
    EXPECT_EQ(UniUtils::CreateMD5_16("中").size(), 16u);
}

TEST_F(UniUtilsTest, EscapesRoundTripThroughUtf16Units) {
    struct Case {
        std::string text, escaped;
    };
    // Plain ASCII is escaped too, with four lower-case hex digits for each UTF-16 unit. For
    // U+1F600, taking off 0x10000 leaves 0xF600; its upper ten bits 0x3D give d83d and its lower
    // ten bits 0x200 give de00.
    const Case cases[] = {
        {"A", "\\u0041"},
        {"中", "\\u4e2d"},
        {"a中", "\\u0061\\u4e2d"},
        {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},  // U+1F600 as a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniUtils::String2Unicode(c.text), c.escaped) << c.text;
        EXPECT_EQ(UniUtils::Unicode2String(c.escaped), c.text) << c.escaped;
    }
    struct Decode {
        std::string in, out;
    };
    // These inputs only decode, since encoding the result would not give them back: upper-case hex
    // digits are accepted, and escapes may stand among ordinary text, as in the JSON row. A lone
    // surrogate becomes U+FFFD (EF BF BD in UTF-8), and the text after it is kept.
    const Decode decodes[] = {
        {"\\u4E2D", "中"},
        {R"({"msg":"\u6210\u529f","code":200})", R"({"msg":"成功","code":200})"},
        {"plain text", "plain text"},
        {"\\u12", "\\u12"},      // too short: left alone
        {"\\u12G4", "\\u12G4"},  // not hex: left alone
        {"x\\", "x\\"},
        {"\\ud83d!", "\xEF\xBF\xBD!"},  // a lone surrogate is no character
    };
    for (const auto& d : decodes) EXPECT_EQ(UniUtils::Unicode2String(d.in), d.out) << d.in;
}

TEST_F(UniUtilsTest, FileNamesAndFolders) {
    EXPECT_EQ(UniUtils::GetFileNameWithoutExtension("C:\\gif\\ABC_twist.gif"), "ABC_twist");
    // The backslash path above loses its folders, while one with forward slashes keeps them. The
    // cut is at the first dot, so "a.b.gif" gives "a", not "a.b".
    EXPECT_EQ(UniUtils::GetFileNameWithoutExtension("dir/sub/a.b.gif"), "dir/sub/a");
    EXPECT_EQ(UniUtils::GetRecordingGifDirectory(), dir + "/data/gif");
    EXPECT_EQ(UniUtils::GetStreamingUrl("music/a.mp3"), "file://" + dir + "/content/music/a.mp3");
    // A path that climbs out of the content folder, or an absolute one, gives an empty string
    // instead of a URL.
    EXPECT_EQ(UniUtils::GetStreamingUrl("../secret.txt"), "");
    EXPECT_EQ(UniUtils::GetStreamingUrl("/etc/passwd"), "");
}

TEST_F(UniUtilsTest, TextFilesWriteReadAndDelete) {
    const std::string path = dir + "/data.txt";
    EXPECT_TRUE(UniUtils::WriteToFile("first 中", path));
    // A second write replaces the text and does not append to it.
    EXPECT_TRUE(UniUtils::WriteToFile("second 中", path));
    EXPECT_EQ(UniUtils::ReadTextFile(path), "second 中");
    UniUtils::DeleteFile(path);
    UniUtils::DeleteFile(path);  // already gone: nothing happens
    // A missing file reads as empty text, just as an empty file would; the log line tells that the
    // read failed.
    EXPECT_EQ(UniUtils::ReadTextFile(path), "");
    EXPECT_TRUE(logs().Contains("ReadTextFile Error:"));
}

TEST_F(UniUtilsTest, LoadsFromTheDataFolderFinishInALaterFrame) {
    ASSERT_TRUE(WriteFileAtomic(dir + "/content/music/a.txt", "bytes"));
    std::string got, failed;
    UniUtils::LoadRequest(
        "music/a.txt", [&](const UniUtils::LoadResult& r) { got = r.bytes; },
        [&](const std::string& e) { failed = e; });
    // If the success callback ran for the missing file, "wrong" would replace the bytes expected
    // below.
    UniUtils::LoadRequest(
        "music/none.txt", [&](const UniUtils::LoadResult&) { got = "wrong"; },
        [&](const std::string& e) { failed = e; });
    // No callback runs inside the request itself, so got is still empty here; the next step of the
    // loop delivers both outcomes.
    EXPECT_EQ(got, "");
    loop().Step();
    EXPECT_EQ(got, "bytes");
    EXPECT_FALSE(failed.empty());
    EXPECT_TRUE(logs().Contains("url:file://" + dir + "/content/music/none.txt error:"));

    bool finished = false;
    // With no error callback, the failure reaches the single callback with ok false. A refused
    // path still finishes, so a waiting caller is not left hanging.
    UniUtils::LoadRequest("../outside.txt", [&](const UniUtils::LoadResult& r) {
        finished = true;
        EXPECT_FALSE(r.ok);
    });
    loop().Step();
    EXPECT_TRUE(finished);
}

TEST_F(UniUtilsTest, TextureLoadsDecodeThePictureOrSayWhyNot) {
    media::Image image{3, 2, std::vector<uint8_t>(3 * 2 * 4, 0)};
    image.rgba[0] = 255, image.rgba[3] = 255;  // top-left red
    auto png = media::EncodePng(image);
    ASSERT_TRUE(png.ok());
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any load reads it.
        std::ofstream(dir + "/content/music/pic.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    ASSERT_TRUE(WriteFileAtomic(dir + "/content/music/not.png", "no picture"));
    std::vector<UniUtils::LoadResult> results(3);
    int finished = 0;
    const char* paths[] = {"music/pic.png", "music/not.png", "music/none.png"};
    for (int i = 0; i < 3; ++i)
        UniUtils::LoadTextureRequest(paths[i], [&, i](const UniUtils::LoadResult& r) {
            // i is captured by value, because the loop variable has moved on by the time the
            // callback runs.
            results[size_t(i)] = r;
            ++finished;
        });
    loop().Step();
    ASSERT_EQ(finished, 3);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    ASSERT_TRUE(results[0].texture);
    EXPECT_EQ(results[0].texture->width(), 3);
    EXPECT_EQ(results[0].texture->height(), 2);
    for (int i : {1, 2}) {
        EXPECT_FALSE(results[size_t(i)].ok) << paths[i];
        EXPECT_FALSE(results[size_t(i)].texture) << paths[i];
        EXPECT_FALSE(results[size_t(i)].error.empty()) << paths[i];
    }
    // The error tells a file that cannot be decoded from one that is not there.
    EXPECT_NE(results[1].error.find("not a picture"), std::string::npos);
}

// Music comes over HTTP from the local services and arrives decoded; a missing file and a
// file that is no audio arrive as failures without a clip.
TEST_F(UniUtilsTest, MusicDownloadsArriveAsDecodedClips) {
    const std::string staticDir = dir + "/static";
    fs::create_directories(staticDir);
    auto tone = AudioClip::Create("tone", 22050, 1, 22050);  // one second
    // A square wave at half volume: the sign flips every 25 samples, so one period is 50 samples,
    // or 441 Hz at 22050.
    for (size_t i = 0; i < tone->mutableData().size(); ++i)
        tone->mutableData()[i] = 0.5f * float((i / 25) % 2 ? 1 : -1);
    const auto wav = EncodeWav16(*tone);
    std::ofstream(staticDir + "/bgm.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    // This file downloads without trouble, so its failure has to come from decoding.
    std::ofstream(staticDir + "/bgm.mp3") << "<html>not music</html>";
    testing::LocalServices services({}, [&](devserver::Options& o) {
        o.tls = false;
        o.staticDir = staticDir;
    });
    ASSERT_TRUE(services.ok());

    // Replies may arrive in any order, so each has its own slot and the count tells when all are
    // in.
    std::vector<UniUtils::LoadResult> results(3);
    int finished = 0;
    const std::string names[] = {"bgm.wav", "bgm.mp3", "none.mp3"};
    for (int i = 0; i < 3; ++i)
        UniUtils::LoadMusicRequest(services.baseUrl() + "/static/" + names[i],
                                   [&, i](const UniUtils::LoadResult& r) {
                                       results[size_t(i)] = r;
                                       ++finished;
                                   });
    ASSERT_TRUE(velk::testing::RunUntil(
        loop(), [&] { return finished >= 3; }, 2000));
    ASSERT_EQ(finished, 3);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    ASSERT_TRUE(results[0].clip);
    // The clip is named after the URL's file name without its extension.
    EXPECT_EQ(results[0].clip->name(), "bgm");
    // At the mixer's rate, still one second long.
    EXPECT_EQ(results[0].clip->frequency(), AudioMixer::sampleRate());
    // Conversion to the mixer's rate may round the length by a sample or two.
    EXPECT_NEAR(results[0].clip->samples(), AudioMixer::sampleRate(), 2);
    EXPECT_FALSE(results[1].ok);
    EXPECT_FALSE(results[1].clip);
    EXPECT_NE(results[1].error.find("not audio"), std::string::npos) << results[1].error;
    EXPECT_FALSE(results[2].ok);
    EXPECT_FALSE(results[2].clip);
    // For an HTTP error the message is the protocol and the status code, nothing more.
    EXPECT_EQ(results[2].error, "HTTP/1.1 404");
}

TEST_F(UniUtilsTest, NoAvatarIsNoCartoon) {
    EXPECT_FALSE(UniUtils::IsCartoon());
}

// The awaitable forms: a frame task waits for each load in turn and gets its outcome.
TEST_F(UniUtilsTest, AwaitedLoadsYieldTheirOutcomeToAFrameTask) {
    media::Image image{3, 2, std::vector<uint8_t>(3 * 2 * 4, 255)};
    auto png = media::EncodePng(image);
    ASSERT_TRUE(png.ok());
    std::ofstream(dir + "/content/music/pic.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    const std::string staticDir = dir + "/static";
    fs::create_directories(staticDir);
    // The first number is the sample count and the last the rate: 11025 / 22050 = 0.5 s.
    auto tone = AudioClip::Create("tone", 11025, 1, 22050);  // half a second
    for (size_t i = 0; i < tone->mutableData().size(); ++i)
        tone->mutableData()[i] = 0.5f * float((i / 25) % 2 ? 1 : -1);
    const auto wav = EncodeWav16(*tone);
    std::ofstream(staticDir + "/bgm.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    testing::LocalServices services({}, [&](devserver::Options& o) {
        o.tls = false;
        o.staticDir = staticDir;
    });
    ASSERT_TRUE(services.ok());
    const std::string url = services.baseUrl() + "/static/bgm.wav";

    std::vector<UniUtils::LoadResult> got;
    bool ended = false;
    // The captures live in the lambda object, not in the coroutine's frame, so loads must outlive
    // the task; as a local of the test it does.
    auto loads = [&]() -> Task {
        got.push_back(co_await UniUtils::LoadTextureRequest("music/pic.png"));
        // A failed load comes back as an ordinary result, so the task goes on to the music.
        got.push_back(co_await UniUtils::LoadTextureRequest("music/none.png"));
        got.push_back(co_await UniUtils::LoadMusicRequest(url));
        ended = true;
    };
    StartCoroutine(nullptr, loads());
    // ended is set after the last await, so all three results are in got by then, in the order
    // they were requested.
    ASSERT_TRUE(velk::testing::RunUntil(
        loop(), [&] { return ended; }, 2000));
    ASSERT_EQ(got.size(), 3u);
    ASSERT_TRUE(got[0].ok) << got[0].error;
    ASSERT_TRUE(got[0].texture);
    EXPECT_EQ(got[0].texture->width(), 3);
    EXPECT_FALSE(got[1].ok);
    EXPECT_FALSE(got[1].texture);
    ASSERT_TRUE(got[2].ok) << got[2].error;
    ASSERT_TRUE(got[2].clip);
    // Samples divided by frequency gives seconds, whatever rate the clip was converted to.
    EXPECT_NEAR(double(got[2].clip->samples()) / got[2].clip->frequency(), 0.5, 0.01);
}

}  // namespace
}  // namespace velk
