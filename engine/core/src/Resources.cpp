/*
 * Builds template objects by path on demand and caches them, so a repeated load returns the same
 * object. A builder registered for the exact path is tried first, then the loaders in the order
 * they were added, until one returns an object. Ownership stays in one store: a new object waits
 * in the detached list and moves to the template map when its load succeeds.
 */
#include "velk/core/Resources.h"

#include <map>
#include <vector>

#include "Internal.h"
#include "velk/core/GameObject.h"

namespace velk {
namespace {
struct Store {
    std::map<std::string, Resources::Builder, std::less<>> builders;
    std::vector<Resources::Loader> loaders;
    std::map<std::string, std::shared_ptr<GameObject>, std::less<>> templates;
    // Roots of detached objects being built (owned here until they become templates).
    std::vector<std::shared_ptr<GameObject>> detached;
};
Store& St() {
    static Store s;
    return s;
}
}  // namespace

void Resources::RegisterTemplate(std::string path, Builder builder) {
    auto& s = St();
    // Dropping the cached template makes the next Load run the new builder. This has to precede
    // the move of `path` below.
    s.templates.erase(path);
    s.builders[std::move(path)] = std::move(builder);
}

void Resources::AddLoader(Loader loader) {
    St().loaders.push_back(std::move(loader));
}

GameObject* Resources::NewTemplateObject(std::string name) {
    auto go = GameObject::CreateDetached(std::move(name));
    St().detached.push_back(go);
    return go.get();
}

GameObject* Resources::Load(std::string_view path) {
    auto& s = St();
    if (auto it = s.templates.find(path); it != s.templates.end()) return it->second.get();
    GameObject* built = nullptr;
    if (auto it = s.builders.find(path); it != s.builders.end() && it->second) built = it->second();
    for (size_t i = 0; !built && i < s.loaders.size(); ++i) built = s.loaders[i](path);
    if (!built) return nullptr;
    std::shared_ptr<GameObject> owner;
    for (auto it = s.detached.begin(); it != s.detached.end(); ++it)
        if (it->get() == built) {
            owner = *it;
            s.detached.erase(it);
            break;
        }
    // The object did not come from NewTemplateObject, so the cache joins its existing shared
    // ownership.
    if (!owner) owner = std::static_pointer_cast<GameObject>(built->shared_from_this());
    s.templates[std::string(path)] = owner;
    return built;
}

GameObject* Resources::Instantiate(std::string_view path, Transform* parent) {
    GameObject* t = Load(path);
    return t ? GameObject::Instantiate(t, parent) : nullptr;
}

void Resources::Reset() {
    auto& s = St();
    s.templates.clear();
    s.detached.clear();
    s.builders.clear();
    s.loaders.clear();
}

}  // namespace velk
