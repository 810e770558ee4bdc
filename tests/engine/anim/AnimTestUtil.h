#pragma once
// Small fixtures for the animation tests: clips built in code and a blend-shape holder.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/core/BlendShapeTarget.h"
#include "velk/core/Component.h"

namespace velk::testing {

/// Named weights, as a skinned mesh renderer would hold them.
class FakeShapes final : public Component, public BlendShapeTarget {
public:
    std::vector<std::string> names{"smile", "blink"};
    std::vector<float> weights = std::vector<float>(2, 0.0f);
    int sets = 0;
    int BlendShapeIndex(std::string_view name) const override {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    }
    int BlendShapeCount() const override { return static_cast<int>(names.size()); }
    float GetBlendShapeWeight(int index) const override {
        return weights.at(static_cast<size_t>(index));
    }
    void SetBlendShapeWeight(int index, float weight) override {
        weights.at(static_cast<size_t>(index)) = weight;
        ++sets;
    }
};

/// A clip whose `path` x position goes linearly from x0 to x1 over `length` seconds.
inline AnimationClipPtr RampClip(const std::string& name, const std::string& path, float x0,
                                 float x1, float length, bool loop = false) {
    auto c = std::make_shared<AnimationClip>(name);
    c->SetCurve(path, "localPosition", {0.0f, length}, {x0, 0, 0, x1, 0, 0});
    c->set_isLooping(loop);
    return c;
}

/// A clip holding `path` at x = `x` for `length` seconds.
inline AnimationClipPtr HoldClip(const std::string& name, const std::string& path, float x,
                                 float length, bool loop = true) {
    return RampClip(name, path, x, x, length, loop);
}

}  // namespace velk::testing
