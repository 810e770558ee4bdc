// Item and action icons drawn from the content itself: an item's icon is its own mesh,
// projected orthographically with flat shading in its own colours and texture; an action's icon
// is the silhouette of its clip's key pose on the avatar's skeleton.
#include <algorithm>
#include <cmath>
#include <functional>

#include "Content.h"
#include "velk/core/GameObject.h"
#include "velk/core/Transform.h"
#include "velk/render/Renderer.h"

namespace velk::content {
namespace {

constexpr int kIconSize = 64;
constexpr int kSuper = 4;  // subsamples per pixel side
// 64 * 4 gives a canvas 256 subsamples wide, and each icon pixel averages 16 of them, so edge
// coverage moves in steps of one sixteenth.
constexpr int kCanvas = kIconSize * kSuper;
constexpr float kPi = 3.14159265f;

// Orthographic view from azimuth `yawDeg` (0 = in front of the avatar) and elevation
// `pitchDeg`: screen right, up and the direction towards the viewer.
struct View {
    // Unit length and mutually perpendicular, so a dot product with each gives a position's view
    // coordinate in model units.
    glm::vec3 right, up, toward;
};

View MakeView(float yawDeg, float pitchDeg) {
    const float a = yawDeg * kPi / 180.0f, e = pitchDeg * kPi / 180.0f;
    View v;
    v.toward = {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
    // At yaw 0 this is -x: the viewer stands at +z looking back at the avatar, so the avatar's +x
    // side falls on the left of the screen. It has no y part, which keeps the picture level at any
    // pitch.
    v.right = {-std::cos(a), 0.0f, std::sin(a)};
    v.up = glm::cross(v.right, v.toward);
    return v;
}

// The supersampled drawing: colour and depth per subsample (depth grows towards the viewer).
struct Canvas {
    std::vector<glm::vec4> color = std::vector<glm::vec4>(kCanvas * kCanvas, glm::vec4(0.0f));
    std::vector<float> depth = std::vector<float>(kCanvas * kCanvas, -1e30f);
    std::vector<uint8_t> hit = std::vector<uint8_t>(kCanvas * kCanvas, 0);

    // The index is not checked, so callers clamp x and y to 0..kCanvas - 1 first. On equal depth
    // the colour drawn first stays.
    void Put(int x, int y, float z, glm::vec4 c) {
        const size_t i = static_cast<size_t>(y) * kCanvas + static_cast<size_t>(x);
        if (z <= depth[i]) return;
        depth[i] = z;
        color[i] = c;
        hit[i] = 1;
    }
};

// Maps view-plane coordinates onto the canvas so that the box [lo, hi] fills `fill` of it.
struct Fit {
    glm::vec2 center;
    float scale;
    // Scales by the longer side, so proportions are kept. A box 0.4 wide and 0.2 high with fill
    // 0.64 gets 0.64 * 256 / 0.4 = 409.6 subsamples per unit and spans about 164 by 82 of them.
    Fit(glm::vec2 lo, glm::vec2 hi, float fill) {
        center = (lo + hi) * 0.5f;
        // The floor of 1e-4 avoids a division by zero for a flat box. It also covers the untouched
        // bounds 1e30 and -1e30 of an empty drawing, whose centre comes out as 0.
        const float extent = std::max({hi.x - lo.x, hi.y - lo.y, 1e-4f});
        scale = fill * kCanvas / extent;
    }
    glm::vec2 operator()(glm::vec2 p) const {
        // The y term is subtracted because canvas rows run downwards while the view's up axis runs
        // upwards.
        return {kCanvas * 0.5f + (p.x - center.x) * scale,
                kCanvas * 0.5f - (p.y - center.y) * scale};
    }
};

// The icon's usual face: a light disc with a grey rim on a transparent square; the drawing is
// averaged over its subsamples onto the disc.
std::shared_ptr<Texture2D> Compose(const Canvas& cv, const std::string& label) {
    auto t = Texture2D::Create(kIconSize, kIconSize, glm::vec4(0, 0, 0, 0));
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / kIconSize - 0.5f,
                        v = (static_cast<float>(y) + 0.5f) / kIconSize - 0.5f;
            const float d = std::hypot(u, v);
            // Pixels beyond this radius keep the transparent colour the texture was created with,
            // and any drawing there is cut off.
            if (d > 0.48f) continue;
            const glm::vec4 bg =
                glm::mix(glm::vec4(0.97f, 0.97f, 0.98f, 1), glm::vec4(0.9f, 0.9f, 0.93f, 1), d * 2);
            glm::vec4 sum(0.0f);
            for (int sy = 0; sy < kSuper; ++sy)
                for (int sx = 0; sx < kSuper; ++sx) {
                    const size_t i = static_cast<size_t>(y * kSuper + sy) * kCanvas +
                                     static_cast<size_t>(x * kSuper + sx);
                    // Subsamples nobody drew on count as disc colour, which gives soft edges: with
                    // 4 of 16 hit, the pixel is a quarter drawing and three quarters disc.
                    sum += cv.hit[i] ? cv.color[i] : bg;
                }
            glm::vec4 c = sum / static_cast<float>(kSuper * kSuper);
            c.a = 1.0f;
            // The rim is blended over the finished pixel, so a drawing that reaches this far is
            // greyed as well.
            if (d > 0.44f) c = glm::mix(c, glm::vec4(0.75f, 0.75f, 0.8f, 1), 0.6f);
            t->SetPixel(x, y, c);
        }
    t->Apply();
    t->set_name(label);
    return t;
}

// Fills a canvas triangle; `shade` gives the colour at barycentric weights.
void Triangle(Canvas& cv, const glm::vec3 s[3], const std::function<glm::vec4(glm::vec3)>& shade) {
    // Twice the signed area. Its sign depends on the winding, and dividing the edge values by it
    // makes the inside weights positive for either winding, so back faces are filled too.
    const float area =
        (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
    if (std::fabs(area) < 1e-8f) return;
    // The bounding box is clamped to the canvas, which Put relies on. A triangle wholly outside
    // leaves an empty range and draws nothing.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].x, s[1].x, s[2].x})))),
              x1 = std::min(kCanvas - 1,
                            static_cast<int>(std::ceil(std::max({s[0].x, s[1].x, s[2].x})))),
              y0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].y, s[1].y, s[2].y})))),
              y1 = std::min(kCanvas - 1,
                            static_cast<int>(std::ceil(std::max({s[0].y, s[1].y, s[2].y}))));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            auto edge = [&](const glm::vec3& a, const glm::vec3& b) {
                return ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / area;
            };
            // Each weight comes from the edge opposite its corner, so at s[0] the weights are (1,
            // 0, 0). Samples exactly on an edge count as inside, which leaves no cracks between
            // neighbouring triangles.
            const glm::vec3 w{edge(s[1], s[2]), edge(s[2], s[0]), edge(s[0], s[1])};
            if (w.x < 0 || w.y < 0 || w.z < 0) continue;
            // Under an orthographic view depth is linear across the triangle, so plain barycentric
            // interpolation is exact.
            cv.Put(x, y, w.x * s[0].z + w.y * s[1].z + w.z * s[2].z, shade(w));
        }
}

