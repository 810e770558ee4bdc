#pragma once
// A dressed, posed sample avatar in the active scene, straight from the generated content:
// the avatar model, accessory models bound to its skeleton by bone name, blend-shape weights,
// a frame of a clip, a background picture, a light and a main camera. Used by the content
// tests and by velk-content-snapshot.
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace velk {
class GameObject;
class Camera;
}  // namespace velk

namespace velk::preview {

struct PreviewOptions {
    bool male = false;
    /// Accessory names; empty means the gender's default outfit.
    std::vector<std::string> items;
    std::string clip = "Wave";  // "" keeps the bind pose
    float clipTime = 1.2f;
    /// Blend-shape weights by full name, on every mesh that has the shape.
    std::map<std::string, float> blendShapes;
    std::string background = "bg_01";  // "" for a plain clear colour
    glm::vec4 hairColor{0.0f};         // alpha 0 keeps the model's colour
};

struct Preview {
    GameObject* avatar = nullptr;
    Camera* camera = nullptr;
    std::string error;  // empty on success
};

/// The default outfit of a gender (hair, top, pants, shoes).
std::vector<std::string> DefaultOutfit(bool male);

/// Builds the preview into the active scene from the content folder.
Preview BuildPreview(const std::string& contentDir, const PreviewOptions& options);

/// Samples a clip from the content folder at `time` onto `root` (objects found by path).
bool ApplyClip(const std::string& contentDir, const std::string& clip, float time, GameObject* root,
               std::string* error);

}  // namespace velk::preview
