/*
 * Turns text tables of channel values into keyed curves, and those curves into animation clips for
 * the blend shapes of a mesh. Load fills m_names and m_curves together; LoadAnimationData keeps
 * the names and replaces the curves with a positive and a negative set, so Load has to run first.
 * The Bindings methods pair curve indices with shape names, and the Bind methods pass those pairs
 * to BuildClip. BindAnimationCurve looks for shapes ending in _pScale and _nScale, which
 * AugmentObject adds to a mesh that lacks them, so augment before binding.
 */
#include "velk/sdk/assets/AnimationLoader.h"

#include <algorithm>

#include "TextUtil.h"
#include "velk/base/VelkDebug.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/render/Renderer.h"

namespace VelkSDK {

namespace {

// With six characters dropped, a token such as "abcdefjawOpen" becomes the channel "jawOpen".
constexpr size_t kChannelPrefix = 6;  // characters dropped from every channel token
// Blinks added at most: hours of speech at any sensible period. A huge frame number in a
// table must not turn into billions of keys (or, once the float sum stops growing, a loop
// without end).
constexpr size_t kMaxBlinks = 10000;

AssetStatus ReadText(const std::string& path, size_t maxBytes, std::string& out) {
    if (!velk::ReadFile(path, out, maxBytes))
        return AssetStatus::Fail(AssetErrorCode::ReadFailed, "cannot read " + path);
    return AssetStatus::Ok();
}

}  // namespace

// One blink as offsets in seconds from its start and weights in percent: fully closed at 0.1 s,
// back to zero at 1.333 s. The list is built on the first call and shared afterwards.
const std::vector<CurveKey>& AnimationLoader::BlinkTemplate() {
    static const std::vector<CurveKey> keys = {
        {0.0f, 0.0f},    {0.033f, 25.6f}, {0.066f, 73.0f}, {0.1f, 100.0f},   {0.133f, 95.2f},
        {0.167f, 79.2f}, {0.2f, 57.6f},   {0.233f, 36.0f}, {0.433f, 13.06f}, {1.333f, 0.0f},
    };
    return keys;
}

// A file that cannot be read returns before the byte overload runs, so the curves loaded earlier
// survive. A file that is read but does not parse leaves the loader empty.
AssetStatus AnimationLoader::Load(const std::string& anim_path) {
    std::string bytes;
    if (auto s = ReadText(anim_path, VisemeTableLimits{}.maxBytes, bytes); !s) return s;
    return Load(bytes.data(), bytes.size());
}

AssetStatus AnimationLoader::Load(const void* bytes, size_t size) {
    // Old data goes first and new data is moved in only at the end, so any failure below leaves no
    // channels instead of a mix of two tables.
    m_names.clear();
    m_curves.clear();
    const VisemeTableLimits limits;
    if (!bytes && size != 0)
        return AssetStatus::Fail(AssetErrorCode::InvalidArgument, "null viseme data");
    if (size > limits.maxBytes)
        return AssetStatus::Fail(AssetErrorCode::TooLarge, "viseme table too large");
    auto lines = text::Lines(std::string_view(static_cast<const char*>(bytes), size));
    if (lines.empty())
        return AssetStatus::Fail(AssetErrorCode::BadHeader, "viseme table is empty", 1);

    // Header: frame rate, then one token per channel whose first six characters are dropped.
    auto header = text::Split(text::Trim(lines[0]), ' ');
    auto rate = text::ParseDouble(header[0]);
    if (!rate || *rate <= 0)
        return AssetStatus::Fail(AssetErrorCode::BadHeader,
                                 "the frame rate must be a positive number", 1);
    // The first header token is the frame rate, so the channel count is one less than the token
    // count.
    if (header.size() - 1 > limits.maxChannels)
        return AssetStatus::Fail(AssetErrorCode::TooLarge, "too many channels", 1);
    std::vector<std::string> names;
    for (size_t i = 1; i < header.size(); ++i) {
        // A token of exactly six characters passes and gives an empty channel name, which
        // AugmentObject skips.
        if (header[i].size() < kChannelPrefix)
            return AssetStatus::Fail(
                AssetErrorCode::BadHeader,
                "channel token \"" + std::string(header[i]) + "\" is shorter than 6 characters", 1);
        names.emplace_back(header[i].substr(kChannelPrefix));
    }
    std::vector<AnimationCurveKeys> curves(names.size());

    for (size_t li = 1; li < lines.size(); ++li) {
        const int lineNo = static_cast<int>(li + 1);
        std::string_view line = text::Trim(lines[li]);
        // An "EOF" line is skipped like a blank one; it does not end the reading, and rows after
        // it still count.
        if (line.empty() || line == "EOF") continue;
        // Columns may be aligned with any number of spaces.
        auto tokens = text::SplitWhitespace(line);
        auto frame = text::ParseInt(tokens[0]);
        if (!frame)
            return AssetStatus::Fail(
                AssetErrorCode::BadNumber,
                "frame number \"" + std::string(tokens[0].substr(0, 20)) + "\"", lineNo);
        // Too few values fail the whole table, while extra columns after the last channel are
        // ignored. The trimmed line is not empty, so there is at least the frame token and the
        // subtraction cannot wrap.
        if (tokens.size() - 1 < names.size())
            return AssetStatus::Fail(AssetErrorCode::MissingValues,
                                     std::to_string(tokens.size() - 1) + " values for " +
                                         std::to_string(names.size()) + " channels",
                                     lineNo);
        // Frames become seconds, divided as doubles before narrowing to float: frame 45 at rate 30
        // gives 1.5.
        const float time = static_cast<float>(static_cast<double>(*frame) / *rate);
        for (size_t c = 0; c < names.size(); ++c) {
            auto value = text::ParseFloat(tokens[c + 1]);
            if (!value)
                return AssetStatus::Fail(
                    AssetErrorCode::BadNumber,
                    "value \"" + std::string(tokens[c + 1].substr(0, 20)) + "\"", lineNo);
            // Table values are fractions and curve values are percent, so 0.5 is stored as 50.
            curves[c].push_back(CurveKey{time, *value * 100.0f});
        }
    }
    m_names = std::move(names);
    m_curves = std::move(curves);
    return AssetStatus::Ok();
}

// Appends two equal curves of repeated blinks, timed to the length of the first curve, so the
// curves must be loaded before this call. The first blink starts after half a period and the
// others follow one period apart. With int_time 4 and a last key at 11 s, blinks start at 2 s and
// 6 s; the next start would be 10 s, but its period would run to 14 s, past the end, so the loop
// stops.
void AnimationLoader::AddBlinkingAnimation(float mot_scale, float int_time) {
    float end = (!m_curves.empty() && !m_curves[0].empty()) ? m_curves[0].back().time : 0.0f;
    AnimationCurveKeys left, right;
    const float period = int_time;
    float start = period / 2;
    float next = start + period;
    // A period that is not positive would never advance.
    if (period > 0 && end > next) {
        const auto& blink = BlinkTemplate();
        size_t blinks = 0;
        do {
            for (size_t k = 0; k < blink.size(); ++k) {
                float value = k == 0 ? blink[k].value * mot_scale : blink[k].value;
                // With a period under 1.333 s the tail of one blink lies later than the start of
                // the next. The keys are stored as they come, and BuildClip drops those that step
                // back in time.
                left.push_back(CurveKey{blink[k].time + start, value});
                right.push_back(CurveKey{blink[k].time + start, value});
            }
            start = next;
            // Three things end the loop: the speech runs out, the float sum no longer grows, or
            // the blink limit is reached.
            next = next + period;
        } while (next < end && next > start && ++blinks < kMaxBlinks);
    }
    // Both curves are appended even when no blink fitted, so after the call the last two entries
    // are this pair. Each further call appends another pair.
    m_curves.push_back(std::move(left));
    m_curves.push_back(std::move(right));
}

AssetStatus AnimationLoader::LoadAnimationData(const std::string& anim_path) {
    std::string bytes;
    if (auto s = ReadText(anim_path, VisemeTableLimits{}.maxBytes, bytes); !s) return s;
    return LoadAnimationData(bytes.data(), bytes.size());
}

// Reads rows of a time, one unused column and a value for each channel in m_names. The new curves
// are built aside, so unlike in Load a failing table leaves the present curves as they were.
AssetStatus AnimationLoader::LoadAnimationData(const void* bytes, size_t size) {
    if (!bytes && size != 0)
        return AssetStatus::Fail(AssetErrorCode::InvalidArgument, "null animation data");
    if (size > VisemeTableLimits{}.maxBytes)
        return AssetStatus::Fail(AssetErrorCode::TooLarge, "animation table too large");
    // Every value below is divided by scale.
    if (scale == 0)
        return AssetStatus::Fail(AssetErrorCode::InvalidArgument, "scale must not be 0");
    const size_t n = m_names.size();
    // Index i holds the positive part of channel i and index n + i its negative part.
    // BindingsScaled relies on this layout.
    std::vector<AnimationCurveKeys> curves(2 * n);
    bool first = true;
    float lastTime = 0;
    int lineNo = 0;
    for (std::string_view line :
         text::Lines(std::string_view(static_cast<const char*>(bytes), size))) {
        ++lineNo;
        auto tokens = text::SplitWhitespace(line);
        if (tokens.empty()) continue;
        auto t = text::ParseFloat(tokens[0]);
        if (!t)
            return AssetStatus::Fail(AssetErrorCode::BadNumber,
                                     "time \"" + std::string(tokens[0].substr(0, 20)) + "\"",
                                     lineNo);
        // The 2 stands for the time and the column after it, which is not read; channel values
        // start at token 2.
        if (tokens.size() < n + 2)
            return AssetStatus::Fail(AssetErrorCode::MissingValues, "fewer values than channels",
                                     lineNo);
        if (first) {
            // Each curve gets a zero key a quarter second before the first row, so a shape eases
            // in from rest. A first row at 1.0 s puts this key at 0.75 s.
            for (auto& c : curves) c.push_back(CurveKey{*t - 0.25f, 0.0f});
            first = false;
        }
        for (size_t i = 0; i < n; ++i) {
            auto b = text::ParseFloat(tokens[i + 2]);
            if (!b)
                return AssetStatus::Fail(
                    AssetErrorCode::BadNumber,
                    "value \"" + std::string(tokens[i + 2].substr(0, 20)) + "\"", lineNo);
            // The sign selects the curve and the magnitude is stored, so weights stay positive
            // when scale is positive. With scale 2, a value of -0.5 adds 25 to curve n + i.
            // AugmentObject multiplies the shape's deltas by the same scale, which cancels the
            // division. A value of exactly zero adds no key to either curve.
            if (*b > 0)
                curves[i].push_back(CurveKey{*t, *b / scale * 100.0f});
            else if (*b < 0)
                curves[n + i].push_back(CurveKey{*t, -*b / scale * 100.0f});
        }
        lastTime = *t;
    }
    // The closing zero key needs a last time, so it is added only if a row was read. A table of
    // blank lines succeeds and leaves 2n curves without keys.
    if (!first)
        for (auto& c : curves) c.push_back(CurveKey{lastTime + 0.25f, 0.0f});
    m_curves = std::move(curves);
    return AssetStatus::Ok();
}

// Matches by substring and keeps every hit, so one channel may drive several shapes: "jaw" binds
// both "jawOpen" and "head.jawLeft". Names are compared with case.
std::vector<CurveBinding> AnimationLoader::BindingsOld(
    const std::vector<std::string>& blendShapeNames, const std::string& path) const {
    std::vector<CurveBinding> out;
    // Channels without a curve have nothing to bind.
    const size_t channels = std::min(m_names.size(), m_curves.size());
    for (size_t i = 0; i < channels; ++i)
        for (const std::string& bs : blendShapeNames)
            if (bs.find(m_names[i]) != std::string::npos) out.push_back(CurveBinding{i, bs, path});
    return out;
}

std::vector<CurveBinding> AnimationLoader::BindingsByPrefix(
    const std::vector<std::string>& blendShapeNames) const {
    std::vector<CurveBinding> out;
    // The two lists can differ in length: blink curves and the negative half of LoadAnimationData
    // have no name of their own.
    const size_t channels = std::min(m_names.size(), m_curves.size());
    for (size_t i = 0; i < channels; ++i) {
        // Only the first five characters are compared, or the whole name if it is shorter, so
        // "mouthLeft" and "mouthOpen" search for the same "mouth".
        const std::string prefix = m_names[i].substr(0, 5);
        // A reversed channel may bind only to a reversed shape, and a plain one only to a plain
        // shape, since the prefix alone cannot tell them apart.
        const bool reverse = m_names[i].find("_reverse") != std::string::npos;
        for (const std::string& bs : blendShapeNames) {
            if (bs.find(prefix) != std::string::npos &&
                (bs.find("_reverse") != std::string::npos) == reverse) {
                out.push_back(CurveBinding{i, bs, ""});
                // Each channel takes the first shape that fits, so the order of the mesh's shapes
                // decides between several candidates.
                break;
            }
        }
    }
    return out;
}

// Goes shape by shape, looking for a channel name followed by _pScale and then for one followed by
// _nScale. Curve indices follow the split made by LoadAnimationData: with 3 channels, "jaw_nScale"
// for channel 1 binds curve 4.
std::vector<CurveBinding> AnimationLoader::BindingsScaled(
    const std::vector<std::string>& blendShapeNames) const {
    std::vector<CurveBinding> out;
    const size_t n = m_names.size();
    for (const std::string& bs : blendShapeNames) {
        for (size_t i = 0; i < n; ++i)
            if (bs.find(m_names[i] + "_pScale") != std::string::npos) {
                if (i < m_curves.size()) out.push_back(CurveBinding{i, bs, ""});
                // The first matching channel ends the search even when its curve does not exist;
                // no later channel is tried.
                break;
            }
        for (size_t i = 0; i < n; ++i)
            if (bs.find(m_names[i] + "_nScale") != std::string::npos) {
                if (n + i < m_curves.size()) out.push_back(CurveBinding{n + i, bs, ""});
                break;
            }
    }
    return out;
}

// ---- clips ----

namespace {

// Gives null for a null object, for one without a skinned renderer and for a renderer without a
// mesh, so callers need a single test.
velk::SkinnedMeshRenderer* OwnMesh(velk::GameObject* object) {
    auto* mesh = object ? object->GetComponent<velk::SkinnedMeshRenderer>() : nullptr;
    return mesh && mesh->sharedMesh() ? mesh : nullptr;
}

// Dereferences the mesh unchecked, so pass only a renderer that OwnMesh returned.
std::vector<std::string> ShapeNames(const velk::SkinnedMeshRenderer& mesh) {
    std::vector<std::string> out;
    for (const auto& shape : mesh.sharedMesh()->blendShapes()) out.push_back(shape.name);
    return out;
}

// The clip of `bindings` over the loader's curves. Keys must move forward in time: a repeated
// time keeps its last value.
velk::AnimationClipPtr BuildClip(const AnimationLoader& loader,
                                 const std::vector<CurveBinding>& bindings, std::string name,
                                 bool legacy) {
    auto clip = std::make_shared<velk::AnimationClip>(std::move(name));
    clip->set_legacy(legacy);
    for (const CurveBinding& b : bindings) {
        if (b.curve >= loader.m_curves.size()) continue;
        std::vector<float> times, values;
        for (const CurveKey& k : loader.m_curves[b.curve]) {
            // Written as a negation so that a NaN time is caught here too, after the first key.
            // Keys at 0, 1, 1, 0.5 and 2 give the times 0, 1 and 2, with the value of the second
            // key at 1.
            if (!times.empty() && !(k.time > times.back())) {
                if (k.time == times.back()) values.back() = k.value;
                continue;
            }
            times.push_back(k.time);
            values.push_back(k.value);
        }
        // A curve without keys is left out of the clip.
        if (!times.empty())
            clip->SetCurve(b.path, b.Property(), std::move(times), std::move(values));
    }
    return clip;
}

}  // namespace

// Null means that there is no usable mesh. A mesh whose shapes match no channel still gives a
// clip, only without curves.
velk::AnimationClipPtr AnimationLoader::Bind_ObjectOld(velk::GameObject* object) const {
    velk::SkinnedMeshRenderer* mesh = OwnMesh(object);
    if (!mesh) return nullptr;
    return BuildClip(*this, BindingsOld(ShapeNames(*mesh)), object->name(), true);
}

// Binds a descendant but records its path in the clip, so the clip is meant to play on the object
// passed in, not on the part. The clip takes the part's name and, unlike the other Bind methods,
// is not legacy.
velk::AnimationClipPtr AnimationLoader::Bind_ObjectOld(velk::GameObject* object,
                                                       const std::string& relativePath) const {
    velk::Transform* part = object ? object->transform()->Find(relativePath) : nullptr;
    velk::SkinnedMeshRenderer* mesh = part ? OwnMesh(part->gameObject()) : nullptr;
    if (!mesh) return nullptr;
    return BuildClip(*this, BindingsOld(ShapeNames(*mesh), relativePath),
                     part->gameObject()->name(), false);
}

velk::AnimationClipPtr AnimationLoader::Bind_Object(velk::GameObject* object) const {
    velk::SkinnedMeshRenderer* mesh = OwnMesh(object);
    if (!mesh) return nullptr;
    return BuildClip(*this, BindingsByPrefix(ShapeNames(*mesh)), object->name(), true);
}

// Expects the doubled curves of LoadAnimationData and a mesh that has the _pScale and _nScale
// shapes.
velk::AnimationClipPtr AnimationLoader::BindAnimationCurve(velk::GameObject* object) const {
    velk::SkinnedMeshRenderer* mesh = OwnMesh(object);
    if (!mesh) return nullptr;
    velk::AnimationClipPtr clip =
        BuildClip(*this, BindingsScaled(ShapeNames(*mesh)), object->name(), true);
    velk::VelkDebug::Log(
        std::string("KORVAN THE CLIP IS LEGACY: ") + (clip->legacy() ? "True" : "False"),
        velk::DebugSource::SDK);
    return clip;
}

// Changes the shared mesh itself, so other renderers using that mesh see the new shapes too.
// Running it again with the same channels adds nothing, because existing names are skipped.
void AnimationLoader::AugmentObject(velk::GameObject* object) const {
    velk::SkinnedMeshRenderer* renderer = OwnMesh(object);
    if (!renderer) return;
    velk::Mesh& mesh = *renderer->sharedMesh();
    for (const std::string& channel : m_names) {
        // An empty name would be found in every shape name and would copy the first shape.
        if (channel.empty()) continue;
        const std::string positive = channel + "_pScale", negative = channel + "_nScale";
        if (mesh.GetBlendShapeIndex(positive) >= 0 && mesh.GetBlendShapeIndex(negative) >= 0)
            continue;
        const velk::BlendShape* found = nullptr;
        for (const auto& shape : mesh.blendShapes())
            if (shape.name.find(channel) != std::string::npos) {
                found = &shape;
                break;
            }
        if (!found) continue;
        const velk::BlendShape source = *found;  // adding shapes may move the mesh's list
        // The negative shape is the source mirrored, since blend weights only push in the
        // direction of the deltas. With scale 2, a delta of 0.1 becomes 0.2 in one shape and -0.2
        // in the other.
        for (const auto& [name, factor] :
             {std::pair{positive, scale}, std::pair{negative, -scale}}) {
            // A mesh may already hold one of the pair; only the absent one is added.
            if (mesh.GetBlendShapeIndex(name) >= 0) continue;
            velk::BlendShape added{name, source.indices, source.deltaPositions,
                                   source.deltaNormals};
            for (auto& d : added.deltaPositions) d *= factor;
            for (auto& d : added.deltaNormals) d *= factor;
            mesh.AddBlendShape(std::move(added));
        }
    }
}

}  // namespace VelkSDK
