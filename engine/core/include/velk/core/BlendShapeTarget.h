#pragma once
// Implemented by components that hold named blend-shape weights (skinned mesh renderers), so
// animation and face tracking can drive them without depending on the renderer.
#include <string_view>

namespace velk {

class BlendShapeTarget {
public:
    virtual ~BlendShapeTarget() = default;
    /// Index of the blend shape with that exact name, or -1.
    virtual int BlendShapeIndex(std::string_view name) const = 0;
    virtual int BlendShapeCount() const = 0;
    /// Weights on the 0..100 scale.
    virtual float GetBlendShapeWeight(int index) const = 0;
    virtual void SetBlendShapeWeight(int index, float weight) = 0;
};

}  // namespace velk
