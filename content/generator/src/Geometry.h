#pragma once
// Procedural geometry for the sample content: a mesh builder with submeshes, per-vertex body
// regions and axis points (for the body-shape blend shapes), and skin weights from distances
// to bone segments.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "velk/render/Mesh.h"

namespace velk::content {

enum Region : uint8_t { kTorso, kArm, kLeg, kHead, kFoot, kHand, kNeck, kMisc };

struct Bone {
    std::string name;
    int parent = -1;
    glm::vec3 head{0.0f};  // world position at bind
    glm::vec3 tail{0.0f};  // end of the bone's segment (for skin weights)
};

struct Skeleton {
    std::vector<Bone> bones;
    int Find(const std::string& name) const;
    /// Object path from the avatar root ("Hips/Spine/Chest").
    std::string Path(int bone) const;
};

struct MeshBuilder {
    std::vector<glm::vec3> pos, nrm, axis;
    std::vector<glm::vec2> uv;
    std::vector<uint8_t> region;
    std::vector<std::vector<int>> candidates;  // bones each vertex may follow
    std::vector<std::vector<uint32_t>> subs;

    uint32_t Add(glm::vec3 p, glm::vec3 n, glm::vec2 t, glm::vec3 axisPoint, Region r,
                 const std::vector<int>& bones);
    /// Adds a triangle wound counter-clockwise seen along the vertex normals.
    void Tri(int sub, uint32_t a, uint32_t b, uint32_t c);
    size_t size() const { return pos.size(); }
    /// Drops vertices no triangle uses (cut-away parts of ellipsoids).
    void Compact();
};

/// Level of detail of everything made after it is set: 1 (the sample content) keeps every
/// count as written; the production-size content multiplies ring and segment counts and draws
/// the skin and clothes textures at 2048x2048.
void SetProductionDetail(bool production);
bool ProductionDetail();
/// A ring or segment count at the current level of detail.
int Detailed(int count);
/// A skin or clothes texture's side at the current level of detail.
int TextureSide(int side);

struct Ring {
    glm::vec3 center;
    float rx, rz;  // radii across the path: rx along the ring's right axis, rz along forward
};

/// Ellipsoid; `keep(direction)` can drop parts (vertices whose grid cell is dropped stay unused).
void AddEllipsoid(MeshBuilder& b, int sub, glm::vec3 center, glm::vec3 radii, int rings, int segs,
                  Region region, const std::vector<int>& bones,
                  const glm::mat3& rot = glm::mat3(1.0f),
                  const std::function<bool(glm::vec3)>& keep = nullptr, float shell = 0.0f);

/// A tube through rings (rounded caps when asked), texture u around, v along.
void AddTube(MeshBuilder& b, int sub, const std::vector<Ring>& rings, int segs, Region region,
             const std::vector<int>& bones, bool capStart, bool capEnd, float vScale = 1.0f);

/// Up to four bone weights per vertex from the distance to each candidate bone's segment.
std::vector<BoneWeight> SkinWeights(const MeshBuilder& b, const Skeleton& s);

/// Builds the engine mesh (positions, normals, UVs, submeshes, weights, bind poses).
/// Compacts `b`, then builds the engine mesh (positions, normals, UVs, submeshes, weights, bind
/// poses).
std::shared_ptr<Mesh> BuildMesh(const std::string& name, MeshBuilder& b, const Skeleton& s);

}  // namespace velk::content
