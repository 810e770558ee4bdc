#pragma once
// The avatar behaviour: the one object through which the app works with its avatar. It builds
// the cartoon avatar from the preset models, turns a selfie or an avatar id into a generated
// avatar (service calls, result polling, asset download, local cache), switches gender by
// rebuilding the avatar, and forwards customisation requests to the avatar's feature
// components. Outcomes of a generation arrive through OnGenerateAvatarSuccess (avatar id) or
// OnGenerateAvatarFail (message). Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velk/audio/AudioClip.h"
#include "velk/base/IVelkAvatarBehavior.h"
#include "velk/core/Core.h"
#include "velk/frame/Task.h"
#include "velk/json/Json.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

class VelkBlendShapeComponent;
class VelkAccessoryComponent;
class VelkCartoonFacialTextureComponent;
class VelkTTSComponent;
class VelkARKitComponent;
class GetResultResult;

/// Registers every component type the SDK's content names (the avatar model's types, the
/// animation infos, VelkCartoonAvatarBehavior and the speech behaviour VelkTTSBehavior) with
/// the template registry; safe to call again.
void RegisterCartoonComponentTypes();

/// Base of the SDK's avatar behaviours: the generation events (shared with the bridge through
/// IVelkAvatarBehavior), the gender preset and the avatar operations.
class VelkAvatarBehavior : public VelkBehavior, public velk::IVelkAvatarBehavior {
public:
    /// "male" or "female" (any case), set before a generation to force the avatar's gender;
    /// cleared once used.
    std::string GenderPreset;

    VelkAvatar* CurrentAvatar() const override { return _currentAvatar.get(); }
    velk::GameObject* CurrentGeneric() const { return _currentGeneric.get(); }

    void Init() override;

    virtual void ChangeGender(GenType type) = 0;
    virtual GenType GetGender() const = 0;
    virtual velk::Coroutine ChangeAccessory(ItemLocation location, const std::string& itemName) = 0;
    virtual velk::Coroutine ChangeAccessory(ItemLocation location,
                                            const VelkAccessoryPreview* itemPreview) = 0;
    virtual velk::Coroutine ChangeAccessory(VelkAccessoryList* list,
                                            const VelkAccessoryPreview* itemPreview) = 0;
    virtual velk::Coroutine ChangeAccessory(VelkAccessoryList* list,
                                            const std::string& itemName) = 0;
    virtual VelkAccessoryList* GetAccListByLocation(ItemLocation location) const = 0;
    virtual std::string GetCurrentAccName(ItemLocation location) const = 0;
    virtual void UpdateHairColor(const Color& color) = 0;
    virtual Color GetHairColor() const = 0;
    virtual void UpdateBrowColor(const Color& color) { (void)color; }
    virtual void UpdateChinColor(const Color& color) { (void)color; }
    virtual std::vector<std::string> GetAllBlendshapes() const = 0;
    virtual float GetBlendshapeWeight(const std::string& bsName) const = 0;
    virtual void SetBlendshapeWeight(const std::string& bsName, float bsWeight) = 0;
    virtual void AddExtraAnimation(const std::string& animName) = 0;
    virtual void AddExtraAnimationClip(const std::string& animName,
                                       velk::AnimationClipPtr clip) = 0;
    virtual std::vector<std::string> GetAnimationNames() const = 0;
    virtual std::vector<VelkAnimationInfo*> GetAnimationInfos() const = 0;
    virtual VelkAnimationInfo* GetAnimationInfoByName(const std::string& animName) const = 0;
    virtual float GetAnimationDuration(const std::string& animName) const = 0;
    virtual void SetAnimationEnable(bool enable) = 0;
    virtual bool PlayAnimation(const std::string& animName) = 0;
    virtual bool PlayAnimation(const std::string& animName, float startTime, float endTime) = 0;
    virtual bool PlayAnimation(const std::vector<std::string>& animNames, float blendTime) = 0;
    virtual bool PlayAnimation(const velk::TrackAssetPtr& animTrack, float startTime,
                               float endTime) = 0;
    virtual bool StopAnimation(float fadeTime) = 0;
    virtual velk::TrackAssetPtr GetAnimationTrack(const std::vector<std::string>& animNames,
                                                  float blendTime) = 0;
    virtual void AddAnimationTrackToDirector(velk::TimelinePlayer* director,
                                             const velk::TrackAssetPtr& track,
                                             const std::string& trackName) = 0;
    virtual void EnableFaceTracking(bool enable) = 0;
    virtual void OnTrackingMsgReceived(const std::string& msg) = 0;
    using velk::IVelkAvatarBehavior::GenerateAvatar;
    virtual void GenerateAvatar() = 0;
    virtual void GenerateAvatarById(const std::string& avatarId) = 0;
    virtual void ApplyProfile(const std::string& profile, bool changeGender) = 0;

protected:
    VelkAvatarBehavior() = default;

