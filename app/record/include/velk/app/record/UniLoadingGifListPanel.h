#pragma once
// The list GIF panel (UI_Loading_Gif_List): records, one after another, every animation of
// the list that has no GIF yet for the avatar's current look; each GIF's path goes to the
// host, the GIF is uploaded and noted in the GIF list file. When the list is done the panel
// closes and the host is asked to close the scene. Parameter: the names (vector of text).
#include <deque>
#include <string>

#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/frame/Task.h"

namespace velk {

class UniGifRecorder;

class UniLoadingGifListPanel final : public Cloneable<UniLoadingGifListPanel, BasePanel> {
public:
    void OnCloned(const CloneMap& map) override;
    void OnEnter(const std::any& param) override;
    bool Serves(UIPanelType type) const override {
        return type == UIPanelType::UI_Loading_Gif_List;
    }

    void CheckNextAnim();
    void OnGifRecorderCallback(const std::string& path, float animDuration,
                               const std::string& animName, const std::string& md5);
    void OnUploadGifSuccess(bool isSuccess, const std::string& filename,
                            const std::string& ossFileKey);
    void Close();

    std::string progressText() const {
        return textProgress.get() ? textProgress.get()->text : std::string();
    }

    Ref<NoticeLabel> textProgress;
    Ref<UniGifRecorder> uniRecorder;
    std::deque<std::string> animList;
    double lastTime = 0.0;
    int totalCount = 0;
    int curIndex = 0;

private:
    static Task RecordGifTask(Ref<UniLoadingGifListPanel> self, std::string name);
    /// Waits until the avatar is on stage with its look (a list may arrive while it is still
    /// being fetched), then starts the list; gives up after kAvatarWaitSeconds.
    static Task WaitForAvatar(Ref<UniLoadingGifListPanel> self);
    static constexpr float kAvatarWaitSeconds = 60.0f;
    void SetProgress(const std::string& text);
};

}  // namespace velk
