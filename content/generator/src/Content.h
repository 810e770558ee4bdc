#pragma once
// The sample content: avatars, accessories, clips, pictures and tables.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Geometry.h"
#include "velk/gltf/Gltf.h"
#include "velk/render/Material.h"

namespace velk {
class GameObject;
}

namespace velk::content {

struct Style {
    bool male = false;
    float height = 1.0f;     // overall scale
    float shoulders = 1.0f;  // torso width at the chest
    float hips = 1.0f;
    glm::vec4 skin{0.96f, 0.80f, 0.69f, 1.0f};
    glm::vec4 iris{0.35f, 0.22f, 0.12f, 1.0f};
    glm::vec4 hair{0.97f, 0.64f, 0.49f, 1.0f};
};

Style FemaleStyle();
Style MaleStyle();
Skeleton MakeSkeleton(const Style& s);

/// Head frame: where the head ellipsoid sits (shared by the head, hair, beards and glasses).
struct HeadFrame {
    glm::vec3 center;
    glm::vec3 radii;
    /// Unit direction for azimuth/elevation in degrees (azimuth 0 = front, + to the avatar's
    /// left... -X).
    static glm::vec3 Dir(float azDeg, float elDeg);
    glm::vec3 Surface(float azDeg, float elDeg, float out = 0.0f) const;
    /// Azimuth and elevation (degrees) of a point.
    glm::vec2 Angles(glm::vec3 p) const;
};
HeadFrame MakeHeadFrame(const Skeleton& s, const Style& st);

// Pictures.
std::shared_ptr<Texture2D> FaceTexture(const Style& st, glm::vec4 skin, int size);
std::shared_ptr<Texture2D> SolidTexture(glm::vec4 c, int size = 8);
std::shared_ptr<Texture2D> PatternTexture(int pattern, glm::vec4 a, glm::vec4 b, int size);
std::shared_ptr<Texture2D> IrisTexture(glm::vec4 iris);
std::shared_ptr<Texture2D> HairTexture();
std::shared_ptr<Texture2D> BackgroundPicture(int index, int w, int h);
/// Background scenes by theme ("beach", "city", "forest", "studio", "night", "snow", "desert",
/// "space"); an unknown theme gets a plain studio.
std::shared_ptr<Texture2D> ThemedBackground(const std::string& theme, int w, int h);
/// A cartoon face on a plain backdrop, the sample selfie.
std::shared_ptr<Texture2D> SelfiePicture(int w, int h);
std::shared_ptr<Texture2D> IconPicture(const std::string& label, glm::vec4 color, int kind);

/// Skin tones offered as skin-texture candidates.
struct SkinTone {
    std::string name;
    glm::vec4 color;
};
std::vector<SkinTone> SkinTones();

// Blend-shape helpers shared by the head, teeth, beards and clothes.
struct ShapeTarget {
    std::string name;
    std::vector<glm::vec3> delta;
};
/// Viseme channel names in their fixed order.
const std::vector<std::string>& VisemeNames();
/// The 52 face-tracking names, numbered 2001..2052 in this order.
const std::vector<std::string>& FaceTrackingNames();
/// Mouth/jaw movement of a point near the face: open (jaw down), wide (corners out), pucker.
glm::vec3 MouthDelta(const HeadFrame& h, glm::vec3 p, float open, float wide, float pucker);
/// Body-slider deltas (thin, muscular, thick) of a vertex by its region and axis point.
glm::vec3 BodyDelta(int which, glm::vec3 p, glm::vec3 axis, uint8_t region);
/// High-heel fit: feet tilt around the ankles.
glm::vec3 HeelDelta(const Skeleton& s, glm::vec3 p, uint8_t region);
/// Adds thin_body, muscular_body and thick_body (and optionally the heel fit) to a mesh.
void AddBodyShapes(Mesh& mesh, const MeshBuilder& b, const Skeleton& s, const std::string& group,
                   bool heel);

/// The avatar preset object tree (skeleton and skinned head, body, eyes and teeth).
std::shared_ptr<GameObject> BuildAvatar(const std::string& name, const Style& st,
                                        const Skeleton& s);
/// Adds the skeleton objects under `root`; returns them by bone index.
std::vector<GameObject*> AddSkeletonObjects(GameObject* root, const Skeleton& s);

// Accessories.
enum class ItemKind { Hair, Top, Dress, Pants, Shoes, Heels, Beard, Glasses };
struct ItemSpec {
    std::string name;
    ItemKind kind;
    bool male;
    int variant;  // drives the style
    bool empty;   // an "_undo" item: nothing worn
};
std::vector<ItemSpec> AllItems();
/// Item type and location numbers as the accessory code numbers them.
int ItemTypeNumber(const ItemSpec& it);
int ItemLocationNumber(const ItemSpec& it);
std::shared_ptr<GameObject> BuildItem(const ItemSpec& it, const Style& st, const Skeleton& s);

// Clips.
struct ClipSpec {
    std::string name;
    std::string kind;  // "idle", "dance", "gesture", "pose", "camera"
    float length;
};
std::vector<ClipSpec> AllClips();
/// What each avatar's stage carries, made on that avatar's skeleton: the idle clip
/// ("idle_default", the first animation), the idle gestures, the capture's posing clip "pos"
/// and the heel pose layer's clip "heel_pose".
std::vector<ClipSpec> StageClips();
/// The clip a configuration table names: camera moves ("A_C_"), gestures or dances.
ClipSpec TableClip(const std::string& name);
/// Idle motions and dances repeat; gestures, poses and camera moves play once.
bool ClipLoops(const ClipSpec& c);
gltf::GltfAnimation BuildClip(const ClipSpec& c, const Skeleton& s);
/// A clip's most telling key: bone rotations (local Euler degrees) and the hips' offset.
struct KeyPose {
    std::map<std::string, glm::vec3> euler;
    glm::vec3 hips{0.0f};
};
KeyPose ClipKeyPose(const ClipSpec& c);

// Icons (64x64, a light disc on a transparent square).
/// The item's own meshes, projected orthographically with flat shading in their colours.
std::shared_ptr<Texture2D> ItemIcon(const GameObject& item, const ItemSpec& it);
/// The silhouette of the clip's key pose on skeleton `s`, in `color`.
std::shared_ptr<Texture2D> ActionIcon(const std::string& label, const KeyPose& pose,
                                      const Skeleton& s, glm::vec4 color);

}  // namespace velk::content
