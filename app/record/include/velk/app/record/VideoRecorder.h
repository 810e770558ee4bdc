#pragma once
// The video panel's MP4 recorder: while recording it renders the recording camera into frames
// at a fixed 30 frames per second of frame time (a slow frame repeats its picture, so the video
// keeps time), and, when voice is wanted, records one audio source's sound (muted in the mix
// meanwhile). Stopping finishes the file in the background; the callback gets its path on the
// main thread, or an empty path when the recording failed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/core/Core.h"

namespace velk {
class Camera;
class AudioSource;
class AudioTap;
namespace media {
class Mp4Recorder;
}

class VideoRecorder final : public Cloneable<VideoRecorder> {
public:
    using EndCallback = std::function<void(const std::string& path)>;

    /// Output size (full HD portrait).
    uint32_t videoWidth = 1080;
    uint32_t videoHeight = 1920;
    int frameRate = 30;
    int64_t videoBitRate = 10'000'000;
    double keyFrameIntervalSeconds = 2.0;
    int64_t audioBitRate = 64'000;
    /// Where the recordings go: this folder under the app data directory.
    std::string folder = "Video";

    Ref<Camera> cameraToRender;
    Ref<GameObject> recordBackground;
    bool isRecordVoice = true;
    Ref<AudioSource> recordMicrophone;
    /// The music playing with the recording (the video panel's); when it plays, the video's
    /// sound is the whole mix (music and voice) instead of the voice alone.
    Ref<AudioSource> recordMusic;

    void StartRecording(EndCallback callback);
    void StopRecording();
    /// Drops a recording under way: no file is written and its callback never runs.
    void CancelRecording();
    void SetRenderCameraActive(bool active);
    /// Starts the default microphone (a registered device, else the machine's capture device)
    /// looping into a 60-second clip at 48,000 Hz for `recordMicrophone`, which plays it from
    /// the microphone's write position once the first samples are in. Where there is no
    /// microphone, or none delivers within two seconds, it logs why and the videos record
    /// without it; false when it could not start at all.
    bool StartMicrophone();
    /// The microphone device in use ("" when none).
    const std::string& microphoneDevice() const { return _micDevice; }

    bool isRecording() const { return _recording; }
    /// Frames handed to the encoder in the current (or last) recording.
    size_t framesRecorded() const { return _frames; }
    /// The last error text ("" after a good recording).
    const std::string& lastError() const { return _lastError; }

    void LateUpdate() override;
    void OnDestroy() override;

private:
    void Capture();
    void Fail(const std::string& message);

    std::shared_ptr<media::Mp4Recorder> _videoRecorder;
    std::shared_ptr<AudioTap> _audioInput;
    EndCallback _onEndCallback;
    bool _recording = false;
    double _recordingClock = 0;  // frame time since the recording started
    size_t _frames = 0;
    std::vector<uint8_t> _pixels;
    std::string _lastError;
    std::string _micDevice;
    bool _micWaiting = false;  // started, no samples yet
    double _micWaited = 0;
};

}  // namespace velk
