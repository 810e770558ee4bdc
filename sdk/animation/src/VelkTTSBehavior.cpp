/*
 * Turns text into speech on the avatar supplied by another behaviour of the same game object.
 * TextToSpeech submits the text, and the id it gets back is kept in _resultID, which GetResult
 * queries. An in-progress answer starts RepollTask, which waits and calls GetResult again, so
 * polling goes on until another kind of answer arrives. A success passes the audio and animation
 * URLs to a downloader component, whose success event leads to Speak. Configure sets the language
 * and model that later TextToSpeech calls send.
 */
#include "velk/sdk/animation/VelkTTSBehavior.h"

#include "velk/base/VelkDebug.h"
#include "velk/core/Core.h"
#include "velk/sdk/assets/VelkTTSDownloader.h"
#include "velk/sdk/service/VelkAPIs.h"

// The avatar model is used only through VelkLipSync here: its type header and the asset
// downloader header both declare the shared asset types, so they stay in separate files.

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;

// Takes the first VelkBehavior that is not a VelkTTSBehavior, since those only forward to another
// behaviour's avatar.
void VelkTTSBehavior::Init() {
    _avatar = nullptr;
    for (VelkBehavior* b : gameObject()->GetComponents<VelkBehavior>()) {
        if (b == this || dynamic_cast<VelkTTSBehavior*>(b)) continue;
        _avatar = b;
        break;
    }
    if (!_avatar) VelkDebug::LogWarning("Unable to find VelkAvatarBehavior", DebugSource::SDK);
}

void VelkTTSBehavior::Start() {
    // Searches again in case the avatar behaviour was added after an earlier Init.
    if (!_avatar) Init();
}

VelkAvatar* VelkTTSBehavior::CurrentAvatar() const {
    VelkBehavior* avatar = _avatar.get();
    return avatar ? avatar->CurrentAvatar() : nullptr;
}

void VelkTTSBehavior::Configure(const std::string& language, const std::string& modelId) {
    _language = language;
    _modelId = modelId;
}

void VelkTTSBehavior::TextToSpeech(const std::string& text) {
    // Without an avatar behaviour no request is sent, and neither callback runs.
    if (!_avatar) return;
    auto api = std::make_shared<VelkTextToSpeechAPI>();
    // The callbacks capture this reference instead of a raw pointer, and an answer is dropped once
    // it no longer resolves.
    velk::Ref<VelkTTSBehavior> self(this);
    api->OnTextToSpeechSuccess.Add([self](const std::string& id) {
        if (VelkTTSBehavior* me = self.get()) me->OnTTSSuccess(id);
    });
    api->OnTextToSpeechError.Add([self](const std::string& error) {
        if (VelkTTSBehavior* me = self.get()) me->OnTTSFail(error);
    });
    api->TextToSpeech(_language, _modelId, text);
}

void VelkTTSBehavior::OnTTSSuccess(const std::string& id) {
    VelkDebug::Log("TTS id: " + id, DebugSource::SDK);
    // Each poll reads this field afresh, so a re-poll still waiting when a newer id arrives asks
    // for the newer one.
    _resultID = id;
    GetResult();
}

void VelkTTSBehavior::OnTTSFail(const std::string& error) {
    (void)error;  // the service's reply is not logged
    VelkDebug::LogError("OnTTSFail", DebugSource::SDK);
}

void VelkTTSBehavior::GetResult() {
    auto api = std::make_shared<VelkGetResultAPI>();
    velk::Ref<VelkTTSBehavior> self(this);
    api->OnGetResultSuccess.Add([self](const GetResultResult& result) {
        if (VelkTTSBehavior* me = self.get()) me->OnResultSuccess(result);
    });
    api->OnGetResultInProgress.Add([self](const std::string& progress) {
        if (VelkTTSBehavior* me = self.get()) me->OnResultProgress(progress);
    });
    api->OnGetResultFail.Add([self](const std::string& error) {
        if (VelkTTSBehavior* me = self.get()) me->OnResultFail(error);
    });
    api->GetResult(ResultTokenType::TTS, _resultID);
}

void VelkTTSBehavior::OnResultProgress(const std::string& progress) {
    VelkDebug::Log("Progress: " + progress, DebugSource::SDK);
    // One pending re-poll at most: a newer answer replaces the waiting one.
    _resultProgressRoutine.Stop();
    _resultProgressRoutine = velk::StartCoroutine(this, RepollTask());
}

velk::Task VelkTTSBehavior::RepollTask() {
    co_await velk::WaitSeconds{_checkInterval};
    // Clears the handle of this very coroutine first, so that a progress answer raised inside
    // GetResult does not stop the routine still running.
    _resultProgressRoutine = {};
    GetResult();
}

void VelkTTSBehavior::OnResultSuccess(const GetResultResult& result) {
    VelkDebug::Log("Wav url: " + result.WavUrl, DebugSource::SDK);
    VelkDebug::Log("Anim url: " + result.AnimUrl, DebugSource::SDK);
    // The downloader is created once and reused, so the handlers are connected once and a download
    // does not reach Speak twice.
    if (!_ttsDownloader) {
        auto* downloader = gameObject()->AddComponent<VelkTTSDownloader>();
        connections() +=
            downloader->OnTTSDownloadSuccess.Connect(this, &VelkTTSBehavior::DownloadTTSSuccess);
        connections() +=
            downloader->OnTTSDownloadFail.Connect(this, &VelkTTSBehavior::DownloadFailed);
        _ttsDownloader = downloader;
    }
    _ttsDownloader->DownloadAssets(result.WavUrl, result.AnimUrl);
}

// Schedules no re-poll, so a failure ends the polling.
void VelkTTSBehavior::OnResultFail(const std::string& error) {
    VelkDebug::LogError(error, DebugSource::SDK);
}

void VelkTTSBehavior::DownloadTTSSuccess(const velk::AudioClipPtr& clip, const std::string& anim) {
    Speak(clip, anim);
}

void VelkTTSBehavior::DownloadFailed(const std::string& error) {
    VelkDebug::LogError(error, DebugSource::SDK);
}

void VelkTTSBehavior::Speak(const velk::AudioClipPtr& clip, const std::string& anim) {
    // The avatar is looked up when the clip arrives, not when the text was sent; with none, the
    // clip is skipped.
    if (VelkAvatar* avatar = CurrentAvatar()) SpeakOn(*avatar, clip, anim, Options());
}

void VelkTTSBehavior::StopAnimationAndSound() {
    if (VelkAvatar* avatar = CurrentAvatar()) StopOn(*avatar, Options(), this);
}

}  // namespace VelkSDK
