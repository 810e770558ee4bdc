/*
 * Turns glTF bytes into animation clips in one pass: tinygltf parses the input into a model,
 * NodePaths gives each node its path below the animated root, and each animation's channels are
 * then read through ReadFloats and added to a clip as curves. Transform channels yield one curve,
 * weight channels one curve per morph target. Problems take two routes: a channel that cannot be
 * placed adds a warning and is skipped, while bad data ends the load with an error code and no
 * clips. The file system and image callbacks handed to tinygltf are stubs, so parsing works from
 * the given bytes alone.
 */
#include "velk/anim/GltfAnimation.h"

#include <cmath>
#include <cstring>
#include <limits>

// tinygltf is compiled here under a private namespace name so that other libraries of the
// program may carry their own copy without clashing symbols.
#include <nlohmann/json.hpp>
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_INCLUDE_JSON
#define TINYGLTF_NO_EXTERNAL_IMAGE
// Has to stand before the include, because it rewrites the namespace that tiny_gltf.h itself
// declares; the alias tg below names the result. TINYGLTF_NO_INCLUDE_JSON leaves the JSON header
// to this file, which is why nlohmann/json.hpp is included first.
#define tinygltf velk_anim_tinygltf
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop

#include "velk/log/Log.h"

namespace velk {
namespace {

namespace tg = velk_anim_tinygltf;

// Carries the reason out of ReadFloats, which fills it just before returning false. The caller
// puts the clip's name in front of the message.
struct Failure {
    GltfAnimError code;
    std::string message;
};

// Reads accessor `index` as floats (normalised integers mapped to their float ranges), with
// every offset checked against its buffer view and buffer.
bool ReadFloats(const tg::Model& m, int index, int wantType, size_t maxCount,
                std::vector<float>& out, int& width, Failure& fail) {
    // Returns false so that each check can report and leave in one statement. Failures that need a
    // code other than BadAccessor fill `fail` by hand.
    auto bad = [&](const std::string& why) {
        fail = {GltfAnimError::BadAccessor, "accessor " + std::to_string(index) + ": " + why};
        return false;
    };
    if (index < 0 || static_cast<size_t>(index) >= m.accessors.size()) return bad("does not exist");
    const tg::Accessor& a = m.accessors[static_cast<size_t>(index)];
    // A sparse accessor stores replacements for some elements apart from its buffer view, so
    // reading the view alone would give wrong values.
    if (a.sparse.isSparse) {
        fail = {GltfAnimError::Unsupported,
                "accessor " + std::to_string(index) + ": sparse accessors are not supported"};
        return false;
    }
    // A negative wantType accepts any element type; the caller then has to check the width it gets
    // back.
    if (wantType >= 0 && a.type != wantType) return bad("unexpected element type");
    width = tg::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (width <= 0 || width > 16) return bad("unknown element type");
    const int compSize = tg::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    if (compSize <= 0) return bad("unknown component type");
    // Only floats and normalised integers have a defined float value here. Raw integers are
    // refused instead of being converted.
    if (a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && !a.normalized)
        return bad("integer values must be normalised");
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_INT ||
        a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT ||
        a.componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE)
        return bad("unsupported component type");
    // Callers rely on at least one element after success: the loader takes times.back() and
    // divides by the number of keys.
    if (a.count == 0) return bad("no elements");
    if (a.count > maxCount) {
        fail = {GltfAnimError::TooLarge,
                "accessor " + std::to_string(index) + ": too many elements"};
        return false;
    }
    if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= m.bufferViews.size())
        return bad("no buffer view");
    const tg::BufferView& v = m.bufferViews[static_cast<size_t>(a.bufferView)];
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= m.buffers.size()) return bad("no buffer");
    const std::vector<unsigned char>& data = m.buffers[static_cast<size_t>(v.buffer)].data;

    const size_t elemSize = static_cast<size_t>(compSize) * static_cast<size_t>(width);
    // A stride of 0 means tightly packed. Since elemSize is at least 1, the stride is never 0 from
    // here on, and the division in the range check below depends on that.
    const size_t stride = v.byteStride ? v.byteStride : elemSize;
    if (stride < elemSize) return bad("stride smaller than an element");
    // Compared by subtraction, since byteOffset + byteLength could wrap around with values from
    // the file. The first test keeps the subtraction from going below zero.
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
        return bad("buffer view outside its buffer");
    if (a.byteOffset > v.byteLength) return bad("offset outside its buffer view");
    // Bytes from the accessor's start to the end of its view. With a span of 96, elements of 12
    // bytes and a stride of 16, (96 - 12) / 16 = 5, so at most 6 elements fit: the last one starts
    // at 80 and ends at 92.
    const size_t span = v.byteLength - a.byteOffset;
    // Last element must end inside the view: (count-1)·stride + elemSize <= span.
    if (elemSize > span || (a.count - 1) > (span - elemSize) / stride)
        return bad("elements run past their buffer view");

    const unsigned char* base = data.data() + v.byteOffset + a.byteOffset;
    // Sized only now that the count is known to fit the bytes really present, so a false count in
    // the file cannot cause a huge allocation.
    out.resize(a.count * static_cast<size_t>(width));
    for (size_t i = 0; i < a.count; ++i) {
        const unsigned char* e = base + i * stride;
        for (int c = 0; c < width; ++c) {
            const unsigned char* p = e + static_cast<size_t>(c) * static_cast<size_t>(compSize);
            float f = 0;
            switch (a.componentType) {
                case TINYGLTF_COMPONENT_TYPE_FLOAT:
                    // Copied with memcpy because nothing above checks that the offsets are aligned
                    // for the component type.
                    std::memcpy(&f, p, 4);
                    break;
                case TINYGLTF_COMPONENT_TYPE_BYTE: {
                    int8_t x;
                    std::memcpy(&x, p, 1);
                    // Signed types have one more negative value than positive ones: -128 / 127 is
                    // about -1.008, so it is clamped to -1. The 16-bit case does the same with
                    // -32768.
                    f = std::max(x / 127.0f, -1.0f);
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                    f = *p / 255.0f;
                    break;
                case TINYGLTF_COMPONENT_TYPE_SHORT: {
                    int16_t x;
                    std::memcpy(&x, p, 2);
                    f = std::max(x / 32767.0f, -1.0f);
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                    uint16_t x;
                    std::memcpy(&x, p, 2);
                    f = x / 65535.0f;
                    break;
                }
                default:
                    return bad("unsupported component type");
            }
            // Float data may hold NaN or infinity, which would otherwise travel into key times and
            // poses. `out` is partly filled when this fails, so callers must not use it after a
            // false return.
            if (!std::isfinite(f)) return bad("value is not finite");
            out[i * static_cast<size_t>(width) + static_cast<size_t>(c)] = f;
        }
    }
    return true;
}

