/*
 * Builds skinned meshes from parametric ellipsoids and tubes. Each primitive appends vertices to a
 * MeshBuilder's parallel arrays together with a centre-line point and a list of candidate bones,
 * then joins them into triangles per submesh. BuildMesh ends the process: it drops vertices no
 * triangle uses, derives bone weights from the stored centre points and candidates, and adds bind
 * poses from the skeleton. The detail flag is shared by the whole program and read whenever a
 * primitive is added, so it has to be set before the shapes are.
 */
#include "Geometry.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace velk::content {

namespace {
bool g_production = false;
// About six times the vertices: ellipsoids and tubes get 2.5 times the segments around and
// tubes three times the rings along.
constexpr float kProductionSegments = 2.5f;
constexpr int kProductionRingsAlong = 3;
constexpr int kProductionTexture = 2048;
}  // namespace

void SetProductionDetail(bool production) {
    g_production = production;
}
bool ProductionDetail() {
    return g_production;
}
// Rounds to the nearest whole count, halves upwards: at production detail 8 becomes 20 and 5
// (12.5) becomes 13.
int Detailed(int count) {
    return g_production
               ? static_cast<int>(std::lround(static_cast<float>(count) * kProductionSegments))
               : count;
}
// At production detail the requested side is ignored, so small and large textures come out the
// same size.
int TextureSide(int side) {
    return g_production ? kProductionTexture : side;
}

// Returns the first match, or -1 when no bone has the name; check for that before using the result
// as an index.
int Skeleton::Find(const std::string& name) const {
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i].name == name) return static_cast<int>(i);
    return -1;
}

// Walks the parent links up to the root, putting each name in front, which gives
// "root/child/bone". A negative bone gives an empty string. The links must end in a negative
// parent or the walk never stops.
std::string Skeleton::Path(int bone) const {
    std::string p;
    for (int b = bone; b >= 0; b = bones[static_cast<size_t>(b)].parent)
        p = p.empty() ? bones[static_cast<size_t>(b)].name
                      : bones[static_cast<size_t>(b)].name + "/" + p;
    return p;
}

// Every array grows by one entry here, so one index addresses them all. A normal too short to
// normalise becomes straight up instead of dividing by almost zero.
uint32_t MeshBuilder::Add(glm::vec3 p, glm::vec3 n, glm::vec2 t, glm::vec3 a, Region r,
                          const std::vector<int>& bones) {
    pos.push_back(p);
    float len = glm::length(n);
    nrm.push_back(len > 1e-8f ? n / len : glm::vec3(0, 1, 0));
    uv.push_back(t);
    axis.push_back(a);
    region.push_back(r);
    candidates.push_back(bones);
    return static_cast<uint32_t>(pos.size() - 1);
}

// Skips triangles with repeated corners or almost no area, such as those where an ellipsoid's row
// meets at its top pole. The winding is then turned to agree with the corners' normals, so callers
// may pass corners in either order but must have given outward normals to Add.
void MeshBuilder::Tri(int sub, uint32_t a, uint32_t b, uint32_t c) {
    if (a == b || b == c || a == c) return;
    glm::vec3 fn = glm::cross(pos[b] - pos[a], pos[c] - pos[a]);
    if (glm::dot(fn, fn) < 1e-18f) return;
    if (glm::dot(fn, nrm[a] + nrm[b] + nrm[c]) < 0) std::swap(b, c);
    // Submeshes appear on demand; skipping a number leaves an empty one in between.
    if (subs.size() <= static_cast<size_t>(sub)) subs.resize(static_cast<size_t>(sub) + 1);
    auto& s = subs[static_cast<size_t>(sub)];
    s.push_back(a);
    s.push_back(b);
    s.push_back(c);
}

