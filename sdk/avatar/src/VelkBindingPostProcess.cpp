/*
 * Fits worn items to an avatar: it hangs dress joints on the skeleton, switches the heel pose on
 * and off, mirrors head blend shapes onto a beard and points item meshes at the avatar's bones.
 * Binding stores what later calls need: the heel keeps its avatar for Unbind, and the beard keeps
 * two renderers and a list of index pairs that LateUpdate uses to copy weights. Joints and bones
 * are matched by exact name, blend shapes by substring. The dress, beard and body pass their
 * object references through the clone map when they are cloned.
 */
#include "velk/sdk/avatar/VelkBindingPostProcess.h"

#include <algorithm>

#include "velk/log/Log.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"

namespace VelkSDK {

namespace {

/// Depth-first below `root` (not `root` itself): each child before its own descendants.
velk::Transform* FindJoint(velk::Transform* root, const std::string& name) {
    for (velk::Transform* child : root->children()) {
        if (child->gameObject()->name() == name) return child;
        if (velk::Transform* found = FindJoint(child, name)) return found;
    }
    return nullptr;
}

}  // namespace

// ---- dress ----

void VelkDressPostProcess::Bind(VelkAvatar* avatar) {
    if (!avatar) return;
    velk::Transform* joint = FindJoint(avatar->transform(), jointName);
    if (!joint) {
        velk::log::Warning("dress joint not found on the avatar: " + jointName);
        return;
    }
    // Empty references are skipped, so a partly filled list still binds the joints it has.
    for (const auto& ref : jointsToBind)
        if (velk::GameObject* go = ref.get()) go->transform()->SetParent(joint, false);
}

// Takes no avatar: it works from the same list that Bind moved, so the list must still name those
// joints when the dress comes off.
void VelkDressPostProcess::Unbind() {
    // The joints now hang below the avatar's skeleton; remove every one of them with the dress.
    for (auto it = jointsToBind.rbegin(); it != jointsToBind.rend(); ++it)
        if (velk::GameObject* go = it->get()) velk::GameObject::DestroyImmediate(go);
}

// Redirects each joint through the clone map, so that Bind and Unbind on the copy act on its own
// joints and not on those of the source.
void VelkDressPostProcess::OnCloned(const velk::CloneMap& map) {
    for (auto& ref : jointsToBind) ref = map.Map(ref);
}

// ---- heels ----

void VelkHeelPostProcess::Bind(VelkAvatar* avatar) {
    // Stored before the null check: binding to null also clears an earlier avatar, and Unbind then
    // does nothing.
    _avatar = avatar;
    if (!avatar) return;
    // The blend shape and the animator layer are handled separately, so an avatar that lacks one
    // still gets the other.
    if (auto* bs = avatar->GetVelkComponent<VelkBlendShapeComponent>())
        bs->UpdateHeelBlendshape(100);
    if (velk::Animator* animator = avatar->animator.get())
        animator->SetLayerWeight(kHeelLayer, kHeelLayerWeight);
}

// Undoes Bind on the remembered avatar by setting both the heel shape and the layer weight back to
// zero.
void VelkHeelPostProcess::Unbind() {
    VelkAvatar* avatar = _avatar.get();
    if (!avatar) return;
    if (auto* bs = avatar->GetVelkComponent<VelkBlendShapeComponent>()) bs->UpdateHeelBlendshape(0);
    if (velk::Animator* animator = avatar->animator.get())
        animator->SetLayerWeight(kHeelLayer, 0.0f);
}

// Still returns the avatar after Unbind, which leaves the reference set.
VelkAvatar* VelkHeelPostProcess::boundAvatar() const {
    return _avatar.get();
}

// ---- beard ----

namespace {

// Lists the blend shapes whose name contains one of the keys, with their mesh index, in index
// order. The comparison is case-sensitive, and a null renderer or one without a mesh gives an
// empty list.
std::vector<std::pair<std::string, int>> Matching(const velk::SkinnedMeshRenderer* r,
                                                  const std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, int>> out;
    if (!r || !r->sharedMesh()) return out;
    const auto& mesh = *r->sharedMesh();
    for (int i = 0; i < mesh.blendShapeCount(); ++i) {
        const std::string& name = mesh.GetBlendShape(i).name;
        for (const auto& key : keys) {
            if (name.find(key) != std::string::npos) {
                out.emplace_back(name, i);
                // One hit is enough: a name containing two keys would otherwise be listed twice
                // and paired twice in Bind.
                break;
            }
        }
    }
    return out;
}

}  // namespace

// Pairs head and beard shapes once, so that SyncWeights only has to copy by index. The indexes
// belong to the meshes present now; if either mesh is replaced, Bind has to run again.
void VelkBeardPostProcess::Bind(VelkAvatar* avatar) {
    if (!avatar) return;
    velk::GameObject* head = avatar->headModel.get();
    _headRender = head ? head->GetComponent<velk::SkinnedMeshRenderer>() : nullptr;
    _beardRender = gameObject()->GetComponentInChildren<velk::SkinnedMeshRenderer>(true);
    // Without this, a second Bind would append its pairs to those of the first.
    bsMapList.clear();
    const auto headShapes = Matching(_headRender.get(), matchBsKeys);
    const auto beardShapes = Matching(_beardRender.get(), matchBsKeys);
    for (const auto& [beardName, beardIndex] : beardShapes) {
        for (const auto& [headName, headIndex] : headShapes) {
            // The head name's second dot-separated part is the search text: "face.jawOpen.L" gives
            // "jawOpen", which pairs it with a beard shape such as "beard.jawOpen". A head name
            // without a dot is passed over.
            const size_t dot = headName.find('.');
            if (dot == std::string::npos) continue;
            std::string second = headName.substr(dot + 1);
            second = second.substr(0, second.find('.'));
            if (beardName.find(second) != std::string::npos)
                bsMapList.push_back({headName, beardName, headIndex, beardIndex});
        }
    }
    // The beard takes the hair colour. The new beard is coloured directly: it is not yet in
    // the accessory slots when it is bound.
    if (auto* acc = avatar->GetVelkComponent<VelkAccessoryComponent>()) {
        const Color color = acc->GetHairColor();
        for (auto* r : gameObject()->GetComponentsInChildren<velk::SkinnedMeshRenderer>(true))
            for (const auto& m : r->materials()) m->set_color(color);
    }
}

// Copies one way, from head to beard. If two head shapes are paired with the same beard shape, the
// later pair in the list wins.
void VelkBeardPostProcess::SyncWeights() {
    velk::SkinnedMeshRenderer* head = _headRender.get();
    velk::SkinnedMeshRenderer* beard = _beardRender.get();
    if (!head || !beard) return;
    for (const auto& item : bsMapList)
        beard->SetBlendShapeWeight(item.bsDstIndex, head->GetBlendShapeWeight(item.bsSrcIndex));
}

void VelkBeardPostProcess::LateUpdate() {
    SyncWeights();
}

// The pair list holds just names and indexes, so the two renderers are the only things to
// redirect.
void VelkBeardPostProcess::OnCloned(const velk::CloneMap& map) {
    _headRender = map.Map(_headRender);
    _beardRender = map.Map(_beardRender);
}

// ---- body ----

namespace {
// A bone's descendants are entered before the bone itself, so if a name repeats along one branch,
// the first-match search in Apply finds the deeper bone.
void CollectBones(velk::Transform* parent, std::vector<velk::Transform*>& out) {
    for (velk::Transform* child : parent->children()) {
        if (child->childCount() > 0) {
            CollectBones(child, out);
            out.push_back(child);
        }
        out.push_back(child);
    }
}
}  // namespace

void VelkBodyPostProcess::Apply() {
    velk::SkinnedMeshRenderer* r = tarRend.get();
    velk::GameObject* root = pRoot.get();
    if (!r || !root) return;
    std::vector<velk::Transform*> collected;
    CollectBones(root->transform(), collected);
    std::vector<velk::Transform*> bones = r->bones();
    // Bones are replaced in place and never reordered, because skin weights refer to them by
    // index. Null slots and bones with no namesake below the root stay as they are.
    for (auto& bone : bones) {
        if (!bone) continue;
        const std::string& name = bone->gameObject()->name();
        auto it = std::find_if(collected.begin(), collected.end(),
                               [&](velk::Transform* t) { return t->gameObject()->name() == name; });
        if (it != collected.end()) bone = *it;
    }
    r->set_bones(std::move(bones));
}

void VelkBodyPostProcess::OnCloned(const velk::CloneMap& map) {
    tarRend = map.Map(tarRend);
    pRoot = map.Map(pRoot);
}

// ---- binding ----

void BindingObject::ApplySingleItem(velk::GameObject* item, velk::GameObject* avatarRoot,
                                    velk::GameObject* itemsRoot, velk::GameObject* head,
                                    velk::GameObject* body) {
    // All checks come before the first change, so an item that is refused keeps its old parent and
    // transform.
    if (!item) throw InvalidOperationError("ApplySingleItem: the item is missing");
    if (!avatarRoot) throw InvalidOperationError("ApplySingleItem: the avatar root is missing");
    if (!itemsRoot) throw InvalidOperationError("ApplySingleItem: the items root is missing");
    if (!body) throw InvalidOperationError("ApplySingleItem: the body object is missing");
    if (!head) throw InvalidOperationError("ApplySingleItem: the head object is missing");
    auto* bodyRend = body->GetComponent<velk::SkinnedMeshRenderer>();
    if (!bodyRend)
        throw InvalidOperationError("ApplySingleItem: the body " + body->name() +
                                    " has no skinned mesh");
    auto* headRend = head->GetComponent<velk::SkinnedMeshRenderer>();
    if (!headRend)
        throw InvalidOperationError("ApplySingleItem: the head " + head->name() +
                                    " has no skinned mesh");
    auto meshes = item->GetComponentsInChildren<velk::SkinnedMeshRenderer>(true);
    if (meshes.empty())
        throw InvalidOperationError("ApplySingleItem: the item " + item->name() +
                                    " has no skinned mesh");

    velk::Transform* t = item->transform();
    t->SetParent(avatarRoot->transform(), false);
    // Position, rotation and scale are reset to identity after the parent change, so the item
    // coincides with the avatar root. The first quaternion argument in glm is w.
    t->set_localPosition(glm::vec3(0.0f));
    t->set_localRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    t->set_localScale(glm::vec3(1.0f));
    for (auto* mesh : meshes) CopyBones(headRend, bodyRend, mesh);
}

void BindingObject::CopyBones(velk::SkinnedMeshRenderer* headRend,
                              velk::SkinnedMeshRenderer* bodyRend,
                              velk::SkinnedMeshRenderer* tarRend) {
    if (!headRend || !bodyRend || !tarRend)
        throw InvalidOperationError("CopyBones: a skinned mesh is missing");
    const std::vector<velk::Transform*> headBones = headRend->bones();
    const std::vector<velk::Transform*> bodyBones = bodyRend->bones();
    std::vector<velk::Transform*> bones = tarRend->bones();
    auto find = [](const std::vector<velk::Transform*>& list,
                   const std::string& name) -> velk::Transform* {
        for (velk::Transform* b : list)
            if (b && b->gameObject()->name() == name) return b;
        return nullptr;
    };
    for (auto& bone : bones) {
        if (!bone) continue;
        const std::string& name = bone->gameObject()->name();
        // The head is searched first: a bone name found in both skeletons resolves to the head's
        // bone. A bone found in neither remains the item's own.
        if (velk::Transform* h = find(headBones, name)) {
            bone = h;
        } else if (velk::Transform* b = find(bodyBones, name)) {
            bone = b;
        }
    }
    tarRend->set_bones(std::move(bones));
}

}  // namespace VelkSDK
