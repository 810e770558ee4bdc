/*
 * Downloads speech audio and its animation text side by side and raises TTSDownloadSuccess once
 * both are in, whichever comes first. DownloadAssets drops the earlier results and starts one
 * FetchTask per file; each task stores its part and calls RaiseIfComplete.
 */
#include "velk/sdk/assets/VelkTTSDownloader.h"

#include "DownloadUtil.h"
#include "velk/audio/AudioClip.h"
#include "velk/net/HttpRequest.h"

namespace VelkSDK {

namespace {
constexpr size_t kMaxVisemeBytes = 32u << 20;
}

void VelkTTSDownloader::DownloadAssets(const std::string& audioUrl, const std::string& animUrl) {
    _clip.reset();
    _anim.clear();
    _hasAnim = false;
    // Results of an earlier call still in flight are not mixed into this one.
    const uint64_t generation = ++_generation;
    velk::StartCoroutine(this, FetchTask(audioUrl, WAV, generation));
    velk::StartCoroutine(this, FetchTask(animUrl, TEXT, generation));
}

velk::Task VelkTTSDownloader::FetchTask(std::string url, TTSFileType type, uint64_t generation) {
    auto request = velk::net::HttpRequest::Get(url);
    if (type == TEXT) request->SetMaxResponseBytes(kMaxVisemeBytes);
    request->Send();
    co_await request->Wait();
    // Tested right after the wait, before anything is stored or reported. If call 2 starts while a
    // task of call 1 is waiting, 1 differs from 2 and that task ends silently, even if its request
    // failed.
    if (generation != _generation) co_return;
    if (const velk::net::NetError& failure = request->netError(); failure.failed()) {
        TTSDownloadFail(download::RequestErrorText(failure));
        co_return;
    }
    if (type == WAV) {
        auto decoded = velk::DecodeWav(request->text().data(), request->text().size(), "tts");
        if (!decoded.ok()) {
            TTSDownloadFail("speech audio is not a readable WAV file: " + decoded.message);
            co_return;
        }
        _clip = decoded.clip;
    } else {
        _anim = request->text();
        _hasAnim = true;
    }
    request.reset();
    RaiseIfComplete();
}

void VelkTTSDownloader::RaiseIfComplete() {
    // _hasAnim is a separate flag so that an empty animation text still counts as arrived.
    if (_clip && _hasAnim) TTSDownloadSuccess(_clip, _anim);
}

}  // namespace VelkSDK
