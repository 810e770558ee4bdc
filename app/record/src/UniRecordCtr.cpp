/*
 * Drives two recording scenes from backend task data: a GIF scene that works through a queue of
 * steps, and a video scene that records one task with several avatars. Both first load the
 * animation templates, then ask their API for the task, parse the JSON into ItemData and have the
 * avatars generated. In the GIF scene the panel's signal starts the next step, so the queue
 * advances one step at a time until it is empty and the scene closes. In the video scene each
 * avatar and the music count as arrivals, and the panel starts or fails the task once all are in.
 * Callbacks that outlive the call hold a Ref and check it before touching the controller.
 */
#include "velk/app/record/UniRecordCtr.h"

#include <charconv>
#include <limits>
#include <map>

#include "velk/app/content/ABManager.h"
#include "velk/app/content/Configuration.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/app/record/UniRecordGif.h"
#include "velk/app/record/UniSamePanel.h"
#include "velk/app/record/UniUtils.h"
#include "velk/audio/AudioClip.h"
#include "velk/base/AvatarSession.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/json/Json.h"
#include "velk/sdk/service/VelkAPIs.h"

namespace velk {

using VelkSDK::VelkCartoonAvatarBehavior;

namespace {

// Progress texts for the record panel; the last two are passed along as the scene closes.
constexpr const char* kPreparing = "准备录制……";
constexpr const char* kEmptyData = "数据为空!!!";
constexpr const char* kFinished = "录制完成";

void Log(const std::string& text) {
    VelkDebug::Log(text, DebugSource::App);
}
void LogError(const std::string& text) {
    VelkDebug::LogError(text, DebugSource::App);
}

// An avatar id from the task data: numbers and numeric texts within the 32-bit range; anything
// else counts as absent (-1).
int32_t AvatarIdOf(const Json& value) {
    int64_t id = -1;
    if (value.is_number_integer()) {
        id = value.get<int64_t>();
    } else if (value.is_number()) {
        id = static_cast<int64_t>(value.get<double>());
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        int64_t parsed = 0;
        // The whole text must be a number: "123" gives 123, while "12a" stops early and "" does
        // not parse, so both stay -1.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
        if (ec == std::errc() && end == s.data() + s.size()) id = parsed;
    }
    // Checked in 64 bits so that the cast below cannot change the value: 2147483648, one above the
    // 32-bit maximum, becomes -1 rather than wrapping round.
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int32_t>(id);
}

// Wraps the text as a JSON string so that it follows the same parsing and range rules as an id in
// the task data.
int32_t ParseId(const std::string& text) {
    return AvatarIdOf(Json(text));
}

// Null when the object is null or lacks the component, so the result of Instantiate can be passed
// in unchecked.
VelkCartoonAvatarBehavior* BehaviourOf(GameObject* go) {
    return go ? go->GetComponent<VelkCartoonAvatarBehavior>() : nullptr;
}

void SetActive(Component* c, bool active) {
    if (c && c->gameObject()) c->gameObject()->SetActive(active);
}

}  // namespace

// Connects the panel's signal to the step function: each time it is raised, the next queued step
// starts. Without this connection the queue would stop after its first recorded step. The template
// list is emptied here and nowhere else, so later loads add to it.
void UniRecordCtr::Awake() {
    _AnimList.clear();
    if (UniRecordGif* panel = gifPanel.get()) {
        connections() += panel->OnTaskAvatarSuccess.Connect(
            this, &UniRecordCtr::CurrentPanelOnOnTaskAvatarSuccess);
        panel->SetProgressText(kPreparing);
    }
}

// Replaces both panel references by what the clone map gives for them, so that a cloned controller
// does not keep using the panels of the one it was copied from.
void UniRecordCtr::OnCloned(const CloneMap& map) {
    gifPanel = map.Map(gifPanel.get());
    sPanel = map.Map(sPanel.get());
}

void UniRecordCtr::SetProgress(const std::string& text) {
    if (UniRecordGif* panel = gifPanel.get()) panel->SetProgressText(text);
}

// When there is a panel, the closing is left to it. Without one the scene type is reset and the
// host is asked to close the scene directly, so the scene can end in either case.
void UniRecordCtr::CloseRecordScene(const std::string& text) {
    SetProgress(text);
    if (UniRecordGif* panel = gifPanel.get()) {
        panel->Close();
        return;
    }
    if (UniAvatarManager* m = UniAvatarManager::Instance()) m->sceneType = SceneType::NONE;
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
}

// --- Templates ---------------------------------------------------------------------------

void UniRecordCtr::LoadTemplates(std::function<void()> then) {
    Ref<UniRecordCtr> self(this);
    ABManager::Instance()->LoadObj<Config_Animation_Template_Table>(
        Configuration::CONFIG_ANIMATION_TEMPLATE,
        [self, then = std::move(then)](std::shared_ptr<const Config_Animation_Template_Table> table,
                                       ABManager::ABStatus status) {
            UniRecordCtr* me = self.get();
            if (!me) return;
            if (status != ABManager::ABStatus::success || !table) {
                LogError("get template config failed");
                return;
            }
            // A record is a duplicate only if all five fields match, so loading the same table
            // again adds nothing, while two records that share a template id but differ in a clip
            // are both kept.
            for (const DATA_Anims& record : table->config_anims) {
                bool known = false;
                for (const DATA_Anims& have : me->_AnimList)
                    known =
                        known || (have.template_id == record.template_id &&
                                  have.key == record.key && have.anim_Male == record.anim_Male &&
                                  have.anim_Female == record.anim_Female &&
                                  have.anim_Camera == record.anim_Camera);
                if (!known) me->_AnimList.push_back(record);
            }
            me->templatesLoaded = true;
            if (then) then();
        });
}

// Clip names in the order male, female, camera, the order in which SetAniData receives them. The
// first record with the id wins; an unknown id gives three empty strings.
std::array<std::string, 3> UniRecordCtr::GetTemplateAnimationName(const std::string& tempid) const {
    for (const DATA_Anims& record : _AnimList)
        if (record.template_id == tempid)
            return {record.anim_Male, record.anim_Female, record.anim_Camera};
    return {};
}

// Gives the pair the clips of a template: male to _avatars[0], female to _avatars[1], and the
// camera clip to the avatar held by UniAvatarManager. A missing receiver is passed over and the
// others still get theirs.
void UniRecordCtr::SetAnimations(const std::string& tempid) {
    for (const DATA_Anims& record : _AnimList) {
        if (record.template_id != tempid) continue;
        if (VelkCartoonAvatarBehavior* man = _avatars[0].get())
            man->AddExtraAnimation(record.anim_Male);
        if (VelkCartoonAvatarBehavior* woman = _avatars[1].get())
            woman->AddExtraAnimation(record.anim_Female);
        UniAvatarManager* manager = UniAvatarManager::Instance();
        // A dynamic_cast of a null pointer yields null, so a missing manager and an avatar of
        // another type both end here without a call.
        if (auto* current =
                dynamic_cast<VelkSDK::VelkAvatarBehavior*>(manager ? manager->avatar() : nullptr))
            current->AddExtraAnimation(record.anim_Camera);
        // Stops at the first match, the same record that GetTemplateAnimationName picks, so the
        // clips added and the names handed to the panel agree.
        return;
    }
}

// --- Record scene --------------------------------------------------------------------------

void UniRecordCtr::InitRecord() {
    // The task services read the current avatar id through the upload manager.
    UniOssManager::Instance();
    // The load and the request may finish after this object is destroyed; each callback asks the
    // Ref again instead of relying on this.
    Ref<UniRecordCtr> self(this);
    LoadTemplates([self] {
        if (!self.get()) return;
        auto api = std::make_shared<VelkSDK::VelkGetRecordAvatarAPI>();
        api->OnGetRecordAvatarSuccess.Add([self](int id, const std::string& data) {
            if (UniRecordCtr* me = self.get()) me->ApiOnGetRecordAvatarSuccess(id, data);
        });
        api->OnGetRecordAvatarError.Add([self](const std::string& error) {
            if (UniRecordCtr* me = self.get()) me->ApiOnGetRecordAvatarError(error);
        });
        api->GetRecordAvatar();
    });
    SetActive(sPanel.get(), false);
    SetActive(gifPanel.get(), true);
}

void UniRecordCtr::ApiOnGetRecordAvatarSuccess(int avatarId, const std::string& taskdata) {
    (void)avatarId;
    // Sent before the data is looked at, so the host also hears it when the task turns out to be
    // empty.
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
    if (taskdata.empty()) {
        CloseRecordScene(kEmptyData);
        return;
    }
    // Text that does not parse leaves the queue empty, and the step function then closes the scene
    // as finished.
    ParseData(taskdata);
    CurrentPanelOnOnTaskAvatarSuccess();
}

void UniRecordCtr::ApiOnGetRecordAvatarError(const std::string& error) {
    CloseRecordScene(error);
}

// Flattens the tasks into one queue, an item per step in the order received: a task with two steps
// followed by one with three gives five items. Values that belong to the task, such as the avatar
// id and gender, are copied into each of its items. The queue is cleared first, so bad input
// leaves no steps from an earlier task.
void UniRecordCtr::ParseData(const std::string& jsonData) {
    gif_data.clear();
    std::string error;
    auto parsed = json::Parse(jsonData, &error);
    if (!parsed || !parsed->is_array()) {
        LogError("ParseData: the task data is not a JSON array" +
                 (error.empty() ? "" : " (" + error + ")"));
        return;
    }
    for (const Json& task : *parsed) {
        // Any task type other than "single" is taken as a pair, whose avatar_id stays text because
        // it holds two ids separated by a comma.
        const bool single = json::Text(json::Member(task, "task_type")) == "single";
        int32_t avatarId = -1;
        VelkSDK::GenType gender = VelkSDK::GenType::FEMALE;
        std::string idText;
        if (single) avatarId = AvatarIdOf(json::Member(task, "avatar_id"));
        if (single && avatarId != -1) {
            gender = json::Text(json::Member(task, "gender")) == "male" ? VelkSDK::GenType::MALE
                                                                        : VelkSDK::GenType::FEMALE;
        } else {
            idText = json::Text(json::Member(task, "avatar_id"));
            avatarId = -1;
        }
        const Json& steps = json::Member(task, "task_data");
        // A task without a step array adds nothing, and the tasks after it are still read.
        if (!steps.is_array()) continue;
        for (const Json& step : steps) {
            ItemData item;
            if (single) {
                item.avatar_id = avatarId;
                item.gType = gender;
                item.taskType = TaskType::SINGLE;
                item.animation_ids = json::Text(json::Member(step, "animation_id"));
                item.hair_id = json::Text(json::Member(step, "hair_id"));
                item.cloths_id = json::Text(json::Member(step, "cloths_id"));
                item.pants_id = json::Text(json::Member(step, "pants_id"));
                item.shoes_id = json::Text(json::Member(step, "shoes_id"));
                item.Id = json::Text(json::Member(step, "id"));
                item.bg_id = json::Text(json::Member(step, "bg_id"));
            } else {
                item.ids = idText;
                item.taskType = TaskType::PERSONS;
                item.Id = json::Text(json::Member(step, "id"));
                item.tempId = json::Text(json::Member(step, "temp_id"));
                item.man = json::Text(json::Member(step, "man"));
                item.woman = json::Text(json::Member(step, "woman"));
            }
            gif_data.push_back(std::move(item));
        }
    }
}

// Translates the animation name used by the server into the name of the clip. A name not in the
// table is logged and gives an empty string, so a new server animation needs an entry here.
std::string UniRecordCtr::ChangeAnimNameFromServer(const ItemData& currentItem) {
    static const std::map<std::string, std::string> kClips = {
        {"twist_m", "A_M_twist_male"},
        {"twist_f", "A_F_twist_female"},
        {"hiphop_1_m", "A_M_hiphop_male_1"},
        {"hiphop_1_f", "A_F_hiphop_female_1"},
        {"hiphop_3_m", "A_M_hiphop_male_3"},
        {"hiphop_3_f", "A_F_hiphop_female_3"},
        {"hiphop_4_m", "A_M_hiphop_male_4"},
        {"hiphop_4_f", "A_F_hiphop_female_4"},
        {"waveHiphop_m", "A_M_waveHiphop_male"},
        {"waveHiphop_f", "A_F_waveHiphop_female"},
        {"HipHopDancing_1", "A_M_HipHopDancing1"},
        {"HipHopDancing_1_f", "A_F_HipHopDancing1"},
        {"HipHopDancing_2", "A_M_HipHopDancing2"},
        {"HipHopDancing_2_f", "A_F_HipHopDancing2"},
        {"BlowKiss_m", "A_M_BlowKiss"},
        {"BlowKiss_f", "A_F_BlowKiss"},
        {"A_A_dazhaohu", "A_A_dazhaohu"},
    };
    auto it = kClips.find(currentItem.animation_ids);
    if (it != kClips.end()) return it->second;
    LogError("ChangeAnimNameFromServer : " + currentItem.animation_ids);
    return {};
}

// Starts the step at the front of the queue, or closes the scene when none is left. It is reached
// from the first data, from the panel's signal and from SkipStep. The two Start functions remove
// the step themselves, so callers must not pop it.
void UniRecordCtr::CurrentPanelOnOnTaskAvatarSuccess() {
    if (gif_data.empty()) {
        CloseRecordScene(kFinished);
        return;
    }
    // A copy, because the step leaves the queue at once while the avatar callbacks and the panel
    // still need its data.
    currentItem = gif_data.front();
    currentItem.animation_ids = ChangeAnimNameFromServer(currentItem);
    if (currentItem.taskType == TaskType::SINGLE) {
        StartSingleStep();
    } else if (currentItem.taskType == TaskType::PERSONS) {
        StartPersonsStep();
    } else {
        // Only the two record kinds come from the parser; anything else is skipped.
        gif_data.pop_front();
        CurrentPanelOnOnTaskAvatarSuccess();
    }
}

void UniRecordCtr::StartSingleStep() {
    gif_data.pop_front();
    // Single and pair steps use different models; the pair's rig is removed before a single avatar
    // is shown. Clearing _avatars along with it makes StartPersonsStep build a new pair later.
    if (GameObject* rig = transf.get()) {
        GameObject::DestroyImmediate(rig);
        transf = nullptr;
        _avatars = {};
    }
    // The model is kept between single steps and created only when missing, for instance after a
    // pair step has destroyed it.
    if (!_avatar.get()) {
        GameObject* go = Resources::Instantiate(kAvatarPreset);
        VelkCartoonAvatarBehavior* b = BehaviourOf(go);
        if (!b) {
            LogError(std::string("The preset model ") + kAvatarPreset + " has no avatar behaviour");
            if (go) GameObject::DestroyImmediate(go);
            HandToPanelSingle();
            return;
        }
        go->transform()->set_position({0.0f, 0.0f, 0.0f});
        go->transform()->set_eulerAngles({0.0f, 0.0f, 0.0f});
        go->SetActive(true);
        _avatar = b;
        // Registered under the behaviour as key, so that StartPersonsStep can drop just these
        // connections before it destroys the model.
        connections().Add(
            b->OnGenerateAvatarSuccess.Connect(this, &UniRecordCtr::OnGenerateAvatarSuccess), b);
        connections().Add(
            b->OnGenerateAvatarFail.Connect(this, &UniRecordCtr::OnGenerateAvatarFail), b);
        // A new model has generated no avatar yet, so an id remembered from the previous model
        // must not count as loaded.
        currentAvatarId = -1;
    }
    // The model already carries this avatar, so the step goes straight to the panel. For steps
    // with ids 7, 7 and 9, avatar 7 is generated once, the second step reuses it, and 9 is
    // generated anew.
    if (currentAvatarId == currentItem.avatar_id) {
        HandToPanelSingle();
        return;
    }
    // Remembered before the answer is known; if generation fails, SkipStep sets it back to -1 so
    // that the id is requested again.
    currentAvatarId = currentItem.avatar_id;
    _avatar.get()->GenerateAvatarById(std::to_string(currentItem.avatar_id));
}

void UniRecordCtr::StartPersonsStep() {
    if (VelkCartoonAvatarBehavior* single = _avatar.get()) {
        // Must come before the destruction, while the key still refers to a living behaviour.
        connections().Clear(single);
        GameObject::DestroyImmediate(single->gameObject());
        _avatar = nullptr;
    }
    // The rig is reused only if it and both avatars still exist; if one is missing, the whole rig
    // is rebuilt.
    if (!transf.get() || !_avatars[0].get() || !_avatars[1].get()) {
        if (GameObject* rig = transf.get()) GameObject::DestroyImmediate(rig);
        GameObject* rig = Resources::Instantiate(kPersonPreset);
        // A missing preset is replaced by an empty object, so the two avatars still have a parent
        // and are destroyed along with it.
        if (!rig) rig = GameObject::Create(std::string(kPersonPreset) + "(Clone)");
        rig->transform()->set_position({0.0f, 0.0f, 0.0f});
        transf = rig;
        for (int i = 0; i < 2; ++i) {
            GameObject* go = Resources::Instantiate(kAvatarPreset);
            if (!go) continue;
            go->transform()->SetParent(rig->transform(), false);
            go->transform()->set_localPosition({0.0f, 0.0f, 0.0f});
            // Index 0 is the man and 1 the woman, as in SetAnimations. The entry is null if the
            // preset has no avatar behaviour, which is checked before generation.
            _avatars[static_cast<size_t>(i)] = BehaviourOf(go);
        }
        if (VelkCartoonAvatarBehavior* man = _avatars[0].get()) {
            connections() +=
                man->OnGenerateAvatarSuccess.Connect(this, &UniRecordCtr::OnManAvatarSuccess);
            connections() +=
                man->OnGenerateAvatarFail.Connect(this, &UniRecordCtr::OnManAvatarFail);
        }
        if (VelkCartoonAvatarBehavior* woman = _avatars[1].get()) {
            connections() +=
                woman->OnGenerateAvatarSuccess.Connect(this, &UniRecordCtr::OnFemaleAvatarSuccess);
            connections() +=
                woman->OnGenerateAvatarFail.Connect(this, &UniRecordCtr::OnFemaleAvatarFail);
        }
        currentAvatarIds = -1;
    }
    gif_data.pop_front();
    const std::string& ids = currentItem.ids;
    // The man's id comes first: "12,34" gives "12" and "34". Without a comma the whole text is the
    // man's id and the woman's is empty.
    const size_t comma = ids.find(',');
    const std::string manId = ids.substr(0, comma);
    const std::string womanId = comma == std::string::npos ? std::string() : ids.substr(comma + 1);
    const int32_t maleId = ParseId(manId);
    const int32_t previous = currentAvatarIds;
    currentAvatarIds = maleId;
    // Arrivals are counted from zero for each pair, and this has to happen before the two requests
    // below.
    currentInts = 0;
    // The value -1 stands for nothing loaded, so after a rebuilt rig or a skipped step the pair is
    // generated again.
    if (previous == maleId && previous != -1) {
        // The avatars are reused, but this step may name another template, so its clips are added
        // before the panel gets the pair.
        SetAnimations(currentItem.tempId);
        HandToPanelPersons();
        return;
    }
    VelkCartoonAvatarBehavior* man = _avatars[0].get();
    VelkCartoonAvatarBehavior* woman = _avatars[1].get();
    if (!man || !woman) {
        LogError(std::string("The preset model ") + kAvatarPreset + " has no avatar behaviour");
        HandToPanelPersons();
        return;
    }
    // Each request answers through its own success or failure handler, and all four handlers end
    // in SetAvatarData, which waits for both answers.
    man->GenerateAvatarById(manId);
    woman->GenerateAvatarById(womanId);
}

// The avatar can be null here when the preset could not be created; the panel is still called with
// the step.
void UniRecordCtr::HandToPanelSingle() {
    if (UniRecordGif* panel = gifPanel.get())
        panel->SetAniData(_avatar.get(), currentItem.animation_ids, currentItem);
}

void UniRecordCtr::HandToPanelPersons() {
    if (UniRecordGif* panel = gifPanel.get())
        panel->SetAniData(_avatars, GetTemplateAnimationName(currentItem.tempId), currentItem);
}

void UniRecordCtr::OnGenerateAvatarSuccess(const std::string& avatarid) {
    Log("OnGenerateAvatarSuccess " + avatarid);
    HandToPanelSingle();
}

// A step whose avatar did not arrive is not recorded: a GIF of a stand-in would be uploaded and
// reported as the task's. The step is skipped with an error line, and the next step for that
// avatar asks for it again.
void UniRecordCtr::OnGenerateAvatarFail(const std::string& errormsg) {
    LogError("OnGenerateAvatarFail " + errormsg);
    SkipStep();
}

// Drops the current step and moves on. Both remembered ids are reset, so a failed avatar is not
// mistaken for a loaded one. The step is already off the queue, so nothing is popped here.
void UniRecordCtr::SkipStep() {
    LogError("The step " + currentItem.Id + " is not recorded: its avatar could not be loaded");
    currentAvatarId = -1;
    currentAvatarIds = -1;
    CurrentPanelOnOnTaskAvatarSuccess();
}

void UniRecordCtr::OnManAvatarSuccess(const std::string&) {
    SetAvatarData();
}
void UniRecordCtr::OnManAvatarFail(const std::string& error) {
    LogError("OnManAvatarFail " + error);
    // Only noted here; the step is given up once the other avatar has answered too. Skipping at
    // once would let that late answer count towards the next pair.
    personsFailed = true;
    SetAvatarData();
}
void UniRecordCtr::OnFemaleAvatarSuccess(const std::string&) {
    SetAvatarData();
}
void UniRecordCtr::OnFemaleAvatarFail(const std::string& error) {
    LogError("OnFemaleAvatarFail " + error);
    personsFailed = true;
    SetAvatarData();
}

// Runs once per answer, good or bad, and acts on the second. If the man fails and the woman
// arrives, the first call returns with the count at 1, and the second finds the failure noted and
// skips the step.
void UniRecordCtr::SetAvatarData() {
    ++currentInts;
    if (currentInts < 2) return;
    currentInts = 0;
    if (personsFailed) {
        // Cleared before SkipStep, because that call already starts the next step, which must not
        // inherit the failure.
        personsFailed = false;
        SkipStep();
        return;
    }
    SetAnimations(currentItem.tempId);
    HandToPanelPersons();
}

// --- Video scene ---------------------------------------------------------------------------

void UniRecordCtr::InitSamePanel() {
    // Creating the manager also installs the source from which the task services read the current
    // avatar id, so it comes before the request.
    UniOssManager::Instance();
    UniSamePanel* panel = sPanel.get();
    if (panel) panel->ShowLoading(true);
    Ref<UniRecordCtr> self(this);
    LoadTemplates([self] {
        UniRecordCtr* me = self.get();
        if (!me) return;
        if (UniSamePanel* p = me->sPanel.get()) p->SetComp();
        auto api = std::make_shared<VelkSDK::VelkGetPhotoAPI>();
        api->OnGetPhotoSuccess.Add([self](int id, const std::string& bgm, const std::string& taskId,
                                          const std::string& data) {
            if (UniRecordCtr* me = self.get()) me->ApiOnGetPhotoSuccess(id, bgm, taskId, data);
        });
        api->OnGetPhotoError.Add([self](const std::string& error) {
            if (UniRecordCtr* me = self.get()) me->ApiOnGetPhotoError(error);
        });
        api->GetPhotoAvatar();
    });
    SetActive(gifPanel.get(), false);
    SetActive(sPanel.get(), true);
    // The load time-out runs from here: a task that never arrives closes the scene.
    if (panel) panel->SetState();
}

// Makes one item per avatar of the video, all carrying the task id in tempId. An entry not marked
// "video" gets TaskType::NONE; for the front entry, which becomes CurrentData, this type decides
// the storage key and the fields of the upload report.
void UniRecordCtr::ParsePhotoData(int id, const std::string& taskId, const std::string& jsonData) {
    (void)id;
    template_data.clear();
    std::string error;
    auto parsed = json::Parse(jsonData, &error);
    if (!parsed || !parsed->is_array()) {
        LogError("ParsePhotoData: the task data is not a JSON array" +
                 (error.empty() ? "" : " (" + error + ")"));
        return;
    }
    for (const Json& entry : *parsed) {
        ItemData item;
        item.avatar_id = AvatarIdOf(json::Member(entry, "avatar_id"));
        item.tempId = taskId;
        item.Id = json::Text(json::Member(entry, "id"));
        item.taskType = json::Text(json::Member(entry, "task_type")) == "video" ? TaskType::VIDEO
                                                                                : TaskType::NONE;
        item.animation_ids = json::Text(json::Member(entry, "animation_id"));
        template_data.push_back(std::move(item));
    }
}

void UniRecordCtr::CloseVideoScene() {
    if (UniSamePanel* panel = sPanel.get()) {
        panel->CloseScene();
        return;
    }
    if (UniAvatarManager* m = UniAvatarManager::Instance()) m->sceneType = SceneType::NONE;
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->RequestCloseScene();
}

void UniRecordCtr::ApiOnGetPhotoSuccess(int id, const std::string& bgm, const std::string& task_id,
                                        const std::string& data) {
    // A failure left from an earlier task would otherwise fail this one.
    videoFailure.clear();
    if (data.empty()) {
        if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
        CloseVideoScene();
        return;
    }
    ParsePhotoData(id, task_id, data);
    UniSamePanel* panel = sPanel.get();
    if (!panel || template_data.empty()) {
        LogError("The video task " + task_id + " has no avatars or no panel; nothing is recorded");
        if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
        CloseVideoScene();
        return;
    }
    // One arrival for each avatar and one for the music: three entries give a count of 4. Since
    // the music is counted last or through its own callback, the avatars alone cannot complete the
    // task, even if they answer at once.
    count = static_cast<int>(template_data.size()) + 1;
    pInts = 0;
    msgs.clear();
    std::vector<VelkCartoonAvatarBehavior*> avatars =
        panel->GetVelkAvatar(static_cast<int>(template_data.size()));
    // Bounded by both lists, since the panel may return fewer avatars than there are entries.
    for (size_t i = 0; i < avatars.size() && i < template_data.size(); ++i) {
        VelkCartoonAvatarBehavior* b = avatars[i];
        connections() += b->OnGenerateAvatarSuccess.Connect(this, &UniRecordCtr::OnSuccess);
        connections() += b->OnGenerateAvatarFail.Connect(this, &UniRecordCtr::OnFail);
        msgs.push_back(VelkMsg{b, template_data[i]});
    }
    // Entries without a stage avatar count as arrived.
    for (size_t i = avatars.size(); i < template_data.size(); ++i) ++pInts;
    // The upload manager reads CurrentData when the recording is uploaded, to choose the key, and
    // again afterwards to report it, so it must be set before recording can start.
    UniOssManager::Instance().CurrentData = template_data.front();
    task_ids = task_id;
    datas = id;
    // Loops over a copy, so a callback that runs during generation and changes msgs cannot
    // invalidate the loop.
    for (const VelkMsg& m : std::vector<VelkMsg>(msgs))
        if (VelkCartoonAvatarBehavior* b = m.velk.get())
            b->GenerateAvatarById(std::to_string(m.item.avatar_id));
    // A task without music is valid: its arrival is counted at once and no failure is noted,
    // unlike music that was named but did not load.
    if (bgm.empty()) {
        panel->SetMusic(nullptr, false);
        CountVideoArrival();
        return;
    }
    Ref<UniRecordCtr> self(this);
    UniUtils::LoadMusicRequest(bgm, [self](const UniUtils::LoadResult& r) {
        if (!r.ok) LogError("The music " + r.url + " could not be loaded: " + r.error);
        // A failed load is passed on as a null clip, so that it still counts as an arrival and the
        // task can come to an end.
        if (UniRecordCtr* me = self.get()) me->OnLoadMusic(r.ok ? r.clip : nullptr);
    });
}

void UniRecordCtr::ApiOnGetPhotoError(const std::string& error) {
    Log("error:" + error);
    CloseVideoScene();
}

void UniRecordCtr::OnSuccess(const std::string&) {
    CountVideoArrival();
}
void UniRecordCtr::OnFail(const std::string& error) {
    LogError("OnFail " + error);
    // The first failure is kept as the reason for the task; later ones appear only in the log.
    if (videoFailure.empty()) videoFailure = "an avatar could not be loaded: " + error;
    CountVideoArrival();
}

void UniRecordCtr::OnLoadMusic(std::shared_ptr<AudioClip> clip) {
    if (!clip && videoFailure.empty()) videoFailure = "the music could not be loaded";
    // A null clip turns the music off in the panel; the failure itself is dealt with when the last
    // arrival is counted.
    if (UniSamePanel* panel = sPanel.get()) panel->SetMusic(clip, clip != nullptr);
    CountVideoArrival();
}

// Everything the task needs has arrived or failed. A video without one of its avatars or
// without its music is no recording of the task: the task fails (the backend hears code 400,
// the scene closes) and nothing is recorded; the host hears that loading is complete only when
// the panel has everything.
void UniRecordCtr::CountVideoArrival() {
    ++pInts;
    // With a count of 4, the first three arrivals return here and the fourth decides between
    // recording and failing.
    if (pInts < count) return;
    pInts = 0;
    UniSamePanel* panel = sPanel.get();
    if (!panel) return;
    if (!videoFailure.empty()) {
        LogError("The video task " + task_ids + " fails: " + videoFailure);
        panel->FailTask(datas, task_ids);
        return;
    }
    if (VelkHostBridge* bridge = VelkHostBridge::Find()) bridge->AvatarLoadComplete();
    // Hands over each avatar paired with its item, along with the numeric id and the task id that
    // FailTask receives in the other case.
    panel->Init(msgs, datas, task_ids);
}

}  // namespace velk
