/*
 * Records a camera's picture, with optional voice or music, into an MP4 file under the app's data
 * folder. StartRecording opens the file and picks the sound source, after which LateUpdate
 * advances a clock and Capture adds the video frames that clock calls for. StopRecording finishes
 * the file and reports its path through the callback, while CancelRecording and OnDestroy drop the
 * recording without calling back. The _recording flag ties these together: it is set only once the
 * recorder has started, and the end methods act on a recording only while it holds. The microphone
 * has its own start and wait state, which LateUpdate serves whether or not a recording runs.
 */
#include "velk/app/record/VideoRecorder.h"

#include "RecordLinks.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "velk/audio/AudioMixer.h"
#include "velk/audio/AudioSource.h"
#include "velk/audio/Microphone.h"
#include "velk/audio/SystemMicrophone.h"
#include "velk/core/Resources.h"
#include "velk/core/Time.h"
#include "velk/frame/PendingWork.h"
#include "velk/log/Log.h"
#include "velk/media/Mp4Recorder.h"
#include "velk/render/Camera.h"

namespace velk {

namespace {
// "VID_<milliseconds since the epoch>.mp4": unique per recording and sortable.
std::string NewFileName() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return "VID_" + std::to_string(ms) + ".mp4";
}
}  // namespace

void VideoRecorder::SetRenderCameraActive(bool active) {
    if (Camera* cam = cameraToRender.get()) cam->gameObject()->SetActive(active);
    if (GameObject* bg = recordBackground.get()) bg->SetActive(active);
}

// Only notes and logs the error; the caller decides whether the recording goes on. The text stays
// in _lastError until a later failure replaces it or the next recording starts.
void VideoRecorder::Fail(const std::string& message) {
    _lastError = message;
    log::Error("VideoRecorder: " + message);
}

void VideoRecorder::StartRecording(EndCallback callback) {
    if (_recording) return;
    _lastError.clear();
    _recordingClock = 0;
    _frames = 0;
    SetRenderCameraActive(true);
    if (!cameraToRender.get()) cameraToRender = Camera::main();
    // The video shows what the preview shows: without a chosen picture the recording camera
    // clears to the preview's backdrop colour.
    if (GameObject* bg = recordBackground.get()) {
        record_links::TakePreviewBackground(bg);
        glm::vec4 color;
        Camera* camera = cameraToRender.get();
        // The main camera is left out so that recording through it does not change the backdrop on
        // screen.
        if (camera && camera != Camera::main() && record_links::RecordBackgroundColor(bg, color))
            camera->backgroundColor = glm::vec4(glm::vec3(color), 1.0f);
    }

    media::Mp4Options o;
    o.width = videoWidth;
    o.height = videoHeight;
    o.frameRate = frameRate;
    o.videoBitRate = videoBitRate;
    o.keyFrameIntervalSeconds = keyFrameIntervalSeconds;
    o.audioBitRate = audioBitRate;
    const bool voice = isRecordVoice && recordMicrophone.get();
    AudioSource* musicSource = recordMusic.get();
    // Sound is settled once, here: with neither a voice source nor playing music no tap is made,
    // and music that begins later does not change that.
    const bool music = musicSource && musicSource->isPlaying();
    if (voice || music) {
        // The audio format must be in the options before Start receives them, although the tap is
        // attached only afterwards.
        o.audioSampleRate = AudioMixer::sampleRate();
        o.audioChannels = AudioMixer::channels();
    }
    const std::string dir = AppPaths::InData(folder);
    std::error_code ec;
    // The error_code overload reports failure without throwing; the result is not examined, and
    // the code goes on to Start.
    std::filesystem::create_directories(dir, ec);
    const std::string path = (std::filesystem::path(dir) / NewFileName()).string();

    auto recorder = std::make_shared<media::Mp4Recorder>();
    if (media::MediaError e = recorder->Start(path, o); e.code != media::MediaErrorCode::None) {
        Fail(e.message);
        SetRenderCameraActive(false);
        // An empty path tells the caller that nothing was recorded. _recording is still false
        // here, so another start can be tried at once.
        if (callback) callback("");
        return;
    }
    if (voice || music) {
        // With music the mix is recorded (the music with the voice in it); the voice alone is
        // taken from its source and kept out of the mix meanwhile.
        _audioInput = music ? AudioMixer::CreateTap() : recordMicrophone->CreateTap(true);
        // A tap that cannot be attached does not end the recording: the error is kept and the
        // video goes on without this input.
        if (media::MediaError e = recorder->AttachAudioTap(_audioInput);
            e.code != media::MediaErrorCode::None) {
            Fail(e.message);
            _audioInput.reset();
        }
    }
    _videoRecorder = std::move(recorder);
    _onEndCallback = std::move(callback);
    _recording = true;
}

