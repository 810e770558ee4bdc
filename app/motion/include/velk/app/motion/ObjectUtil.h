#pragma once
// Creating, finding and destroying scene objects.
#include <map>
#include <optional>
#include <string>

#include "velk/core/GameObject.h"

namespace Util {

class ObjectUtil {
public:
    /// Copies the object of component `go` under `tran` (local position zero, local scale one,
    /// rotation kept) and returns the copy's component of the same type; none for none.
    template <class T>
    static T* Creat(const T* go, velk::Transform* tran) {
        if (!go || !go->gameObject()) return nullptr;
        velk::GameObject* copy = CopyUnder(go->gameObject(), tran, /*resetRotation=*/false);
        return copy ? copy->GetComponent<T>() : nullptr;
    }
    /// Copies `go` under `tran` with local position and rotation zero and local scale one.
    static velk::GameObject* CreatGo(const velk::GameObject* go, velk::Transform* tran);
    /// Destroys every child (a snapshot taken first), at once or at the end of the frame.
    static void DestroyAllChildren(velk::Transform* tran, bool isImmediate);
    /// Name → object for `root` and all its descendants, inactive ones included. Two objects
    /// with the same name are an error: nullopt, with the name logged.
    static std::optional<std::map<std::string, velk::GameObject*>> GetChildObjectDict(
        velk::GameObject* root);
    /// Name → component T for the objects of `target` that have one.
    template <class T>
    static std::map<std::string, T*> ConvertGoToComponent(
        const std::map<std::string, velk::GameObject*>& target) {
        std::map<std::string, T*> out;
        for (const auto& entry : target) {
            const velk::GameObject* go = entry.second;
            if (!go) continue;
            if (T* c = go->GetComponent<T>()) out.emplace(entry.first, c);
        }
        return out;
    }
    static velk::GameObject* GetFirstActiveObject(velk::Transform* parent);
    static velk::GameObject* GetLastActiveObject(velk::Transform* parent);

private:
    static velk::GameObject* CopyUnder(const velk::GameObject* go, velk::Transform* tran,
                                       bool resetRotation);
};

}  // namespace Util
