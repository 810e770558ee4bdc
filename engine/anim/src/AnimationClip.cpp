/*
 * Stores a clip's keyframe curves and events, and samples curves at a given time. AddCurve and
 * SetCurve store a curve only after AnimationCurve::Validate accepts it, and SampleCurve relies on
 * what that check establishes: increasing key times and a value array that matches the key layout.
 * Constructed and copied clips draw their uid from one shared counter, while curve changes and
 * assignment raise the revision. SamplingJob::Run samples a list of curves at one time into
 * fixed-stride slots of a single output buffer.
 */
#include "velk/anim/AnimationClip.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "velk/log/Log.h"

namespace velk {

int CurveComponents(CurveProperty property) {
    switch (property) {
        case CurveProperty::LocalPosition:
        case CurveProperty::LocalScale:
            return 3;
        case CurveProperty::LocalRotation:
            return 4;
        case CurveProperty::BlendShape:
            return 1;
    }
    // Reached only by an enum value outside the listed ones.
    return 1;
}

// Inverse of ParseCurveProperty: for a named blend shape, the returned text parses back to the
// same property and shape.
std::string AnimationCurve::propertyName() const {
    switch (property) {
        case CurveProperty::LocalPosition:
            return "localPosition";
        case CurveProperty::LocalRotation:
            return "localRotation";
        case CurveProperty::LocalScale:
            return "localScale";
        case CurveProperty::BlendShape:
            return "blendShape." + blendShape;
    }
    return {};
}

// Returns the first problem found as text, or an empty string when the curve is usable.
std::string AnimationCurve::Validate() const {
    if (times.empty()) return "curve has no keys";
    // A cubic key stores in-tangent, value and out-tangent, so a cubic rotation with 2 keys needs
    // 2 * 3 * 4 = 24 floats.
    const size_t groups = interpolation == Interpolation::CubicSpline ? 3 : 1;
    const size_t want = times.size() * groups * static_cast<size_t>(components());
    if (values.size() != want)
        return "curve has " + std::to_string(values.size()) + " values, expected " +
               std::to_string(want);
    for (size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) return "curve key time is not finite";
        // Equal times are refused too: SampleCurve searches the times by bisection and divides by
        // the gap between neighbours.
        if (i > 0 && !(times[i] > times[i - 1])) return "curve key times are not increasing";
    }
    for (float v : values)
        if (!std::isfinite(v)) return "curve value is not finite";
    if (property == CurveProperty::BlendShape && blendShape.empty())
        return "blend-shape curve without a name";
    return {};
}

// The prefix "blendShape." is 11 characters long, so a name must follow it. On failure `property`
// is left untouched, but `blendShape` has already been cleared.
bool ParseCurveProperty(std::string_view name, CurveProperty* property, std::string* blendShape) {
    blendShape->clear();
    if (name == "localPosition") {
        *property = CurveProperty::LocalPosition;
    } else if (name == "localRotation") {
        *property = CurveProperty::LocalRotation;
    } else if (name == "localScale") {
        *property = CurveProperty::LocalScale;
    } else if (name.starts_with("blendShape.") && name.size() > 11) {
        *property = CurveProperty::BlendShape;
        *blendShape = std::string(name.substr(11));
    } else {
        return false;
    }
    return true;
}

namespace {
// Atomic, so clips created on different threads still get distinct uids.
std::atomic<uint64_t> g_nextClipUid{1};
}

AnimationClip::AnimationClip(std::string name) : _name(std::move(name)), _uid(g_nextClipUid++) {}

// The copy is a separate clip with its own uid, and the source's revision is not carried over.
AnimationClip::AnimationClip(const AnimationClip& other)
    : _name(other._name),
      _curves(other._curves),
      _events(other._events),
      _uid(g_nextClipUid++),
      _length(other._length),
      _frameRate(other._frameRate),
      _loop(other._loop),
      _legacy(other._legacy) {}

// Keeps this clip's uid and raises the revision instead, since the same clip now has other
// content.
AnimationClip& AnimationClip::operator=(const AnimationClip& other) {
    if (this != &other) {
        _name = other._name;
        _curves = other._curves;
        _events = other._events;
        _length = other._length;
        _frameRate = other._frameRate;
        _loop = other._loop;
        _legacy = other._legacy;
        ++_revision;
    }
    return *this;
}

float AnimationClip::length() const {
    // An explicit length wins, even 0; a negative one means the length is derived. With the last
    // key at 1.5 and an event at 2.0, the result is 2.0.
    if (_length >= 0) return _length;
    float end = 0;
    for (const auto& c : _curves)
        if (!c.times.empty()) end = std::max(end, c.times.back());
    for (const auto& e : _events) end = std::max(end, e.time);
    return end;
}

bool AnimationClip::AddCurve(AnimationCurve curve) {
    std::string problem = curve.Validate();
    if (!problem.empty()) {
        log::Error("AnimationClip " + _name + ": " + curve.path + " " + curve.propertyName() +
                   ": " + problem);
        return false;
    }
    _curves.push_back(std::move(curve));
    ++_revision;
    return true;
}

