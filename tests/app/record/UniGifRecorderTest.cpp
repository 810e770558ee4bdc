// The GIF recorder on a plain camera: frames go to the file while the recording runs (nothing
// waits for the end), the file takes its name only once it is complete, and a recorder that
// goes away mid-recording leaves nothing in the GIF folder.
#include "velk/app/record/UniGifRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velk/core/Resources.h"
#include "velk/frame/Dispatcher.h"
#include "velk/media/GifDecoder.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class UniGifRecorderTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        dataTmp.emplace("velk-gif-recorder");
        AppPaths::SetDataDirectory(dataTmp->str());
        camera = GameObject::Create("RecordCamera")->AddComponent<Camera>();
        recorderObject = GameObject::Create("Recorders");
        recorder = recorderObject->AddComponent<UniGifRecorder>();
        recorder->cameraToRender = camera;
        recorder->SetTransparent(false);
    }
    void TearDown() override {
        Dispatcher::Reset();
        EngineFixture::TearDown();
        dataTmp.reset();
    }
    // Frames with the camera clearing to a new shade each time, so that every frame differs.
    void RecordFrames(int frames) {
        for (int i = 0; i < frames; ++i) {
            const float shade = static_cast<float>(i % 16) / 16.0f;
            camera->backgroundColor = {shade, 1.0f - shade, 0.5f, 1.0f};
            loop().Step();
        }
    }
    // Files in the GIF folder with their sizes.
    std::vector<std::pair<std::string, uintmax_t>> GifFolder() const {
        std::vector<std::pair<std::string, uintmax_t>> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(UniGifRecorder::GifDirectory(), ec))
            files.emplace_back(e.path().filename().string(), e.file_size());
        return files;
    }

    std::optional<testing::TempDir> dataTmp;
    Camera* camera = nullptr;
    GameObject* recorderObject = nullptr;
    UniGifRecorder* recorder = nullptr;
};

TEST_F(UniGifRecorderTest, FramesReachTheFileWhileRecordingAndTheFileIsNamedWhenComplete) {
    std::vector<std::string> saved;
    recorder->StartRecording([&](const std::string& path) { saved.push_back(path); });
    // 3 s at 15 frames per second: far more frames than the encoder may hold at once, so most
    // of them are in the file before the recording stops.
    RecordFrames(90);
    ASSERT_TRUE(recorder->isRecording());
    const size_t captured = recorder->frameCount();
    EXPECT_GE(captured, 44u);
    uintmax_t writtenWhileRecording = 0;
    for (const auto& [name, size] : GifFolder()) {
        EXPECT_FALSE(name.starts_with("clip")) << name << " appears before it is complete";
        writtenWhileRecording += size;
    }
    EXPECT_GT(writtenWhileRecording, 0u) << "no frame reached the file while recording";

    recorder->StopRecording("clip");
    ASSERT_TRUE(testing::RunUntil(
        loop(), [&] { return !saved.empty(); }, 600));
    const std::string expected = UniGifRecorder::GifDirectory() + "/clip.gif";
    ASSERT_EQ(saved, std::vector<std::string>{expected});
    // Only the named file is left, and it holds every captured frame.
    const auto files = GifFolder();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "clip.gif");
    std::string bytes;
    ASSERT_TRUE(ReadFile(expected, bytes));
    auto gif =
        media::DecodeGif(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(gif.ok()) << gif.error().message;
    EXPECT_EQ(gif->width, uint32_t(UniGifRecorder::imageWidth));
    EXPECT_EQ(gif->height, uint32_t(UniGifRecorder::imageHeight));
    EXPECT_EQ(gif->frames.size(), captured);
}

TEST_F(UniGifRecorderTest, ARecorderDestroyedWhileRecordingLeavesNoFile) {
    int calls = 0;
    recorder->StartRecording([&](const std::string&) { ++calls; });
    RecordFrames(60);
    ASSERT_GT(recorder->frameCount(), 0u);
    GameObject::Destroy(recorderObject);
    for (int i = 0; i < 30; ++i) loop().Step();
    EXPECT_TRUE(GifFolder().empty());
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velk
