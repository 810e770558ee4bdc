#include "velk/app/record/UniGifRecorder.h"

#include <filesystem>
#include <mutex>

#include "RecordLinks.h"
#include "velk/base/VelkDebug.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"

namespace velk {

namespace fs = std::filesystem;

// Frames of the recording in progress. The capture fills it on the main thread; once the
// recording stops it belongs to the encoding worker alone.
struct UniGifRecorder::Capture {
    record_links::GifFrames gif;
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
    return _capture ? _capture->gif.frames.size() : 0;
}

void UniGifRecorder::SetRenderCameraActive(bool bActive) {
    if (Camera* camera = cameraToRender.get()) camera->gameObject()->SetActive(bActive);
    if (GameObject* background = recordBackground.get()) background->SetActive(bActive);
}

void UniGifRecorder::StartRecording(SavedCallback callback) {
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
    _capture = std::make_shared<Capture>();
    record_links::GifFrames& gif = _capture->gif;
    gif.width = imageWidth;
    gif.height = imageHeight;
    gif.framesPerSecond = kFramesPerSecond;
    gif.loopCount = kLoopCount;
    gif.quality = kQuality;
    gif.transparent = _isTransparent;
    for (int i = 0; i < 3; ++i) gif.transparentColor[i] = _isTransparent ? _bgColor[i] : 0;
    std::error_code ec;
    fs::create_directories(GifDirectory(), ec);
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
    if (_capture->gif.frames.size() >= static_cast<size_t>(kMaxSeconds * kFramesPerSecond)) return;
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
    _capture->gif.frames.push_back(target.pixels());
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
    auto ok = std::make_shared<bool>(false);
    auto error = std::make_shared<std::string>();
    Ref<UniGifRecorder> self(this);
    // The scene waits for the saved file: the virtual clock holds until its callback ran.
    PendingWork::Token hold = PendingWork::Begin();
    Dispatcher::RunInBackground(
        [capture, path, ok, error] {
            if (capture->gif.frames.empty()) {
                *error = "no frames were recorded";
                return;
            }
            *ok = record_links::EncodeGifFile(capture->gif, path, error.get());
            capture->gif.frames.clear();
        },
        [self, callback, path, ok, error, hold] {
            if (!*ok)
                VelkDebug::LogError("The GIF " + path + " was not saved: " + *error,
                                    DebugSource::App);
            if (callback) callback(*ok ? path : std::string());
        });
}

}  // namespace velk
