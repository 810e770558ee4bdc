#pragma once
// The GIF recorder of the recording view (on the scene object "Recorders"). Between
// StartRecording and StopRecording it renders the recording camera into a 480 x 640 target at
// 15 frames per second on the main thread (at most 10 seconds) and streams each frame to a GIF
// encoder as it is captured, so only a small window of frames is held whatever the recording's
// length. StopRecording ends the file, which takes the name "<file name>.gif" in the GIF folder
// once it is complete, and the saved path comes back to the start callback on the main thread.
// A recording that cannot be saved calls back with an empty path.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/app/record/IUniRecorder.h"
#include "velk/core/Core.h"
#include "velk/render/Camera.h"

namespace velk {

class UniGifRecorder final : public Cloneable<UniGifRecorder>, public IUniRecorder {
public:
    static constexpr int imageWidth = 480;
    static constexpr int imageHeight = 640;
    static constexpr int kFramesPerSecond = 15;
    static constexpr float kMaxSeconds = 10.0f;
    static constexpr int kLoopCount = 0;  // loops for ever
    static constexpr int kQuality = 30;

    /// The GIF folder: the app data directory joined with "gif".
    static std::string GifDirectory();

    void OnCloned(const CloneMap& map) override;
    void LateUpdate() override;
    void OnDestroy() override;

    /// Activates or deactivates the recording camera's and the record background's objects.
    void SetRenderCameraActive(bool bActive);
    void StartRecording(SavedCallback callback) override;
    void StopRecording() override;
    void StopRecording(const std::string& filename);
    void SetTransparent(bool isTransparent) { _isTransparent = isTransparent; }
    void SetFileName(const std::string& filename) { _filename = filename; }

    bool isRecording() const { return _recording; }
    /// Frames captured (and handed to the encoder) in the recording in progress.
    size_t frameCount() const;

    /// The recording camera (the main camera when not set) and the record background, whose
    /// child "RawImage" carries the background colour.
    Ref<Camera> cameraToRender;
    Ref<GameObject> recordBackground;

    std::string _filename;
    /// Background colour, 8-bit RGBA.
    uint8_t _bgColor[4] = {211, 214, 222, 1};
    bool _isTransparent = false;
    std::shared_ptr<RenderTexture> currentTex;

private:
    void CaptureFrame();
    void RestoreCamera();

    struct Capture;
    std::shared_ptr<Capture> _capture;
    SavedCallback _callback;
    bool _recording = false;
    bool _targetSwapped = false;
    float _nextFrameTime = 0.0f;
    float _startTime = 0.0f;
    uint64_t _seenVersion = 0;
};

}  // namespace velk
