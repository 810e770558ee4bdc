#pragma once
// Meshes: vertex streams (positions, normals, UVs), submesh index lists, named blend shapes
// (position and normal deltas at frame weight 100, stored sparsely), up to four bone weights
// per vertex and bind poses. A mesh is shared data: renderers hold it through shared_ptr and
// keep their per-instance state (weights, bones, deformed vertices) themselves.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

namespace velk {

/// Four bone influences of one vertex; unused slots have weight 0.
struct BoneWeight {
    std::array<uint16_t, 4> boneIndex{0, 0, 0, 0};
    std::array<float, 4> weight{0, 0, 0, 0};
};

/// One blend shape: the vertices it moves and their deltas at weight 100.
struct BlendShape {
    std::string name;
    std::vector<uint32_t> indices;  // ascending vertex indices
    std::vector<glm::vec3> deltaPositions;
    std::vector<glm::vec3> deltaNormals;  // same length as indices, or empty
};

struct Bounds {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    glm::vec3 center() const { return (min + max) * 0.5f; }
    glm::vec3 size() const { return max - min; }
};

class Mesh {
public:
    explicit Mesh(std::string name = "Mesh");
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);

    /// Unique per mesh object (copies get their own), for caches keyed by mesh.
    uint64_t id() const { return _id; }

    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }

    int vertexCount() const { return static_cast<int>(_positions.size()); }
    const std::vector<glm::vec3>& vertices() const { return _positions; }
    const std::vector<glm::vec3>& normals() const { return _normals; }
    const std::vector<glm::vec2>& uv() const { return _uv; }
    /// Setting positions resizes normals and UVs to match (missing entries zero) and drops
    /// bone weights and blend shapes whose size no longer fits.
    void SetVertices(std::vector<glm::vec3> positions);
    void SetNormals(std::vector<glm::vec3> normals);
    void SetUVs(std::vector<glm::vec2> uv);
    /// Smooth normals from the triangles of every submesh.
    void RecalculateNormals();

    int subMeshCount() const { return static_cast<int>(_subMeshes.size()); }
    void set_subMeshCount(int count);
    /// Triangle list indices of a submesh; false (nothing changed) when an index is out of range.
    bool SetTriangles(std::vector<uint32_t> indices, int subMesh);
    const std::vector<uint32_t>& GetTriangles(int subMesh) const;

    const std::vector<BoneWeight>& boneWeights() const { return _boneWeights; }
    /// One per vertex (or empty to drop skinning).
    bool SetBoneWeights(std::vector<BoneWeight> weights);
    const std::vector<glm::mat4>& bindposes() const { return _bindposes; }
    void SetBindposes(std::vector<glm::mat4> bindposes) {
        _bindposes = std::move(bindposes);
        ++_version;
    }

    int blendShapeCount() const { return static_cast<int>(_blendShapes.size()); }
    const BlendShape& GetBlendShape(int index) const {
        return _blendShapes.at(static_cast<size_t>(index));
    }
    const std::vector<BlendShape>& blendShapes() const { return _blendShapes; }
    /// Name of the blend shape, or "" when out of range.
    std::string_view GetBlendShapeName(int index) const;
    /// Index of the blend shape with this exact name, or -1.
    int GetBlendShapeIndex(std::string_view name) const;
    /// Adds a blend shape from dense deltas (one per vertex; normals may be empty). Vertices with
    /// zero deltas are left out of the stored shape. False when sizes do not match or the name
    /// is empty or already present.
    bool AddBlendShapeFrame(std::string name, std::span<const glm::vec3> deltaPositions,
                            std::span<const glm::vec3> deltaNormals = {});
    /// Adds an already sparse blend shape; false when indices are unsorted, out of range, or the
    /// delta arrays do not match them.
    bool AddBlendShape(BlendShape shape);
    void ClearBlendShapes();

    const Bounds& bounds() const { return _bounds; }
    void RecalculateBounds();

    /// Bumped on every change (renderers re-deform and re-upload when it moves).
    uint64_t version() const { return _version; }

private:
    std::string _name;
    std::vector<glm::vec3> _positions;
    std::vector<glm::vec3> _normals;
    std::vector<glm::vec2> _uv;
    std::vector<std::vector<uint32_t>> _subMeshes;
    std::vector<BoneWeight> _boneWeights;
    std::vector<glm::mat4> _bindposes;
    std::vector<BlendShape> _blendShapes;
    Bounds _bounds;
    uint64_t _version = 1;
    uint64_t _id = 0;
};

}  // namespace velk
