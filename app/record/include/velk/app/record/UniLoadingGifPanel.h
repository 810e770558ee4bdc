#pragma once
// The single GIF panel (UI_Loading_Gif): records the current avatar for one animation's
// duration, sends the GIF's path to the host, uploads it, notes it in the GIF list file and
// closes once the upload has answered. Parameter: [duration (float), animName, md5].
#include <string>

#include "velk/bridge/UIManager.h"
#include "velk/frame/Task.h"

namespace velk {

class UniGifRecorder;

class UniLoadingGifPanel final : public Cloneable<UniLoadingGifPanel, BasePanel> {
public:
    void OnEnter(const std::any& param) override;
    bool Serves(UIPanelType type) const override { return type == UIPanelType::UI_Loading_Gif; }
    void OnExit(bool isDestroy = false) override;

    void OnGifRecorderCallback(const std::string& path);
    void OnUploadGifSuccess(bool isSuccess, const std::string& filename,
                            const std::string& ossFileKey);

    Ref<UniGifRecorder> uniRecorder;
    float animDuratin = 0.0f;
    std::string animName;
    std::string md5;
    double lastTime = 0.0;
    std::string filename;

private:
    static Task StopRecorderGif(Ref<UniLoadingGifPanel> self);
    void ClosePanel();
};

}  // namespace velk
