/*
 * Generates a complete skinned avatar from code: a style sets the proportions, the skeleton is
 * laid out from the style, and head, body, eyes and teeth are built around the bones and bound to
 * them. Positions on the face are given as angles on an ellipsoid, which lets the many blend
 * shapes be written as smooth bumps at an azimuth and an elevation. BuildAvatar ties the steps
 * together and must get the same style its skeleton was made with. The shape names and their
 * numbers are the interface to the mesh, and the random patches come from fixed seeds, so each run
 * yields the same shapes.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "Content.h"
#include "velk/anim/FaceCoefficients.h"
#include "velk/core/GameObject.h"
#include "velk/render/Renderer.h"

namespace velk::content {
namespace {

// A point of the face texture that shows plain skin (the left ear's patch).
constexpr glm::vec2 kPlainSkinUv{0.25f, 0.5f};
constexpr float kPi = 3.14159265f;
float Rad(float d) {
    return d * kPi / 180.0f;
}
// The curve is (1 - x²)², so 0.5 gives 0.75² = 0.5625. Its slope is zero at both ends, so a bump
// built with it blends into the face without a crease. Input outside 0 to 1 is clamped.
float Smooth(float x) {  // 1 at 0, 0 at 1
    x = std::clamp(x, 0.0f, 1.0f);
    float t = 1 - x * x;
    return t * t;
}
// Mixes the bits so that neighbouring seeds give unrelated values. It keeps no state, and unsigned
// overflow wraps by definition, so a seed gives the same result on each platform.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}
float Rand01(uint32_t seed) {
    // Takes the low 24 bits because a float holds each integer of that size exactly. The result
    // runs from 0 to 1 with both ends possible.
    return static_cast<float>(Hash(seed) & 0xffffff) / static_cast<float>(0xffffff);
}
}  // namespace

// Height scales vertical bone positions, while shoulders and hips scale sideways distances only.
// The head bone therefore ends at 1.50 here and at 1.575 for the male style, whose height is 1.05.
Style FemaleStyle() {
    Style s;
    s.male = false;
    s.height = 1.0f;
    s.shoulders = 0.94f;
    s.hips = 1.08f;
    s.skin = {0.97f, 0.82f, 0.72f, 1};
    s.iris = {0.36f, 0.22f, 0.12f, 1};
    s.hair = {0xF8 / 255.0f, 0xA4 / 255.0f, 0x7E / 255.0f, 1};
    return s;
}
Style MaleStyle() {
    Style s;
    s.male = true;
    s.height = 1.05f;
    s.shoulders = 1.12f;
    s.hips = 0.96f;
    s.skin = {0.92f, 0.74f, 0.60f, 1};
    s.iris = {0.25f, 0.17f, 0.10f, 1};
    s.hair = {0xB0 / 255.0f, 0x7B / 255.0f, 0x67 / 255.0f, 1};
    return s;
}

// Lays out the bones in the rest pose, in avatar space with the floor at y = 0. Along each arm and
// leg a bone's head repeats its parent's tail, so a joint moved in one place must be moved in the
// other too or the limb comes apart.
Skeleton MakeSkeleton(const Style& st) {
    const float h = st.height, sw = st.shoulders, hw = st.hips;
    Skeleton s;
    auto add = [&](const char* name, const char* parent, glm::vec3 head, glm::vec3 tail) {
        Bone b;
        b.name = name;
        // The parent is looked up among the bones added so far, so it has to be added before its
        // children. AddSkeletonObjects relies on the same order.
        b.parent = parent ? s.Find(parent) : -1;
        b.head = head;
        b.tail = tail;
        s.bones.push_back(b);
    };
    add("Hips", nullptr, {0, 0.80f * h, 0}, {0, 0.90f * h, 0});
    add("Spine", "Hips", {0, 0.90f * h, 0}, {0, 1.02f * h, 0});
    add("Chest", "Spine", {0, 1.02f * h, 0}, {0, 1.16f * h, 0});
    add("Neck", "Chest", {0, 1.16f * h, 0}, {0, 1.23f * h, 0});
    add("Head", "Neck", {0, 1.23f * h, 0}, {0, 1.50f * h, 0});
    add("Jaw", "Head", {0, 1.30f * h, 0.02f}, {0, 1.27f * h, 0.11f});
    for (int side = 0; side < 2; ++side) {
        // The factor mirrors a single set of numbers: with shoulders at 0.94 the left upper arm
        // starts at x = -0.1363 and the right one at 0.1363.
        const float x = side == 0 ? -1.0f : 1.0f;  // the avatar faces +Z: its left is -X
        const std::string L = side == 0 ? "Left" : "Right";
        auto n = [&](const char* part) { return L + part; };
        add(n("Eye").c_str(), "Head", {x * 0.047f, 1.352f * h, 0.112f},
            {x * 0.047f, 1.352f * h, 0.15f});
        add(n("Shoulder").c_str(), "Chest", {x * 0.035f, 1.13f * h, 0},
            {x * 0.145f * sw, 1.125f * h, 0});
        add(n("UpperArm").c_str(), n("Shoulder").c_str(), {x * 0.145f * sw, 1.125f * h, 0},
            {x * 0.205f * sw, 0.885f * h, -0.005f});
        add(n("LowerArm").c_str(), n("UpperArm").c_str(), {x * 0.205f * sw, 0.885f * h, -0.005f},
            {x * 0.24f * sw, 0.67f * h, 0.02f});
        add(n("Hand").c_str(), n("LowerArm").c_str(), {x * 0.24f * sw, 0.67f * h, 0.02f},
            {x * 0.25f * sw, 0.575f * h, 0.025f});
        add(n("UpperLeg").c_str(), "Hips", {x * 0.08f * hw, 0.78f * h, 0},
            {x * 0.083f * hw, 0.43f * h, 0.005f});
        add(n("LowerLeg").c_str(), n("UpperLeg").c_str(), {x * 0.083f * hw, 0.43f * h, 0.005f},
            {x * 0.085f * hw, 0.085f * h, -0.012f});
        add(n("Foot").c_str(), n("LowerLeg").c_str(), {x * 0.085f * hw, 0.085f * h, -0.012f},
            {x * 0.087f * hw, 0.03f * h, 0.095f});
        add(n("Toes").c_str(), n("Foot").c_str(), {x * 0.087f * hw, 0.03f * h, 0.095f},
            {x * 0.088f * hw, 0.025f * h, 0.15f});
    }
    return s;
}

// Angles are in degrees. Azimuth 0 with elevation 0 looks along +Z, out of the face; azimuth 90 is
// +X, and elevation 90 is straight up. Negative azimuths are thus the avatar's left.
glm::vec3 HeadFrame::Dir(float az, float el) {
    return {std::cos(Rad(el)) * std::sin(Rad(az)), std::sin(Rad(el)),
            std::cos(Rad(el)) * std::cos(Rad(az))};
}
// Adds the same distance to all three radii, so a positive value floats above the surface and a
// negative one sinks below it.
glm::vec3 HeadFrame::Surface(float az, float el, float out) const {
    glm::vec3 d = Dir(az, el);
    return center + d * (radii + glm::vec3(out));
}
// Undoes Surface: dividing by the radii turns the ellipsoid into a unit sphere before the angles
// are read. Points on the surface give back their angles exactly, apart from rounding; others get
// the angles of their scaled direction.
glm::vec2 HeadFrame::Angles(glm::vec3 p) const {
    glm::vec3 d = (p - center) / radii;
    float len = glm::length(d);
    // The centre itself has no direction, so it counts as straight ahead instead of causing a
    // division by zero.
    d = len > 1e-6f ? d / len : glm::vec3(0, 0, 1);
    // Rounding can push y slightly past 1, where asin would return NaN.
    return {std::atan2(d.x, d.z) * 180.0f / kPi,
            std::asin(std::clamp(d.y, -1.0f, 1.0f)) * 180.0f / kPi};
}
// Centres the head ellipsoid a little above the start of the head bone: for height 1 at y = 1.23 +
// 0.125 = 1.355. The centre follows the style's height, while the radii change only with the male
// factor of 1.03.
HeadFrame MakeHeadFrame(const Skeleton& s, const Style& st) {
    HeadFrame f;
    f.center = s.bones[static_cast<size_t>(s.Find("Head"))].head +
               glm::vec3(0, 0.125f * st.height, 0.005f);
    f.radii = glm::vec3(0.132f, 0.148f, 0.134f) * (st.male ? 1.03f : 1.0f);
    return f;
}

// The order is fixed: BuildAvatar pairs the first 14 names by index with its table of mouth values
// and numbers them from 1001. The two blinks at the end have shapes of their own there.
const std::vector<std::string>& VisemeNames() {
    static const std::vector<std::string> n = {
        "ah",  "b_p", "c_k_g",   "f_v", "hardE",     "i_e_h", "j_ch_sh",    "lll",
        "mmm", "ohh", "ooo_w_q", "rrr", "t_z_d_n_s", "uh",    "blink_Left", "blink_Right"};
    return n;
}

// The position in this list decides the number of each face tracking shape, the first being 2001,
// so reordering the source array renames shapes.
const std::vector<std::string>& FaceTrackingNames() {
    static const std::vector<std::string> n(velk::kFaceCoefficientNames.begin(),
                                            velk::kFaceCoefficientNames.end());
    return n;
}

// Elevation of the mouth line in degrees. The mouth shapes and the place of the teeth both use it,
// so they move together when it changes.
static constexpr float kMouthEl = -27.0f;

// Moves a point for a mouth pose: "open" drops the jaw, "wide" spreads the corners or narrows them
// when negative, and "pucker" pushes the lips forward and draws the corners in. For open = 1, a
// point straight ahead and 6 degrees below the mouth line has weight 0.896 and drops by about
// 0.0197.
glm::vec3 MouthDelta(const HeadFrame& h, glm::vec3 p, float open, float wide, float pucker) {
    glm::vec2 a = h.Angles(p);
    float dAz = a.x, dEl = a.y - kMouthEl;
    // The factor 0.7 stretches the area sideways: the effect ends 26 degrees above and below the
    // mouth line but about 31 degrees to either side.
    float r = std::sqrt(dAz * dAz * 0.7f + dEl * dEl) / 26.0f;
    float w = Smooth(r);
    if (w <= 0) return glm::vec3(0.0f);
    glm::vec3 d(0.0f);
    // The jaw: everything below the mouth line goes down, fading out upwards.
    float below = std::clamp((-dEl + 4.0f) / 10.0f, 0.0f, 1.0f);
    // The jaw factor is 1 from 6 degrees below the mouth line downwards, 0.4 on the line and 0
    // from 4 degrees above it, so the upper lip hardly follows.
    d.y -= open * 0.022f * w * below;
    d.z -= open * 0.004f * w * below;
    // Signed distance from the middle, full at 14 degrees. It makes both corners move in opposite
    // directions and leaves the midline where it is.
    float side = std::clamp(dAz / 14.0f, -1.0f, 1.0f);
    d.x += wide * 0.012f * side * w;
    d.z += pucker * 0.012f * w;
    d.x -= pucker * 0.007f * side * w;
    return d;
}

// Scales a vertex away from the axis of its limb or towards it. With k = 0.2, a point 0.04 from
// the axis moves outwards by 0.008. Head vertices get zero in all three shapes, so the face keeps
// its form.
glm::vec3 BodyDelta(int which, glm::vec3 p, glm::vec3 axis, uint8_t region) {
    glm::vec3 off = p - axis;
    // Most of the lengthwise part is removed so that the shape changes girth and barely stretches
    // the limb.
    off.y *= 0.15f;
    float k = 0;
    switch (which) {
        case 0:  // thin
            k = region == kHead ? 0.0f : (region == kTorso ? -0.22f : -0.16f);
            break;
        case 1:  // muscular
            k = region == kArm     ? 0.30f
                : region == kTorso ? (p.y > 0.95f ? 0.16f : 0.04f)
                : region == kLeg   ? 0.1f
                : region == kNeck  ? 0.15f
                                   : 0.0f;
            break;
        default:  // thick
            k = region == kHead ? 0.0f
                                : (region == kTorso                     ? 0.32f
                                   : region == kHand || region == kFoot ? 0.08f
                                                                        : 0.2f);
            break;
    }
    // Vertices marked kMisc take half the change the switch chose for them: -0.08 for thin, 0 for
    // muscular and 0.1 for thick.
    if (region == kMisc) k *= 0.5f;
    return off * k;
}

glm::vec3 HeelDelta(const Skeleton& s, glm::vec3 p, uint8_t region) {
    if (region != kFoot) return glm::vec3(0.0f);
    // The sign of x picks the foot, left being negative, so the vertices of both feet can share
    // one call.
    const Bone& foot = s.bones[static_cast<size_t>(s.Find(p.x < 0 ? "LeftFoot" : "RightFoot"))];
    // Tilt about the ball of the foot: the heel rises, the toes stay down.
    glm::vec3 pivot(p.x, 0.02f, foot.tail.z);
    glm::vec3 rel = p - pivot;
    float a = Rad(24.0f);
    glm::vec3 rot(rel.x, rel.y * std::cos(a) + rel.z * std::sin(a),
                  -rel.y * std::sin(a) + rel.z * std::cos(a));
    // The weight is 0 at the ball of the foot and in front of it and reaches 1 at 0.06 behind it,
    // so the tilt sets in gradually and the toes do not move.
    float w = std::clamp((foot.tail.z - p.z) / 0.06f, 0.0f, 1.0f);
    // Blend shapes store offsets from the rest position, hence the difference and not the rotated
    // point.
    return (rot - rel) * w;
}

// The builder must be the one the mesh was built from, because entry i of each offset list belongs
// to vertex i. The group becomes the prefix, as in "body.bs0001_thin_body".
void AddBodyShapes(Mesh& mesh, const MeshBuilder& b, const Skeleton& s, const std::string& group,
                   bool heel) {
    // The position of a name is the number passed to BodyDelta, so the list and the switch there
    // have to agree.
    static const char* names[3] = {"bs0001_thin_body", "bs0002_muscular_body", "bs0003_thick_body"};
    for (int k = 0; k < 3; ++k) {
        std::vector<glm::vec3> d(b.size());
        for (size_t i = 0; i < b.size(); ++i) d[i] = BodyDelta(k, b.pos[i], b.axis[i], b.region[i]);
        mesh.AddBlendShapeFrame(group + "." + names[k], d);
    }
    if (heel) {
        std::vector<glm::vec3> d(b.size());
        for (size_t i = 0; i < b.size(); ++i) d[i] = HeelDelta(s, b.pos[i], b.region[i]);
        mesh.AddBlendShapeFrame("ARKitBlendBodyShapeLocation.bs_highHeelFit", d);
    }
}

// Creates one object for each bone and returns them in skeleton order, the order in which Attach
// hands them to a renderer.
std::vector<GameObject*> AddSkeletonObjects(GameObject* root, const Skeleton& s) {
    std::vector<GameObject*> objs;
    for (const auto& b : s.bones) {
        // Reads the parent from the objects made so far, which works only because parents precede
        // their children in the skeleton.
        Transform* parent =
            b.parent >= 0 ? objs[static_cast<size_t>(b.parent)]->transform() : root->transform();
        auto* go = GameObject::Create(b.name, parent);
        glm::vec3 parentHead =
            b.parent >= 0 ? s.bones[static_cast<size_t>(b.parent)].head : glm::vec3(0.0f);
        // Bone heads are in avatar space, so the parent's head is taken off: for height 1 the
        // spine sits at 0.90 - 0.80 = 0.10 above the hips.
        go->transform()->set_localPosition(b.head - parentHead);
        objs.push_back(go);
    }
    return objs;
}

namespace {

// Turns names into skeleton indices. The geometry helpers take these as the bones a part may be
// bound to, so a part does not follow bones missing from its list.
std::vector<int> Bones(const Skeleton& s, std::initializer_list<const char*> names) {
    std::vector<int> out;
    for (const char* n : names) out.push_back(s.Find(n));
    return out;
}

std::shared_ptr<Material> Mat(const std::string& name, glm::vec4 color,
                              std::shared_ptr<Texture> tex,
                              const std::string& shader = "Standard") {
    auto m = Material::Create(shader);
    m->set_name(name);
    m->set_color(color);
    if (tex) m->set_mainTexture(std::move(tex));
    return m;
}

// Binds a mesh to the skeleton. The materials must stand in the order of the mesh's submeshes, and
// the bones must be the whole list in skeleton order. Its first entry, the hips, becomes the root
// bone, so the list may not be empty.
SkinnedMeshRenderer* Attach(GameObject* root, const std::string& objName,
                            std::shared_ptr<Mesh> mesh, std::vector<std::shared_ptr<Material>> mats,
                            const std::vector<GameObject*>& bones) {
    auto* go = GameObject::Create(objName, root->transform());
    auto* r = go->AddComponent<SkinnedMeshRenderer>();
    r->set_sharedMesh(std::move(mesh));
    r->set_sharedMaterials(std::move(mats));
    std::vector<Transform*> t;
    for (auto* b : bones) t.push_back(b->transform());
    r->set_bones(t);
    r->set_rootBone(bones[0]->transform());
    return r;
}

// Head: skin (submesh 0), eyebrows (submesh 1).
MeshBuilder HeadGeometry(const Skeleton& s, const Style& st, const HeadFrame& h,
                         std::vector<int>& noseStart) {
    MeshBuilder b;
    auto headBones = Bones(s, {"Head", "Neck"});
    // Cranium: an ellipsoid with a narrower, rounder jaw.
    size_t first = b.size();
    AddEllipsoid(b, 0, h.center, h.radii, 34, 44, kHead, headBones);
    // Runs before the nose, ears and brows are added, so it reshapes the cranium alone. At the
    // very bottom the width shrinks to 0.84 of its value, or 0.90 for the male style, and the
    // depth to 0.95; the upper half stays as it is. Squaring the factor lets the narrowing begin
    // gently at mid-height.
    for (size_t i = first; i < b.size(); ++i) {
        glm::vec3 rel = b.pos[i] - h.center;
        float lower = std::clamp(-rel.y / h.radii.y, 0.0f, 1.0f);
        float squeeze = 1.0f - (st.male ? 0.10f : 0.16f) * lower * lower;
        b.pos[i].x = h.center.x + rel.x * squeeze;
        b.pos[i].z = h.center.z + rel.z * (1.0f - 0.05f * lower);
        // Cheeks: a little fuller at the front sides.
        glm::vec2 a = h.Angles(b.pos[i]);
        // The cheek bump is centred 35 degrees to either side and 12 below the horizontal, and
        // fabs makes one formula serve both. The angles are read after the squeeze, so the bump
        // sits on the final surface.
        float cheek = Smooth(std::sqrt(std::pow((std::fabs(a.x) - 35) / 18, 2.0f) +
                                       std::pow((a.y + 12) / 16, 2.0f)));
        b.pos[i] += glm::normalize(rel) * (0.006f * cheek);
    }
    // Nose and ears (same skin texture: their UVs sit on a plain patch of skin).
    noseStart.push_back(static_cast<int>(b.size()));
    // Sunk 0.006 into the face so that no gap shows around the base. The nose shape in BuildAvatar
    // scales about this same point and repeats these numbers, so change both together.
    glm::vec3 nosePos = h.Surface(0, -11, -0.006f);
    AddEllipsoid(b, 0, nosePos, {0.014f, 0.012f, 0.014f}, 8, 10, kHead, headBones);
    noseStart.push_back(static_cast<int>(b.size()));
    // Covers the nose alone, since the ears come later. It reads the first entry of the list as
    // the start, so the caller must pass the list empty.
    for (size_t i = static_cast<size_t>(noseStart[0]); i < b.size(); ++i) {
        b.uv[i] = {0.5f, 0.44f};
        b.region[i] = kMisc;  // marks the nose for the nose shape
    }
    for (int side = -1; side <= 1; side += 2) {
        size_t e = b.size();
        // The ear centres lie 0.004 inside the widest point of the head, so the ears overlap the
        // skin and need no shared vertices.
        AddEllipsoid(b, 0, h.center + glm::vec3(side * (h.radii.x - 0.004f), -0.012f, -0.005f),
                     {0.013f, 0.028f, 0.02f}, 8, 10, kHead, headBones);
        for (size_t i = e; i < b.size(); ++i)
            b.uv[i] = side < 0 ? kPlainSkinUv : glm::vec2(0.75f, 0.5f);
    }
    // Eyebrows: flattened arcs on the forehead, tinted by their own material.
    for (int side = -1; side <= 1; side += 2) {
        const int seg = 8;
        std::vector<Ring> rings;
        // Nine rings run from 10 to 32 degrees of azimuth. The arc starts at elevation 17, passes
        // 19 halfway and ends at 15, while the thickness tapers to 55 percent.
        for (int k = 0; k <= seg; ++k) {
            float t = static_cast<float>(k) / seg;
            float az = side * (10.0f + 22.0f * t);
            float el = 17.0f + 3.0f * std::sin(t * kPi) - 2.0f * t;
            float thick = (st.male ? 0.0052f : 0.0038f) * (1.0f - 0.45f * t);
            // Raised 0.0015 above the skin so that the brow is not buried in it. The vertices
            // belong to the head mesh, so face shapes at that place carry the brow along with the
            // skin.
            rings.push_back({h.Surface(az, el, 0.0015f), thick, thick * 0.6f});
        }
        AddTube(b, 1, rings, 6, kHead, headBones, true, true);
    }
    return b;
}

}  // namespace

// Builds the object tree and returns its owner; the bones and meshes hang below the root. The head
// comes first because its skin texture is reused for the body and its viseme table for the teeth.
std::shared_ptr<GameObject> BuildAvatar(const std::string& name, const Style& st,
                                        const Skeleton& s) {
    auto owner = GameObject::CreateDetached(name);
    GameObject* root = owner.get();
    auto bones = AddSkeletonObjects(root, s);
    const HeadFrame h = MakeHeadFrame(s, st);

    // ---- Head with its blend shapes.
    std::vector<int> nose;
    MeshBuilder hb = HeadGeometry(s, st, h, nose);
    auto headMesh = BuildMesh("head", hb, s);
    // Evaluates the function for each vertex of the builder and stores the offsets as one named
    // shape. The builder has to be the one behind the mesh.
    auto addShape = [&](Mesh& m, const MeshBuilder& b, const std::string& nm,
                        const std::function<glm::vec3(size_t)>& f) {
        std::vector<glm::vec3> d(b.size());
        bool any = false;
        for (size_t i = 0; i < b.size(); ++i) {
            d[i] = f(i);
            any = any || d[i] != glm::vec3(0.0f);
        }
        if (!any) d[0] = glm::vec3(0.0f);
        m.AddBlendShapeFrame(nm, d);
    };
    // Angles of the head's vertices, computed once for the many shapes below.
    std::vector<glm::vec2> headAngles(hb.size());
    // The head gets more than 800 shapes, and reading the angles takes two inverse trigonometric
    // calls for each vertex, so they are computed once.
    for (size_t i = 0; i < hb.size(); ++i) headAngles[i] = h.Angles(hb.pos[i]);
    // Weight of a vertex for a patch of the face: 1 at the given angles, 0 from the radius on.
    // With radius 16, a point 8 degrees above the centre gets 0.5625.
    auto region = [&](const MeshBuilder& b, size_t i, float az0, float el0, float radius) {
        // The head builder is recognized by its address and uses the stored angles; another
        // builder has its angles worked out here.
        glm::vec2 a = &b == &hb ? headAngles[i] : h.Angles(b.pos[i]);
        // Cuts off the back of the head, so no face shape can pull at it, however large its
        // radius.
        if (b.pos[i].z < h.center.z - 0.05f) return 0.0f;
        return Smooth(std::sqrt(std::pow(a.x - az0, 2.0f) * 0.8f + std::pow(a.y - el0, 2.0f)) /
                      radius);
    };
    auto outward = [&](const MeshBuilder& b, size_t i) {
        return glm::normalize(b.pos[i] - h.center);
    };
    // Body-slider identifiers live on the head too (they are indexed from the head), with no
    // effect.
    for (const char* nm :
         {"head.bs0001_thin_body", "head.bs0002_muscular_body", "head.bs0003_thick_body"})
        addShape(*headMesh, hb, nm, [](size_t) { return glm::vec3(0.0f); });
    // Face groups.
    struct Group {
        const char* name;
        std::function<glm::vec3(size_t)> f;
    };
    // The functions capture locals by reference, which is fine as they are used up in the loop
    // right below, while those locals are alive.
    std::vector<Group> groups = {
        {"head.bs0011_FaceShape",
         [&](size_t i) {
             return glm::vec3((hb.pos[i].x - h.center.x) * 0.12f, 0, 0) * region(hb, i, 0, -20, 70);
         }},
        {"head.bs0012_Chin",
         [&](size_t i) { return glm::vec3(0, -0.012f, 0.006f) * region(hb, i, 0, -55, 28); }},
        {"head.bs0013_Eyes",
         [&](size_t i) {
             // The two patches do not meet: the midline lies 22 · √0.8 = 19.7 degrees from each
             // centre, beyond the radius of 16, so the bridge of the nose stays still.
             return (region(hb, i, -22, 0, 16) + region(hb, i, 22, 0, 16)) * outward(hb, i) *
                    0.004f;
         }},
        {"head.bs0014_Eyebrows",
         [&](size_t i) {
             return glm::vec3(0, 0.008f, 0) *
                    (region(hb, i, -22, 17, 16) + region(hb, i, 22, 17, 16));
         }},
        {"head.bs0015_Nose",
         [&](size_t i) {
             // Scales the nose about its own centre, to 1.45 times its size at full weight. The
             // kMisc mark set in HeadGeometry picks its vertices.
             return hb.region[i] == kMisc ? (hb.pos[i] - h.Surface(0, -11, -0.006f)) * 0.45f
                                          : glm::vec3(0.0f);
         }},
        {"head.bs0016_Mouth",
         [&](size_t i) {
             return MouthDelta(h, hb.pos[i], 0, 0.8f, 0) * region(hb, i, 0, kMouthEl, 30);
         }},
    };
    for (auto& g : groups) addShape(*headMesh, hb, g.name, g.f);
    // The 400 shape components: a bump (pos) or a dent (neg) on one small patch of the face each.
    for (int k = 1; k <= 400; ++k) {
        // Three seeds for each component, 4 to 6 for k = 1 and 7 to 9 for k = 2, never overlap.
        // Azimuth falls within -75 to 75, elevation within -55 to 40 and the radius within 12 to
        // 22. Changing the seeds moves all the patches.
        float az = -75.0f + 150.0f * Rand01(static_cast<uint32_t>(k) * 3u + 1u);
        float el = -55.0f + 95.0f * Rand01(static_cast<uint32_t>(k) * 3u + 2u);
        float rad = 12.0f + 10.0f * Rand01(static_cast<uint32_t>(k) * 3u + 3u);
        for (int sign = 0; sign < 2; ++sign) {
            char nm[64];
            // The bumps take numbers 101 to 500 and the dents 501 to 900, so k = 1 gives
            // "head.bs0101_pos_bs_001" and "head.bs0501_neg_bs_001". Both use the same patch and
            // are exact opposites.
            std::snprintf(nm, sizeof nm, "head.bs%04d_%s_bs_%03d", sign == 0 ? 100 + k : 500 + k,
                          sign == 0 ? "pos" : "neg", k);
            float amp = sign == 0 ? 0.006f : -0.006f;
            addShape(*headMesh, hb, nm,
                     [&](size_t i) { return outward(hb, i) * (amp * region(hb, i, az, el, rad)); });
        }
    }
    // Visemes (mouth, jaw and tongue) and blinks.
    struct V {
        float open, wide, pucker;
    };
    // Open, wide and pucker for each mouth viseme, in the order of VisemeNames. The first entry,
    // "ah", opens the jaw to 0.9, while "mmm" keeps it shut. The teeth use the same table further
    // down, so the jaw and the lips open together.
    const V vis[14] = {{0.9f, 0.2f, 0},      {0, -0.1f, 0.15f},   {0.4f, 0.2f, 0},
                       {0.15f, 0.1f, 0},     {0.3f, 0.6f, 0},     {0.35f, 0.5f, 0},
                       {0.25f, -0.2f, 0.6f}, {0.35f, 0.1f, 0},    {0, -0.1f, 0.2f},
                       {0.6f, -0.4f, 0.5f},  {0.3f, -0.6f, 0.9f}, {0.3f, -0.3f, 0.4f},
                       {0.25f, 0.3f, 0},     {0.45f, 0, 0.2f}};
    const auto& vn = VisemeNames();
    for (int k = 0; k < 14; ++k) {
        char nm[64];
        std::snprintf(nm, sizeof nm, "head.bs%04d_mouth_%s", 1001 + k,
                      vn[static_cast<size_t>(k)].c_str());
        addShape(*headMesh, hb, nm, [&](size_t i) {
            return MouthDelta(h, hb.pos[i], vis[k].open, vis[k].wide, vis[k].pucker);
        });
    }
    // The patch sits 10 degrees above the eye line, on the upper lid, and moves down by 0.01 and
    // slightly forward. Left is at azimuth -22.
    addShape(*headMesh, hb, "head.bs1015_blink_Left",
             [&](size_t i) { return glm::vec3(0, -0.01f, 0.002f) * region(hb, i, -22, 10, 12); });
    addShape(*headMesh, hb, "head.bs1016_blink_Right",
             [&](size_t i) { return glm::vec3(0, -0.01f, 0.002f) * region(hb, i, 22, 10, 12); });
    addShape(*headMesh, hb, "head.bs1017_jaw_open",
             [&](size_t i) { return MouthDelta(h, hb.pos[i], 1.0f, 0, 0); });
    addShape(*headMesh, hb, "head.bs1018_tongue_out",
             [&](size_t i) { return MouthDelta(h, hb.pos[i], 0.5f, 0, 0.4f); });
    // Face tracking (kept out of the customisation name space by their numbers).
    const auto& ft = FaceTrackingNames();
    // The motion is derived from the name alone. The tests run from special to general, so
    // "EyeBlink" must be tried before "Eye", and the last branch takes the mouth names the others
    // leave over.
    for (size_t k = 0; k < ft.size(); ++k) {
        const std::string& n = ft[k];
        // A name with neither side gets 0, which centres its patch on the midline wherever the
        // side is multiplied in.
        float side = n.find("Left") != std::string::npos    ? -1.0f
                     : n.find("Right") != std::string::npos ? 1.0f
                                                            : 0.0f;
        std::function<glm::vec3(size_t)> f;
        if (n.rfind("Brow", 0) == 0) {
            float dy = n.find("Down") != std::string::npos ? -0.006f : 0.007f;
            float az = n.find("Inner") != std::string::npos ? 0.0f : side * 26.0f;
            // The numbers are captured by value because they are locals of this branch and are
            // gone when addShape calls the function after the chain. The name may stay a
            // reference, as its list is static.
            f = [&, dy, az](size_t i) {
                return glm::vec3(0, dy, 0) *
                       region(hb, i, az, 18, n.find("Inner") != std::string::npos ? 14.0f : 12.0f);
            };
        } else if (n.rfind("EyeBlink", 0) == 0 || n.rfind("EyeSquint", 0) == 0) {
            float amt = n.rfind("EyeBlink", 0) == 0 ? -0.01f : -0.004f;
            f = [&, side, amt](size_t i) {
                return glm::vec3(0, amt, 0.002f) * region(hb, i, side * 22, 10, 12);
            };
        } else if (n.rfind("Eye", 0) == 0) {
            // The remaining eye names share a faint lift of the upper lid, 0.002 at most.
            f = [&, side](size_t i) {
                return glm::vec3(0, 0.002f, 0) * region(hb, i, side * 22, 10, 10);
            };
        } else if (n.rfind("Cheek", 0) == 0) {
            float az = side == 0 ? 35.0f : side * 35.0f;
            f = [&, side, az](size_t i) {
                // Without a side both cheeks move at once, from patches placed lower and wider
                // than those of a single cheek.
                float w = side == 0 ? region(hb, i, -35, -18, 18) + region(hb, i, 35, -18, 18)
                                    : region(hb, i, az, -12, 16);
                return outward(hb, i) * (0.008f * w);
            };
        } else if (n.rfind("Nose", 0) == 0) {
            f = [&, side](size_t i) {
                return glm::vec3(0, 0.004f, 0) * region(hb, i, side * 8, -12, 10);
            };
        } else if (n == "JawOpen") {
            f = [&](size_t i) { return MouthDelta(h, hb.pos[i], 1.0f, 0, 0); };
        } else if (n == "JawLeft" || n == "JawRight" || n == "MouthLeft" || n == "MouthRight") {
            // Left is negative x. The jaw shifts by 0.008, the same as the teeth in their own jaw
            // shapes, and the mouth alone by 0.006.
            float shift = (n.find("Left") != std::string::npos ? -1.0f : 1.0f) *
                          (n.rfind("Jaw", 0) == 0 ? 0.008f : 0.006f);
            f = [&, shift](size_t i) {
                return glm::vec3(shift, 0, 0) * region(hb, i, 0, kMouthEl - 6, 26);
            };
        } else if (n == "JawForward") {
            f = [&](size_t i) { return glm::vec3(0, 0, 0.008f) * region(hb, i, 0, -45, 32); };
        } else if (n == "MouthFunnel" || n == "MouthPucker" || n == "TongueOut") {
            // Funnel becomes open 0.3 with pucker 1, pucker keeps the jaw shut, and the tongue
            // gets 0.5 and 0.4, the same pose as "head.bs1018_tongue_out".
            float p = n == "TongueOut" ? 0.4f : 1.0f;
            float o = n == "MouthFunnel" ? 0.3f : n == "TongueOut" ? 0.5f : 0.0f;
            f = [&, p, o](size_t i) { return MouthDelta(h, hb.pos[i], o, 0, p); };
        } else if (n == "MouthClose" || n.rfind("MouthShrug", 0) == 0 ||
                   n.rfind("MouthRoll", 0) == 0 || n.rfind("MouthPress", 0) == 0) {
            float up = n.find("Upper") != std::string::npos ? 0.004f : 0.003f;
            f = [&, up, side](size_t i) {
                return glm::vec3(0, up, 0) * region(hb, i, side * 10, kMouthEl - 4, 16);
            };
        } else {  // Smile, Frown, Dimple, Stretch, UpperUp, LowerDown: the mouth corner of that
                  // side
            float dy =
                n.find("Smile") != std::string::npos || n.find("UpperUp") != std::string::npos
                    ? 0.008f
                : n.find("Frown") != std::string::npos || n.find("LowerDown") != std::string::npos
                    ? -0.007f
                    : 0.0f;
            // The sideways part is multiplied by the side, so a positive value moves the corner
            // outwards and the dimple's negative one draws it in. A left smile thus shifts its
            // corner by (-0.003, 0.008).
            float dx = n.find("Stretch") != std::string::npos  ? 0.008f
                       : n.find("Dimple") != std::string::npos ? -0.004f
                                                               : 0.003f;
            f = [&, side, dx, dy](size_t i) {
                return glm::vec3(side * dx, dy, 0) * region(hb, i, side * 13, kMouthEl + 2, 12);
            };
        }
        char nm[96];
        // Adding the list index to 2001 keeps these numbers clear of the 1 to 16, 101 to 900 and
        // 1001 to 1018 used above.
        std::snprintf(nm, sizeof nm, "ARKitBlendShapeLocation.bs%04d_%s",
                      static_cast<int>(2001 + k), n.c_str());
        addShape(*headMesh, hb, nm, f);
    }
    auto skinTex = FaceTexture(st, st.skin, TextureSide(256));
    skinTex->set_name("skin_face");
    auto headMat = Mat("head_skin", glm::vec4(1.0f), skinTex);
    // The brows take the hair colour at about half brightness, so they follow the style but stay
    // darker than the hair.
    auto browMat =
        Mat("eyebrow", st.hair * glm::vec4(0.55f, 0.5f, 0.5f, 1.0f), SolidTexture(glm::vec4(1.0f)));
    // The order matches the submeshes of HeadGeometry, skin 0 and brows 1.
    Attach(root, "HeadMesh", headMesh, {headMat, browMat}, bones);

    // ---- Body: torso, arms, hands, legs and feet in one skinned mesh.
    MeshBuilder bb;
    const float H = st.height, sw = st.shoulders, hw = st.hips;
    auto B = [&](const char* n) { return s.bones[static_cast<size_t>(s.Find(n))]; };
    {
        // Each ring gives a centre, a half width and a half depth, from below the hips up to the
        // neck. The last ring, at 1.27 for height 1, ends inside the head, whose lowest point is
        // near 1.21, so the seam between the two meshes is hidden.
        std::vector<Ring> torso = {{{0, 0.73f * H, 0}, 0.118f * hw, 0.082f},
                                   {{0, 0.80f * H, 0}, 0.128f * hw, 0.088f},
                                   {{0, 0.90f * H, 0}, (st.male ? 0.112f : 0.1f) * sw, 0.078f},
                                   {{0, 1.00f * H, 0.004f}, 0.118f * sw, 0.086f},
                                   {{0, 1.08f * H, 0.002f}, 0.128f * sw, 0.084f},
                                   {{0, 1.135f * H, 0}, 0.112f * sw, 0.07f},
                                   {{0, 1.17f * H, 0}, 0.05f, 0.045f},
                                   {{0, 1.22f * H, 0.005f}, 0.042f, 0.042f},
                                   {{0, 1.27f * H, 0.01f}, 0.04f, 0.04f}};
        size_t start = bb.size();
        AddTube(bb, 0, torso, 24, kTorso, Bones(s, {"Hips", "Spine", "Chest", "Neck"}), true, true);
        // The neck is part of the torso tube and is told apart by height afterwards: the rings
        // from 1.17 up become neck, the one at 1.135 stays torso. The body shapes depend on this
        // mark.
        for (size_t i = start; i < bb.size(); ++i)
            if (bb.pos[i].y > 1.15f * H) bb.region[i] = kNeck;
        if (!st.male)
            for (int side = -1; side <= 1; side += 2)
                AddEllipsoid(bb, 0, {side * 0.05f * sw, 1.04f * H, 0.062f}, {0.048f, 0.046f, 0.04f},
                             10, 14, kTorso, Bones(s, {"Chest", "Spine"}));
        for (const char* L : {"Left", "Right"}) {
            std::string l(L);
            Bone ua = B((l + "UpperArm").c_str()), la = B((l + "LowerArm").c_str()),
                 hd = B((l + "Hand").c_str());
            float m = st.male ? 1.1f : 1.0f;
            // The first ring is moved 0.01 towards the middle so that the closed end of the arm
            // lies inside the torso. The parts overlap and share no vertices.
            std::vector<Ring> arm = {
                {ua.head + glm::vec3(ua.head.x < 0 ? 0.01f : -0.01f, 0.0f, 0.0f), 0.046f * m,
                 0.046f * m},
                {glm::mix(ua.head, la.head, 0.5f), 0.038f * m, 0.040f * m},
                {la.head, 0.033f * m, 0.034f * m},
                {glm::mix(la.head, hd.head, 0.5f), 0.031f * m, 0.030f * m},
                {hd.head, 0.025f * m, 0.021f * m}};
            AddTube(bb, 0, arm, 14, kArm,
                    Bones(s, {"Chest", (l + "Shoulder").c_str(), (l + "UpperArm").c_str(),
                              (l + "LowerArm").c_str(), (l + "Hand").c_str()}),
                    true, true);
            // Hand: a mitten with a thumb.
            glm::vec3 palm = hd.head + (hd.tail - hd.head) * 0.55f;
            AddEllipsoid(bb, 0, palm, {0.02f * m, 0.048f * m, 0.03f * m}, 10, 12, kHand,
                         Bones(s, {(l + "Hand").c_str(), (l + "LowerArm").c_str()}));
            // Points towards the body's midline on either side, so the same offset gives mirrored
            // thumbs, each set forward of the palm and tilted by 0.5 radians.
            float sx = hd.head.x < 0 ? 1.0f : -1.0f;
            AddEllipsoid(bb, 0, palm + glm::vec3(sx * 0.006f, 0.014f, 0.026f),
                         {0.011f, 0.024f, 0.011f}, 6, 8, kHand, Bones(s, {(l + "Hand").c_str()}),
                         glm::mat3(glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(1, 0, 0))));
            Bone ul = B((l + "UpperLeg").c_str()), ll = B((l + "LowerLeg").c_str()),
                 ft = B((l + "Foot").c_str());
            // The leg starts 0.02 above its bone, higher than the lower end of the torso tube,
            // which hides the top of the leg.
            std::vector<Ring> leg = {{ul.head + glm::vec3(0, 0.02f, 0), 0.068f * hw, 0.07f},
                                     {glm::mix(ul.head, ll.head, 0.5f), 0.057f * hw, 0.058f},
                                     {ll.head, 0.044f, 0.046f},
                                     {glm::mix(ll.head, ft.head, 0.45f), 0.042f, 0.045f},
                                     {ft.head + glm::vec3(0, 0.01f, 0), 0.03f, 0.032f}};
            AddTube(bb, 0, leg, 16, kLeg,
                    Bones(s, {"Hips", (l + "UpperLeg").c_str(), (l + "LowerLeg").c_str(),
                              (l + "Foot").c_str()}),
                    true, true);
            AddEllipsoid(
                bb, 0, {ft.head.x, 0.04f, 0.04f}, {0.036f, 0.036f, 0.082f}, 10, 14, kFoot,
                Bones(s, {(l + "Foot").c_str(), (l + "Toes").c_str(), (l + "LowerLeg").c_str()}));
        }
    }
    // Neck, arms, hands and legs are skin of the face's tone: the body samples the plain patch
    // of skin of the head's texture (where the ears sit), so whichever skin texture the head
    // takes, the body takes too and both show one tone.
    for (auto& uv : bb.uv) uv = kPlainSkinUv;
    auto bodyMesh = BuildMesh("body", bb, s);
    // The last argument adds the high-heel shape, which this mesh can use because it holds the
    // foot vertices.
    AddBodyShapes(*bodyMesh, bb, s, "body", true);
    Attach(root, "BodyMesh", bodyMesh, {Mat("body_skin", glm::vec4(1.0f), skinTex)}, bones);

    // ---- Eyes: sclera, iris and pupil as three materials, looking along +Z.
    for (const char* L : {"Left", "Right"}) {
        std::string l(L);
        Bone eye = B((l + "Eye").c_str());
        MeshBuilder eb;
        const float r = 0.033f;
        glm::mat3 rot =
            glm::mat3(glm::rotate(glm::mat4(1.0f), Rad(90.0f), glm::vec3(1, 0, 0)));  // pole to +Z
        // Selects the part of the sphere between two angles from its pole. The 0.01 degree margin
        // keeps vertices on a boundary in both neighbouring bands in spite of rounding, so no gap
        // opens between them.
        auto band = [](float lo, float hi) {
            return [lo, hi](glm::vec3 d) {
                float t = std::acos(std::clamp(d.y, -1.0f, 1.0f)) * 180.0f / kPi;
                return t >= lo - 0.01f && t <= hi + 0.01f;
            };
        };
        auto eyeBones = Bones(s, {(l + "Eye").c_str(), "Head"});
        // The pupil reaches 15 degrees from the pole, the iris 37.5 and the white covers the rest.
        // Both limits are multiples of 7.5, which is 180 divided by the 24 steps, so keep them so
        // when changing the resolution.
        AddEllipsoid(eb, 2, eye.head, glm::vec3(r), 24, 24, kHead, eyeBones, rot, band(0, 15));
        AddEllipsoid(eb, 1, eye.head, glm::vec3(r), 24, 24, kHead, eyeBones, rot, band(15, 37.5f));
        AddEllipsoid(eb, 0, eye.head, glm::vec3(r), 24, 24, kHead, eyeBones, rot, band(37.5f, 180));
        auto eyeMesh = BuildMesh(l == "Left" ? "eye_L" : "eye_R", eb, s);
        auto white = Mat("eye_white", glm::vec4(1.0f), SolidTexture({0.98f, 0.98f, 0.97f, 1}));
        auto iris = Mat("eye_iris", glm::vec4(1.0f), IrisTexture(st.iris));
        auto pupil =
            Mat("eye_pupil", glm::vec4(1.0f), IrisTexture(glm::vec4(0.05f, 0.04f, 0.04f, 1)));
        // The list follows the submesh numbers used above: white 0, iris 1, pupil 2.
        Attach(root, l + "EyeMesh", eyeMesh, {white, iris, pupil}, bones);
    }

    // ---- Teeth behind the lips, with the jaw shapes of face tracking and the visemes.
    {
        MeshBuilder tb;
        // The centre lies on the mouth line, 0.012 behind the surface of the face, so the teeth
        // stay behind the skin.
        glm::vec3 c = h.Surface(0, kMouthEl, -0.012f);
        AddEllipsoid(tb, 0, c, {0.028f, 0.008f, 0.014f}, 8, 14, kHead, Bones(s, {"Head", "Jaw"}));
        auto teethMesh = BuildMesh("teeth", tb, s);
        auto lowerJaw = [&](size_t i, float open, float side, float fwd) {
            // The teeth are one ellipsoid, and its lower half follows the jaw fully while the
            // upper half moves by 0.3. Fully open, they drop by 0.02 and 0.006, which parts the
            // rows.
            float below = tb.pos[i].y < c.y ? 1.0f : 0.3f;
            return glm::vec3(side * 0.008f, -open * 0.02f, fwd * 0.008f) * below;
        };
        const char* tnames[5] = {"ARKitTeethShapeLocation.bs2045_JawOpenTeeth",
                                 "ARKitTeethShapeLocation.bs2046_JawRightTeeth",
                                 "ARKitTeethShapeLocation.bs2047_JawLeftTeeth",
                                 "ARKitTeethShapeLocation.bs2048_JawForwardTeeth",
                                 "ARKitTeethShapeLocation.bs2052_TongueOutTeeth"};
        // Open, side and forward for the names above, in the same order; a side of 1 is the
        // avatar's right.
        const glm::vec3 tp[5] = {{1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0.4f, 0, 0.5f}};
        for (int k = 0; k < 5; ++k)
            addShape(*teethMesh, tb, tnames[k],
                     [&](size_t i) { return lowerJaw(i, tp[k].x, tp[k].y, tp[k].z); });
        for (int k = 0; k < 14; ++k) {
            char nm[64];
            std::snprintf(nm, sizeof nm, "teeth.bs%04d_mouth_%s", 1001 + k,
                          vn[static_cast<size_t>(k)].c_str());
            // Only the opening of each viseme reaches the teeth; width and pucker are lip motions.
            // The numbers equal those on the head, so a viseme can be found on both meshes by
            // number.
            addShape(*teethMesh, tb, nm, [&](size_t i) { return lowerJaw(i, vis[k].open, 0, 0); });
        }
        Attach(root, "TeethMesh", teethMesh,
               {Mat("teeth", glm::vec4(1.0f), SolidTexture({0.97f, 0.96f, 0.92f, 1}))}, bones);
    }
    return owner;
}

}  // namespace velk::content
