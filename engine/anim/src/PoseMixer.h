#pragma once
// Blends sampled clips onto the objects of one animated root. Channels (one per animated
// property of one object) are found once per clip by path and kept. A channel takes its rest
// value from the object when it starts being animated; the rest value fills in wherever the
// blended clips do not animate it. A channel is written in every evaluation in which some
// clip animates it, and once more after that (so it lands back on its rest value); otherwise
// it is left alone for scripts to move.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/core/Object.h"

namespace velk {

class Transform;
class Component;
class BlendShapeTarget;

class PoseMixer {
public:
    struct Channel {
        Ref<Transform> transform;
        Ref<Component> shapeOwner;
        BlendShapeTarget* shapes = nullptr;
        int shapeIndex = -1;
        std::string shapeName;
        CurveProperty property = CurveProperty::LocalPosition;
        float rest[4] = {0, 0, 0, 1};
        float base[4] = {0, 0, 0, 1};  // result of the previous layer
        float acc[4] = {0, 0, 0, 0};
        float weight = 0;
        uint64_t touched = 0;  // last evaluation that animated this channel
        bool dead = false;     // its object went away
    };

    /// Sets the root the clip paths are relative to; rebinding starts over when it changes.
    void SetRoot(Transform* root);
    /// Forgets every binding (paths are looked up again; rest values are kept per object).
    void Rebind();

    /// Starts one evaluation; call before the first layer.
    void BeginFrame();
    /// Starts a layer: base values are the rest values (first layer) or the previous result.
    void BeginLayer(bool first);
    /// Adds `clip` sampled at `time` with `weight` to the current layer.
    void Add(const AnimationClip& clip, float time, float weight);
    /// Ends a layer: result = accumulated + (1 - weight) * base, blended over the previous
    /// result by `layerWeight`.
    void EndLayer(float layerWeight = 1.0f);
    /// Writes the result to transforms and blend-shape targets (only values that changed).
    void Apply();

    size_t channelCount() const { return _channels.size(); }

private:
    struct ClipBinding {
        uint64_t revision = 0;
        std::vector<int> channel;  // per curve, -1 when nothing matches the path
    };
    const ClipBinding& Bind(const AnimationClip& clip);
    int FindOrAddChannel(const AnimationCurve& curve);
    static std::string ChannelKey(const Transform* target, CurveProperty property,
                                  const std::string& shape);

    Ref<Transform> _root;
    Transform* _rootRaw = nullptr;
    std::vector<Channel> _channels;
    std::unordered_map<std::string, int> _channelByKey;
    std::unordered_map<uint64_t, ClipBinding> _bindings;
    bool _stale = false;
    std::vector<float> _scratch;
    std::vector<float> _result;  // 4 floats per channel
    bool _firstLayer = true;
    uint64_t _tick = 2;
};

}  // namespace velk
