/*
 * Helpers for copying objects under a parent, clearing a parent's children and looking objects up
 * below a root or parent. They work on raw pointers and answer a null argument with a null, empty
 * or no-op result, except that a copy may be made with a null parent. The returned pointers carry
 * no ownership, so they are good only while the objects live.
 */
#include "velk/app/motion/ObjectUtil.h"

#include <vector>

#include "velk/log/Log.h"

namespace Util {

using velk::GameObject;
using velk::Transform;

GameObject* ObjectUtil::CopyUnder(const GameObject* go, Transform* tran, bool resetRotation) {
    if (!go) return nullptr;
    GameObject* copy = GameObject::Instantiate(go, tran);
    if (!copy) return nullptr;
    Transform* t = copy->transform();
    // The local values are overwritten after parenting, so the copy sits at the parent's origin at
    // unit scale whatever the source had.
    t->set_localPosition(glm::vec3(0.0f));
    t->set_localScale(glm::vec3(1.0f));
    // glm::quat takes w first, so this is the identity rotation; without the flag the copy's
    // rotation is left untouched.
    if (resetRotation) t->set_localRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    return copy;
}

GameObject* ObjectUtil::CreatGo(const GameObject* go, Transform* tran) {
    return CopyUnder(go, tran, /*resetRotation=*/true);
}

void ObjectUtil::DestroyAllChildren(Transform* tran, bool isImmediate) {
    if (!tran) return;
    // The children are gathered first because destroying them while walking tran->children() could
    // change the list under the loop.
    std::vector<velk::Ref<GameObject>> children;
    for (Transform* c : tran->children()) children.emplace_back(c->gameObject());
    for (auto& c : children) {
        GameObject* go = c.get();
        // Destroying an earlier child may have taken this one with it.
        if (!go) continue;
        if (isImmediate)
            GameObject::DestroyImmediate(go);
        else
            GameObject::Destroy(go);
    }
}

std::optional<std::map<std::string, GameObject*>> ObjectUtil::GetChildObjectDict(GameObject* root) {
    std::map<std::string, GameObject*> out;
    // A null root gives an empty map, which callers can tell apart from the nullopt that reports a
    // duplicate name.
    if (!root) return out;
    bool duplicate = false;
    root->VisitTree(/*includeInactive=*/true, [&](const GameObject& g) {
        auto [it, inserted] = out.emplace(g.name(), const_cast<GameObject*>(&g));
        if (!inserted) {
            velk::log::Error("GetChildObjectDict: two objects named \"" + g.name() + "\" under " +
                             root->name());
            duplicate = true;
            return false;
        }
        return true;
    });
    if (duplicate) return std::nullopt;
    return out;
}

GameObject* ObjectUtil::GetFirstActiveObject(Transform* parent) {
    if (!parent) return nullptr;
    for (Transform* c : parent->children())
        if (c->gameObject()->activeSelf()) return c->gameObject();
    return nullptr;
}

GameObject* ObjectUtil::GetLastActiveObject(Transform* parent) {
    if (!parent) return nullptr;
    const auto& kids = parent->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if ((*it)->gameObject()->activeSelf()) return (*it)->gameObject();
    return nullptr;
}

}  // namespace Util
