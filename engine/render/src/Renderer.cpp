/*
 * Keeps the materials and mesh data behind a drawn object and hands them out as a draw source:
 * mesh, positions, normals and a model matrix. Reading a material through material() or
 * materials() swaps the shared one for a private copy on first use, and a flag per slot remembers
 * that. For skinned meshes, UpdateDeformation applies blend shapes, then bones, into cached output
 * arrays, and reruns only when version counters or the skinning state show a change. The setters
 * keep that cache honest by bumping or clearing what it compares, so new state that affects the
 * shape must do the same.
 */
#include "velk/render/Renderer.h"

#include <algorithm>

#include "velk/core/GameObject.h"
#include "velk/render/Deform.h"

namespace velk {

// The flags are copied as they are, so material() on the copy finds its slot already owned and
// does not add a second " (Instance)" to the name.
Renderer::Renderer(const Renderer& other)
    : Component(other), _materials(other._materials), _ownMaterial(other._ownMaterial) {
    // Own materials stay own: the copy gets copies of them, shared ones stay shared.
    for (size_t i = 0; i < _materials.size(); ++i)
        if (i < _ownMaterial.size() && _ownMaterial[i] && _materials[i])
            _materials[i] = std::make_shared<Material>(*_materials[i]);
}

void Renderer::set_sharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
    _materials = std::move(materials);
    // Must run after the move, as it takes the new size. The two lists stay equal in length
    // because materials() indexes the flags unchecked.
    _ownMaterial.assign(_materials.size(), false);
}

void Renderer::set_sharedMaterial(std::shared_ptr<Material> material) {
    if (_materials.empty()) {
        _materials.push_back(std::move(material));
        _ownMaterial.push_back(false);
    } else {
        _materials[0] = std::move(material);
        _ownMaterial[0] = false;
    }
}

// An empty list gains a default material that is owned at once and keeps its plain name. A shared
// slot is cloned once, so later calls return the same object until a setter clears the flag.
std::shared_ptr<Material> Renderer::material() {
    if (_materials.empty()) {
        _materials.push_back(Material::Create());
        _ownMaterial.push_back(true);
    }
    if (!_ownMaterial[0]) {
        _materials[0] =
            _materials[0] ? std::make_shared<Material>(*_materials[0]) : Material::Create();
        _materials[0]->set_name(_materials[0]->name() + " (Instance)");
        _ownMaterial[0] = true;
    }
    return _materials[0];
}

// Unlike material(), this leaves an empty list empty. Null slots are filled with a new material.
const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
    for (size_t i = 0; i < _materials.size(); ++i) {
        if (_ownMaterial[i]) continue;
        _materials[i] =
            _materials[i] ? std::make_shared<Material>(*_materials[i]) : Material::Create();
        _materials[i]->set_name(_materials[i]->name() + " (Instance)");
        _ownMaterial[i] = true;
    }
    return _materials;
}

// Makes no private copy, so a change made through the result reaches the other users of a shared
// material.
std::shared_ptr<Material> Renderer::GetMaterial(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= _materials.size()) return nullptr;
    return _materials[static_cast<size_t>(index)];
}

// Walks the vertices on each call, and for a skinned mesh may run the deformation first. With
// nothing to draw, the result is a zero-size box at the object's position.
Bounds Renderer::worldBounds() {
    DrawSource src;
    Bounds b;
    if (!GetDrawSource(src) || src.positions.empty()) {
        b.min = b.max = transform()->position();
        return b;
    }
    bool first = true;
    for (const auto& p : src.positions) {
        glm::vec3 w = glm::vec3(src.model * glm::vec4(p, 1.0f));
        // The first vertex seeds both corners; growing from a default box could pull in a point
        // the mesh never touches.
        if (first) {
            b.min = b.max = w;
            first = false;
        }
        b.min = glm::min(b.min, w);
        b.max = glm::max(b.max, w);
    }
    return b;
}

bool MeshRenderer::GetDrawSource(DrawSource& out) {
    if (!sharedMesh) return false;
    out.mesh = sharedMesh.get();
    out.positions = sharedMesh->vertices();
    out.normals = sharedMesh->normals();
    out.model = transform()->localToWorldMatrix();
    return true;
}

void SkinnedMeshRenderer::set_sharedMesh(std::shared_ptr<Mesh> mesh) {
    _mesh = std::move(mesh);
    _weights.assign(_mesh ? static_cast<size_t>(_mesh->blendShapeCount()) : 0, 0.0f);
    // The bump alone forces a rebuild, even if the new mesh happens to carry the same version
    // number as the old one.
    ++_weightsVersion;
}

std::vector<Transform*> SkinnedMeshRenderer::bones() const {
    std::vector<Transform*> out;
    out.reserve(_bones.size());
    for (const auto& b : _bones) out.push_back(b.get());
    return out;
}

void SkinnedMeshRenderer::set_bones(std::vector<Transform*> bones) {
    _bones.clear();
    for (auto* b : bones) _bones.emplace_back(b);
    // An emptied list differs in size from the bones, which marks the deformation dirty. Otherwise
    // new bones with the same count and version numbers would pass as unchanged.
    _cachedBoneVersions.clear();
}

int SkinnedMeshRenderer::BlendShapeIndex(std::string_view name) const {
    return _mesh ? _mesh->GetBlendShapeIndex(name) : -1;
}
int SkinnedMeshRenderer::BlendShapeCount() const {
    return _mesh ? _mesh->blendShapeCount() : 0;
}

float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= _weights.size()) return 0.0f;
    return _weights[static_cast<size_t>(index)];
}

