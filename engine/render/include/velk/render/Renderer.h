#pragma once
// Renderers: components that put a mesh with materials into the picture. MeshRenderer draws a
// static mesh at its object's transform; SkinnedMeshRenderer deforms a shared mesh by its
// per-instance blend-shape weights and bone poses (on the CPU, only when either changed).
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "velk/core/BlendShapeTarget.h"
#include "velk/core/Component.h"
#include "velk/core/Object.h"
#include "velk/core/Transform.h"
#include "velk/render/Material.h"
#include "velk/render/Mesh.h"

namespace velk {

/// What the draw needs of a renderer for one frame.
struct DrawSource {
    const Mesh* mesh = nullptr;
    std::span<const glm::vec3> positions;
    std::span<const glm::vec3> normals;
    glm::mat4 model{1.0f};  // object to world for the positions above
};

class Renderer : public Component {
public:
    /// Shared materials, one per submesh (the last one repeats for extra submeshes).
    const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return _materials; }
    void set_sharedMaterials(std::vector<std::shared_ptr<Material>> materials);
    std::shared_ptr<Material> sharedMaterial() const {
        return _materials.empty() ? nullptr : _materials[0];
    }
    void set_sharedMaterial(std::shared_ptr<Material> material);
    /// The renderer's own copy of its first material (made on first use from the shared one).
    std::shared_ptr<Material> material();
    /// Own copies of every material.
    const std::vector<std::shared_ptr<Material>>& materials();
    /// The material drawn for submesh `index` (shared or own, whichever is current), or null.
    std::shared_ptr<Material> GetMaterial(int index) const;

    /// Drawn when enabled, its object active and its layer in the camera's mask.
    virtual bool GetDrawSource(DrawSource& out) = 0;
    /// World-space bounds of what is drawn this frame.
    Bounds worldBounds();

protected:
    Renderer() = default;
    Renderer(const Renderer& other);
    std::vector<std::shared_ptr<Material>> _materials;
    std::vector<bool> _ownMaterial;
};

class MeshRenderer final : public Cloneable<MeshRenderer, Renderer> {
public:
    std::shared_ptr<Mesh> sharedMesh;
    bool GetDrawSource(DrawSource& out) override;
};

class SkinnedMeshRenderer final : public Cloneable<SkinnedMeshRenderer, Renderer>,
                                  public BlendShapeTarget {
public:
    SkinnedMeshRenderer() = default;
    SkinnedMeshRenderer(const SkinnedMeshRenderer& other) = default;

    const std::shared_ptr<Mesh>& sharedMesh() const { return _mesh; }
    void set_sharedMesh(std::shared_ptr<Mesh> mesh);

    /// Bones in the order of the mesh's bone indices and bind poses.
    std::vector<Transform*> bones() const;
    void set_bones(std::vector<Transform*> bones);
    Transform* rootBone() const { return _rootBone.get(); }
    void set_rootBone(Transform* bone) { _rootBone = bone; }

    // Blend shapes (weights 0..100; indices of the shared mesh).
    int BlendShapeIndex(std::string_view name) const override;
    int BlendShapeCount() const override;
    float GetBlendShapeWeight(int index) const override;
    void SetBlendShapeWeight(int index, float weight) override;
    std::span<const float> blendShapeWeights() const { return _weights; }

    /// Runs blend shapes then skinning when the mesh, a weight or a bone pose changed since
    /// the last call; returns whether it recomputed.
    bool UpdateDeformation();
    /// Deformed positions and normals (world space when skinned, else mesh space).
    std::span<const glm::vec3> deformedVertices();
    std::span<const glm::vec3> deformedNormals();
    /// How many times the deformation ran (for checks that it runs only on change).
    uint64_t deformCount() const { return _deformCount; }

    bool GetDrawSource(DrawSource& out) override;
    void OnCloned(const CloneMap& map) override;

private:
    bool Skinned() const;
    std::shared_ptr<Mesh> _mesh;
    std::vector<Ref<Transform>> _bones;
    Ref<Transform> _rootBone;
    std::vector<float> _weights;
    uint64_t _weightsVersion = 1;
    // Deformation cache.
    uint64_t _cachedMesh = 0;
    uint64_t _cachedWeights = 0;
    std::vector<uint64_t> _cachedBoneVersions;
    uint64_t _cachedSelfVersion = 0;
    std::vector<glm::vec3> _blendedPositions, _blendedNormals, _outPositions, _outNormals;
    std::vector<glm::mat4> _skinMatrices;
    uint64_t _deformCount = 0;
    bool _lastSkinned = false;   // the output is in world space
    bool _skinnedInput = false;  // skinning was asked for at the last run
};

}  // namespace velk