// Object path of every node relative to the root (empty optional: outside the root).
std::vector<std::optional<std::string>> NodePaths(const tg::Model& m, const std::string& rootName,
                                                  std::vector<std::string>& warnings) {
    const size_t n = m.nodes.size();
    // glTF stores only child lists, so the parent links are built here. The first node to claim a
    // child keeps it; out-of-range children and a node listed as its own child are ignored.
    std::vector<int> parent(n, -1);
    for (size_t i = 0; i < n; ++i)
        for (int c : m.nodes[i].children)
            if (c >= 0 && static_cast<size_t>(c) < n && parent[static_cast<size_t>(c)] < 0 &&
                static_cast<size_t>(c) != i)
                parent[static_cast<size_t>(c)] = static_cast<int>(i);
    // Stays -1 in two different cases: no name was given and there is not exactly one top-level
    // node, or the given name was not found. The `inside` flag below tells them apart.
    int root = -1;
    if (rootName.empty()) {
        // A file with one top-level node is that node's model: it is the animated root.
        std::vector<int> tops;
        // Without a default scene the first one is used. A file with no such scene falls back to
        // every node that has no parent.
        int scene = m.defaultScene >= 0 ? m.defaultScene : 0;
        if (static_cast<size_t>(scene) < m.scenes.size()) {
            for (int t : m.scenes[static_cast<size_t>(scene)].nodes)
                if (t >= 0 && static_cast<size_t>(t) < n && parent[static_cast<size_t>(t)] < 0)
                    tops.push_back(t);
        } else {
            for (size_t i = 0; i < n; ++i)
                if (parent[i] < 0) tops.push_back(static_cast<int>(i));
        }
        if (tops.size() == 1) root = tops[0];
    } else {
        // Names need not be unique in glTF; the first match in node order wins.
        for (size_t i = 0; i < n; ++i)
            if (m.nodes[i].name == rootName) {
                root = static_cast<int>(i);
                break;
            }
        // Only a warning, but no node gets a path then, so every channel is skipped and the clips
        // come back without curves.
        if (root < 0) warnings.push_back("root node " + rootName + " not found");
    }
    // Unnamed nodes get a name from their index, such as "node7", so that each path element has
    // text.
    auto nodeName = [&](size_t i) {
        return m.nodes[i].name.empty() ? "node" + std::to_string(i) : m.nodes[i].name;
    };
    std::vector<std::optional<std::string>> paths(n);
    for (size_t i = 0; i < n; ++i) {
        // Holds the nodes from this one upwards, without the root. For Root > Hips > Spine it is
        // Spine, Hips, and reading it backwards gives "Hips/Spine". The root's own chain is empty,
        // hence its path "".
        std::vector<size_t> chain;
        int cur = static_cast<int>(i);
        // With no root and no requested name, the scene itself is the root and every node counts
        // as inside, unless it hangs in a parent cycle.
        bool inside = root < 0 && rootName.empty();
        size_t guard = 0;
        // A chain without a cycle has at most n nodes, so it ends before the guard does. In a
        // cycle the guard leaves the loop at n + 2, which the test after the loop recognises.
        while (cur >= 0 && guard++ <= n) {
            if (cur == root) {
                inside = true;
                break;
            }
            chain.push_back(static_cast<size_t>(cur));
            cur = parent[static_cast<size_t>(cur)];
        }
        if (guard > n + 1 || (cur >= 0 && cur != root)) inside = false;  // a parent cycle
        if (!inside) continue;
        std::string path;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!path.empty()) path += '/';
            path += nodeName(*it);
        }
        paths[i] = std::move(path);
    }
    return paths;
}

