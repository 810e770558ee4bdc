#pragma once
// Animation clips: keyframed curves on object paths relative to the animated root, for local
// position, local rotation, local scale and named blend-shape weights ("blendShape.NAME"), plus
// length, frame rate, looping, the legacy flag and timed events.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

enum class CurveProperty { LocalPosition, LocalRotation, LocalScale, BlendShape };
enum class Interpolation { Step, Linear, CubicSpline };

/// Number of floats per key value: 3 for position and scale, 4 for rotation (x, y, z, w), 1 for
/// a blend-shape weight.
int CurveComponents(CurveProperty property);

/// One animated property of one object. Values hold `components` floats per key; cubic-spline
/// curves hold three groups per key (in-tangent, value, out-tangent), as in glTF.
struct AnimationCurve {
    std::string path;  // relative object path, "" is the animated root itself
    CurveProperty property = CurveProperty::LocalPosition;
    std::string blendShape;  // blend-shape name for CurveProperty::BlendShape
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;  // strictly increasing, seconds
    std::vector<float> values;

    int components() const { return CurveComponents(property); }
    /// "localPosition", "localRotation", "localScale" or "blendShape.NAME".
    std::string propertyName() const;
    /// Empty when the curve is well formed, else what is wrong.
    std::string Validate() const;
};

/// A property name as written on curves: "localPosition", "localRotation", "localScale",
/// "blendShape.NAME". Returns false for anything else.
bool ParseCurveProperty(std::string_view name, CurveProperty* property, std::string* blendShape);

/// A named call at a time of a clip, delivered to AnimationEventReceiver components on the
/// animated object when playback passes it.
struct AnimationEvent {
    float time = 0;
    std::string functionName;
    std::string stringParameter;
    float floatParameter = 0;
    int intParameter = 0;
};

class AnimationClip {
public:
    explicit AnimationClip(std::string name = "");
    AnimationClip(const AnimationClip& other);
    AnimationClip& operator=(const AnimationClip& other);

    /// Unique per clip object, and a revision bumped whenever its curves change (players cache
    /// their bindings by both).
    uint64_t uid() const { return _uid; }
    uint64_t revision() const { return _revision; }

    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }

    /// Seconds; the latest key time unless set explicitly.
    float length() const;
    void set_length(float seconds) { _length = seconds; }
    float frameRate() const { return _frameRate; }
    void set_frameRate(float fps) { _frameRate = fps > 0 ? fps : _frameRate; }
    /// Loops when played by the animator or the legacy player with the default wrap mode.
    bool isLooping() const { return _loop; }
    void set_isLooping(bool loop) { _loop = loop; }
    /// Marks a clip meant for the legacy clip player (informational; both players accept any).
    bool legacy() const { return _legacy; }
    void set_legacy(bool legacy) { _legacy = legacy; }

    /// Adds a curve after validating it; on a malformed curve logs an error and returns false.
    bool AddCurve(AnimationCurve curve);
    /// Convenience: `property` as in ParseCurveProperty; `values` with the property's width.
    bool SetCurve(std::string path, std::string_view property, std::vector<float> times,
                  std::vector<float> values, Interpolation interpolation = Interpolation::Linear);
    const std::vector<AnimationCurve>& curves() const { return _curves; }
    void ClearCurves() {
        _curves.clear();
        ++_revision;
    }
    bool empty() const { return _curves.empty(); }

    void AddEvent(AnimationEvent e);
    const std::vector<AnimationEvent>& events() const { return _events; }

private:
    std::string _name;
    std::vector<AnimationCurve> _curves;
    std::vector<AnimationEvent> _events;
    uint64_t _uid;
    uint64_t _revision = 1;
    float _length = -1;
    float _frameRate = 30;
    bool _loop = false;
    bool _legacy = false;
};

using AnimationClipPtr = std::shared_ptr<AnimationClip>;

/// Samples curves at one time into a flat output: four floats per curve (position and scale use
/// the first three, rotation x y z w, a blend-shape weight the first). Stateless: owns no memory.
struct SamplingJob {
    std::span<const AnimationCurve> curves;
    float time = 0;
    std::span<float> output;

    static constexpr int kStride = 4;
    bool Validate() const { return output.size() >= curves.size() * kStride; }
    /// Returns false (and writes nothing) when Validate fails.
    bool Run() const;
};

/// Samples one curve at `time` into `out` (curve.components() floats). Times before the first
/// key read the first key, after the last key the last key. Rotations come out normalised.
void SampleCurve(const AnimationCurve& curve, float time, float* out);

}  // namespace velk
