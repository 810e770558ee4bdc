/*
 * Holds vertex streams, triangle lists per submesh, bone weights and blend shapes, and keeps them
 * consistent with the vertex count. Positions come first: the other setters check or pad against
 * them, and SetVertices trims what no longer fits. Changes to contents raise the version, which
 * together with the id tells the render device when its cached GPU buffers are out of date.
 */
#include "velk/render/Mesh.h"

#include <algorithm>
#include <cmath>

#include <atomic>

namespace velk {
namespace {
// Atomic, so meshes created on different threads still get different ids.
std::atomic<uint64_t> g_nextMeshId{1};
}

Mesh::Mesh(std::string name) : _name(std::move(name)), _id(g_nextMeshId++) {}
// The copy takes a new id because the device caches buffers by id; sharing one would let two
// meshes overwrite each other's entry once they differ.
Mesh::Mesh(const Mesh& other)
    : _name(other._name),
      _positions(other._positions),
      _normals(other._normals),
      _uv(other._uv),
      _subMeshes(other._subMeshes),
      _boneWeights(other._boneWeights),
      _bindposes(other._bindposes),
      _blendShapes(other._blendShapes),
      _bounds(other._bounds),
      _version(other._version),
      _id(g_nextMeshId++) {}
Mesh& Mesh::operator=(const Mesh& other) {
    if (this == &other) return *this;
    _name = other._name;
    _positions = other._positions;
    _normals = other._normals;
    _uv = other._uv;
    _subMeshes = other._subMeshes;
    _boneWeights = other._boneWeights;
    _bindposes = other._bindposes;
    _blendShapes = other._blendShapes;
    _bounds = other._bounds;
    // Raises this mesh's own version rather than copying the other's, which could equal the one
    // already uploaded under this id.
    ++_version;  // same id, new contents
    return *this;
}

void Mesh::SetVertices(std::vector<glm::vec3> positions) {
    _positions = std::move(positions);
    const size_t n = _positions.size();
    // Existing entries stay and new vertices get zero normals; call RecalculateNormals for real
    // ones.
    _normals.resize(n, glm::vec3(0.0f));
    _uv.resize(n, glm::vec2(0.0f));
    // Skinning needs exactly one weight entry per vertex, so a changed count makes the old ones
    // unusable.
    if (!_boneWeights.empty() && _boneWeights.size() != n) _boneWeights.clear();
    // Indices rise, so the last is the largest: with 100 vertices left, a shape ending at index
    // 120 is dropped whole.
    std::erase_if(_blendShapes,
                  [n](const BlendShape& s) { return !s.indices.empty() && s.indices.back() >= n; });
    for (auto& sm : _subMeshes) std::erase_if(sm, [n](uint32_t i) { return i >= n; });
    for (auto& sm : _subMeshes) sm.resize(sm.size() / 3 * 3);
    RecalculateBounds();
    ++_version;
}

void Mesh::SetNormals(std::vector<glm::vec3> normals) {
    // Pads with zeros or cuts, so there is one normal per vertex whatever the caller passes.
    normals.resize(_positions.size(), glm::vec3(0.0f));
    _normals = std::move(normals);
    ++_version;
}

void Mesh::SetUVs(std::vector<glm::vec2> uv) {
    uv.resize(_positions.size(), glm::vec2(0.0f));
    _uv = std::move(uv);
    ++_version;
}

// Adds each triangle's normal to its three corners and normalises the sums, so vertices shared by
// triangles come out smooth. Triangles must be set before this is called.
void Mesh::RecalculateNormals() {
    std::vector<glm::vec3> n(_positions.size(), glm::vec3(0.0f));
    for (const auto& sm : _subMeshes) {
        for (size_t t = 0; t + 2 < sm.size(); t += 3) {
            const glm::vec3& a = _positions[sm[t]];
            const glm::vec3& b = _positions[sm[t + 1]];
            const glm::vec3& c = _positions[sm[t + 2]];
            glm::vec3 fn = glm::cross(b - a, c - a);  // area weighted
            n[sm[t]] += fn;
            n[sm[t + 1]] += fn;
            n[sm[t + 2]] += fn;
        }
    }
    for (auto& v : n) {
        float len = glm::length(v);
        // A vertex used by no triangle, or only by degenerate ones, sums to zero and gets an
        // upward normal instead of a division by zero.
        v = len > 1e-12f ? v / len : glm::vec3(0.0f, 1.0f, 0.0f);
    }
    _normals = std::move(n);
    ++_version;
}

void Mesh::set_subMeshCount(int count) {
    _subMeshes.resize(static_cast<size_t>(std::max(0, count)));
    ++_version;
}

// Everything is checked before anything is stored, so a refused call leaves the mesh unchanged.
bool Mesh::SetTriangles(std::vector<uint32_t> indices, int subMesh) {
    if (subMesh < 0) return false;
    const size_t n = _positions.size();
    for (uint32_t i : indices)
        if (i >= n) return false;
    if (indices.size() % 3 != 0) return false;
    // Grows the list as needed: setting submesh 2 on a mesh with one submesh leaves submesh 1
    // empty, and empty submeshes are not drawn.
    if (static_cast<size_t>(subMesh) >= _subMeshes.size())
        _subMeshes.resize(static_cast<size_t>(subMesh) + 1);
    _subMeshes[static_cast<size_t>(subMesh)] = std::move(indices);
    ++_version;
    return true;
}

const std::vector<uint32_t>& Mesh::GetTriangles(int subMesh) const {
    // Static, so the returned reference stays valid for an index out of range.
    static const std::vector<uint32_t> kEmpty;
    if (subMesh < 0 || static_cast<size_t>(subMesh) >= _subMeshes.size()) return kEmpty;
    return _subMeshes[static_cast<size_t>(subMesh)];
}

// An empty list is accepted and removes the weights.
bool Mesh::SetBoneWeights(std::vector<BoneWeight> weights) {
    if (!weights.empty() && weights.size() != _positions.size()) return false;
    _boneWeights = std::move(weights);
    ++_version;
    return true;
}

std::string_view Mesh::GetBlendShapeName(int index) const {
    if (index < 0 || index >= blendShapeCount()) return {};
    return _blendShapes[static_cast<size_t>(index)].name;
}

int Mesh::GetBlendShapeIndex(std::string_view name) const {
    for (size_t i = 0; i < _blendShapes.size(); ++i)
        if (_blendShapes[i].name == name) return static_cast<int>(i);
    return -1;
}

// Takes one offset per vertex and stores only those that move something, in rising index order:
// three moved vertices out of 1000 leave three entries. Empty, duplicate or wrongly sized input is
// refused.
bool Mesh::AddBlendShapeFrame(std::string name, std::span<const glm::vec3> dp,
                              std::span<const glm::vec3> dn) {
    if (name.empty() || GetBlendShapeIndex(name) >= 0) return false;
    if (dp.size() != _positions.size()) return false;
    if (!dn.empty() && dn.size() != dp.size()) return false;
    BlendShape s;
    s.name = std::move(name);
    for (size_t i = 0; i < dp.size(); ++i) {
        bool moved = dp[i] != glm::vec3(0.0f) || (!dn.empty() && dn[i] != glm::vec3(0.0f));
        if (!moved) continue;
        s.indices.push_back(static_cast<uint32_t>(i));
        s.deltaPositions.push_back(dp[i]);
        // Left empty when no normal offsets came in, which BlendShapeJob reads as leaving the
        // normals alone.
        if (!dn.empty()) s.deltaNormals.push_back(dn[i]);
    }
    _blendShapes.push_back(std::move(s));
    ++_version;
    return true;
}

bool Mesh::AddBlendShape(BlendShape shape) {
    if (shape.name.empty() || GetBlendShapeIndex(shape.name) >= 0) return false;
    if (shape.deltaPositions.size() != shape.indices.size()) return false;
    if (!shape.deltaNormals.empty() && shape.deltaNormals.size() != shape.indices.size())
        return false;
    for (size_t i = 0; i < shape.indices.size(); ++i) {
        if (shape.indices[i] >= _positions.size()) return false;
        // Indices must rise strictly; this rules out duplicates and lets other code test just the
        // last one against the vertex count.
        if (i > 0 && shape.indices[i] <= shape.indices[i - 1]) return false;
    }
    _blendShapes.push_back(std::move(shape));
    ++_version;
    return true;
}

void Mesh::ClearBlendShapes() {
    _blendShapes.clear();
    ++_version;
}

// Leaves the version alone, since bounds are not uploaded. An empty mesh gets default bounds.
void Mesh::RecalculateBounds() {
    if (_positions.empty()) {
        _bounds = {};
        return;
    }
    // Seeded with a real vertex, so a mesh far from the origin does not get a box reaching back to
    // it.
    _bounds.min = _bounds.max = _positions[0];
    for (const auto& p : _positions) {
        _bounds.min = glm::min(_bounds.min, p);
        _bounds.max = glm::max(_bounds.max, p);
    }
}

}  // namespace velk