void AddEllipsoid(MeshBuilder& b, int sub, glm::vec3 center, glm::vec3 radii, int rings, int segs,
                  Region region, const std::vector<int>& bones, const glm::mat3& rot,
                  const std::function<bool(glm::vec3)>& keep, float shell) {
    const float pi = 3.14159265f;
    rings = Detailed(rings);
    segs = Detailed(segs);
    std::vector<uint32_t> idx(static_cast<size_t>((rings + 1) * (segs + 1)));
    std::vector<bool> kept(idx.size(), true);
    for (int i = 0; i <= rings; ++i) {
        float theta = pi * static_cast<float>(i) / static_cast<float>(rings);  // 0 at the top
        for (int j = 0; j <= segs; ++j) {
            // With 8 segments, j = 0 is the back, j = 4 the front (u = 0.5) and j = 8 the back
            // again. That last column repeats the first one's positions with u = 1, so the texture
            // doesn't run backwards across the seam.
            float phi = 2 * pi * static_cast<float>(j) / static_cast<float>(segs) -
                        pi;  // 0 at the front (+Z)
            glm::vec3 d(std::sin(theta) * std::sin(phi), std::cos(theta),
                        std::sin(theta) * std::cos(phi));
            glm::vec3 p = center + rot * (d * (radii + glm::vec3(shell)));
            // Dividing by the radii gives the ellipsoid's true normal, which differs from the
            // direction d when the radii are unequal. All three radii must be non-zero.
            glm::vec3 n = rot * (d / radii);
            glm::vec2 t(static_cast<float>(j) / static_cast<float>(segs),
                        1.0f - static_cast<float>(i) / static_cast<float>(rings));
            size_t k = static_cast<size_t>(i * (segs + 1) + j);
            // The test sees the unit direction before rotation. Rejected vertices are still added
            // to keep the grid regular; Compact removes them later.
            if (keep && !keep(d)) kept[k] = false;
            idx[k] = b.Add(p, n, t, center, region, bones);
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            size_t a = static_cast<size_t>(i * (segs + 1) + j),
                   c = a + static_cast<size_t>(segs + 1);
            // One rejected corner drops the whole quad, so the cut edge stays inside the kept
            // area.
            if (!(kept[a] && kept[a + 1] && kept[c] && kept[c + 1])) continue;
            b.Tri(sub, idx[a], idx[c], idx[a + 1]);
            b.Tri(sub, idx[a + 1], idx[c], idx[c + 1]);
        }
}

void AddTube(MeshBuilder& b, int sub, const std::vector<Ring>& given, int segs, Region region,
             const std::vector<int>& bones, bool capStart, bool capEnd, float vScale) {
    const float pi = 3.14159265f;
    if (given.size() < 2) return;
    segs = Detailed(segs);
    // At production detail, rings in between the given ones (linear in centre and radii).
    std::vector<Ring> rings;
    const int steps = ProductionDetail() ? kProductionRingsAlong : 1;
    if (steps == 1) rings = given;
    for (size_t i = 0; steps > 1 && i + 1 < given.size(); ++i)
        for (int k = 0; k < steps; ++k) {
            const float f = static_cast<float>(k) / static_cast<float>(steps);
            rings.push_back({glm::mix(given[i].center, given[i + 1].center, f),
                             given[i].rx + (given[i + 1].rx - given[i].rx) * f,
                             given[i].rz + (given[i + 1].rz - given[i].rz) * f});
        }
    // Each span emits only its start and in-between rings, so the last one is added here: 3 given
    // rings become 2 * 3 + 1 = 7.
    if (steps > 1) rings.push_back(given.back());
    const size_t n = rings.size();
    std::vector<std::vector<uint32_t>> grid;
    std::vector<Ring> all;
    std::vector<glm::vec3> dirs;
    // Inner rings take the direction between both neighbours, so a ring at a bend tilts halfway.
    // Neighbouring centres must differ, or there is no direction to normalise.
    auto dirAt = [&](size_t i) {
        glm::vec3 d = i + 1 < n ? rings[i + 1].center - rings[i].center
                                : rings[i].center - rings[i - 1].center;
        if (i > 0 && i + 1 < n) d = rings[i + 1].center - rings[i - 1].center;
        return glm::normalize(d);
    };
    // Rounded caps: extra rings shrinking beyond the ends.
    if (capStart) {
        glm::vec3 d = dirAt(0);
        float r = std::max(rings[0].rx, rings[0].rz);
        // The outermost ring goes first, since the list runs along the path. For a radius of 0.1
        // the two cap rings lie 0.085 and 0.05 beyond the end. Each ring needs a matching entry in
        // dirs.
        all.push_back({rings[0].center - d * r * 0.85f, rings[0].rx * 0.15f, rings[0].rz * 0.15f});
        all.push_back({rings[0].center - d * r * 0.5f, rings[0].rx * 0.75f, rings[0].rz * 0.75f});
        dirs.push_back(d);
        dirs.push_back(d);
    }
    for (size_t i = 0; i < n; ++i) {
        all.push_back(rings[i]);
        dirs.push_back(dirAt(i));
    }
    if (capEnd) {
        glm::vec3 d = dirAt(n - 1);
        float r = std::max(rings[n - 1].rx, rings[n - 1].rz);
        all.push_back(
            {rings[n - 1].center + d * r * 0.5f, rings[n - 1].rx * 0.75f, rings[n - 1].rz * 0.75f});
        all.push_back({rings[n - 1].center + d * r * 0.85f, rings[n - 1].rx * 0.15f,
                       rings[n - 1].rz * 0.15f});
        dirs.push_back(d);
        dirs.push_back(d);
    }
    float total = 0;
    std::vector<float> along(all.size(), 0.0f);
    // v follows the distance along the path, caps included: centres at 0, 0.1 and 0.4 get v = 0,
    // 0.25 and 1 times vScale.
    for (size_t i = 1; i < all.size(); ++i)
        along[i] = total += glm::length(all[i].center - all[i - 1].center);
    for (size_t i = 0; i < all.size(); ++i) {
        glm::vec3 t = dirs[i];
        // The reference must not be parallel to the path, or its projection below would vanish;
        // tubes running mostly along Z therefore use Y.
        glm::vec3 ref = std::fabs(t.z) > 0.8f ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 1);
        glm::vec3 fwd = glm::normalize(ref - t * glm::dot(ref, t));
        glm::vec3 right = glm::normalize(glm::cross(fwd, t));
        // Keeps u running towards +X whether a tube goes up or down. For an upward path the cross
        // product gives -X and is flipped.
        if (right.x < 0 && std::fabs(right.x) > 0.5f) right = -right;
        std::vector<uint32_t> row;
        for (int j = 0; j <= segs; ++j) {
            float a = 2 * pi * static_cast<float>(j) / static_cast<float>(segs) -
                      pi;  // u = 0.5 at the front
            glm::vec3 off = right * std::sin(a) * all[i].rx + fwd * std::cos(a) * all[i].rz;
            // Same normal rule as for the ellipsoid, with a floor on the radii so that a ring
            // tapering to a point doesn't divide by zero.
            glm::vec3 nn = right * std::sin(a) / std::max(all[i].rx, 1e-4f) +
                           fwd * std::cos(a) / std::max(all[i].rz, 1e-4f);
            // Cap rings lean their normals along the path.
            bool cap = (capStart && i < 2) || (capEnd && i + 2 >= all.size());
            if (cap) {
                float s = (i == 0 || i + 1 == all.size()) ? 0.8f : 0.4f;
                float sign = (capStart && i < 2) ? -1.0f : 1.0f;
                nn = glm::normalize(glm::normalize(nn) * (1 - s) + t * sign * s);
            }
            glm::vec2 uv(static_cast<float>(j) / static_cast<float>(segs),
                         total > 0 ? along[i] / total * vScale : 0);
            row.push_back(b.Add(all[i].center + off, nn, uv, all[i].center, region, bones));
        }
        grid.push_back(std::move(row));
    }
    for (size_t i = 0; i + 1 < grid.size(); ++i)
        for (int j = 0; j < segs; ++j) {
            b.Tri(sub, grid[i][static_cast<size_t>(j)], grid[i + 1][static_cast<size_t>(j)],
                  grid[i][static_cast<size_t>(j + 1)]);
            b.Tri(sub, grid[i][static_cast<size_t>(j + 1)], grid[i + 1][static_cast<size_t>(j)],
                  grid[i + 1][static_cast<size_t>(j + 1)]);
        }
    // Closes the small hole left by the outermost cap ring with a centre vertex just beyond it.
    auto fan = [&](const std::vector<uint32_t>& row, glm::vec3 c, glm::vec3 normal) {
        uint32_t ci = b.Add(c, normal, glm::vec2(0.5f, 0.0f), c, region, bones);
        for (int j = 0; j < segs; ++j)
            b.Tri(sub, ci, row[static_cast<size_t>(j)], row[static_cast<size_t>(j + 1)]);
    };
    if (capStart) fan(grid.front(), all.front().center - dirs.front() * 0.002f, -dirs.front());
    if (capEnd) fan(grid.back(), all.back().center + dirs.back() * 0.002f, dirs.back());
}