    velk::Ref<VelkAvatar> _currentAvatar;
    velk::Ref<velk::GameObject> _currentGeneric;
};

/// Where the preset models come from: template paths in the built-in resources.
struct VelkPresetModels {
    static inline std::string folder = "Presets/";
    static std::string Generic(GenType type);
    static std::string Avatar(GenType type);
};

class VelkCartoonAvatarBehavior : public VelkAvatarBehavior {
public:
    static constexpr float kCheckInterval = 2.0f;
    static constexpr float kAvatarHookDelay = 0.1f;

    /// The avatar's current gender.
    GenType gen = GenType::FEMALE;

    /// Builds the female preset avatar (creation steps), then Init.
    void Awake() override;
    void OnDestroy() override;

    void Init() override;

    void ChangeGender(GenType type) override;
    GenType GetGender() const override { return gen; }

    velk::Coroutine ChangeAccessory(ItemLocation location, const std::string& itemName) override;
    velk::Coroutine ChangeAccessory(ItemLocation location,
                                    const VelkAccessoryPreview* itemPreview) override;
    velk::Coroutine ChangeAccessory(VelkAccessoryList* list,
                                    const VelkAccessoryPreview* itemPreview) override;
    velk::Coroutine ChangeAccessory(VelkAccessoryList* list, const std::string& itemName) override;
    VelkAccessoryList* GetAccListByLocation(ItemLocation location) const override;
    std::string GetCurrentAccName(ItemLocation location) const override;
    void UpdateHairColor(const Color& color) override;
    Color GetHairColor() const override;
    void UpdateBrowColor(const Color& color) override;
    void UpdateChinColor(const Color& color) override;
    std::vector<std::string> GetAllBlendshapes() const override;
    float GetBlendshapeWeight(const std::string& bsName) const override;
    void SetBlendshapeWeight(const std::string& bsName, float bsWeight) override;
    void AddExtraAnimation(const std::string& animName) override;
    void AddExtraAnimationClip(const std::string& animName, velk::AnimationClipPtr clip) override;
    std::vector<std::string> GetAnimationNames() const override;
    std::vector<VelkAnimationInfo*> GetAnimationInfos() const override;
    VelkAnimationInfo* GetAnimationInfoByName(const std::string& animName) const override;
    float GetAnimationDuration(const std::string& animName) const override;
    void SetAnimationEnable(bool enable) override;
    bool PlayAnimation(const std::string& animName) override;
    bool PlayAnimation(const std::string& animName, float startTime, float endTime) override;
    bool PlayAnimation(const std::vector<std::string>& animNames, float blendTime) override;
    bool PlayAnimation(const velk::TrackAssetPtr& animTrack, float startTime,
                       float endTime) override;
    bool StopAnimation(float fadeTime) override;
    velk::TrackAssetPtr GetAnimationTrack(const std::vector<std::string>& animNames,
                                          float blendTime) override;
    void AddAnimationTrackToDirector(velk::TimelinePlayer* director,
                                     const velk::TrackAssetPtr& track,
                                     const std::string& trackName) override;
    /// Face tracking reaches the avatar's face-tracking component.
    void EnableFaceTracking(bool enable) override;
    void OnTrackingMsgReceived(const std::string& msg) override;
    /// Speech: an already downloaded recording with its viseme table plays on the avatar's
    /// audio source and mouth and teeth players (the speech component); replay and stop.
    void Speak(const velk::AudioClipPtr& clip, const std::string& anim);
    void ReplaySpeech();
    void StopSpeaking();

