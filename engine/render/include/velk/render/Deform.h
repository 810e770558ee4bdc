#pragma once
// CPU deformation as stateless jobs over spans: each job names its inputs, its output and its
// parameters, checks them in Validate and does the work in Run. Jobs own no memory; callers
// keep the buffers. Blend shapes run first, then linear-blend skinning on their output.
#include <span>

#include <glm/glm.hpp>

#include "velk/render/Mesh.h"

namespace velk {

/// out = base + sum over shapes of weight/100 * delta. Shapes with weight 0 cost nothing.
struct BlendShapeJob {
    std::span<const glm::vec3> basePositions;
    std::span<const glm::vec3> baseNormals;  // may be empty (then outNormals is left alone)
    std::span<const BlendShape> shapes;
    std::span<const float> weights;  // one per shape, 0..100 scale
    std::span<glm::vec3> outPositions;
    std::span<glm::vec3> outNormals;

    bool Validate() const;
    /// Returns false (and writes nothing) when Validate fails.
    bool Run() const;
};

/// out = sum of weight_i * (skinMatrix[bone_i] * in). Normals use the same matrices (the
/// rotation part) and are renormalised. Vertices whose weights sum to 0 keep their position.
struct SkinningJob {
    std::span<const glm::vec3> positions;
    std::span<const glm::vec3> normals;  // may be empty
    std::span<const BoneWeight> boneWeights;
    std::span<const glm::mat4> skinMatrices;  // bone world matrix * bind pose
    std::span<glm::vec3> outPositions;
    std::span<glm::vec3> outNormals;

    bool Validate() const;
    bool Run() const;
};

}  // namespace velk
