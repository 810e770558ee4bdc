/*
 * Builds a cartoon avatar out of two nested preset models, rebuilds it when the gender changes and
 * dresses it in what the avatar service generated. Calls about accessories, shape, animation,
 * tracking and speech are forwarded to components of the current avatar through cached references,
 * which have to be looked up again after a rebuild. Generating from a picture runs as a chain of
 * callbacks: start or pick up a job, poll it, download the archive, then put its data on the
 * avatar and rebuild. Avatars already stored by the service enter later in that chain and also
 * bring a profile, which is completed and applied. The id, the profile, the pending job key and
 * the poll routine are kept in members between those callbacks.
 */
#include "velk/sdk/cartoon/VelkAvatarBehavior.h"

#include <cstdlib>

#include "velk/log/Log.h"

#include <cerrno>
#include <cstdlib>

#include "CartoonDownloads.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/base/VelkDebug.h"
#include "velk/core/Resources.h"
#include "velk/sdk/animation/VelkARKitComponent.h"
#include "velk/sdk/animation/VelkTTSBehavior.h"
#include "velk/sdk/animation/VelkTTSComponent.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/cartoon/VelkSkinTexture.h"
#include "velk/sdk/service/VelkAPIs.h"
#include "velk/storage/Digest.h"
#include "velk/templates/Templates.h"