// Reads the morph target names from the mesh's extras. Any missing or mistyped part gives an empty
// list, and the caller then names the curves by target number.
std::vector<std::string> TargetNames(const tg::Model& m, int meshIndex) {
    std::vector<std::string> names;
    if (meshIndex < 0 || static_cast<size_t>(meshIndex) >= m.meshes.size()) return names;
    const tg::Value& extras = m.meshes[static_cast<size_t>(meshIndex)].extras;
    if (!extras.IsObject() || !extras.Has("targetNames")) return names;
    const tg::Value& list = extras.Get("targetNames");
    if (!list.IsArray()) return names;
    for (size_t i = 0; i < list.ArrayLen(); ++i) {
        const tg::Value& v = list.Get(static_cast<int>(i));
        // An entry that is not a string still takes its place as an empty name; dropping it would
        // shift all later names to the wrong targets.
        names.push_back(v.IsString() ? v.Get<std::string>() : std::string());
    }
    return names;
}

// Lets extras write a number as 30 or 30.0. Integers are tested first because IsNumber accepts
// them too. Anything that is not a number reads as 0.
double NumberOf(const tg::Value& v) {
    if (v.IsInt()) return v.Get<int>();
    if (v.IsNumber()) return v.Get<double>();
    return 0;
}

// Copies the optional animation settings into the clip. Extras are free-form, so entries of the
// wrong type are passed over and never fail the load.
void ReadExtras(const tg::Value& extras, AnimationClip& clip) {
    if (!extras.IsObject()) return;
    if (extras.Has("loop") && extras.Get("loop").IsBool())
        clip.set_isLooping(extras.Get("loop").Get<bool>());
    if (extras.Has("legacy") && extras.Get("legacy").IsBool())
        clip.set_legacy(extras.Get("legacy").Get<bool>());
    if (extras.Has("frameRate")) {
        double fps = NumberOf(extras.Get("frameRate"));
        // The lower bound also drops values that are not numbers, as NumberOf turns those into 0.
        // The clip then keeps the frame rate it had.
        if (fps > 0 && fps <= 1000) clip.set_frameRate(static_cast<float>(fps));
    }
    if (extras.Has("events") && extras.Get("events").IsArray()) {
        const tg::Value& list = extras.Get("events");
        for (size_t i = 0; i < list.ArrayLen() && i < 10000; ++i) {
            const tg::Value& e = list.Get(static_cast<int>(i));
            if (!e.IsObject()) continue;
            AnimationEvent ev;
            if (e.Has("time")) ev.time = static_cast<float>(NumberOf(e.Get("time")));
            // Checked after the cast to float, since a large double can become infinite there.
            if (!std::isfinite(ev.time) || ev.time < 0) continue;
            if (e.Has("function") && e.Get("function").IsString())
                ev.functionName = e.Get("function").Get<std::string>();
            if (e.Has("string") && e.Get("string").IsString())
                ev.stringParameter = e.Get("string").Get<std::string>();
            if (e.Has("float")) ev.floatParameter = static_cast<float>(NumberOf(e.Get("float")));
            if (e.Has("int")) ev.intParameter = static_cast<int>(NumberOf(e.Get("int")));
            // An event without a function name would have nothing to call, so it is left out.
            if (!ev.functionName.empty()) clip.AddEvent(std::move(ev));
        }
    }
}