static float SegmentDistance(glm::vec3 p, glm::vec3 a, glm::vec3 b) {
    glm::vec3 ab = b - a;
    // The floor covers a bone of zero length: t becomes 0 and the distance is measured to its
    // head.
    float t = glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 1e-12f);
    t = std::clamp(t, 0.0f, 1.0f);
    return glm::length(p - (a + ab * t));
}

std::vector<BoneWeight> SkinWeights(const MeshBuilder& b, const Skeleton& s) {
    std::vector<BoneWeight> out(b.size());
    for (size_t v = 0; v < b.size(); ++v) {
        std::vector<std::pair<float, int>> w;
        // The axis point decides: a limb's surface follows the bone its centre line is on.
        const glm::vec3 p = glm::mix(b.axis[v], b.pos[v], 0.25f);
        for (int bone : b.candidates[v]) {
            const Bone& bn = s.bones[static_cast<size_t>(bone)];
            float d = SegmentDistance(p, bn.head, bn.tail);
            // The fifth power makes the nearest bone dominate: distances 0.02 and 0.05 give
            // weights of about 0.965 and 0.035. The added 0.012 keeps the value finite for a point
            // on the bone.
            w.emplace_back(1.0f / std::pow(d + 0.012f, 5.0f), bone);
        }
        std::sort(w.begin(), w.end(), [](auto& x, auto& y) { return x.first > y.first; });
        // Only the four strongest bones stay, and the sum is taken after the cut so that their
        // weights still add up to 1.
        if (w.size() > 4) w.resize(4);
        float sum = 0;
        for (auto& [wt, bone] : w) sum += wt;
        for (size_t k = 0; k < w.size(); ++k) {
            out[v].boneIndex[k] = static_cast<uint16_t>(w[k].second);
            out[v].weight[k] = sum > 0 ? w[k].first / sum : 0.0f;
        }
    }
    return out;
}

