#pragma once
// The avatar model: which scene objects hold the avatar's head, body, eyes and teeth, which
// animator drives it, what the avatar service said about the person (attribute scores, shape
// parameters, hair and skin colour), and its feature components, registered by type.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/anim/LegacyAnimation.h"
#include "velk/audio/AudioSource.h"
#include "velk/core/Core.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/render/Material.h"
#include "velk/render/Renderer.h"
#include "velk/render/Texture.h"
#include "velk/sdk/avatar/AvatarTypes.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace VelkSDK {

/// Readable name of a type for log lines ("VelkBlendShapeComponent").
std::string TypeDisplayName(const std::type_info& type);

class VelkAvatar : public velk::Component {
public:
    ~VelkAvatar() override;

    GenType gender = GenType::FEMALE;
    velk::Ref<velk::GameObject> headModel, bodyModel, leyeModel, reyeModel, teethModel;
    velk::Ref<velk::GameObject> headJoint, leftEyeJoint, rightEyeJoint;
    velk::Ref<velk::Animator> animator;
    std::shared_ptr<velk::AnimatorOverrideController> overrideController;
    velk::Ref<velk::LegacyAnimation> mouthAnim, teethAnim;
    velk::Ref<velk::AudioSource> audioSource;
    std::map<AvatarBodyPart, VelkGenderAsset> ObjectMap;
    std::map<AvatarBodyPart, VelkGenderAsset> TextureMap;
    /// "attribute.json"; empty without a generated head.
    velk::Json attributes;
    /// The lines of "shape.param"; absent without a generated head.
    std::optional<std::vector<std::string>> shapeParam;
    Color hairColor{0, 0, 0, 1};
    Color skinColor{1, 1, 1, 1};
    std::shared_ptr<velk::Texture> defaultHeadTex, defaultBodyTex, defaultHandTex;
    /// Bias key → threshold of the attribute tests.
    std::map<std::string, float> AttributeBiasValue{
        {"isMale", 0.f},   {"isBald", 0.f},      {"isNoBeard", 0.f},  {"isMustache", 0.f},
        {"isGoatee", 0.f}, {"isSideburns", 0.f}, {"Eyeglasses", 0.f}, {"Wavy_Hair", 0.f},
        {"Bangs", 0.f},    {"Bald", 0.f}};

    /// Completes missing references, initialises every registered component (in registration
    /// order) and records the default textures.
    virtual void Init();
    /// Puts the head, body and hand textures back to the recorded ones.
    virtual void ResetHeadModel();
    virtual bool HasGeneratedHead() const = 0;
    /// First skinned mesh in the part's object or its descendants; null when absent.
    virtual velk::SkinnedMeshRenderer* GetSkinnedMesh(GeoModel part) const;
    virtual std::shared_ptr<velk::Mesh> GetSharedMesh(GeoModel part) const;
    virtual std::optional<std::vector<glm::vec3>> GetVertices(GeoModel part) const;
    virtual bool SetVertices(GeoModel part, const std::vector<glm::vec3>& vertices);
    virtual std::shared_ptr<velk::Texture> GetTexture(TexMap map) = 0;
    virtual bool SetTexture(TexMap map, std::shared_ptr<velk::Texture> texture) = 0;
    virtual std::shared_ptr<velk::Texture> GetOpacityMap(OpacityMap map) const;
    virtual bool SetOpacityMap(OpacityMap map, std::shared_ptr<velk::Texture> texture);

    /// The part's own material at `index -1`, else its material at `index`; null without a
    /// skinned mesh.
    std::shared_ptr<velk::Material> GetMaterial(GeoModel part, int index) const;

    /// Registers a new component of type T on the avatar's object; null (and a log line) when
    /// T is already registered.
    template <class T, class... A>
    T* AddVelkComponent(A&&... args) {
        const std::type_index key(typeid(T));
        if (FindComponent(key)) {
            velk::log::Info("Component " + TypeDisplayName(typeid(T)) + " already exists");
            return nullptr;
        }
        T* c = gameObject()->AddComponent<T>(std::forward<A>(args)...);
        c->SetOwner(this);
        _components.emplace_back(key, velk::Ref<VelkComponent>(c));
        return c;
    }
    /// The registered component of type T; null (and a log line) when none.
    template <class T>
    T* GetVelkComponent() const {
        if (VelkComponent* c = FindComponent(std::type_index(typeid(T)))) return static_cast<T*>(c);
        velk::log::Info("Component " + TypeDisplayName(typeid(T)) + " does not exist");
        return nullptr;
    }
    /// Registered components in registration order (destroyed ones left out).
    std::vector<VelkComponent*> Components() const;

    // Attribute tests: the score above its bias threshold.
    float GetAttribute(const std::string& name) const;
    HairColor GetHairColorAttr() const;
    bool IsMale() const { return Test("Male", "isMale"); }
    bool IsNoBeard() const { return Test("No_Beard", "isNoBeard"); }
    bool IsWavy_Hair() const { return Test("Wavy_Hair", "Wavy_Hair"); }
    bool IsBangs() const { return Test("Bangs", "Bangs"); }
    bool IsBald() const { return Test("Bald", "Bald"); }
    bool IsGoatee() const { return Test("Goatee", "isGoatee"); }
    bool IsMustache() const { return Test("Mustache", "isMustache"); }
    bool IsSideburns() const { return Test("Sideburns", "isSideburns"); }
    bool IsGlass() const { return Test("Eyeglasses", "Eyeglasses"); }
    /// 0, 1, 2, 3, 5, 6, 7 or 8 from the wavy, bald and bangs tests.
    int GetHairValue() const;
    /// Hair item for the hair value and gender, or none.
    std::optional<std::string> GetHairModel(GenType gen) const;

    void OnCloned(const velk::CloneMap& map) override;

protected:
    VelkAvatar() = default;
    VelkAvatar(const VelkAvatar& other);
    virtual void RecordDefaultData();

private:
    VelkComponent* FindComponent(std::type_index key) const;
    bool Test(const char* attribute, const char* bias) const;
    std::vector<std::pair<std::type_index, velk::Ref<VelkComponent>>> _components;
};

class VelkCartoonAvatar final : public velk::Cloneable<VelkCartoonAvatar, VelkAvatar> {
public:
    VelkCartoonAvatar() = default;
    VelkCartoonAvatar(const VelkCartoonAvatar& other) = default;
    bool HasGeneratedHead() const override;
    std::shared_ptr<velk::Texture> GetTexture(TexMap map) override;
    bool SetTexture(TexMap map, std::shared_ptr<velk::Texture> texture) override;
};

}  // namespace VelkSDK

namespace Character {

/// Scene hook: the current avatar's animator, for other scene components that need it.
class Avatar final : public velk::Cloneable<Avatar> {
public:
    velk::Ref<velk::Animator> animator;
    /// Takes the animator of the current avatar of the SDK behaviour on this object.
    void Init();
};

}  // namespace Character
