#pragma once
// Text to speech for the avatar of the avatar behaviour on the same scene object: request the
// speech job, poll its result every 2 seconds while the service answers "in progress", download
// the recording and its viseme table, and play them with lip movement on head and teeth.
#include <memory>
#include <string>

#include "velk/audio/AudioClip.h"
#include "velk/frame/Task.h"
#include "velk/sdk/animation/VelkLipSync.h"
#include "velk/sdk/avatar/VelkComponent.h"
#include "velk/sdk/service/Results.h"

namespace VelkSDK {

class VelkTTSDownloader;

class VelkTTSBehavior : public VelkBehavior {
public:
    std::string _language = "EN";
    std::string _modelId = "1001";
    std::string _animName = "Mouth";
    float _mouthResetTime = 0;  // kept for callers that set it; not read
    VisemeNames _names = DefaultVisemeNames();
    bool _useTeeth = true;
    /// Seconds between result polls.
    float _checkInterval = 2.0f;

    /// Finds the avatar behaviour on the same scene object.
    void Init() override;
    /// Initialises once the object's components all exist (unless Init already found one).
    void Start() override;
    void Configure(const std::string& language, const std::string& modelId);
    /// Starts request → poll → download → play for one text.
    void TextToSpeech(const std::string& text);
    void Speak(const velk::AudioClipPtr& clip, const std::string& anim);
    void StopAnimationAndSound();
    VelkAvatar* CurrentAvatar() const override;

    // Steps of the chain.
    void OnTTSSuccess(const std::string& id);
    void OnTTSFail(const std::string& error);
    void GetResult();
    void OnResultSuccess(const GetResultResult& result);
    void OnResultProgress(const std::string& progress);
    void OnResultFail(const std::string& error);
    void DownloadTTSSuccess(const velk::AudioClipPtr& clip, const std::string& anim);
    void DownloadFailed(const std::string& error);

    const std::string& resultID() const { return _resultID; }
    bool isPollPending() const { return _resultProgressRoutine.IsRunning(); }
    VelkBehavior* avatarBehavior() const { return _avatar.get(); }

private:
    velk::Task RepollTask();
    LipSyncOptions Options() const { return LipSyncOptions{_animName, _names, _useTeeth}; }

    velk::Ref<VelkBehavior> _avatar;
    std::string _resultID;
    velk::Ref<VelkTTSDownloader> _ttsDownloader;
    velk::Coroutine _resultProgressRoutine;
};

}  // namespace VelkSDK
