#include "velk/app/record/UniGifRecorder.h"

#include "RecordLinks.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "velk/base/VelkDebug.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"
#include "velk/media/GifEncoder.h"

namespace velk {

namespace fs = std::filesystem;

// The recording in progress: the encoder its frames stream to. Once the recording stops it is
// kept alive by the encoder's completion until the file is saved.
struct UniGifRecorder::Capture {
    media::GifEncoder encoder;
    size_t frames = 0;
};

namespace {

// The file name of a GIF stays one name inside the GIF folder whatever the animation name
// holds: path separators and parent references become underscores.
std::string SafeFileName(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    size_t pos = 0;
    while ((pos = name.find("..", pos)) != std::string::npos) name.replace(pos, 2, "__");
    return name;
}

// The file a recording is written to until it stops and its name is known: one per recording,
// so that a recording still being finished never shares it with the next one.
std::string WorkingPath() {
    static std::atomic<uint64_t> next{0};
    return UniGifRecorder::GifDirectory() + "/recording-" + std::to_string(++next) + ".gif";
}

media::GifOptions RecordingOptions(bool transparent, const uint8_t color[3]) {
    media::GifOptions options;
    options.width = UniGifRecorder::imageWidth;
    options.height = UniGifRecorder::imageHeight;
    options.loopCount = UniGifRecorder::kLoopCount;
    options.quality = UniGifRecorder::kQuality;
    options.transparent = transparent;
    options.useKeyColor = transparent;
    options.keyColor = {color[0], color[1], color[2]};
    return options;
}

constexpr int kFrameDelayMs = 1000 / UniGifRecorder::kFramesPerSecond;
constexpr size_t kMaxFrames =
    static_cast<size_t>(UniGifRecorder::kMaxSeconds * UniGifRecorder::kFramesPerSecond);

}  // namespace

std::string UniGifRecorder::GifDirectory() {
    return AppPaths::InData("gif");
}

void UniGifRecorder::OnCloned(const CloneMap& map) {
    cameraToRender = map.Map(cameraToRender.get());
    recordBackground = map.Map(recordBackground.get());
}

void UniGifRecorder::OnDestroy() {
    if (_recording) RestoreCamera();
    _recording = false;
    _capture.reset();
}

size_t UniGifRecorder::frameCount() const {
    return _capture ? _capture->frames : 0;
}

void UniGifRecorder::SetRenderCameraActive(bool bActive) {
    if (Camera* camera = cameraToRender.get()) camera->gameObject()->SetActive(bActive);
    if (GameObject* background = recordBackground.get()) background->SetActive(bActive);
}

void UniGifRecorder::StartRecording(SavedCallback callback) {
    if (GameObject* background = recordBackground.get()) {
        record_links::TakePreviewBackground(background);
        glm::vec4 color;
        if (record_links::RecordBackgroundColor(background, color))
            for (int i = 0; i < 3; ++i)
                _bgColor[i] =
                    static_cast<uint8_t>(std::clamp(color[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    SetRenderCameraActive(true);
    if (!cameraToRender.get()) cameraToRender = Camera::main();
    Camera* camera = cameraToRender.get();
    if (_recording) RestoreCamera();
    currentTex = camera ? camera->targetTexture : nullptr;
    _targetSwapped = camera != nullptr;
    if (camera) {
        camera->targetTexture = RenderTexture::Create(imageWidth, imageHeight);
        // The background colour is what the camera clears to, so it is also the colour that
        // turns transparent in the GIF.
        camera->backgroundColor = glm::vec4(_bgColor[0], _bgColor[1], _bgColor[2], 255.0f) / 255.0f;
    }
    uint8_t key[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) key[i] = _isTransparent ? _bgColor[i] : 0;
    std::error_code ec;
    fs::create_directories(GifDirectory(), ec);
    _capture = std::make_shared<Capture>();
    if (media::MediaError e =
            _capture->encoder.Start(WorkingPath(), RecordingOptions(_isTransparent, key));
        e.code != media::MediaErrorCode::None)
        VelkDebug::LogError("StartRecording: the GIF cannot be written: " + e.message,
                            DebugSource::App);
    _callback = std::move(callback);
    _recording = true;
    _startTime = static_cast<float>(Time::time());
    _nextFrameTime = _startTime;
    // A new target holds no picture yet: the first frame is rendered now, the later ones are
    // the render system's pictures of the frames before.
    _seenVersion = camera && camera->targetTexture ? camera->targetTexture->version() : 0;
    if (!camera) VelkDebug::LogError("StartRecording: no camera to record", DebugSource::App);
    CaptureFrame();
}

void UniGifRecorder::LateUpdate() {
    if (!_recording) return;
    CaptureFrame();
}

void UniGifRecorder::CaptureFrame() {
    Camera* camera = cameraToRender.get();
    if (!_capture || !camera || !camera->targetTexture) return;
    const float now = static_cast<float>(Time::time());
    if (now + 1e-4f < _nextFrameTime) return;
    if (now - _startTime > kMaxSeconds) return;
    if (_capture->frames >= kMaxFrames) return;
    RenderTexture& target = *camera->targetTexture;
    if (target.version() == _seenVersion || target.pixels().empty()) {
        RenderResult r = camera->Render();
        if (!r.ok()) {
            VelkDebug::LogError("GIF frame not rendered: " + r.message, DebugSource::App);
            _nextFrameTime = now + 1.0f / kFramesPerSecond;
            return;
        }
    }
    _seenVersion = target.version();
    // The encoder copies the frame and works on it while the next ones are captured; it makes
    // the capture wait when too many frames are still on their way to the file.
    ++_capture->frames;
    if (_capture->encoder.started() && !_capture->encoder.finished()) {
        if (media::MediaError e = _capture->encoder.AddFrame(target.pixels(), kFrameDelayMs);
            e.code != media::MediaErrorCode::None)
            VelkDebug::LogError("GIF frame not recorded: " + e.message, DebugSource::App);
    }
    // Frames keep a steady rate even when a frame of the loop took longer.
    _nextFrameTime += 1.0f / kFramesPerSecond;
    if (_nextFrameTime < now) _nextFrameTime = now + 1.0f / kFramesPerSecond;
}

void UniGifRecorder::RestoreCamera() {
    if (!_targetSwapped) return;
    if (Camera* camera = cameraToRender.get()) camera->targetTexture = currentTex;
    _targetSwapped = false;
}

void UniGifRecorder::StopRecording(const std::string& filename) {
    _filename = filename;
    StopRecording();
}

void UniGifRecorder::StopRecording() {
    SavedCallback callback = std::move(_callback);
    _callback = nullptr;
    std::shared_ptr<Capture> capture = std::move(_capture);
    const bool wasRecording = _recording;
    _recording = false;
    RestoreCamera();
    VelkDebug::Log("StopRecording finished", DebugSource::App);
    if (!wasRecording || !capture) {
        if (callback) callback("");
        return;
    }
    const std::string path = GifDirectory() + "/" + SafeFileName(_filename) + ".gif";
    // The scene waits for the saved file: the virtual clock holds until its callback ran.
    PendingWork::Token hold = PendingWork::Begin();
    auto fail = [path, callback, hold](const std::string& why) {
        VelkDebug::LogError("The GIF " + path + " was not saved: " + why, DebugSource::App);
        Dispatcher::Post([callback, hold] {
            if (callback) callback("");
        });
    };
    if (!capture->encoder.started()) {
        fail("no file could be started");
        return;
    }
    if (capture->frames == 0) {
        capture->encoder.Cancel();
        fail("no frames were recorded");
        return;
    }
    // The completion owns the capture, so the encoder lives until the file is complete; it runs
    // and is released on the main thread.
    media::MediaError e = capture->encoder.Finish(
        [capture, path, callback, hold](media::Result<std::string> saved) {
            if (!saved.ok())
                VelkDebug::LogError("The GIF " + path + " was not saved: " + saved.error().message,
                                    DebugSource::App);
            if (callback) callback(saved.ok() ? path : std::string());
        },
        path);
    if (e.code != media::MediaErrorCode::None) fail(e.message);
}

}  // namespace velk