void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float weight) {
    if (!_mesh || index < 0 || index >= _mesh->blendShapeCount()) return;
    // Blend shapes may be added to the shared mesh at run time.
    if (_weights.size() < static_cast<size_t>(_mesh->blendShapeCount()))
        _weights.resize(static_cast<size_t>(_mesh->blendShapeCount()), 0.0f);
    float& w = _weights[static_cast<size_t>(index)];
    // Setting an equal weight leaves the version alone, so no deformation is spent on it.
    if (w == weight) return;
    w = weight;
    ++_weightsVersion;
}

bool SkinnedMeshRenderer::Skinned() const {
    return _mesh && !_mesh->boneWeights().empty() && !_bones.empty() && !_mesh->bindposes().empty();
}

// Returns true only when the output arrays were rebuilt. Without skinning, moving the object does
// not count as a change, since the model matrix carries the movement.
bool SkinnedMeshRenderer::UpdateDeformation() {
    if (!_mesh) return false;
    const bool skinned = Skinned();
    bool dirty = _cachedMesh != _mesh->version() || _cachedWeights != _weightsVersion ||
                 skinned != _skinnedInput;
    uint64_t selfVersion = transform()->version();
    if (skinned) {
        if (_cachedBoneVersions.size() != _bones.size()) {
            _cachedBoneVersions.assign(_bones.size(), 0);
            dirty = true;
        }
        // No early exit on the first change: a version left unstored would make the next call
        // rebuild again for nothing.
        for (size_t i = 0; i < _bones.size(); ++i) {
            Transform* b = _bones[i].get();
            uint64_t v = b ? b->version() : 0;
            if (v != _cachedBoneVersions[i]) {
                _cachedBoneVersions[i] = v;
                dirty = true;
            }
        }
        // Missing bones follow the renderer's own object.
        if (selfVersion != _cachedSelfVersion) dirty = true;
    }
    if (!dirty) return false;
    _cachedMesh = _mesh->version();
    _cachedWeights = _weightsVersion;
    _cachedSelfVersion = selfVersion;
    _skinnedInput = skinned;
    _lastSkinned = false;

    const size_t n = static_cast<size_t>(_mesh->vertexCount());
    if (_weights.size() < static_cast<size_t>(_mesh->blendShapeCount()))
        _weights.resize(static_cast<size_t>(_mesh->blendShapeCount()), 0.0f);
    bool anyWeight =
        std::any_of(_weights.begin(), _weights.end(), [](float w) { return w != 0.0f; });

    std::span<const glm::vec3> pos = _mesh->vertices();
    std::span<const glm::vec3> nrm = _mesh->normals();
    if (anyWeight) {
        _blendedPositions.resize(n);
        _blendedNormals.resize(n);
        BlendShapeJob job;
        job.basePositions = pos;
        job.baseNormals = nrm;
        job.shapes = _mesh->blendShapes();
        // The weight list only grows here, so it can be longer than the shape list; the span is
        // cut to the shapes.
        job.weights = std::span<const float>(_weights.data(), job.shapes.size());
        job.outPositions = _blendedPositions;
        job.outNormals = _blendedNormals;
        if (job.Run()) {
            pos = _blendedPositions;
            nrm = _blendedNormals;
        }
    }
    _outPositions.resize(n);
    _outNormals.resize(n);
    bool done = false;
    if (skinned) {
        const auto& bind = _mesh->bindposes();
        _skinMatrices.resize(bind.size());
        const glm::mat4 self = transform()->localToWorldMatrix();
        // One matrix per bind pose, not per bone: with 3 bind poses and 2 bones, the third uses
        // the renderer's own matrix. Bone matrices lead to world space, so skinned output is
        // already placed in the world.
        for (size_t i = 0; i < bind.size(); ++i) {
            Transform* b = i < _bones.size() ? _bones[i].get() : nullptr;
            _skinMatrices[i] = b ? b->localToWorldMatrix() * bind[i] : self;
        }
        SkinningJob job;
        job.positions = pos;
        job.normals = nrm;
        job.boneWeights = _mesh->boneWeights();
        job.skinMatrices = _skinMatrices;
        job.outPositions = _outPositions;
        job.outNormals = _outNormals;
        done = job.Run();
        _lastSkinned = done;
    }
    // Without skinning, or when the job fails, the output is the blended or base mesh in local
    // space, and _lastSkinned stays false to say so.
    if (!done) {
        std::copy(pos.begin(), pos.end(), _outPositions.begin());
        std::copy(nrm.begin(), nrm.end(), _outNormals.begin());
    }
    ++_deformCount;
    return true;
}

// The span views the cached array, so a later rebuild may overwrite or reallocate what it points
// to.
std::span<const glm::vec3> SkinnedMeshRenderer::deformedVertices() {
    UpdateDeformation();
    return _outPositions;
}
std::span<const glm::vec3> SkinnedMeshRenderer::deformedNormals() {
    UpdateDeformation();
    return _outNormals;
}

bool SkinnedMeshRenderer::GetDrawSource(DrawSource& out) {
    if (!_mesh) return false;
    UpdateDeformation();
    out.mesh = _mesh.get();
    out.positions = _outPositions;
    out.normals = _outNormals;
    // Skinned vertices are already in world space, so the object's matrix would move them twice.
    // This must be read after UpdateDeformation, which sets the flag.
    out.model = _lastSkinned ? glm::mat4(1.0f) : transform()->localToWorldMatrix();
    return true;
}

// Points the bones at their counterparts from the clone map, then drops the cached versions, which
// were recorded for the source's bones.
void SkinnedMeshRenderer::OnCloned(const CloneMap& map) {
    for (auto& b : _bones) b = map.Map(b);
    _rootBone = map.Map(_rootBone);
    _cachedBoneVersions.clear();
    _cachedMesh = 0;
}

}  // namespace velk
