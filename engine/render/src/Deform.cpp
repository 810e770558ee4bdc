/*
 * Deforms vertex data on the CPU in two independent jobs: one adds weighted blend shape offsets to
 * base vertices, the other moves vertices by weighted bone matrices. Each Run calls its Validate
 * first and writes nothing when that fails, so the loops can index without further checks. Normals
 * are optional in both.
 */
#include "velk/render/Deform.h"

#include <algorithm>
#include <cmath>

namespace velk {

bool BlendShapeJob::Validate() const {
    const size_t n = basePositions.size();
    if (outPositions.size() != n) return false;
    if (!baseNormals.empty() && (baseNormals.size() != n || outNormals.size() != n)) return false;
    if (weights.size() != shapes.size()) return false;
    for (size_t s = 0; s < shapes.size(); ++s) {
        // A shape at weight 0 is not checked, because Run skips it too.
        if (weights[s] == 0.0f) continue;
        const BlendShape& b = shapes[s];
        if (b.deltaPositions.size() != b.indices.size()) return false;
        if (!b.deltaNormals.empty() && b.deltaNormals.size() != b.indices.size()) return false;
        // Looking at the last index is enough only because shape indices rise strictly, as
        // Mesh::AddBlendShape enforces.
        if (!b.indices.empty() && b.indices.back() >= n) return false;
    }
    return true;
}

bool BlendShapeJob::Run() const {
    if (!Validate()) return false;
    // Starting from the base each time keeps offsets from piling up over repeated runs.
    std::copy(basePositions.begin(), basePositions.end(), outPositions.begin());
    const bool doNormals = !baseNormals.empty();
    if (doNormals) std::copy(baseNormals.begin(), baseNormals.end(), outNormals.begin());
    bool normalsMoved = false;
    for (size_t s = 0; s < shapes.size(); ++s) {
        // Weights are percentages: at 50, an offset of (0, 2, 0) moves the vertex by 1.
        const float w = weights[s] * 0.01f;
        if (w == 0.0f) continue;
        const BlendShape& b = shapes[s];
        const uint32_t* idx = b.indices.data();
        const glm::vec3* dp = b.deltaPositions.data();
        const size_t count = b.indices.size();
        for (size_t i = 0; i < count; ++i) outPositions[idx[i]] += dp[i] * w;
        if (doNormals && !b.deltaNormals.empty()) {
            const glm::vec3* dn = b.deltaNormals.data();
            for (size_t i = 0; i < count; ++i) outNormals[idx[i]] += dn[i] * w;
            normalsMoved = true;
        }
    }
    // Summed offsets change a normal's length, so all are brought back to length 1, but only if
    // some shape touched them. A normal close to zero is left alone to avoid dividing by zero.
    if (normalsMoved)
        for (auto& v : outNormals) {
            float len2 = glm::dot(v, v);
            if (len2 > 1e-20f) v *= 1.0f / std::sqrt(len2);
        }
    return true;
}

bool SkinningJob::Validate() const {
    const size_t n = positions.size();
    if (outPositions.size() != n || boneWeights.size() != n) return false;
    if (!normals.empty() && (normals.size() != n || outNormals.size() != n)) return false;
    const size_t bones = skinMatrices.size();
    for (const auto& bw : boneWeights)
        for (int k = 0; k < 4; ++k)
            if (bw.weight[k] != 0.0f && bw.boneIndex[k] >= bones) return false;
    return true;
}

bool SkinningJob::Run() const {
    if (!Validate()) return false;
    const size_t n = positions.size();
    const bool doNormals = !normals.empty();
    for (size_t i = 0; i < n; ++i) {
        const BoneWeight& bw = boneWeights[i];
        glm::mat4 m(0.0f);
        float total = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float w = bw.weight[k];
            if (w == 0.0f) continue;
            m += skinMatrices[bw.boneIndex[k]] * w;
            total += w;
        }
        // A vertex bound to no bone keeps its input position; the zero matrix would collapse it to
        // the origin.
        if (total == 0.0f) {
            outPositions[i] = positions[i];
            if (doNormals) outNormals[i] = normals[i];
            continue;
        }
        // Weights need not sum to 1: two of 0.3 total 0.6, and dividing by that gives each bone
        // half.
        if (total != 1.0f) m *= 1.0f / total;
        outPositions[i] = glm::vec3(m * glm::vec4(positions[i], 1.0f));
        if (doNormals) {
            // The 3x3 part drops the translation, which must not move a direction; a result near
            // zero falls back to the input normal.
            glm::vec3 nn = glm::mat3(m) * normals[i];
            float len2 = glm::dot(nn, nn);
            outNormals[i] = len2 > 1e-20f ? nn * (1.0f / std::sqrt(len2)) : normals[i];
        }
    }
    return true;
}

}  // namespace velk
