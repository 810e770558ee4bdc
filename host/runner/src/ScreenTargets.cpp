/*
 * Turns a name or a slash-separated path into the one screen point a touch should go to.
 * FindScreenPoint splits the wanted path, walks the loaded scenes depth first and collects the
 * active objects whose own path ends in it. Exactly one match is required, since with two the
 * touch could land on either. An element on a canvas gives the middle of its rectangle, while
 * other objects are projected through the main camera.
 */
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

// Gives at least one segment: "A/B" becomes {"A", "B"}, and a trailing slash adds an empty last
// one.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> out(1);
    for (char c : path) {
        if (c == '/')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The last segments of the object's path are the name's segments; an instance made from a
// template ("CustomizeView(Clone)") also answers to the template's name.
bool PathMatches(const std::vector<std::string>& path, const std::vector<std::string>& name) {
    if (name.size() > path.size()) return false;
    // For path A/B/C and name B/C the offset is 1, so the comparison covers B and C only.
    const size_t offset = path.size() - name.size();
    for (size_t i = 0; i < name.size(); ++i) {
        const std::string& p = path[offset + i];
        if (p != name[i] && p != name[i] + "(Clone)") return false;
    }
    return true;
}

// `path` is one stack shared by the whole walk, so each push needs its pop before returning. An
// inactive object ends its branch before the push: nothing below it can match.
void Visit(GameObject& go, std::vector<std::string>& path, const std::vector<std::string>& name,
           std::vector<Match>& out) {
    if (!go.activeSelf() || go.IsDestroyed()) return;
    path.push_back(go.name());
    if (PathMatches(path, name)) {
        std::string text;
        for (const auto& segment : path) text += (text.empty() ? "" : "/") + segment;
        out.push_back({&go, text});
    }
    for (Transform* child : go.transform()->children())
        Visit(*child->gameObject(), path, name, out);
    path.pop_back();
}
}  // namespace

TargetOutcome FindScreenPoint(const std::string& name, double& x, double& y, std::string& error) {
    // Layout first, so elements stand where the next frame draws them.
    Canvas::ForceUpdateCanvases();
    std::vector<Match> matches;
    const std::vector<std::string> wanted = Segments(name);
    SceneManager::VisitLoadedRoots([&](GameObject& root) {
        std::vector<std::string> path;
        Visit(root, path, wanted, matches);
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
        // The first enabled renderer replaces the default box, which would otherwise stretch the
        // result.
        all.min = any ? glm::min(all.min, b.min) : b.min;
        all.max = any ? glm::max(all.max, b.max) : b.max;
        any = true;
    }
    if (any) world = all.center();
    const glm::vec3 s = cam ? cam->WorldToScreenPoint(world) : glm::vec3(0.0f);
    // A depth of zero or less lies at or behind the camera, where the projected x and y point at
    // nothing visible.
    if (!cam || s.z <= 0.0f) {
        error = "\"" + matches[0].path + "\" is not in front of the main camera";
        return TargetOutcome::OffScreen;
    }
    x = s.x;
    y = s.y;
    return TargetOutcome::Found;
}

}  // namespace velk::host