// File callbacks for tinygltf that refuse all access. Their messages go into the error text that
// tinygltf collects, which the loader passes on when parsing fails.
bool NoFile(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
    if (err) *err += "external file " + path + " is not allowed\n";
    return false;
}
bool NoWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "writing files is not allowed\n";
    return false;
}
bool NoExists(const std::string&, void*) {
    return false;
}
std::string SameName(const std::string& p, void*) {
    return p;
}
// Returning true reports the image as loaded, so a file with embedded textures still yields its
// animations.
bool SkipImage(tg::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
               int, void*) {
    return true;  // clips need no pictures
}

}  // namespace

GltfAnimResult LoadGltfAnimations(const void* bytes, size_t size, const GltfAnimOptions& options) {
    GltfAnimResult result;
    // Makes failure all or nothing: clips finished before the error are dropped, while the
    // warnings gathered so far stay in the result. They are not logged in that case, as logging
    // happens only at the successful end.
    auto failWith = [&](GltfAnimError code, std::string message) {
        result.clips.clear();
        result.error = code;
        result.message = std::move(message);
        return result;
    };
    if (!bytes || size == 0) return failWith(GltfAnimError::Parse, "empty input");
    if (size > options.maxBytes)
        return failWith(GltfAnimError::TooLarge, "file larger than the limit");
    // tinygltf takes the length as unsigned int, so a larger size would be cut off by the casts
    // below. This matters once a caller raises maxBytes above that range.
    if (size > std::numeric_limits<unsigned int>::max())
        return failWith(GltfAnimError::TooLarge, "file too large");

    tg::TinyGLTF loader;
    tg::FsCallbacks fs{};
    fs.FileExists = &NoExists;
    fs.ExpandFilePath = &SameName;
    fs.ReadWholeFile = &NoFile;
    fs.WriteWholeFile = &NoWrite;
    loader.SetFsCallbacks(fs);
    loader.SetImageLoader(&SkipImage, nullptr);

    tg::Model model;
    std::string err, warn;
    const auto* p = static_cast<const unsigned char*>(bytes);
    bool ok = false;
    try {
        // A GLB file begins with these four bytes; everything else is tried as glTF text. The size
        // test keeps the comparison inside the input.
        if (size >= 4 && std::memcmp(p, "glTF", 4) == 0) {
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, p,
                                             static_cast<unsigned int>(size), "");
        } else {
            ok = loader.LoadASCIIFromString(&model, &err, &warn, static_cast<const char*>(bytes),
                                            static_cast<unsigned int>(size), "");
        }
    } catch (const std::exception& e) {
        return failWith(GltfAnimError::Parse, std::string("glTF parse failed: ") + e.what());
    }
    if (!ok) return failWith(GltfAnimError::Parse, "glTF parse failed: " + err);
    if (!warn.empty()) result.warnings.push_back(warn);
    // A required extension changes what the data means: without it the file cannot be read.
    for (const std::string& name : model.extensionsRequired)
        if (name != "KHR_materials_unlit")
            return failWith(GltfAnimError::Unsupported,
                            "the file requires the glTF extension " + name.substr(0, 100) +
                                ", which this loader does not implement");

    const auto paths = NodePaths(model, options.rootNode, result.warnings);
    Failure fail{GltfAnimError::None, {}};
    for (size_t ai = 0; ai < model.animations.size(); ++ai) {
        const tg::Animation& anim = model.animations[ai];
        auto clip = std::make_shared<AnimationClip>(
            anim.name.empty() ? "Animation_" + std::to_string(ai) : anim.name);
        ReadExtras(anim.extras, *clip);
        float length = 0;
        for (const tg::AnimationChannel& ch : anim.channels) {
            if (ch.sampler < 0 || static_cast<size_t>(ch.sampler) >= anim.samplers.size())
                return failWith(GltfAnimError::BadAccessor,
                                clip->name() + ": channel without a sampler");
            if (ch.target_node < 0 || static_cast<size_t>(ch.target_node) >= model.nodes.size()) {
                result.warnings.push_back(clip->name() + ": channel without a target node skipped");
                continue;
            }
            // Tested as an optional, not as a string: the empty path "" is valid and means the
            // root itself.
            const auto& path = paths[static_cast<size_t>(ch.target_node)];
            if (!path) {
                result.warnings.push_back(clip->name() + ": node " +
                                          model.nodes[static_cast<size_t>(ch.target_node)].name +
                                          " is outside the root, skipped");
                continue;
            }
            const tg::AnimationSampler& s = anim.samplers[static_cast<size_t>(ch.sampler)];
            Interpolation interp = Interpolation::Linear;
            // STEP and CUBICSPLINE select their modes; a missing value counts as LINEAR. An
            // unknown mode fails the load, since its output layout is unknown as well.
            if (s.interpolation == "STEP")
                interp = Interpolation::Step;
            else if (s.interpolation == "CUBICSPLINE")
                interp = Interpolation::CubicSpline;
            else if (!s.interpolation.empty() && s.interpolation != "LINEAR")
                return failWith(GltfAnimError::Unsupported,
                                clip->name() + ": interpolation " + s.interpolation);

            std::vector<float> times, values;
            int width = 0;
            // Both calls write `width`, so afterwards it describes the output. The output may have
            // more elements than there are keys, because weight channels store keys × groups ×
            // targets scalars.
            if (!ReadFloats(model, s.input, TINYGLTF_TYPE_SCALAR, options.maxKeysPerCurve, times,
                            width, fail) ||
                !ReadFloats(model, s.output, -1, options.maxKeysPerCurve * 3 * 256, values, width,
                            fail))
                return failWith(fail.code, clip->name() + ": " + fail.message);
            const size_t keys = times.size();
            // Cubic splines store three entries per key: in-tangent, value and out-tangent.
            const size_t groups = interp == Interpolation::CubicSpline ? 3 : 1;

            AnimationCurve curve;
            curve.path = *path;
            curve.interpolation = interp;
            curve.times = times;
            if (ch.target_path == "translation" || ch.target_path == "scale" ||
                ch.target_path == "rotation") {
                const bool rot = ch.target_path == "rotation";
                curve.property = rot ? CurveProperty::LocalRotation
                                     : (ch.target_path == "scale" ? CurveProperty::LocalScale
                                                                  : CurveProperty::LocalPosition);
                // Ten cubic rotation keys, for example, need exactly 10 × 3 × 4 = 120 floats.
                if (width != (rot ? 4 : 3) ||
                    values.size() != keys * groups * static_cast<size_t>(width))
                    return failWith(
                        GltfAnimError::BadAccessor,
                        clip->name() + ": " + ch.target_path + " output does not match its keys");
                curve.values = std::move(values);
                std::string problem = curve.Validate();
                if (!problem.empty())
                    return failWith(GltfAnimError::BadAccessor, clip->name() + ": " + problem);
                clip->AddCurve(std::move(curve));
            } else if (ch.target_path == "weights") {
                if (width != 1 || keys == 0 || values.size() % (keys * groups) != 0)
                    return failWith(GltfAnimError::BadAccessor,
                                    clip->name() + ": weights output does not match its keys");
                // The target count is derived from the data: 5 cubic keys with 45 values mean 45 /
                // (5 × 3) = 3 targets. The remainder test above makes the division exact.
                const size_t targets = values.size() / (keys * groups);
                if (targets > 1024)
                    return failWith(GltfAnimError::TooLarge,
                                    clip->name() + ": too many morph targets");
                const auto names =
                    TargetNames(model, model.nodes[static_cast<size_t>(ch.target_node)].mesh);
                // The file interleaves the targets within each key, and this loop separates them
                // into one curve each. With 2 linear keys and 3 targets, target 1 takes values 1
                // and 4. Tangents are scaled along with the values, since they are in the same
                // unit per second.
                for (size_t t = 0; t < targets; ++t) {
                    AnimationCurve w;
                    w.path = curve.path;
                    w.property = CurveProperty::BlendShape;
                    w.blendShape =
                        t < names.size() && !names[t].empty() ? names[t] : std::to_string(t);
                    w.interpolation = interp;
                    w.times = times;
                    w.values.reserve(keys * groups);
                    for (size_t k = 0; k < keys; ++k)
                        for (size_t g = 0; g < groups; ++g)
                            w.values.push_back(values[(k * groups + g) * targets + t] *
                                               options.blendShapeScale);
                    std::string problem = w.Validate();
                    if (!problem.empty())
                        return failWith(GltfAnimError::BadAccessor, clip->name() + ": " + problem);
                    clip->AddCurve(std::move(w));
                }
            } else {
                // Reached only after both accessors were read, so broken data fails the load even
                // on a path that would be skipped. Channels outside the root are skipped before
                // their data is looked at.
                result.warnings.push_back(clip->name() + ": channel path " + ch.target_path +
                                          " skipped");
                continue;
            }
            // Uses the last key's time, so the clip lasts as long as its longest channel. Skipped
            // channels do not count, and a clip with none left has length 0.
            length = std::max(length, times.back());
        }
        clip->set_length(length);
        result.clips.push_back(std::move(clip));
    }
    for (const auto& w : result.warnings) log::Warning("glTF animation: " + w);
    return result;
}

}  // namespace velk
