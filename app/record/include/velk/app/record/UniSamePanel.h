#pragma once
// The same-pose video panel of the host scene "video": a man and a woman (the task's avatars,
// made by the record controller) dance a two-person routine with its camera clip and the task's
// music; the preview loops; saving records the routine as an MP4 (VideoRecorder) into the
// gallery, saving and going back uploads it and reports it to the task backend, after which the
// scene closes. The background chooser (bg_Btn) lists the content's backgrounds as thumbnails
// with an item for none; the chosen one is marked and shows at once behind the dancers, in the
// preview and in the recording; a tap outside the open chooser closes it. Main thread.
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/app/content/ConfigTables.h"
#include "velk/app/customize/UniBgClick.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/VelkMsg.h"
#include "velk/audio/AudioClip.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {
class Animator;
class AnimatorOverrideController;
class AudioSource;
class Button;
class Camera;
class RawImage;
class Texture2D;
class VideoRecorder;

class UniSamePanel final : public Cloneable<UniSamePanel>, public IBgClosable {
public:
    /// Length of the male clip (0 until loaded) and the countdown of the preview loop.
    float anim_time = 0.0f;
    float mTime = 0.0f;
    bool animEnable = false;
    /// The camera clip of the routine.
    std::string animName;
    Ref<Button> back_btn, bg_Btn, choose_Btn, music_Btn, save_Btn, saveAndBack_Btn;
    Ref<GameObject> bgPanel, Loading, saveLoading, img, music_img;
    /// The background chooser's controller: its flag "Expand" shows it open or folded.
    Ref<Animator> mBgAnimator;
    /// Where the chooser's items go, and the click catcher over the rest of the panel that
    /// closes the open chooser (active only while it is open).
    Ref<GameObject> bgList, bgClick;
    /// The video background: behind the dancers on screen (main camera) and in the recording
    /// (recording camera). Both show the chosen picture, or nothing.
    Ref<RawImage> bgImage, recordBgImage;
    int cid = 0;
    std::string ctask_id;
    std::vector<VelkMsg> currentVelkMsgs;
    float defaultView = 30.0f;
    std::array<std::string, 2> humanAnims;
    bool isAnim = true;
    bool isRecord = false;
    bool isLoad = false;
    bool isTimeOut = false;
    /// Seconds an upload may go without a byte moving before it is given up ("上传失败").
    int uploadTimeoutSeconds = 20;
    Ref<Animator> mainAnimator;
    Ref<Camera> mainCameraTransf;
    Ref<Camera> mCamera;
    Ref<Animator> mCameraAnimator;
    std::shared_ptr<AnimatorOverrideController> mCameraOverrides;
    Ref<GameObject> pObj;
    glm::vec3 pos{0.0f, 0.9f, 4.6f}, rot{0.0f, 180.0f, 0.0f};
    std::string state = "State_3";
    Ref<VideoRecorder> videoRecorder;
    /// The panel's music player.
    Ref<AudioSource> music;

    /// The routine table: the camera clip of `name`, its male and female clips into `human`;
    /// "" (and `human` untouched) for an id outside the table.
    static std::string ChangeAnimName(const std::string& name, std::array<std::string, 2>& human);
    std::string ChangeAnimName(const std::string& name) { return ChangeAnimName(name, humanAnims); }
    /// The preview camera for a camera clip name (by the routine number in it).
    void ChangePreViewCam(const std::string& name);
    static glm::vec3 GetPoint(int index);

    /// Name of the chooser's item for no background; the others are named after their
    /// background's `pic_name`.
    static constexpr const char* kNoBackgroundItem = "bgNone";
    /// Content folders of the chooser's pictures: thumbnails (`icon_name`) and backgrounds
    /// (`pic_name`), PNG files under the app's read-only data folder.
    static constexpr const char* kIconFolder = "Icons/";
    static constexpr const char* kBackgroundFolder = "Backgrounds/";