namespace VelkSDK {

using velk::VelkDebug;
namespace json = velk::json;

namespace {
// Default beard and glasses of a first-time profile, by profile gender.
const char* DefaultBeard(GenType g) {
    return g == GenType::MALE ? "moustacheM01_01" : "moustacheF01_04";
}
const char* DefaultGlasses(GenType g) {
    return g == GenType::MALE ? "glassesM01_03" : "glassesF01_03";
}

// Lets ChangeGender turn away a number cast to GenType before it destroys anything.
bool IsKnownGender(GenType type) {
    return type == GenType::FEMALE || type == GenType::MALE;
}

// The generated-head data that ChangeGender carries over to the rebuilt avatar.
struct HeadData {
    velk::Json attributes;
    // Stays empty when the old avatar had no shape data, which is different from a list with no
    // lines.
    std::optional<std::vector<std::string>> shapeParam;
    // The two colours here reach the new avatar unchanged when ChangeGender finds no old avatar to
    // copy from: opaque black hair and opaque white skin.
    Color hairColor{0, 0, 0, 1};
    Color skinColor{1, 1, 1, 1};
};
}  // namespace

// Can be called repeatedly: each type registered here is checked by name first, so a second call
// adds no duplicate.
void RegisterCartoonComponentTypes() {
    RegisterAvatarComponentTypes();
    if (!velk::templates::ComponentRegistry::Has("VelkCartoonAvatarBehavior"))
        velk::templates::ComponentRegistry::Register<VelkCartoonAvatarBehavior>(
            "VelkCartoonAvatarBehavior");
    if (!velk::templates::ComponentRegistry::Has("VelkTTSBehavior"))
        velk::templates::ComponentRegistry::Register<VelkTTSBehavior>(
            "VelkTTSBehavior", [](VelkTTSBehavior& tts, const velk::templates::FieldReader& f) {
                // A field absent from the template leaves the member at the value its class gave
                // it.
                if (f.Has("language")) tts._language = velk::json::Text(f["language"]);
                if (f.Has("modelId")) tts._modelId = velk::json::Text(f["modelId"]);
            });
}

// Initialises the avatar alone. The cartoon override calls this first and then refreshes its
// component references.
void VelkAvatarBehavior::Init() {
    if (VelkAvatar* avatar = _currentAvatar.get()) avatar->Init();
}

// A value other than MALE selects the female preset, so callers that care must check the gender
// beforehand, as ChangeGender does.
std::string VelkPresetModels::Generic(GenType type) {
    return folder + (type == GenType::MALE ? "Generic_Cartoon_Male" : "Generic_Cartoon_Female");
}
std::string VelkPresetModels::Avatar(GenType type) {
    return folder + (type == GenType::MALE ? "Avatar_Cartoon_Male_11" : "Avatar_Cartoon_Female_11");
}

// ---- Building the avatar -------------------------------------------------------------------

void VelkCartoonAvatarBehavior::Awake() {
    // The behaviour's object is the stage the avatar's clip sequences play on: it carries the
    // timeline player the animation component looks for, with a timeline of its own.
    auto* player = gameObject()->GetComponent<velk::TimelinePlayer>();
    if (!player) player = gameObject()->AddComponent<velk::TimelinePlayer>();
    if (!player->playableAsset())
        player->set_playableAsset(std::make_shared<velk::TimelineAsset>());
    // Removes what the two references may already hold, so that a single avatar hangs under this
    // object after the build.
    DestroyAvatar();
    BuildAvatar(GenType::FEMALE);
    if (VelkAvatar* avatar = _currentAvatar.get()) {
        // Components are attached before avatar->Init so that they are already in place when it
        // runs. ChangeGender keeps the same order.
        RegisterComponents();
        avatar->Init();
        ScheduleAvatarHook();
        if (velk::GameObject* generic = _currentGeneric.get()) generic->SetActive(true);
        avatar->gameObject()->SetActive(true);
    }
    gen = GenType::FEMALE;
    // This goes through the override below, which fills the component references. Until then the
    // forwarded operations find no component. It also runs avatar->Init once more through the base
    // class.
    Init();
}

void VelkCartoonAvatarBehavior::OnDestroy() {
    if (VelkAvatar* avatar = _currentAvatar.get()) avatar->ResetHeadModel();
    // Ends a waiting poll, so no further request for the job is sent on behalf of an object that
    // is going away.
    _resultProgressRoutine.Stop();
}

void VelkCartoonAvatarBehavior::Init() {
    VelkAvatarBehavior::Init();
    LookUpComponents();
}

// The avatar is instantiated under the generic object and normally goes with it; the second block
// covers an avatar that is still alive on its own. Destruction is immediate, so the old models are
// gone before BuildAvatar creates new ones.
void VelkCartoonAvatarBehavior::DestroyAvatar() {
    if (velk::GameObject* generic = _currentGeneric.get())
        velk::GameObject::DestroyImmediate(generic);
    if (VelkAvatar* avatar = _currentAvatar.get())
        velk::GameObject::DestroyImmediate(avatar->gameObject());
    _currentGeneric.reset();
    _currentAvatar.reset();
}

// Creates the generic model under this object and the avatar model under the generic one. Callers
// run DestroyAvatar first, so after a failure both references are still empty, and an empty
// _currentAvatar is how they notice it.
void VelkCartoonAvatarBehavior::BuildAvatar(GenType type) {
    velk::GameObject* generic =
        velk::Resources::Instantiate(VelkPresetModels::Generic(type), transform());
    if (!generic) {
        VelkDebug::LogError("No preset model " + VelkPresetModels::Generic(type));
        return;
    }
    generic->transform()->set_localPosition(glm::vec3(0.0f));
    generic->transform()->set_localRotation(glm::quat(1, 0, 0, 0));
    generic->transform()->set_localScale(glm::vec3(1.0f));
    velk::GameObject* root =
        velk::Resources::Instantiate(VelkPresetModels::Avatar(type), generic->transform());
    VelkAvatar* avatar = root ? root->GetComponent<VelkAvatar>() : nullptr;
    if (!avatar) {
        VelkDebug::LogError("No avatar in the preset model " + VelkPresetModels::Avatar(type));
        // Without this the half-built generic object would stay in the scene with no reference
        // left to remove it by.
        velk::GameObject::DestroyImmediate(generic);
        return;
    }
    root->transform()->set_localPosition(glm::vec3(0.0f));
    root->transform()->set_localScale(glm::vec3(1.0f));
    // Both references are set together and only after both models exist, so other methods don't
    // meet a generic object without its avatar.
    _currentGeneric = generic;
    _currentAvatar = avatar;
}

// Meant for a freshly built avatar, once per build. The set of types has to match the one in
// LookUpComponents, or a forwarded operation will find its component missing.
void VelkCartoonAvatarBehavior::RegisterComponents() {
    VelkAvatar* avatar = _currentAvatar.get();
    if (!avatar) return;
    avatar->AddVelkComponent<VelkBlendShapeComponent>();
    avatar->AddVelkComponent<VelkAccessoryComponent>();
    avatar->AddVelkComponent<VelkCartoonFacialTextureComponent>();
    avatar->AddVelkComponent<VelkAnimationComponent>();
    avatar->AddVelkComponent<VelkTTSComponent>();
    avatar->AddVelkComponent<VelkARKitComponent>();
}

// Call this after each build, since the references otherwise still refer to the components of the
// destroyed avatar. With no avatar they all become null, which turns the forwarded operations into
// harmless no-ops.
void VelkCartoonAvatarBehavior::LookUpComponents() {
    VelkAvatar* avatar = _currentAvatar.get();
    _bshapeComp = avatar ? avatar->GetVelkComponent<VelkBlendShapeComponent>() : nullptr;
    _accComp = avatar ? avatar->GetVelkComponent<VelkAccessoryComponent>() : nullptr;
    _faceTexComp = avatar ? avatar->GetVelkComponent<VelkCartoonFacialTextureComponent>() : nullptr;
    _animComp = avatar ? avatar->GetVelkComponent<VelkAnimationComponent>() : nullptr;
    _ttsComp = avatar ? avatar->GetVelkComponent<VelkTTSComponent>() : nullptr;
    _arkitComp = avatar ? avatar->GetVelkComponent<VelkARKitComponent>() : nullptr;
}

void VelkCartoonAvatarBehavior::ScheduleAvatarHook() {
    // The delayed call holds a reference instead of a plain pointer, so if the object is destroyed
    // during the delay the lookup yields null and nothing happens. The hook component is also
    // searched for at that later moment, not now.
    velk::Ref<velk::GameObject> owner(gameObject());
    velk::Invoke(this, kAvatarHookDelay, [owner] {
        if (velk::GameObject* go = owner.get())
            if (auto* hook = go->GetComponent<Character::Avatar>()) hook->Init();
    });
}

// Replaces the whole avatar and carries the generated data across. It does so even when the type
// equals the current gender, and OnGeneratedAssets depends on that to make new data visible.
void VelkCartoonAvatarBehavior::ChangeGender(GenType type) {
    if (!IsKnownGender(type)) {
        // Rebuilding needs a preset of that gender; keep the avatar the user sees.
        VelkDebug::LogWarning("ChangeGender: unknown gender " +
                              std::to_string(static_cast<int>(type)) +
                              "; the current avatar stays");
        return;
    }
    HeadData carried;
    if (VelkAvatar* old = _currentAvatar.get()) {
        // The data must be copied out here because DestroyAvatar below ends the life of the old
        // avatar.
        carried = {old->attributes, old->shapeParam, old->hairColor, old->skinColor};
        if (velk::Transform* parent = old->transform()->parent())
            parent->gameObject()->SetActive(false);
    }
    DestroyAvatar();
    BuildAvatar(type);
    VelkAvatar* avatar = _currentAvatar.get();
    if (!avatar) {
        // The preset could not be built, so there is no avatar now. Clearing the component
        // references keeps later calls from reaching destroyed components, and gen keeps its
        // previous value.
        LookUpComponents();
        return;
    }
    // What the service generated for this person belongs to the person, not to the preset.
    avatar->attributes = carried.attributes;
    avatar->shapeParam = carried.shapeParam;
    avatar->hairColor = carried.hairColor;
    avatar->skinColor = carried.skinColor;

    // The parent is the generic object that BuildAvatar has just created, not this behaviour's own
    // object.
    velk::GameObject* parent =
        avatar->transform()->parent() ? avatar->transform()->parent()->gameObject() : nullptr;
    if (parent) parent->SetActive(true);
    // Comes after the carried data has been stored, so components and avatar->Init can already see
    // the person's attributes, shape and colours.
    RegisterComponents();
    avatar->Init();
    ScheduleAvatarHook();
    if (parent) {
        parent->SetActive(false);
        parent->SetActive(true);
    }
    // Changed only once the rebuild has succeeded. ApplyProfile reads it to decide which default
    // look a missing profile stands for.
    gen = type;
    LookUpComponents();
    // Needs the references refreshed just above, as both steps work through them. The dereference
    // relies on HasGeneratedHead being true only when shapeParam holds a value.
    if (avatar->HasGeneratedHead()) {
        UpdateShape(*avatar->shapeParam);
        if (auto* face = _faceTexComp.get()) face->SetFacialTexture();
    }
}

// ---- Forwarded operations ------------------------------------------------------------------

velk::Coroutine VelkCartoonAvatarBehavior::ChangeAccessory(ItemLocation location,
                                                           const std::string& itemName) {
    auto* acc = _accComp.get();
    // Without an accessory component the caller receives an empty coroutine, so no change is
    // started. The three overloads below behave alike.
    return acc ? acc->ChangeAccessory(location, itemName) : velk::Coroutine{};
}
velk::Coroutine VelkCartoonAvatarBehavior::ChangeAccessory(
    ItemLocation location, const VelkAccessoryPreview* itemPreview) {
    auto* acc = _accComp.get();
    return acc ? acc->ChangeAccessory(location, itemPreview) : velk::Coroutine{};
}
velk::Coroutine VelkCartoonAvatarBehavior::ChangeAccessory(
    VelkAccessoryList* list, const VelkAccessoryPreview* itemPreview) {
    auto* acc = _accComp.get();
    return acc ? acc->ChangeAccessory(list, itemPreview) : velk::Coroutine{};
}
velk::Coroutine VelkCartoonAvatarBehavior::ChangeAccessory(VelkAccessoryList* list,
                                                           const std::string& itemName) {
    auto* acc = _accComp.get();
    return acc ? acc->ChangeAccessory(list, itemName) : velk::Coroutine{};
}
VelkAccessoryList* VelkCartoonAvatarBehavior::GetAccListByLocation(ItemLocation location) const {
    auto* acc = _accComp.get();
    return acc ? acc->GetAccListByLocation(location) : nullptr;
}
std::string VelkCartoonAvatarBehavior::GetCurrentAccName(ItemLocation location) const {
    auto* acc = _accComp.get();
    return acc ? acc->GetCurrentAccName(location) : std::string();
}
void VelkCartoonAvatarBehavior::UpdateHairColor(const Color& color) {
    if (auto* acc = _accComp.get()) acc->UpdateHairColor(color);
}
Color VelkCartoonAvatarBehavior::GetHairColor() const {
    auto* acc = _accComp.get();
    // White is the answer when there is no accessory component, so it does not prove that the hair
    // is white.
    return acc ? acc->GetHairColor() : kWhite;
}
void VelkCartoonAvatarBehavior::UpdateChinColor(const Color& color) {
    if (auto* acc = _accComp.get()) acc->UpdateChinColor(color);
}
// The brows are drawn by the second material of the head mesh, index 1. A missing head, a missing
// mesh, a shorter material list or an empty slot leaves the colour as it was.
void VelkCartoonAvatarBehavior::UpdateBrowColor(const Color& color) {
    VelkAvatar* avatar = _currentAvatar.get();
    velk::GameObject* head = avatar ? avatar->headModel.get() : nullptr;
    auto* mesh = head ? head->GetComponent<velk::SkinnedMeshRenderer>() : nullptr;
    if (!mesh) return;
    const auto& materials = mesh->materials();
    if (materials.size() > 1 && materials[1]) materials[1]->SetColor("_Color", color);
}
std::vector<std::string> VelkCartoonAvatarBehavior::GetAllBlendshapes() const {
    auto* bs = _bshapeComp.get();
    return bs ? bs->GetBlendShapeNames() : std::vector<std::string>{};
}
float VelkCartoonAvatarBehavior::GetBlendshapeWeight(const std::string& bsName) const {
    auto* bs = _bshapeComp.get();
    // Returns -1 without a blend shape component, which a caller can tell apart from a weight of
    // 0.
    return bs ? bs->GetBlendshapeWeight(bsName) : -1.0f;
}
void VelkCartoonAvatarBehavior::SetBlendshapeWeight(const std::string& bsName, float bsWeight) {
    if (auto* bs = _bshapeComp.get()) bs->SetBlendshapeWeight(bsName, bsWeight);
    // Accessories are refreshed after the new weight is in place, so that clothes and hair follow
    // the changed body. UpdateShape and ResetShape end with the same step.
    if (auto* acc = _accComp.get()) acc->UpdateBlendshape();
}

void VelkCartoonAvatarBehavior::AddExtraAnimation(const std::string& animName) {
    if (auto* a = _animComp.get()) a->AddAnimation(animName);
}
void VelkCartoonAvatarBehavior::AddExtraAnimationClip(const std::string& animName,
                                                      velk::AnimationClipPtr clip) {
    if (auto* a = _animComp.get()) a->AddAnimationClip(animName, std::move(clip));
}
std::vector<std::string> VelkCartoonAvatarBehavior::GetAnimationNames() const {
    auto* a = _animComp.get();
    return a ? a->GetAnimationNames() : std::vector<std::string>{};
}
std::vector<VelkAnimationInfo*> VelkCartoonAvatarBehavior::GetAnimationInfos() const {
    auto* a = _animComp.get();
    return a ? a->GetAnimationInfos() : std::vector<VelkAnimationInfo*>{};
}
VelkAnimationInfo* VelkCartoonAvatarBehavior::GetAnimationInfoByName(
    const std::string& animName) const {
    auto* a = _animComp.get();
    return a ? a->GetAnimationInfoByName(animName) : nullptr;
}
float VelkCartoonAvatarBehavior::GetAnimationDuration(const std::string& animName) const {
    auto* a = _animComp.get();
    // A duration of 0 is also what a caller sees when there is no animation component.
    return a ? a->GetAnimationDuration(animName) : 0.0f;
}
void VelkCartoonAvatarBehavior::SetAnimationEnable(bool enable) {
    if (auto* a = _animComp.get()) a->SetAnimationEnable(enable);
}
bool VelkCartoonAvatarBehavior::PlayAnimation(const std::string& animName) {
    auto* a = _animComp.get();
    // False covers both a missing animation component and a Play call that was refused; the other
    // play and stop methods report in the same way.
    return a && a->Play(animName);
}
bool VelkCartoonAvatarBehavior::PlayAnimation(const std::string& animName, float startTime,
                                              float endTime) {
    auto* a = _animComp.get();
    return a && a->Play(animName, startTime, endTime);
}
bool VelkCartoonAvatarBehavior::PlayAnimation(const std::vector<std::string>& animNames,
                                              float blendTime) {
    auto* a = _animComp.get();
    return a && a->Play(animNames, blendTime);
}
bool VelkCartoonAvatarBehavior::PlayAnimation(const velk::TrackAssetPtr& animTrack, float startTime,
                                              float endTime) {
    auto* a = _animComp.get();
    return a && a->Play(animTrack, startTime, endTime);
}
bool VelkCartoonAvatarBehavior::StopAnimation(float fadeTime) {
    auto* a = _animComp.get();
    return a && a->Stop(fadeTime);
}
velk::TrackAssetPtr VelkCartoonAvatarBehavior::GetAnimationTrack(
    const std::vector<std::string>& animNames, float blendTime) {
    auto* a = _animComp.get();
    return a ? a->GetAnimationTrack(animNames, blendTime) : nullptr;
}
void VelkCartoonAvatarBehavior::AddAnimationTrackToDirector(velk::TimelinePlayer* director,
                                                            const velk::TrackAssetPtr& track,
                                                            const std::string& trackName) {
    if (auto* a = _animComp.get()) a->AddAnimationTrackToDirector(director, track, trackName);
}

void VelkCartoonAvatarBehavior::EnableFaceTracking(bool enable) {
    if (auto* f = _arkitComp.get()) f->EnableFaceTracking(enable);
}
void VelkCartoonAvatarBehavior::OnTrackingMsgReceived(const std::string& msg) {
    if (auto* f = _arkitComp.get()) f->OnTrackingMsgReceived(msg);
}
void VelkCartoonAvatarBehavior::Speak(const velk::AudioClipPtr& clip, const std::string& anim) {
    if (auto* s = _ttsComp.get()) s->Speak(clip, anim);
}
void VelkCartoonAvatarBehavior::ReplaySpeech() {
    if (auto* s = _ttsComp.get()) s->Replay();
}
void VelkCartoonAvatarBehavior::StopSpeaking() {
    if (auto* s = _ttsComp.get()) s->StopAnimationAndSound();
}

// Each line's position is the coefficient's index. Empty lines and lines that are not a finite
// number are left out without shifting the rest: the lines "0.5", "", "x", "0.2" give index 0 the
// value 0.5 and index 3 the value 0.2.
void VelkCartoonAvatarBehavior::UpdateShape(const std::vector<std::string>& shapeParam) {
    std::map<int32_t, float> coefficients;
    for (size_t k = 0; k < shapeParam.size(); ++k) {
        const std::string& line = shapeParam[k];
        if (line.empty()) continue;
        if (auto value = VelkAvatarProfileUtil::ParseFloat(line))
            coefficients[static_cast<int32_t>(k)] = *value;
    }
    if (auto* bs = _bshapeComp.get()) {
        // The coefficients are stored first and the blend shapes derived from them second; the
        // other way round would show the previous shape.
        bs->UpdateShapeParam(coefficients);
        bs->UpdateBlendshapeFromShapeParams();
    }
    if (auto* acc = _accComp.get()) acc->UpdateBlendshape();
}

// Mirrors UpdateShape with the stored coefficients reset in place of new ones, in the same order.
void VelkCartoonAvatarBehavior::ResetShape() {
    if (auto* bs = _bshapeComp.get()) {
        bs->ResetShapeParam();
        bs->UpdateBlendshapeFromShapeParams();
    }
    if (auto* acc = _accComp.get()) acc->UpdateBlendshape();
}

void VelkCartoonAvatarBehavior::UpdateFacialTexture() {
    if (auto* face = _faceTexComp.get()) face->SetFacialTexture();
}

void VelkCartoonAvatarBehavior::ApplyProfile(const std::string& profile, bool changeGender) {
    // A missing profile (empty or "null") stands for the avatar's default look.
    if (profile.empty() || profile == "null") {
        // The default is taken for gen, the gender of the last successful build, so a missing
        // profile by itself does not ask for another gender.
        VelkAvatarProfileUtil::ApplyProfile(
            this, VelkAvatarProfileUtil::GetDefaultProfile(gen, true), changeGender);
        return;
    }
    VelkAvatarProfileUtil::ApplyProfile(this, profile, changeGender);
}

// ---- Generation ----------------------------------------------------------------------------

void VelkCartoonAvatarBehavior::Fail(const std::string& message) {
    // Only tells the host. It leaves the pending job key alone, so a caller that knows the job is
    // over has to call ForgetPendingJob itself.
    OnGenerateAvatarFail.Invoke(message);
}

namespace {
// The settings key that remembers the generation job of a picture until it is done.
std::string PendingJobKey(const std::vector<uint8_t>& picture) {
    const std::string_view bytes(reinterpret_cast<const char*>(picture.data()), picture.size());
    // The name is built from the picture's bytes alone: SHA-256 gives 64 hexadecimal digits and
    // the first 32 are kept. The same picture under another file name therefore finds the same
    // job, while a re-encoded copy does not.
    return "velk.generation." + velk::storage::HexLower(velk::storage::Sha256(bytes)).substr(0, 32);
}
}  // namespace

void VelkCartoonAvatarBehavior::GenerateAvatar(const std::vector<uint8_t>& data,
                                               const std::string& img_name) {
    // A job started for the same picture that was never seen to its end (the polls got no
    // answer, the app was closed meanwhile) is picked up instead of generating again.
    _pendingJobKey = PendingJobKey(data);
    if (velk::Settings::HasKey(_pendingJobKey)) {
        const std::string id = velk::Settings::GetString(_pendingJobKey);
        VelkDebug::Log("Picking up generation job " + id + " of this picture");
        // Joins the normal path right after the point where the service would have handed out an
        // id, so polling starts at once and nothing is uploaded.
        OnGenerateSuccess(id);
        return;
    }
    auto api = std::make_shared<VelkGenerateAvatarAPI>();
    // The callbacks hold a reference, because the answer may come after this behaviour has been
    // destroyed; they then find null and return.
    velk::Ref<VelkCartoonAvatarBehavior> self(this);
    api->OnGenerateAvatarSuccess.Add([self](const std::string& id) {
        auto* me = self.get();
        if (!me) return;
        // Stored before polling begins, so that the id survives if the app is closed while the job
        // is still running.
        if (!me->_pendingJobKey.empty()) velk::Settings::SetString(me->_pendingJobKey, id);
        me->OnGenerateSuccess(id);
    });
    api->OnGenerateAvatarError.Add([self](const std::string& error) {
        if (auto* me = self.get()) {
            VelkDebug::Log("OnGenerateFail " + error);
            // The host gets a fixed text here, and the service's own error goes to the log.
            me->Fail("Failed to generate avatar");
        }
    });
    api->GenerateAvatar(std::string(data.begin(), data.end()), img_name);
}

// Called when the assets have arrived or when the service reports that the job failed. After lost
// connections or a failed download the key stays, and the same picture resumes its job. An empty
// key means there is nothing to forget.
void VelkCartoonAvatarBehavior::ForgetPendingJob() {
    if (_pendingJobKey.empty()) return;
    velk::Settings::DeleteKey(_pendingJobKey);
    _pendingJobKey.clear();
}

// Meeting point of new and picked-up jobs. _resultID has to be set before GetResult, which sends
// it with each poll.
void VelkCartoonAvatarBehavior::OnGenerateSuccess(const std::string& id) {
    VelkDebug::Log("Avatar id: " + id);
    _resultID = id;
    GetResult();
}

// Sends a single poll. The repetition comes from the callbacks: an answer of "in progress", or no
// answer, starts PollTask, which waits and calls this method again. Success and failure start no
// further poll.
void VelkCartoonAvatarBehavior::GetResult() {
    auto api = std::make_shared<VelkGetResultAPI>();
    velk::Ref<VelkCartoonAvatarBehavior> self(this);
    api->OnGetResultSuccess.Add([self](const GetResultResult& result) {
        // Done before the reference is checked, so the progress line is closed even if the
        // behaviour no longer exists.
        velk::log::EndProgress("generating avatar");
        if (auto* me = self.get()) me->OnGetResultSuccess(result);
    });
    api->OnGetResultInProgress.Add([self](const std::string& progress) {
        auto* me = self.get();
        if (!me) return;
        VelkDebug::Log("Progress: " + progress);
        // The service's progress on the terminal's progress line (never in a log file).
        velk::log::ReportProgress("generating avatar", std::atoi(progress.c_str()), 100);
        // Any progress answer restarts the count, so the limit applies to failures in a row and
        // not to the total over a long job.
        me->_pollTransportFailures = 0;
        // Stopping the earlier routine first keeps at most one poll waiting; otherwise two chains
        // of polls could run side by side.
        me->_resultProgressRoutine.Stop();
        me->_resultProgressRoutine = velk::StartCoroutine(me, PollTask(self, me->_checkInterval));
    });
    // A poll the service never answered (a dropped connection, a partition) says nothing about
    // the job, which goes on: the next poll interval asks again, a few times in a row.
    api->OnGetResultUnreachable.Add([self](const std::string& error) {
        auto* me = self.get();
        if (!me) return;
        // The count is raised before the comparison, so kMaxPollTransportFailures failures in a
        // row are each retried and the next one gives up. The pending key is kept in that case, as
        // the job itself may still finish.
        if (++me->_pollTransportFailures > kMaxPollTransportFailures) {
            velk::log::EndProgress("generating avatar");
            VelkDebug::Log("OnResultFail " + error);
            me->Fail("Failed to download avatar resources");
            return;
        }
        VelkDebug::LogWarning("the poll of " + me->_resultID + " got no answer (" + error +
                              "); asking again in " +
                              std::to_string(me->_checkInterval).substr(0, 3) + " s");
        me->_resultProgressRoutine.Stop();
        me->_resultProgressRoutine = velk::StartCoroutine(me, PollTask(self, me->_checkInterval));
    });
    api->OnGetResultFail.Add([self](const std::string& error) {
        velk::log::EndProgress("generating avatar");
        if (auto* me = self.get()) {
            VelkDebug::Log("OnResultFail " + error);
            me->ForgetPendingJob();  // the service said how the job ended
            me->Fail("Failed to download avatar resources");
        }
    });
    api->GetResult(ResultTokenType::AVATAR, _resultID);
}

// Both arguments are taken by value, so they stay valid in the coroutine while it is suspended.
velk::Task VelkCartoonAvatarBehavior::PollTask(velk::Ref<VelkCartoonAvatarBehavior> self,
                                               float wait) {
    co_await velk::WaitSeconds{wait};
    // The task is owned by the behaviour, so it ends when the behaviour goes away.
    if (auto* me = self.get()) {
        // The handle is cleared before the next poll because the callbacks of GetResult stop
        // whatever routine it holds. If it still named this running task, an immediate answer
        // would stop the task from within itself.
        me->_resultProgressRoutine = velk::Coroutine{};
        me->GetResult();
    }
}

void VelkCartoonAvatarBehavior::OnGetResultSuccess(const GetResultResult& result) {
    // A finished job without an archive address leaves nothing to download, so it is reported as a
    // failure.
    if (result.ZipUrl.empty()) {
        Fail("Failed to download avatar resources");
        return;
    }
    cartoon::DownloadAssets(AttachDownloader(false), result.ZipUrl, _resultID);
}

// The flag is fixed when the downloader is attached and decides who receives the assets: true
// leads to OnLatestAssets, which also applies a profile, and false to OnGeneratedAssets, which
// only rebuilds the avatar.
velk::Component* VelkCartoonAvatarBehavior::AttachDownloader(bool latest) {
    velk::Ref<VelkCartoonAvatarBehavior> self(this);
    cartoon::DownloadHandlers handlers;
    handlers.success = [self, latest](const velk::Json& attr, const std::vector<std::string>& shape,
                                      const Color& hair, const Color& skin) {
        auto* me = self.get();
        if (!me) return;
        if (latest)
            me->OnLatestAssets(attr, shape, hair, skin);
        else
            me->OnGeneratedAssets(attr, shape, hair, skin);
    };
    handlers.fail = [self](const std::string& error) {
        if (auto* me = self.get()) me->OnAssetsFail(error);
    };
    velk::Component* downloader = cartoon::AttachDownloader(gameObject(), std::move(handlers));
    // Remembered so that DestroyDownloader can remove the component once one of the two handlers
    // has run.
    _downloader = downloader;
    return downloader;
}

// Runs at the end of the success and fail handlers, which the downloader itself triggers. It uses
// Destroy here, where DestroyAvatar uses DestroyImmediate.
void VelkCartoonAvatarBehavior::DestroyDownloader() {
    if (auto* d = _downloader.get()) velk::GameObject::Destroy(d);
    _downloader.reset();
}

void VelkCartoonAvatarBehavior::OnGeneratedAssets(const velk::Json& attr,
                                                  const std::vector<std::string>& shape,
                                                  const Color& hair, const Color& skin) {
    if (VelkAvatar* avatar = _currentAvatar.get()) {
        avatar->attributes = attr;
        avatar->shapeParam = shape;
        avatar->hairColor = hair;
        avatar->skinColor = skin;
        // Rebuilds with the gender the avatar already has; ChangeGender copies the four fields set
        // above from the old avatar to the new one. The local pointer refers to a destroyed avatar
        // afterwards and must not be used again.
        ChangeGender(avatar->IsMale() ? GenType::MALE : GenType::FEMALE);
    }
    VelkDebug::Log(_resultID + " successfully downloaded");
    // The key goes before the host is told, so a host that submits the same picture again from its
    // success handler gets a new generation instead of the finished job.
    ForgetPendingJob();
    OnGenerateAvatarSuccess.Invoke(_resultID);
    DestroyDownloader();
}

void VelkCartoonAvatarBehavior::OnAssetsFail(const std::string& error) {
    VelkDebug::Log("Download assets failed: " + error);
    // The pending job key is not touched, so another attempt with the same picture asks for the
    // existing result again.
    Fail("Failed to download avatar resources");
    DestroyDownloader();
}

// Reads the local cache without asking the service. The id is stored first because the success
// event reports _resultID.
void VelkCartoonAvatarBehavior::GenerateAvatar(const std::string& avatarId) {
    _resultID = avatarId;
    cartoon::LoadLocalAssets(AttachDownloader(false), avatarId);
}

void VelkCartoonAvatarBehavior::GenerateAvatarFromLocalPath(const std::string& localPath) {
    cartoon::LoadLocalAssetsFromPath(AttachDownloader(false), localPath);
}

// Fetches one stored avatar's record and continues in OnAvatarRecord, the same path the latest
// avatar takes.
void VelkCartoonAvatarBehavior::GenerateAvatarById(const std::string& avatarId) {
    auto api = std::make_shared<VelkGetAvatarByIdAPI>();
    velk::Ref<VelkCartoonAvatarBehavior> self(this);
    api->OnGetAvatarByIdSuccess.Add(
        [self](int id, const std::string& url, const std::string& profile) {
            if (auto* me = self.get()) me->OnAvatarRecord(id, url, profile);
        });
    api->OnGetAvatarByIdError.Add([self](const std::string& error) {
        if (auto* me = self.get()) {
            VelkDebug::Log("OnGetLatestFail " + error);
            // Unlike the picture route, the service's error text is passed to the host as it came.
            me->Fail(error);
        }
    });
    api->GetAvatarById(avatarId);
}

void VelkCartoonAvatarBehavior::GenerateAvatar() {
    auto api = std::make_shared<VelkGetLatestAvatarAPI>();
    velk::Ref<VelkCartoonAvatarBehavior> self(this);
    api->OnGetLatestAvatarSuccess.Add(
        [self](int id, const std::string& url, const std::string& profile) {
            if (auto* me = self.get()) me->OnAvatarRecord(id, url, profile);
        });
    api->OnGetLatestAvatarError.Add([self](const std::string& error) {
        if (auto* me = self.get()) {
            VelkDebug::Log("OnGetLatestFail " + error);
            me->Fail(error);
        }
    });
    api->GetLatestAvatar();
}

// Turns a stored record into a visible avatar. The decimal text of the id serves both as the cache
// key and as the id reported on success.
void VelkCartoonAvatarBehavior::OnAvatarRecord(int id, const std::string& url,
                                               const std::string& profile) {
    VelkDebug::Log("Avatar id: " + std::to_string(id));
    _resultID = std::to_string(id);
    _profile = profile;
    // No archive means no generated head. The fields are cleared before the profile is applied,
    // because a rebuild copies them from the old avatar and would otherwise keep the previous
    // person's face data.
    if (url.empty()) {
        if (VelkAvatar* avatar = _currentAvatar.get()) {
            avatar->attributes = velk::Json();
            avatar->shapeParam.reset();
            avatar->hairColor = kWhite;
            avatar->skinColor = kWhite;
        }
        ApplyProfile(_profile, true);
        OnGenerateAvatarSuccess.Invoke(_resultID);
        return;
    }
    // Attached before the cache is examined, as the checks below go through the downloader
    // component.
    velk::Component* downloader = AttachDownloader(true);
    // A damaged entry (a crash mid-write of an older version, a truncated file, a link, FIFO
    // or file where the folder or a file of it should be) is dropped and fetched again, once:
    // the download's own outcome is final.
    const std::string damaged = cartoon::DamagedLocalAssets(downloader, _resultID);
    // Three outcomes: a damaged entry is dropped and downloaded, a sound one is loaded without the
    // network, and a missing one is downloaded. Damage is tested first so that a broken entry is
    // not accepted merely because it exists.
    if (!damaged.empty()) {
        VelkDebug::LogWarning("The cached assets of avatar " + _resultID + " are damaged (" +
                              damaged + "); dropping them and downloading them again");
        cartoon::DropLocalAssets(downloader, _resultID);
    } else if (cartoon::HasLocalAssets(downloader, _resultID)) {
        VelkDebug::Log("Detected local assets");
        cartoon::LoadLocalAssets(downloader, _resultID);
        return;
    }
    cartoon::DownloadAssets(downloader, url, _resultID);
}

// Fills a first-time profile with items that suit the generated face. For example, "init" "1" and
// "gender" "male" on a bearded male avatar with glasses yield "chin" moustacheM01_01, "glass"
// glassesM01_03 and "init" "0".
std::string VelkCartoonAvatarBehavior::CompleteFirstProfile(const std::string& profile,
                                                            const VelkAvatar& avatar) {
    auto parsed = json::Parse(profile);
    // Text that is not a JSON object is handed back unchanged, so the caller must put a default in
    // place of a missing profile beforehand.
    if (!parsed || !parsed->is_object()) return profile;
    velk::Json& p = *parsed;
    // The flag may be the number 1 or the text "1". With any other value the profile counts as
    // saved, and the user's choices are kept.
    if (json::Int(json::Member(p, "init")) != 1 && json::Text(json::Member(p, "init")) != "1")
        return profile;
    const GenType g = VelkAvatarProfileUtil::GetGenderEnum(json::Text(json::Member(p, "gender")));
    // A beard is the generated face's own; a profile of the other gender (the host named it)
    // keeps its gender's default, so a man's beard never lands on a woman.
    const bool sameGender = (g == GenType::MALE) == avatar.IsMale();
    if (!avatar.IsNoBeard() && sameGender) p["chin"] = DefaultBeard(g);
    // Glasses carry no same-gender condition, unlike the beard: they are worn whenever the avatar
    // has them, in the model that fits the profile's gender.
    if (avatar.IsGlass()) p["glass"] = DefaultGlasses(g);
    // When no hair model is offered for the profile's gender, the hair already named in the
    // profile stays.
    if (auto hair = avatar.GetHairModel(g)) p["head"] = *hair;
    // The generated hair colour (attribute "hair_bgr") colours hair, brows and beard of the
    // first outfit in place of the default profile's; a saved profile is never first-time.
    if (json::Member(avatar.attributes, "hair_bgr").is_array())
        p["hairColor"] = VelkAvatarProfileUtil::ToHex(avatar.hairColor);
    // Marks the profile as completed, so a second pass returns it untouched and does not overwrite
    // later changes.
    p["init"] = "0";
    return json::Compact(p);
}

// Stores the archive's data on the avatar, settles which profile applies and then applies it. The
// order matters: a default for a missing profile, then the host's gender wish, then the first-time
// items, which depend on the final gender.
void VelkCartoonAvatarBehavior::OnLatestAssets(const velk::Json& attr,
                                               const std::vector<std::string>& shape,
                                               const Color& hair, const Color& skin) {
    (void)skin;  // the archive's skin colour is not used: cached and stored avatars share one tone
    VelkAvatar* avatar = _currentAvatar.get();
    if (avatar) {
        avatar->attributes = attr;
        avatar->hairColor = hair;
        // The channels are given out of 255, roughly 0.88, 0.73 and 0.65. The facial texture is
        // chosen by the avatar's skin colour, so it has to be set before a rebuild.
        avatar->skinColor = Color(225.0f / 255.0f, 185.0f / 255.0f, 166.0f / 255.0f, 1.0f);
        // The face shape belongs to the avatar; keep it so the rebuilt avatar shows it.
        avatar->shapeParam = shape;
    }
    // Without an avatar this is false, and a missing profile becomes the female default.
    const bool male = avatar && avatar->IsMale();
    // ApplyProfile would also replace a missing profile, but CompleteFirstProfile runs before it
    // and needs real JSON to fill in.
    if (_profile.empty() || _profile == "null")
        _profile =
            VelkAvatarProfileUtil::GetDefaultProfile(male ? GenType::MALE : GenType::FEMALE, true);
    // The host's wish wins over the stored profile: with "male" preset and a female profile, the
    // profile is replaced as a whole by the male default. A profile that already agrees is kept
    // with its items.
    if (!GenderPreset.empty()) {
        const GenType preset = VelkAvatarProfileUtil::GetGenderEnum(GenderPreset);
        if (VelkAvatarProfileUtil::GetGenderEnumProfile(_profile) != preset)
            _profile = VelkAvatarProfileUtil::GetDefaultProfile(preset, true);
        // The wish counts once; the next avatar loaded follows its own profile unless the host
        // sets it again.
        GenderPreset.clear();
    }
    // Must come before ApplyProfile, which may rebuild the avatar and so end the life of the
    // object this pointer refers to.
    if (avatar) _profile = CompleteFirstProfile(_profile, *avatar);
    VelkDebug::Log("Downloaded profile: " + _profile);
    VelkDebug::Log(_resultID + " successfully downloaded");
    ApplyProfile(_profile, true);
    OnGenerateAvatarSuccess.Invoke(_resultID);
    DestroyDownloader();
}

}  // namespace VelkSDK