// Angles in degrees, in the meaning MakeView gives them.
struct ItemView {
    float yaw, pitch;
};

ItemView ViewOf(ItemKind k) {
    switch (k) {
        case ItemKind::Hair:
            return {25, 15};
        case ItemKind::Shoes:
        case ItemKind::Heels:
            return {60, 20};
        case ItemKind::Beard:
        case ItemKind::Glasses:
            return {15, 0};
        default:
            return {20, 5};
    }
}

}  // namespace

// Works in two passes over the same vertices: the first finds the projected bounds, the second
// draws with the fit made from them. An item without meshes ends as the bare disc.
std::shared_ptr<Texture2D> ItemIcon(const GameObject& item, const ItemSpec& it) {
    const View view = MakeView(ViewOf(it.kind).yaw, ViewOf(it.kind).pitch);
    // The light is tied to the view, from the viewer's side, above and to the left, so items seen
    // from different angles are lit alike.
    const glm::vec3 light = glm::normalize(view.toward * 0.8f + view.up * 0.5f - view.right * 0.3f);
    // Every mesh part of the item as it is bound (the item's meshes are modelled in place).
    std::vector<const SkinnedMeshRenderer*> parts;
    std::function<void(const Transform*)> walk = [&](const Transform* t) {
        if (auto* r = t->gameObject()->GetComponent<SkinnedMeshRenderer>())
            if (r->sharedMesh()) parts.push_back(r);
        for (int i = 0; i < t->childCount(); ++i) walk(t->GetChild(i));
    };
    walk(item.transform());
    glm::vec2 lo(1e30f), hi(-1e30f);
    for (const auto* r : parts)
        for (const auto& p : r->sharedMesh()->vertices()) {
            const glm::vec2 q{glm::dot(p, view.right), glm::dot(p, view.up)};
            lo = glm::min(lo, q);
            hi = glm::max(hi, q);
        }
    // At 0.64 even the corner of a square box lies 0.32 * 1.414 = 0.45 from the centre, inside the
    // disc's radius of 0.48.
    const Fit fit(lo, hi, 0.64f);
    Canvas cv;
    for (const auto* r : parts) {
        const Mesh& m = *r->sharedMesh();
        const auto& pos = m.vertices();
        const auto& uv = m.uv();
        const auto& mats = r->sharedMaterials();
        for (int sub = 0; sub < m.subMeshCount(); ++sub) {
            // Submeshes beyond the material list reuse its last entry; with no materials at all
            // the part is drawn white.
            std::shared_ptr<Material> mat =
                mats.empty() ? nullptr : mats[std::min(static_cast<size_t>(sub), mats.size() - 1)];
            const glm::vec4 tint = mat ? mat->color() : glm::vec4(1.0f);
            // A main texture of another kind gives null here, and the tint alone colours the
            // submesh.
            auto tex = mat ? std::dynamic_pointer_cast<Texture2D>(mat->mainTexture()) : nullptr;
            const auto& idx = m.GetTriangles(sub);
            for (size_t k = 0; k + 2 < idx.size(); k += 3) {
                const uint32_t i[3] = {idx[k], idx[k + 1], idx[k + 2]};
                glm::vec3 s[3];
                for (int j = 0; j < 3; ++j) {
                    const glm::vec3& p = pos[i[j]];
                    const glm::vec2 c = fit({glm::dot(p, view.right), glm::dot(p, view.up)});
                    s[j] = {c.x, c.y, glm::dot(p, view.toward)};
                }
                const glm::vec3 n = glm::cross(pos[i[1]] - pos[i[0]], pos[i[2]] - pos[i[0]]);
                const float len = glm::length(n);
                // The absolute value lights both sides of a triangle alike. A triangle without
                // area has no normal and counts as fully lit, which avoids dividing by zero.
                const float lit = len > 0 ? std::fabs(glm::dot(n / len, light)) : 1.0f;
                // Brightness runs from 0.45 to 1, so faces edge-on to the light still show their
                // colour; lit = 0.5 gives 0.725.
                const float f = 0.45f + 0.55f * lit;
                const bool hasUv = uv.size() == pos.size();
                Triangle(cv, s, [&](glm::vec3 w) {
                    glm::vec4 c = tint;
                    if (tex && hasUv) {
                        const glm::vec2 t = w.x * uv[i[0]] + w.y * uv[i[1]] + w.z * uv[i[2]];
                        c *= tex->GetPixelBilinear(t.x, t.y);
                    }
                    // Alpha is forced to 1, so see-through materials such as the glasses' lenses
                    // are drawn solid.
                    return glm::vec4(glm::vec3(c) * f, 1.0f);
                });
            }
        }
    }
    return Compose(cv, it.name);
}