// A curve is identified by path, property and blend-shape name together.
bool AnimationClip::SetCurve(std::string path, std::string_view property, std::vector<float> times,
                             std::vector<float> values, Interpolation interpolation) {
    AnimationCurve c;
    if (!ParseCurveProperty(property, &c.property, &c.blendShape)) {
        log::Error("AnimationClip " + _name + ": unknown property " + std::string(property));
        return false;
    }
    c.path = std::move(path);
    c.times = std::move(times);
    c.values = std::move(values);
    c.interpolation = interpolation;
    // Replace an existing curve on the same property.
    for (auto& existing : _curves)
        if (existing.path == c.path && existing.property == c.property &&
            existing.blendShape == c.blendShape) {
            // Checked before the move, so a rejected replacement leaves the existing curve as it
            // was.
            std::string problem = c.Validate();
            if (!problem.empty()) {
                log::Error("AnimationClip " + _name + ": " + c.path + " " + c.propertyName() +
                           ": " + problem);
                return false;
            }
            existing = std::move(c);
            ++_revision;
            return true;
        }
    return AddCurve(std::move(c));
}

void AnimationClip::AddEvent(AnimationEvent e) {
    // Keeps events sorted by time; a new event goes after those of equal time, preserving the
    // order of addition.
    auto it = std::upper_bound(_events.begin(), _events.end(), e.time,
                               [](float t, const AnimationEvent& x) { return t < x.time; });
    _events.insert(it, std::move(e));
}

namespace {

void NormalizeQuat(float* q) {
    float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len > 1e-12f) {
        for (int i = 0; i < 4; ++i) q[i] /= len;
    } else {
        // Too short to divide by, so fall back to the identity rotation.
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
    }
}

}  // namespace

// `out` needs room for components() floats and is left unwritten when the curve has no keys. Times
// outside the keys hold the first or last value.
void SampleCurve(const AnimationCurve& curve, float time, float* out) {
    const int n = curve.components();
    const size_t keys = curve.times.size();
    const bool cubic = curve.interpolation == Interpolation::CubicSpline;
    // For a cubic rotation the stride is 12 and the offset 4, so key 1's value starts at float 16.
    const size_t keyStride = static_cast<size_t>(n) * (cubic ? 3 : 1);
    const size_t valueOffset = cubic ? static_cast<size_t>(n) : 0;  // skip the in-tangent
    auto value = [&](size_t k) { return curve.values.data() + k * keyStride + valueOffset; };

    if (keys == 0) return;
    if (keys == 1 || time <= curve.times.front()) {
        std::copy_n(value(0), n, out);
        return;
    }
    if (time >= curve.times.back()) {
        std::copy_n(value(keys - 1), n, out);
        return;
    }
    // Finds the first key later than `time`. Strictly between the end keys, this gives k0 and k1
    // as valid neighbours, and a time exactly on a key yields u = 0.
    auto it = std::upper_bound(curve.times.begin(), curve.times.end(), time);
    size_t k1 = static_cast<size_t>(it - curve.times.begin());
    size_t k0 = k1 - 1;
    const float t0 = curve.times[k0], t1 = curve.times[k1];
    const float dt = t1 - t0;
    // Keys at 1.0 and 3.0 with time 1.5 give u = 0.25.
    const float u = dt > 0 ? (time - t0) / dt : 0.0f;
    const float* a = value(k0);
    const float* b = value(k1);

    switch (curve.interpolation) {
        case Interpolation::Step:
            std::copy_n(a, n, out);
            return;
        case Interpolation::Linear:
            if (curve.property == CurveProperty::LocalRotation) {
                // Shortest-path spherical interpolation.
                float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
                // q and -q are the same rotation; flipping b when the dot product is negative
                // avoids the long way round.
                float sign = dot < 0 ? -1.0f : 1.0f;
                dot *= sign;
                float wa, wb;
                // Nearly equal rotations make sin(theta) approach 0, so linear weights replace the
                // division; normalizing afterwards restores unit length.
                if (dot > 0.9995f) {
                    wa = 1 - u;
                    wb = u;
                } else {
                    float theta = std::acos(std::min(dot, 1.0f));
                    float s = std::sin(theta);
                    wa = std::sin((1 - u) * theta) / s;
                    wb = std::sin(u * theta) / s;
                }
                for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + sign * wb * b[i];
                NormalizeQuat(out);
            } else {
                for (int i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * u;
            }
            return;
        case Interpolation::CubicSpline: {
            // Hermite spline with glTF tangents (scaled by the key interval).
            const float* outTangentA = a + n;
            // Both pointers address the middle group of their key, so the in-tangent lies n floats
            // before the value and the out-tangent n floats after.
            const float* inTangentB = b - n;
            const float u2 = u * u, u3 = u2 * u;
            // At u = 0.5 the value weights are 0.5 each and the tangent weights 0.125 and -0.125.
            const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u;
            const float h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
            for (int i = 0; i < n; ++i)
                out[i] =
                    h00 * a[i] + h10 * dt * outTangentA[i] + h01 * b[i] + h11 * dt * inTangentB[i];
            // Components are blended independently, which does not preserve unit length.
            if (curve.property == CurveProperty::LocalRotation) NormalizeQuat(out);
            return;
        }
    }
}

// Returns false before writing anything if validation fails. Curve i starts at float i * kStride,
// whatever its component count.
bool SamplingJob::Run() const {
    if (!Validate()) return false;
    for (size_t i = 0; i < curves.size(); ++i)
        SampleCurve(curves[i], time, output.data() + i * kStride);
    return true;
}

}  // namespace velk
