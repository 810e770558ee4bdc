#pragma once
// Scenes and the lifecycle driver. Scenes are registered by name with a builder (their build
// index is the registration order); loading one replaces the objects of the current scene
// except those kept across loads. The frame loop calls the Run* phases every frame.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/events/Delegate.h"

namespace velk {

class GameObject;
class Component;

class Scene {
public:
    const std::string& name() const { return _name; }
    int buildIndex() const { return _buildIndex; }
    bool isLoaded() const { return _loaded; }
    std::vector<GameObject*> GetRootGameObjects() const;

private:
    friend class SceneManager;
    friend class GameObject;
    friend class Transform;
    friend class SceneInit;
    std::string _name;
    int _buildIndex = -1;
    bool _loaded = false;
    std::vector<std::shared_ptr<GameObject>> _roots;
};

class SceneManager {
public:
    using Builder = std::function<void(Scene&)>;

    /// Adds a scene to the build list; returns its build index.
    static int RegisterScene(std::string name, Builder builder);
    static int sceneCountInBuildSettings();

    /// Loads a scene by name or build index at the end of the current frame (at once when no
    /// frame is running). Returns false for an unknown scene.
    static bool LoadScene(std::string_view name);
    static bool LoadScene(int buildIndex);

    static Scene* GetActiveScene();
    /// The scene of objects kept across loads.
    static Scene* DontDestroyOnLoadScene();
    static void DontDestroyOnLoad(GameObject* object);

    /// Visits root objects of the active scene, then of the kept scene; stops when fn is false.
    static void VisitLoadedRoots(const std::function<bool(GameObject&)>& fn);

    /// Raised after a scene has been loaded (its builder has run).
    static Delegate<void(Scene&)>& sceneLoaded();

    // Frame phases, called by the frame loop.
    static void RunFixedUpdate();
    static void RunUpdate();
    static void RunLateUpdate();
    /// Destroys objects whose end-of-frame destruction is due and performs a pending load.
    static void RunEndOfFrame();
    static bool InFrame();
    static void SetInFrame(bool inFrame);

    /// Destroys every object and forgets every scene (engine shutdown and tests).
    static void Reset();

    /// Number of components alive (diagnostics and benchmarks).
    static size_t LiveComponentCount();

private:
    friend class GameObject;
    friend class Component;
    static void Register(Component* component);
    static void ScheduleDestroy(class Object* object, float delay);
    /// `count` registered components were destroyed at once: outside a frame's walk, the
    /// list lets go of them when enough have gathered, so a burst of immediate destruction
    /// (an avatar replaced thousands of times between two frames) frees its memory at once.
    static void ReleaseDestroyed(size_t count);
};

}  // namespace velk
