#pragma once
// Rebinding of equipped items to the avatar's skeleton, and the per-item post-processes that
// run after it: dress joints moved onto the avatar, the high-heel fit, and the beard that
// follows the head's mouth, jaw and tongue shapes.
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/render/Renderer.h"

namespace VelkSDK {

class VelkAvatar;

/// On an accessory template's root when the item needs work after binding.
class VelkBindingPostProcess : public velk::Component {
public:
    virtual void Bind(VelkAvatar* avatar) = 0;
    virtual void Unbind() = 0;

protected:
    VelkBindingPostProcess() = default;
    VelkBindingPostProcess(const VelkBindingPostProcess& other) = default;
};

/// Moves the item's own joints (skirt bones and the like) under one avatar joint.
class VelkDressPostProcess final
    : public velk::Cloneable<VelkDressPostProcess, VelkBindingPostProcess> {
public:
    VelkDressPostProcess() = default;
    VelkDressPostProcess(const VelkDressPostProcess& other) = default;
    std::string jointName;
    std::vector<velk::Ref<velk::GameObject>> jointsToBind;

    void Bind(VelkAvatar* avatar) override;
    /// Destroys the moved joints (they left the item's tree, so the item's removal does not).
    void Unbind() override;
    void OnCloned(const velk::CloneMap& map) override;
};

/// Raises the body's high-heel fit shape and the heel pose layer while worn.
class VelkHeelPostProcess final
    : public velk::Cloneable<VelkHeelPostProcess, VelkBindingPostProcess> {
public:
    VelkHeelPostProcess() = default;
    VelkHeelPostProcess(const VelkHeelPostProcess& other) = default;
    static constexpr int kHeelLayer = 1;
    static constexpr float kHeelLayerWeight = 0.72f;

    void Bind(VelkAvatar* avatar) override;
    void Unbind() override;
    VelkAvatar* boundAvatar() const;

private:
    velk::Ref<VelkAvatar> _avatar;
};

struct BsMapItem {
    std::string bsSrcName;
    std::string bsDstName;
    int32_t bsSrcIndex = 0;
    int32_t bsDstIndex = 0;
};

/// Copies the head's mouth, jaw and tongue weights onto the beard every frame after animation.
class VelkBeardPostProcess final
    : public velk::Cloneable<VelkBeardPostProcess, VelkBindingPostProcess> {
public:
    VelkBeardPostProcess() = default;
    VelkBeardPostProcess(const VelkBeardPostProcess& other) = default;
    std::vector<std::string> matchBsKeys{"mouth", "jaw", "tongue"};
    std::vector<BsMapItem> bsMapList;

    void Bind(VelkAvatar* avatar) override;
    void Unbind() override {}
    void LateUpdate() override;
    /// One copy of the head's mapped weights onto the beard.
    void SyncWeights();
    void OnCloned(const velk::CloneMap& map) override;

private:
    velk::Ref<velk::SkinnedMeshRenderer> _headRender, _beardRender;
};

/// Rebinds a content model's mesh to the bones found below `pRoot`, on creation.
class VelkBodyPostProcess final : public velk::Cloneable<VelkBodyPostProcess> {
public:
    velk::Ref<velk::SkinnedMeshRenderer> tarRend;
    velk::Ref<velk::GameObject> pRoot;
    void Awake() override { Apply(); }
    void Apply();
    void OnCloned(const velk::CloneMap& map) override;
};

class BindingObject {
public:
    /// Places `item` under `avatarRoot` at zero local placement and rebinds every skinned mesh
    /// of it to the head's, else the body's, bones of the same name. Raises
    /// InvalidOperationError naming what is missing.
    static void ApplySingleItem(velk::GameObject* item, velk::GameObject* avatarRoot,
                                velk::GameObject* itemsRoot, velk::GameObject* head,
                                velk::GameObject* body);
    /// Each present bone of the item takes the first head bone of its name, else the first
    /// body bone of its name, else stays. Bind poses are left alone.
    static void CopyBones(velk::SkinnedMeshRenderer* headRend, velk::SkinnedMeshRenderer* bodyRend,
                          velk::SkinnedMeshRenderer* tarRend);
};

}  // namespace VelkSDK