// Returns true once the device has started, which is before any sample has arrived. Playback
// through the source begins later, in LateUpdate, so that method must keep running.
bool VideoRecorder::StartMicrophone() {
    constexpr int kSeconds = 60, kRate = 48000;
    AudioSource* source = recordMicrophone.get();
    if (!source) {
        log::Warning("VideoRecorder: StartMicrophone has no audio source to record into");
        return false;
    }
    std::vector<std::string> devices = Microphone::devices();
    if (devices.empty()) {
        std::string why;
        if (!RegisterSystemMicrophone(&why)) {
            log::Warning("VideoRecorder: no microphone (" + why + "); videos record without it");
            return false;
        }
        devices = Microphone::devices();
    }
    const std::string device = devices.front();
    AudioClipPtr clip = Microphone::Start(device, true, kSeconds, kRate);
    if (!clip) {
        log::Warning("VideoRecorder: the microphone \"" + device +
                     "\" did not start; videos record without it");
        return false;
    }
    source->set_clip(clip);
    _micDevice = device;
    _micWaiting = true;
    _micWaited = 0;
    log::Info("VideoRecorder: microphone \"" + device + "\" started");
    return true;
}

void VideoRecorder::LateUpdate() {
    if (_micWaiting) {
        // Plays the input once it has samples, a little behind the microphone's write position.
        const int position = Microphone::GetPosition(_micDevice);
        _micWaited += Time::deltaTime();
        if (position > 0) {
            _micWaiting = false;
            if (AudioSource* source = recordMicrophone.get()) {
                // Looping lets playback carry on from the start of the clip when it reaches the
                // end.
                source->set_loop(true);
                source->set_timeSamples(position);
                source->Play();
            }
        } else if (_micWaited > 2.0) {
            _micWaiting = false;
            Microphone::End(_micDevice);
            log::Warning("VideoRecorder: the microphone \"" + _micDevice +
                         "\" delivered nothing in 2 s; videos record without it");
            // Cleared last, because both End and the warning need the name.
            _micDevice.clear();
        }
    }
    if (!_recording) return;
    _recordingClock += Time::deltaTime();
    Capture();
}

void VideoRecorder::Capture() {
    // Frame k shows the moment k / frameRate after the start; a long frame repeats its picture.
    const size_t due = static_cast<size_t>(std::llround(_recordingClock * frameRate));
    if (due <= _frames) return;
    Camera* cam = cameraToRender.get();
    if (!cam) {
        Fail("no camera to record");
        return;
    }
    RenderResult r =
        cam->RenderToPixels(static_cast<int>(videoWidth), static_cast<int>(videoHeight), _pixels);
    if (!r.ok()) {
        Fail("camera render failed: " + r.message);
        return;
    }
    while (_frames < due) {
        if (media::MediaError e = _videoRecorder->AddVideoFrame(_pixels, videoWidth, videoHeight);
            e.code != media::MediaErrorCode::None) {
            Fail(e.message);
            return;
        }
        // Counted only after the recorder accepts the frame. After a failed render or add the
        // recording stays on, and the next LateUpdate tries again for the frames still due.
        ++_frames;
    }
}

void VideoRecorder::StopRecording() {
    if (!_recording) return;
    // Cleared before finishing, so LateUpdate adds no more frames and a second stop returns early.
    _recording = false;
    _audioInput.reset();
    auto recorder = _videoRecorder;
    auto callback = std::move(_onEndCallback);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    _onEndCallback = nullptr;
    Ref<VideoRecorder> self(this);
    // The recorder stays alive in the completion until its file is written; the scene waits for
    // the file, so the virtual clock holds until then.
    PendingWork::Token hold = PendingWork::Begin();
    recorder->Finish([recorder, callback, self, hold](media::Result<std::string> result) mutable {
        std::string path;
        if (result.ok())
            path = result.value();
        else
            log::Error("VideoRecorder: " + result.error().message);
        if (VideoRecorder* me = self.get()) {
            if (!result.ok()) me->_lastError = result.error().message;
            // A new recording may have begun while this file was being finished; the comparison
            // keeps its recorder in place.
            if (me->_videoRecorder == recorder) me->_videoRecorder.reset();
            me->SetRenderCameraActive(false);
        }
        // Runs even when the component is gone, with an empty path if finishing failed.
        if (callback) callback(path);
        // Releases the reference held by this closure, which is why the lambda is mutable.
        recorder.reset();
    });
}

// Has no effect after StopRecording, so a file already being finished is not cancelled.
void VideoRecorder::CancelRecording() {
    if (!_recording) return;
    _recording = false;
    _onEndCallback = nullptr;
    _audioInput.reset();
    if (_videoRecorder) _videoRecorder->Cancel();
    _videoRecorder.reset();
    SetRenderCameraActive(false);
    log::Info("VideoRecorder: the recording was dropped");
}

void VideoRecorder::OnDestroy() {
    // A recording cut short by the panel going away is dropped.
    if (_recording && _videoRecorder) _videoRecorder->Cancel();
    _recording = false;
    _audioInput.reset();
    // Drops only this component's reference; after StopRecording the completion still holds its
    // own.
    _videoRecorder.reset();
}

}  // namespace velk
