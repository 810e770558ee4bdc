/*
 * Holds the active scene and a second one for objects that survive a load, and drives the
 * component callbacks of a frame. Components register into one flat list that the fixed, normal
 * and late passes walk, with Start run in the normal pass just before a component's first Update.
 * Scheduled destroys, and scene loads requested during a frame, wait for RunEndOfFrame, which
 * destroys the due objects first and then switches scene.
 */
#include "velk/core/SceneManager.h"

#include <algorithm>
#include <optional>

#include "Internal.h"
#include "velk/core/Time.h"

namespace velk {
namespace {

// The weak reference keeps a queued request from prolonging the object's life. `due` is on the
// Time::time() scale, so a delayed destroy does not advance while the time scale is 0.
struct PendingDestroy {
    std::weak_ptr<Object> object;
    double due;
};

struct State {
    std::vector<std::pair<std::string, SceneManager::Builder>> build;
    std::unique_ptr<Scene> active;
    std::unique_ptr<Scene> kept;
    // Strong references, so a frame's walk needs no atomic operations; destroyed components
    // are dropped by compaction (their objects clear them when they go).
    std::vector<std::shared_ptr<Component>> components;
    size_t destroyed = 0;  // destroyed components in `components` (an upper bound)
    bool walking = false;  // a frame's walk indexes `components`: no compaction meanwhile
    std::vector<PendingDestroy> pending;
    std::optional<int> pendingLoad;
    bool inFrame = false;
    Delegate<void(Scene&)> loaded;

