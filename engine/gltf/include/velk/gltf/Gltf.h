#pragma once
// glTF 2.0 import and export. Import turns a model (GLB, or glTF text with embedded buffers)
// into a detached object tree: nodes become scene objects, meshes become shared Meshes
// (primitives as submeshes, morph targets as named blend shapes, skins as bones and bind
// poses), materials become Materials with "_Color" and "_MainTex", and animations become raw
// curves addressed by object path. Export writes such a tree (and curves) back as GLB.
//
// Axes are taken as they are: glTF +X, +Y, +Z are the engine's +X, +Y, +Z. Morph weights are
// 0..1 in the file and 0..100 in the engine. Texture coordinates are flipped (v = 1 - v) so that
// v = 0 is the bottom of a picture, as the renderer expects.
//
// Input is untrusted: every index, offset and count is checked; images decode through the
// engine's bounded decoders; external files are refused unless a base folder is given, and
// then only files inside it are read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk {
class GameObject;
}

namespace velk::gltf {

enum class GltfErrorCode {
    None = 0,
    InvalidArgument,
    ParseFailed,   // not glTF, or JSON/GLB structure broken
    InvalidData,   // an index, offset or count out of range, or a cycle in the node graph
    TooLarge,      // above the import limits
    ExternalFile,  // a URI outside the allowed folder, or external files not allowed
    WriteFailed,
    UnsupportedExtension,  // extensionsRequired names an extension this importer lacks
};

const char* GltfErrorName(GltfErrorCode code);

struct GltfError {
    GltfErrorCode code = GltfErrorCode::None;
    std::string message;
};

/// One animated property of one object: `path` relative to the model root ("" is the root),
/// `property` "localPosition", "localRotation" (x, y, z, w), "localScale" or "blendShape.NAME"
/// (0..100). Cubic-spline curves hold in-tangent, value, out-tangent per key.
struct GltfChannel {
    std::string path;
    std::string property;
    std::string interpolation = "LINEAR";  // "STEP", "LINEAR", "CUBICSPLINE"
    std::vector<float> times;
    std::vector<float> values;
};

struct GltfAnimation {
    std::string name;
    std::vector<GltfChannel> channels;
};

struct ImportLimits {
    size_t maxBytes = 256u << 20;
    size_t maxVertices = 4u << 20;  // per mesh
    size_t maxIndices = 12u << 20;  // per mesh
    size_t maxNodes = 20000;
    size_t maxMorphTargets = 2048;       // per mesh
    size_t maxMorphElements = 8u << 20;  // moved vertices summed over a mesh's targets
    size_t maxKeys = 1u << 20;           // per channel
};

struct ImportOptions {
    /// Name of the root object when the scene has several root nodes (with one root node,
    /// that node is the root).
    std::string rootName = "Model";
    /// Folder for external buffers and images; empty refuses external files.
    std::string baseDirectory;
    ImportLimits limits;
};

struct ImportedModel {
    /// Detached (outside every scene); Resources templates or GameObject::Instantiate copy it.
    std::shared_ptr<GameObject> root;
    std::vector<GltfAnimation> animations;
};

/// Imports GLB bytes or glTF JSON text (detected by the first bytes).
bool Import(const void* bytes, size_t size, const ImportOptions& options, ImportedModel& out,
            GltfError* error);
/// Reads a .glb or .gltf file (bounded by limits.maxBytes); external files are looked up
/// beside it.
bool ImportFile(const std::string& path, ImportOptions options, ImportedModel& out,
                GltfError* error);

/// Animations only (no objects are made): clips stored in a model file.
bool ImportAnimations(const void* bytes, size_t size, const ImportOptions& options,
                      std::vector<GltfAnimation>& out, GltfError* error);

struct ExportOptions {
    bool embedImagesAsPng = true;
};

/// Writes `root` and its descendants (renderers, meshes, skins, materials and textures) and
/// `animations` as GLB. Channels that name objects outside the tree are left out.
bool ExportGlb(const GameObject& root, std::span<const GltfAnimation> animations,
               std::vector<uint8_t>& out, GltfError* error, const ExportOptions& options = {});

}  // namespace velk::gltf
