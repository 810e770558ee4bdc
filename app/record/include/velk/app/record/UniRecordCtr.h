#pragma once
// The controller of the recording view. Scene "record": fetches the user's recording tasks
// from the task backend, puts the avatar (or the man and the woman of a two-person template)
// on stage for each step and hands the step to the GIF task panel, until no step is left and
// the scene closes. Scene "video": fetches the video task, generates the avatars it names,
// downloads its music and starts the same-pose video panel once everything has arrived. Both
// first load the animation template table. Main thread only.
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/app/content/ConfigTables.h"
#include "velk/app/record/ItemData.h"
#include "velk/app/record/VelkMsg.h"
#include "velk/bridge/Controllers.h"
#include "velk/core/Core.h"
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

namespace velk {
class AudioClip;
class UniSamePanel;

class UniRecordGif;

class UniRecordCtr final : public Cloneable<UniRecordCtr>, public IRecordController {
public:
    /// Template paths of the stage models.
    static constexpr const char* kAvatarPreset = "VelkCartoonAvatar";
    static constexpr const char* kPersonPreset = "PersonAvatar";

    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    void InitRecord() override;
    void InitSamePanel() override;

    /// Fills gif_data from the record task array text.
    void ParseData(const std::string& jsonData);
    /// Fills template_data from the video task array text (`id` is not used).
    void ParsePhotoData(int id, const std::string& taskId, const std::string& jsonData);
    /// The app clip name of the step's backend animation id, or "" (logged) when unknown.
    static std::string ChangeAnimNameFromServer(const ItemData& currentItem);
    /// Registers the template's male, female and camera clips on the stage avatars.
    void SetAnimations(const std::string& tempid);
    /// Male, female and camera clip of the first template with that id (empty when none).
    std::array<std::string, 3> GetTemplateAnimationName(const std::string& tempid) const;

    // Service and generation callbacks.
    void ApiOnGetRecordAvatarSuccess(int avatarId, const std::string& taskdata);
    void ApiOnGetRecordAvatarError(const std::string& error);
    void ApiOnGetPhotoSuccess(int id, const std::string& bgm, const std::string& task_id,
                              const std::string& data);
    void ApiOnGetPhotoError(const std::string& error);
    void OnGenerateAvatarSuccess(const std::string& avatarid);
    void OnGenerateAvatarFail(const std::string& errormsg);
    void OnManAvatarSuccess(const std::string& avatarid);
    void OnManAvatarFail(const std::string& error);
    void OnFemaleAvatarSuccess(const std::string& avatarid);
    void OnFemaleAvatarFail(const std::string& error);
    void OnSuccess(const std::string& avatarid);
    void OnFail(const std::string& error);
    /// The background music of the video task arrived (`clip` null when the download failed
    /// or was no audio: then the task fails, as a video without its music is no recording of it).
    void OnLoadMusic(std::shared_ptr<AudioClip> clip);
    /// Starts the next step, or closes the scene when none is left.
    void CurrentPanelOnOnTaskAvatarSuccess();

    // View wiring (set by the view builder).
    Ref<UniRecordGif> gifPanel;
    Ref<UniSamePanel> sPanel;

    // State, read by tests.
    Ref<VelkSDK::VelkCartoonAvatarBehavior> _avatar;
    std::deque<ItemData> gif_data;
    std::vector<ItemData> template_data;
    int currentInts = 0;
    std::array<Ref<VelkSDK::VelkCartoonAvatarBehavior>, 2> _avatars;
    Ref<GameObject> transf;
    std::vector<DATA_Anims> _AnimList;
    std::string task_ids;
    std::vector<VelkMsg> msgs;
    int datas = 0;
    int count = 0;
    int pInts = 0;
    int currentAvatarId = -1;
    int currentAvatarIds = -1;
    ItemData currentItem;
    /// Whether the template table has arrived (a failed load leaves the scene where it is).
    bool templatesLoaded = false;
    /// Why the current video task cannot be recorded ("" while nothing failed): an avatar or
    /// the music that did not arrive.
    std::string videoFailure;
    /// One of the two avatars of the current two-person step did not arrive.
    bool personsFailed = false;

private:
    /// Requests the template table; `then` runs once it has been merged into _AnimList.
    void LoadTemplates(std::function<void()> then);
    void StartSingleStep();
    void StartPersonsStep();
    void SetAvatarData();
    /// Goes on with the next step without recording the current one.
    void SkipStep();
    void HandToPanelSingle();
    void HandToPanelPersons();
    void CountVideoArrival();
    void CloseRecordScene(const std::string& text);
    void CloseVideoScene();
    void SetProgress(const std::string& text);
};

}  // namespace velk