    void SetComp();
    std::vector<VelkSDK::VelkCartoonAvatarBehavior*> GetVelkAvatar(int count);
    void SetMusic(AudioClipPtr clip, bool isShow);
    void Init(std::vector<VelkMsg> o, int id, const std::string& task_id);
    void ShowLoading(bool isShow);
    void ShowSaveLoading(bool isShow);
    void CloseScene();
    void ResetCamera();
    void OnCloseClick();
    void OnBgClick();
    void CloseBg() override;
    /// Whether the chooser is open.
    bool BgOpen() const;
    /// Loads the background table once and fills the chooser (its thumbnails arrive later).
    void LoadBackgrounds();
    /// Shows the background `pic_name` behind the dancers once its picture has loaded (nothing
    /// when it is the one shown, or it cannot be loaded); "" shows none at once.
    void SetVideoBackground(const std::string& pic_name);
    /// The background shown ("" for none) and the chooser's records, in order.
    const std::string& videoBackground() const { return _bgName; }
    const std::vector<DATA_BG>& backgrounds() const { return _bgRecords; }
    void OnMusicClick();
    void OnSaveBtn();
    void OnSaveAndBack();
    void RecordAnim(std::function<void(const std::string&)> callBack);
    void SaveMp4(const std::string& s);
    void UpLoadVideo(const std::string& path);
    void OnPutObjectResult(bool issuccess, const std::string& filename,
                           const std::string& ossfilekey);
    void SendMsgToUniapp(const std::string& code, const std::string& ossFileKey);
    /// The task cannot be recorded (an avatar or the music is missing): nothing is recorded,
    /// the backend hears code 400 and the scene closes once.
    void FailTask(int avatarId, const std::string& taskId);
    void SetCameraAnim();
    void ShowAnim();
    void SetState();
    static std::string GetAvailableState(const Animator* anim);

    /// Where saved videos go: the gallery folder (the device's movies folder on a phone; a
    /// folder the desktop host names, else "Movies" in the app data directory).
    static void SetGalleryDirectory(std::string dir);
    static std::string GalleryDirectory();
    /// The last video put into the gallery ("" before any).
    const std::string& lastSaved() const { return _lastSaved; }

    void OnCloned(const CloneMap& map) override;
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    void DropRecording();
    void OnBgTable(std::shared_ptr<const Config_Background_Table> table);
    GameObject* AddBgItem(const std::string& name, const std::string& label);
    void MarkBgItem(const std::string& name);
    void ShowVideoBackground(std::shared_ptr<Texture2D> picture);
    /// Finds what the panel works with in the scene, where not yet known: the main camera and
    /// its controller, the video recorder, the recording camera and its controller.
    void BindScene();
    /// The stage avatar of entry `i` (none past the entries) and the clip it dances.
    VelkSDK::VelkCartoonAvatarBehavior* Dancer(int i) const;
    std::string ClipOf(const VelkSDK::VelkCartoonAvatarBehavior* b) const;
    static Task GetCameraAnim(Ref<UniSamePanel> self);
    static Task CloseWhenLoad(Ref<UniSamePanel> self);
    static Task LoadAnimClip(Ref<UniSamePanel> self);
    static Task PlayAnim(Ref<UniSamePanel> self);
    static Task WaitForRecord(Ref<UniSamePanel> self, std::function<void(const std::string&)> cb);
    static Task WaitAlph(Ref<UniSamePanel> self);
    static Task TimeOut(Ref<UniSamePanel> self);
    void OnUploadEnd(UploadEnd end, const std::string& ossFileKey);

    std::string _lastSaved;
    /// Set to give up the upload in flight (none while no upload runs).
    std::shared_ptr<std::atomic<bool>> _uploadCancel;
    bool _bgRequested = false;
    std::vector<DATA_BG> _bgRecords;
    std::vector<Ref<GameObject>> _bgItems;
    std::string _bgName;
    /// Counts background choices, so a picture that arrives after a later choice is dropped.
    uint64_t _bgChoice = 0;
};

}  // namespace velk