std::shared_ptr<Texture2D> ActionIcon(const std::string& label, const KeyPose& pose,
                                      const Skeleton& s, glm::vec4 color) {
    // The skeleton posed: each bone's world rotation and head position (bones are bound
    // without rotation, so a bone's local rotation is the clip's).
    const size_t n = s.bones.size();
    std::vector<glm::quat> rot(n);
    std::vector<glm::vec3> head(n), tail(n);
    // One pass is enough only because a parent stands before its children in the bone list: rot[p]
    // and head[p] must already be filled in. A bone the pose does not name gets zero angles.
    for (size_t b = 0; b < n; ++b) {
        const Bone& bone = s.bones[b];
        auto e = pose.euler.find(bone.name);
        const glm::quat local =
            Transform::EulerToQuat(e == pose.euler.end() ? glm::vec3(0.0f) : e->second);
        if (bone.parent < 0) {
            rot[b] = local;
            // The pose's hips offset is applied to root bones alone; the children inherit it
            // through head[p].
            head[b] = bone.head + pose.hips;
        } else {
            const auto p = static_cast<size_t>(bone.parent);
            rot[b] = rot[p] * local;
            head[b] = head[p] + rot[p] * (bone.head - s.bones[p].head);
        }
        tail[b] = head[b] + rot[b] * (bone.tail - bone.head);
    }
    // Limb thickness by bone name, with two special values: -1 leaves the bone out and exactly 0
    // asks for the head ball. The tests run in order, so the first match decides.
    auto radius = [&](const std::string& name) {
        if (name == "Hips" || name == "Spine" || name == "Chest") return 0.085f;
        if (name == "Head") return 0.0f;
        if (name.find("Eye") != std::string::npos || name.find("Toes") != std::string::npos)
            return -1.0f;
        if (name.find("Shoulder") != std::string::npos) return 0.04f;
        if (name.find("Leg") != std::string::npos) return 0.05f;
        return 0.038f;
    };
    struct Capsule {
        glm::vec3 a, b;
        float r;
    };
    std::vector<Capsule> caps;
    for (size_t b = 0; b < n; ++b) {
        const float r = radius(s.bones[b].name);
        if (r > 0) caps.push_back({head[b], tail[b], r});
        if (r == 0.0f) {  // the head: a ball above the neck
            // The offset is turned by the head bone's rotation, so the ball tilts with a nod. Both
            // ends are the same point, which makes the capsule a circle on screen.
            const glm::vec3 c = head[b] + rot[b] * glm::vec3(0, 0.1f, 0.01f);
            caps.push_back({c, c, 0.11f});
        }
    }
    const View view = MakeView(25, 5);
    glm::vec2 lo(1e30f), hi(-1e30f);
    for (const auto& c : caps)
        for (const glm::vec3& p : {c.a, c.b}) {
            const glm::vec2 q{glm::dot(p, view.right), glm::dot(p, view.up)};
            // A capsule's end projects to a circle of its own radius from any angle, so growing
            // the box by r on every side holds the whole outline.
            lo = glm::min(lo, q - glm::vec2(c.r));
            hi = glm::max(hi, q + glm::vec2(c.r));
        }
    const Fit fit(lo, hi, 0.7f);
    // Depth range of the capsule ends, used only to spread the shading from the farthest to the
    // nearest point of the pose.
    float zlo = 1e30f, zhi = -1e30f;
    for (const auto& c : caps)
        for (const glm::vec3& p : {c.a, c.b}) {
            zlo = std::min(zlo, glm::dot(p, view.toward));
            zhi = std::max(zhi, glm::dot(p, view.toward));
        }
    Canvas cv;
    for (const auto& c : caps) {
        const glm::vec2 a = fit({glm::dot(c.a, view.right), glm::dot(c.a, view.up)}),
                        b = fit({glm::dot(c.b, view.right), glm::dot(c.b, view.up)});
        const float za = glm::dot(c.a, view.toward), zb = glm::dot(c.b, view.toward);
        const float r = c.r * fit.scale;
        const int x0 = std::max(0, static_cast<int>(std::min(a.x, b.x) - r)),
                  x1 = std::min(kCanvas - 1, static_cast<int>(std::max(a.x, b.x) + r) + 1),
                  y0 = std::max(0, static_cast<int>(std::min(a.y, b.y) - r)),
                  y1 = std::min(kCanvas - 1, static_cast<int>(std::max(a.y, b.y) + r) + 1);
        const glm::vec2 ab = b - a;
        const float ab2 = glm::dot(ab, ab);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const glm::vec2 p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
                // Nearest point on the projected segment, as a fraction clamped to its ends, which
                // gives the round caps. The zero length test covers the head ball and a limb
                // pointing straight at the viewer.
                const float t = ab2 > 0 ? std::clamp(glm::dot(p - a, ab) / ab2, 0.0f, 1.0f) : 0;
                if (glm::length(p - (a + ab * t)) > r) continue;
                // Depth is taken from the capsule's axis, so it is constant across the width and
                // crossing limbs overlap with a clean edge.
                const float z = za + (zb - za) * t;
                // Nearer limbs lighter, farther ones darker, so crossing limbs stay apart.
                const float near = zhi > zlo ? (z - zlo) / (zhi - zlo) : 1.0f;
                // Brightness runs from 0.7 at the far end of the depth range to 1 at the near end;
                // the alpha of the given colour is not used.
                cv.Put(x, y, z, glm::vec4(glm::vec3(color) * (0.7f + 0.3f * near), 1.0f));
            }
    }
    return Compose(cv, label);
}

}  // namespace velk::content