    /// A new avatar from selfie image bytes: generate, poll the result, download.
    void GenerateAvatar(const std::vector<uint8_t>& data, const std::string& img_name) override;
    /// An avatar whose files are already in its avatar root; no service call.
    void GenerateAvatar(const std::string& avatarId) override;
    /// The user's latest avatar.
    void GenerateAvatar() override;
    /// An existing avatar: profile, then cached or downloaded assets.
    void GenerateAvatarById(const std::string& avatarId) override;
    /// An avatar whose "attribute.json" and "shape.param" lie in `localPath`.
    void GenerateAvatarFromLocalPath(const std::string& localPath);
    void ApplyProfile(const std::string& profile, bool changeGender) override;

    /// Shape parameter lines onto the blend shapes (empty lines give no coefficient).
    void UpdateShape(const std::vector<std::string>& shapeParam);
    void ResetShape();
    void UpdateFacialTexture();

    // State, read by tests and the app layer.
    const std::string& resultID() const { return _resultID; }
    const std::string& profile() const { return _profile; }
    bool pollPending() const { return _resultProgressRoutine.IsRunning(); }
    /// The cartoon downloader of the generation in progress, or null.
    velk::Component* downloader() const { return _downloader.get(); }
    VelkBlendShapeComponent* blendShapes() const { return _bshapeComp.get(); }
    VelkAccessoryComponent* accessories() const { return _accComp.get(); }
    VelkCartoonFacialTextureComponent* facialTexture() const { return _faceTexComp.get(); }
    VelkAnimationComponent* animation() const { return _animComp.get(); }
    VelkTTSComponent* speech() const { return _ttsComp.get(); }
    VelkARKitComponent* faceTracking() const { return _arkitComp.get(); }
    float checkInterval() const { return _checkInterval; }

    /// The first-time profile additions for `avatar`: beard, glasses and hair style from the
    /// attributes, and the generated hair colour ("hair_bgr") for hair, brows and beard.
    static std::string CompleteFirstProfile(const std::string& profile, const VelkAvatar& avatar);

private:
    void BuildAvatar(GenType type);
    void DestroyAvatar();
    void RegisterComponents();
    void LookUpComponents();
    void ScheduleAvatarHook();

    void GetResult();
    static velk::Task PollTask(velk::Ref<VelkCartoonAvatarBehavior> self, float wait);
    void OnGenerateSuccess(const std::string& id);
    void OnGetResultSuccess(const GetResultResult& result);
    void OnAvatarRecord(int id, const std::string& url, const std::string& profile);
    velk::Component* AttachDownloader(bool latest);
    void OnGeneratedAssets(const velk::Json& attr, const std::vector<std::string>& shape,
                           const Color& hair, const Color& skin);
    void OnLatestAssets(const velk::Json& attr, const std::vector<std::string>& shape,
                        const Color& hair, const Color& skin);
    void OnAssetsFail(const std::string& error);
    void DestroyDownloader();
    void Fail(const std::string& message);

    std::string _resultID;
    std::string _profile;
    velk::Ref<velk::Component> _downloader;
    velk::Coroutine _resultProgressRoutine;
    float _checkInterval = kCheckInterval;
    /// Polls in a row that got no answer; more than kMaxPollTransportFailures fail the
    /// generation.
    int _pollTransportFailures = 0;
    /// Settings key under which the job of the picture being generated is kept until the job
    /// has ended (so a generation given up meanwhile is picked up next time); "" when none.
    std::string _pendingJobKey;
    void ForgetPendingJob();
    static constexpr int kMaxPollTransportFailures = 5;
    velk::Ref<VelkBlendShapeComponent> _bshapeComp;
    velk::Ref<VelkAccessoryComponent> _accComp;
    velk::Ref<VelkCartoonFacialTextureComponent> _faceTexComp;
    velk::Ref<VelkAnimationComponent> _animComp;
    velk::Ref<VelkTTSComponent> _ttsComp;
    velk::Ref<VelkARKitComponent> _arkitComp;
};

}  // namespace VelkSDK
