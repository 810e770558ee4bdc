#pragma once
// Loads the animations of a glTF 2.0 file (.gltf text with embedded data URIs, or .glb) as
// animation clips. Node curves get paths relative to the animated root; morph-target weight
// curves become "blendShape.NAME" curves named through the mesh's extras.targetNames. Safe on
// untrusted input: every accessor is bounds-checked and external files are never opened.
#include <cstddef>
#include <string>
#include <vector>

#include "velk/anim/AnimationClip.h"

namespace velk {

enum class GltfAnimError {
    None = 0,
    Parse,        // not glTF / GLB, or invalid JSON
    TooLarge,     // over the size limits
    BadAccessor,  // accessor, buffer view or buffer out of range or of the wrong type
    Unsupported,  // sparse accessors and other features clips do not use
};

struct GltfAnimOptions {
    /// Name of the node the animator sits on: curve paths are relative to it and its own
    /// curves have the path "". Empty: the single top-level node of the scene when there is
    /// one (as a model import makes that node the model's root object), else the scene itself,
    /// so paths start with the name of a top-level node. Channels on nodes outside the root
    /// are skipped with a warning.
    std::string rootNode;
    /// glTF morph weights are 0..1; engine blend-shape weights are 0..100.
    float blendShapeScale = 100.0f;
    size_t maxBytes = 64u << 20;
    size_t maxKeysPerCurve = 1u << 20;
};

struct GltfAnimResult {
    std::vector<AnimationClipPtr> clips;
    GltfAnimError error = GltfAnimError::None;
    std::string message;
    std::vector<std::string> warnings;
    bool ok() const { return error == GltfAnimError::None; }
};

/// Reads every animation of the file. Animation extras understood: "loop" (bool), "legacy"
/// (bool), "frameRate" (number), "events" (array of {"time", "function", "string", "float",
/// "int"}).
GltfAnimResult LoadGltfAnimations(const void* bytes, size_t size,
                                  const GltfAnimOptions& options = {});

}  // namespace velk