void MeshBuilder::Compact() {
    std::vector<int64_t> remap(pos.size(), -1);
    for (const auto& sm : subs)
        for (uint32_t i : sm) remap[i] = 0;
    size_t n = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
        if (remap[i] < 0) continue;
        remap[i] = static_cast<int64_t>(n);
        pos[n] = pos[i];
        nrm[n] = nrm[i];
        axis[n] = axis[i];
        uv[n] = uv[i];
        region[n] = region[i];
        candidates[n] = candidates[i];
        ++n;
    }
    pos.resize(n);
    nrm.resize(n);
    axis.resize(n);
    uv.resize(n);
    region.resize(n);
    candidates.resize(n);
    for (auto& sm : subs)
        for (auto& i : sm) i = static_cast<uint32_t>(remap[i]);
}

// Alters the builder by compacting it, which has to come first so that the vertex arrays and the
// weights have the same length.
std::shared_ptr<Mesh> BuildMesh(const std::string& name, MeshBuilder& b, const Skeleton& s) {
    b.Compact();
    auto m = std::make_shared<Mesh>(name);
    m->SetVertices(b.pos);
    m->SetNormals(b.nrm);
    m->SetUVs(b.uv);
    m->set_subMeshCount(static_cast<int>(b.subs.size()));
    for (size_t i = 0; i < b.subs.size(); ++i) m->SetTriangles(b.subs[i], static_cast<int>(i));
    m->SetBoneWeights(SkinWeights(b, s));
    // One matrix per bone in skeleton order, matching the indices in the weights. Each only moves
    // the bone's head to the origin, so the rest pose has no bone rotation: with a head at (0, 1,
    // 0), a vertex at (0, 1.2, 0) becomes (0, 0.2, 0).
    std::vector<glm::mat4> bind;
    for (const auto& bone : s.bones)
        bind.push_back(glm::inverse(glm::translate(glm::mat4(1.0f), bone.head)));
    m->SetBindposes(std::move(bind));
    return m;
}

}  // namespace velk::content
