#include "ScreenTargets.h"

#include <vector>

#include "velk/core/GameObject.h"
#include "velk/core/SceneManager.h"
#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/RectTransform.h"

namespace velk::host {

namespace {
struct Match {
    GameObject* object;
    std::string path;
};

bool PathMatches(const std::string& path, const std::string& name) {
    if (path == name) return true;
    return path.size() > name.size() &&
           path.compare(path.size() - name.size(), name.size(), name) == 0 &&
           path[path.size() - name.size() - 1] == '/';
}

void Visit(GameObject& go, const std::string& parentPath, const std::string& name,
           std::vector<Match>& out) {
    if (!go.activeSelf() || go.IsDestroyed()) return;
    const std::string path = parentPath.empty() ? go.name() : parentPath + "/" + go.name();
    if (PathMatches(path, name)) out.push_back({&go, path});
    for (Transform* child : go.transform()->children())
        Visit(*child->gameObject(), path, name, out);
}
}  // namespace

TargetOutcome FindScreenPoint(const std::string& name, double& x, double& y, std::string& error) {
    // Layout first, so elements stand where the next frame draws them.
    Canvas::ForceUpdateCanvases();
    std::vector<Match> matches;
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        Visit(root, "", name, matches);
        return true;
    });
    if (matches.empty()) {
        error = "no active UI element or scene object is named \"" + name + "\"";
        return TargetOutcome::None;
    }
    if (matches.size() > 1) {
        error = "\"" + name + "\" names " + std::to_string(matches.size()) + " objects (";
        for (size_t i = 0; i < matches.size() && i < 4; ++i)
            error += (i ? ", " : "") + matches[i].path;
        error += matches.size() > 4 ? ", ...)" : ")";
        error += "; use a longer path";
        return TargetOutcome::Several;
    }
    GameObject* go = matches[0].object;
    if (auto* rt = go->GetComponent<RectTransform>(); rt && rt->canvas()) {
        const auto corners = rt->GetScreenCorners();
        const glm::vec2 c = (corners[0] + corners[2]) * 0.5f;
        x = c.x;
        y = c.y;
        return TargetOutcome::Found;
    }
    Camera* cam = Camera::main();
    glm::vec3 world = go->transform()->position();
    // The middle of what it draws (itself and the objects below it), else its position.
    bool any = false;
    Bounds all;
    for (Renderer* r : go->GetComponentsInChildren<Renderer>()) {
        if (!r->enabled()) continue;
        const Bounds b = r->worldBounds();
        all.min = any ? glm::min(all.min, b.min) : b.min;
        all.max = any ? glm::max(all.max, b.max) : b.max;
        any = true;
    }
    if (any) world = all.center();
    const glm::vec3 s = cam ? cam->WorldToScreenPoint(world) : glm::vec3(0.0f);
    if (!cam || s.z <= 0.0f) {
        error = "\"" + matches[0].path + "\" is not in front of the main camera";
        return TargetOutcome::OffScreen;
    }
    x = s.x;
    y = s.y;
    return TargetOutcome::Found;
}

}  // namespace velk::host
