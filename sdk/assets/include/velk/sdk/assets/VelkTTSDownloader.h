#pragma once
// Speech assets: the synthesised audio (WAV) and its viseme text, fetched at once by two frame
// tasks. Success is raised once both have arrived; each failing request raises its own failure.
#include <memory>
#include <string>

#include "velk/frame/Task.h"
#include "velk/sdk/assets/VelkDownloader.h"

namespace VelkSDK {

class VelkTTSDownloader : public VelkDownloader {
public:
    enum TTSFileType { TEXT = 0, WAV = 1 };

    void DownloadAssets(const std::string& audioUrl, const std::string& animUrl);
    void DownloadTTSAssets(const std::string& audioUrl, const std::string& animUrl) override {
        DownloadAssets(audioUrl, animUrl);
    }

    const std::shared_ptr<velk::AudioClip>& clip() const { return _clip; }
    /// The viseme bytes; empty until they arrived.
    const std::string& anim() const { return _anim; }

private:
    velk::Task FetchTask(std::string url, TTSFileType type, uint64_t generation);
    void RaiseIfComplete();

    std::shared_ptr<velk::AudioClip> _clip;
    std::string _anim;
    bool _hasAnim = false;
    uint64_t _generation = 0;
};

}  // namespace VelkSDK