    State() { Fresh(); }
    void Fresh() {
        active = std::make_unique<Scene>();
        kept = std::make_unique<Scene>();
        SceneAccessInit();
    }
    void SceneAccessInit();
};

State& S() {
    static State s;
    return s;
}

void Compact() {
    auto& s = S();
    std::erase_if(s.components, [](const auto& c) { return c->IsDestroyed(); });
    s.destroyed = 0;
}

}  // namespace

class SceneInit {
public:
    static void Setup(Scene& s, std::string name, int index) {
        s._name = std::move(name);
        s._buildIndex = index;
        s._loaded = true;
    }
    static std::vector<std::shared_ptr<GameObject>>& Roots(Scene& s) { return s._roots; }
};

// Defined here because it needs SceneInit, which is declared after State. Index -1 lies outside
// the build list, whose indices start at 0.
void State::SceneAccessInit() {
    SceneInit::Setup(*active, "Untitled", -1);
    SceneInit::Setup(*kept, "DontDestroyOnLoad", -1);
}

// Returns a separate vector, so a caller can destroy roots while going through it without
// iterating over `_roots` itself.
std::vector<GameObject*> Scene::GetRootGameObjects() const {
    std::vector<GameObject*> out;
    out.reserve(_roots.size());
    for (const auto& r : _roots)
        if (!r->IsDestroyed()) out.push_back(r.get());
    return out;
}

// A known name keeps its index and gets the new builder: registering "A", "B" and "A" again
// returns 0, 1 and 0.
int SceneManager::RegisterScene(std::string name, Builder builder) {
    auto& s = S();
    for (size_t i = 0; i < s.build.size(); ++i)
        if (s.build[i].first == name) {
            s.build[i].second = std::move(builder);
            return static_cast<int>(i);
        }
    s.build.emplace_back(std::move(name), std::move(builder));
    return static_cast<int>(s.build.size() - 1);
}

int SceneManager::sceneCountInBuildSettings() {
    return static_cast<int>(S().build.size());
}

namespace {
void DoLoad(int index) {
    auto& s = S();
    // Everything of the old scene goes; kept objects stay.
    auto roots = s.active->GetRootGameObjects();
    // Must happen before `active` is replaced: the objects hold plain pointers to their scene,
    // which is freed at that point.
    for (auto* r : roots) GameObject::DestroyImmediate(r);
    auto scene = std::make_unique<Scene>();
    SceneInit::Setup(*scene, s.build[static_cast<size_t>(index)].first, index);
    s.active = std::move(scene);
    // Copied because the builder may register scenes, which can reallocate `build` while it runs.
    auto builder = s.build[static_cast<size_t>(index)].second;
    if (builder) builder(*s.active);
    s.loaded.Invoke(*s.active);
}
}  // namespace

// During a frame the index is just stored, so a later call replaces an earlier one, and true means
// accepted rather than loaded.
bool SceneManager::LoadScene(int buildIndex) {
    auto& s = S();
    if (buildIndex < 0 || buildIndex >= static_cast<int>(s.build.size())) return false;
    if (s.inFrame)
        s.pendingLoad = buildIndex;
    else
        DoLoad(buildIndex);
    return true;
}

bool SceneManager::LoadScene(std::string_view name) {
    auto& s = S();
    for (size_t i = 0; i < s.build.size(); ++i)
        if (s.build[i].first == name) return LoadScene(static_cast<int>(i));
    return false;
}

Scene* SceneManager::GetActiveScene() {
    return S().active.get();
}
Scene* SceneManager::DontDestroyOnLoadScene() {
    return S().kept.get();
}

void SceneManager::DontDestroyOnLoad(GameObject* object) {
    if (!object || object->IsDestroyed()) return;
    // The whole hierarchy moves, even when `object` is a child, because a scene owns its roots and
    // children follow them.
    Transform* root = object->transform()->root();
    GameObject* go = root->gameObject();
    auto& s = S();
    if (go->scene() == s.kept.get()) return;
    auto& from = SceneInit::Roots(*go->scene());
    auto it = std::find_if(from.begin(), from.end(), [go](const auto& p) { return p.get() == go; });
    if (it == from.end()) return;
    // This reference keeps the object alive between leaving one root list and entering the other.
    auto owned = *it;
    from.erase(it);
    SceneInit::Roots(*s.kept).push_back(owned);
    std::vector<GameObject*> stack{go};
    while (!stack.empty()) {
        GameObject* g = stack.back();
        stack.pop_back();
        g->_scene = s.kept.get();
        for (Transform* c : g->transform()->children()) stack.push_back(c->gameObject());
    }
}

// Visits the active scene before the kept one; a false result from `fn` ends the visit for both.
void SceneManager::VisitLoadedRoots(const std::function<bool(GameObject&)>& fn) {
    auto& s = S();
    for (Scene* scene : {s.active.get(), s.kept.get()}) {
        for (auto* r : scene->GetRootGameObjects())
            if (!fn(*r)) return;
    }
}

Delegate<void(Scene&)>& SceneManager::sceneLoaded() {
    return S().loaded;
}

void SceneManager::Register(Component* component) {
    if (dynamic_cast<Transform*>(component)) return;  // transforms have no per-frame behaviour
    S().components.push_back(std::static_pointer_cast<Component>(component->shared_from_this()));
}

void SceneManager::ReleaseDestroyed(size_t count) {
    auto& s = S();
    s.destroyed += count;
    // Waiting for 256 and for more than a quarter of the list keeps compaction rare. With 1024
    // entries, 256 destroyed give 1024 and do not pass; 257 give 1028 and do.
    if (!s.walking && s.destroyed >= 256 && s.destroyed * 4 > s.components.size()) Compact();
}

void SceneManager::ScheduleDestroy(Object* object, float delay) {
    auto& s = S();
    if (ObjectAccess::destroyPending(*object) && delay <= 0) return;
    ObjectAccess::destroyPending(*object) = true;
    // A negative delay counts as 0, making the entry due at the next RunEndOfFrame.
    s.pending.push_back({object->shared_from_this(), Time::time() + std::max(0.0f, delay)});
}

namespace {
template <class F>
void ForEachLive(F&& call) {
    auto& s = S();
    auto& list = s.components;
    // A callback may start another walk. The outermost one alone clears `walking` and compacts, so
    // indices stay valid for both.
    const bool outer = !s.walking;
    s.walking = true;
    // Fixing the count here leaves components added by callbacks to the next pass.
    const size_t n = list.size();
    size_t dead = 0;
    for (size_t i = 0; i < n; ++i) {
        Component* c = list[i].get();  // index access: callbacks may append to the list
        if (c->IsDestroyed()) {
            ++dead;
            continue;
        }
        if (!c->enabled()) continue;
        GameObject* go = c->gameObject();
        if (!go || !go->activeInHierarchy()) continue;
        call(*c);
    }
    if (!outer) return;
    s.walking = false;
    // Compacts at 64 dead entries, or sooner when they exceed a quarter: 10 of 36 qualify (40 >
    // 36), 10 of 40 do not.
    if (dead > 0 && (dead >= 64 || dead * 4 > list.size())) Compact();
}
}  // namespace

void SceneManager::RunFixedUpdate() {
    ForEachLive([](Component& c) {
        // A component gets no fixed step until a normal pass has started it.
        if (ComponentAccess::started(c)) c.FixedUpdate();
    });
}

void SceneManager::RunUpdate() {
    ForEachLive([](Component& c) {
        if (!ComponentAccess::started(c)) {
            // Set before the call, so a nested pass cannot run Start a second time.
            ComponentAccess::started(c) = true;
            c.Start();
            // Start may have disabled the component or its object, in which case Update is
            // skipped.
            if (!c.isActiveAndEnabled()) return;
        }
        c.Update();
    });
}

void SceneManager::RunLateUpdate() {
    ForEachLive([](Component& c) {
        if (ComponentAccess::started(c)) c.LateUpdate();
    });
}

void SceneManager::RunEndOfFrame() {
    auto& s = S();
    const double now = Time::time();
    // Objects are collected first and destroyed after the erase, since their callbacks may
    // schedule more destroys and so change `pending`.
    std::vector<std::shared_ptr<Object>> due;
    std::erase_if(s.pending, [&](const PendingDestroy& p) {
        auto o = p.object.lock();
        if (!o || o->IsDestroyed()) return true;
        if (p.due > now + 1e-9) return false;
        due.push_back(std::move(o));
        return true;
    });
    for (auto& o : due) GameObject::DestroyImmediate(o.get());
    if (s.pendingLoad) {
        int index = *s.pendingLoad;
        // Cleared before loading, so a LoadScene made by the builder or a loaded handler during
        // the frame stays queued for the next end of frame.
        s.pendingLoad.reset();
        DoLoad(index);
    }
}

bool SceneManager::InFrame() {
    return S().inFrame;
}
void SceneManager::SetInFrame(bool inFrame) {
    S().inFrame = inFrame;
}

void SceneManager::Reset() {
    auto& s = S();
    // Objects are destroyed while their scenes still exist; Fresh replaces both scenes at the end.
    for (Scene* scene : {s.active.get(), s.kept.get()})
        for (auto* r : scene->GetRootGameObjects()) GameObject::DestroyImmediate(r);
    s.build.clear();
    s.components.clear();
    s.destroyed = 0;
    s.walking = false;
    s.pending.clear();
    s.pendingLoad.reset();
    s.inFrame = false;
    s.loaded.Clear();
    s.Fresh();
}

// Counts by walking the list, because `destroyed` is merely an upper bound.
size_t SceneManager::LiveComponentCount() {
    size_t n = 0;
    for (auto& c : S().components)
        if (!c->IsDestroyed()) ++n;
    return n;
}

}  // namespace velk
