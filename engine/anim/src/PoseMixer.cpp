/*
 * Blends weighted clip samples into one value per animated property and writes it to the objects
 * below a root. Bind maps a clip's curves to channels, one per property of an object, so clips
 * that animate the same property meet in the same channel; its value is the four floats at index *
 * 4 in _result. A frame runs SetRoot, BeginFrame, then BeginLayer, Add and EndLayer for each
 * layer, and Apply at the end. Apply marks channels whose target is gone, and the next BeginFrame
 * drops them. The _tick counter tells which channels are in use.
 */
#include "PoseMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velk/core/BlendShapeTarget.h"
#include "velk/core/GameObject.h"
#include "velk/core/Transform.h"

namespace velk {

void PoseMixer::SetRoot(Transform* root) {
    // The raw pointer alone isn't enough: a new Transform may sit at the address of a destroyed
    // root, and then _root.get() no longer matches.
    if (root == _rootRaw && _root.get() == root) return;
    _root = root;
    _rootRaw = root;
    // Bindings and keys store indices into _channels, and _result is laid out by them, so all four
    // are emptied together.
    _channels.clear();
    _channelByKey.clear();
    _bindings.clear();
    _result.clear();
}

// Makes each clip look up its targets again on its next Add. Surviving channels keep their rest
// values and results.
void PoseMixer::Rebind() {
    _bindings.clear();
    _stale = false;
    // Drop channels whose objects went away (avatars rebuild their parts under one animator).
    if (std::none_of(_channels.begin(), _channels.end(), [](const Channel& c) { return c.dead; }))
        return;
    std::vector<Channel> kept;
    std::vector<float> keptResult;
    _channelByKey.clear();
    // Dropping a channel shifts the ones after it, so their results move along and the key map is
    // rebuilt. With channel 1 of 0, 1, 2 dead, channel 2 becomes 1 and its floats 8 to 11 move to
    // 4 to 7.
    for (size_t i = 0; i < _channels.size(); ++i) {
        if (_channels[i].dead) continue;
        kept.push_back(_channels[i]);
        keptResult.insert(keptResult.end(), _result.begin() + static_cast<long>(i * 4),
                          _result.begin() + static_cast<long>(i * 4 + 4));
    }
    _channels = std::move(kept);
    _result = std::move(keptResult);
    for (size_t i = 0; i < _channels.size(); ++i) {
        const Channel& c = _channels[i];
        Transform* t = c.transform.get();
        // The key needs the object's instance id, so a channel whose object has just gone stays
        // without one until Apply marks it dead.
        if (!t) continue;
        _channelByKey.emplace(ChannelKey(t, c.property, c.shapeName), static_cast<int>(i));
    }
}

// Blend shapes add their name, since one object can have many shapes under the same property; the
// other properties occur once per object.
std::string PoseMixer::ChannelKey(const Transform* target, CurveProperty property,
                                  const std::string& shape) {
    std::string key = std::to_string(target->gameObject()->instanceId());
    key += ':';
    key += std::to_string(static_cast<int>(property));
    if (property == CurveProperty::BlendShape) {
        key += ':';
        key += shape;
    }
    return key;
}

// Returns the channel index, or -1 when the root, the path, a blend-shape component or the shape
// name can't be found. An empty path means the root itself.
int PoseMixer::FindOrAddChannel(const AnimationCurve& curve) {
    Transform* root = _root.get();
    if (!root) return -1;
    Transform* target = curve.path.empty() ? root : root->Find(curve.path);
    if (!target) return -1;

    std::string key = ChannelKey(target, curve.property, curve.blendShape);
    auto it = _channelByKey.find(key);
    if (it != _channelByKey.end()) {
        Channel& existing = _channels[static_cast<size_t>(it->second)];
        // A channel whose object or blend-shape target went away is bound afresh.
        if (!existing.dead && existing.transform.get() == target &&
            (curve.property != CurveProperty::BlendShape || existing.shapeOwner.get()))
            return it->second;
    }

    Channel ch;
    ch.transform = target;
    ch.property = curve.property;
    ch.shapeName = curve.blendShape;
    switch (curve.property) {
        case CurveProperty::LocalPosition: {
            const glm::vec3& p = target->localPosition();
            ch.rest[0] = p.x, ch.rest[1] = p.y, ch.rest[2] = p.z;
            break;
        }
        case CurveProperty::LocalScale: {
            const glm::vec3& p = target->localScale();
            ch.rest[0] = p.x, ch.rest[1] = p.y, ch.rest[2] = p.z;
            break;
        }
        case CurveProperty::LocalRotation: {
            const glm::quat& q = target->localRotation();
            // Rotations are stored as x, y, z, w throughout the mixer, the order the sampled
            // values are compared in.
            ch.rest[0] = q.x, ch.rest[1] = q.y, ch.rest[2] = q.z, ch.rest[3] = q.w;
            break;
        }
        case CurveProperty::BlendShape: {
            BlendShapeTarget* shapes = nullptr;
            Component* owner = nullptr;
            for (const auto& c : target->gameObject()->components()) {
                if (c->IsDestroyed()) continue;
                if (auto* s = dynamic_cast<BlendShapeTarget*>(c.get())) {
                    shapes = s;
                    owner = c.get();
                    break;
                }
            }
            if (!shapes) return -1;
            int index = shapes->BlendShapeIndex(curve.blendShape);
            if (index < 0) return -1;
            // shapes is a plain pointer that can't tell when its component dies; check shapeOwner
            // before each use, as ReadLive and Apply do.
            ch.shapes = shapes;
            ch.shapeOwner = owner;
            ch.shapeIndex = index;
            ch.rest[0] = shapes->GetBlendShapeWeight(index);
            break;
        }
    }
    if (it != _channelByKey.end()) {
        // Reuses the slot so that indices already held by other clips' bindings stay right.
        _channels[static_cast<size_t>(it->second)] = ch;
        return it->second;
    }
    _channels.push_back(ch);
    _result.resize(_channels.size() * 4);
    int index = static_cast<int>(_channels.size()) - 1;
    _channelByKey.emplace(std::move(key), index);
    return index;
}

// Caches the channel indices per clip until its revision or curve count changes. A curve that
// found no target keeps its -1 as well, so objects added later are picked up after Rebind. The
// cache is emptied when a new clip arrives with more than 512 entries stored.
const PoseMixer::ClipBinding& PoseMixer::Bind(const AnimationClip& clip) {
    if (_bindings.size() > 512 && _bindings.find(clip.uid()) == _bindings.end()) _bindings.clear();
    auto& b = _bindings[clip.uid()];
    if (b.revision == clip.revision() && b.channel.size() == clip.curves().size()) return b;
    b.revision = clip.revision();
    b.channel.clear();
    for (const auto& curve : clip.curves()) b.channel.push_back(FindOrAddChannel(curve));
    return b;
}

void PoseMixer::BeginFrame() {
    // Must happen before the layers start, because Rebind renumbers the channels that the rest of
    // the frame refers to by index.
    if (_stale) Rebind();
    ++_tick;
}

namespace {
void ReadLive(PoseMixer::Channel& ch) {
    Transform* t = ch.transform.get();
    if (!t) return;
    switch (ch.property) {
        case CurveProperty::LocalPosition: {
            const glm::vec3& p = t->localPosition();
            ch.rest[0] = p.x, ch.rest[1] = p.y, ch.rest[2] = p.z;
            break;
        }
        case CurveProperty::LocalScale: {
            const glm::vec3& p = t->localScale();
            ch.rest[0] = p.x, ch.rest[1] = p.y, ch.rest[2] = p.z;
            break;
        }
        case CurveProperty::LocalRotation: {
            const glm::quat& q = t->localRotation();
            ch.rest[0] = q.x, ch.rest[1] = q.y, ch.rest[2] = q.z, ch.rest[3] = q.w;
            break;
        }
        case CurveProperty::BlendShape:
            if (ch.shapeOwner.get()) ch.rest[0] = ch.shapes->GetBlendShapeWeight(ch.shapeIndex);
            break;
    }
}
}  // namespace

// The first layer blends over the rest values, later ones over the result of the layers before
// them.
void PoseMixer::BeginLayer(bool first) {
    _firstLayer = first;
    for (size_t i = 0; i < _channels.size(); ++i) {
        Channel& ch = _channels[i];
        if (first)
            std::memcpy(ch.base, ch.rest, sizeof ch.base);
        else
            std::memcpy(ch.base, &_result[i * 4], sizeof ch.base);
        ch.acc[0] = ch.acc[1] = ch.acc[2] = ch.acc[3] = 0;
        ch.weight = 0;
    }
}

void PoseMixer::Add(const AnimationClip& clip, float time, float weight) {
    if (!(weight > 0) || clip.curves().empty()) return;
    const size_t before = _channels.size();
    const ClipBinding& b = Bind(clip);
    // Bind may have added channels after BeginLayer cleared the sums, so the new ones are cleared
    // here.
    for (size_t i = before; i < _channels.size(); ++i) {
        Channel& ch = _channels[i];
        ch.acc[0] = ch.acc[1] = ch.acc[2] = ch.acc[3] = 0;
        ch.weight = 0;
        ch.touched = 0;
    }
    const auto& curves = clip.curves();
    // Channels that start being animated now take their rest value from the object.
    for (size_t c = 0; c < curves.size(); ++c) {
        int index = b.channel[c];
        if (index < 0) continue;
        Channel& ch = _channels[static_cast<size_t>(index)];
        if (ch.touched == _tick) continue;
        // Reads the object again only if the channel was idle for at least one whole tick: at
        // _tick 10, touched 8 reads and touched 9 doesn't. A channel in use must not read, because
        // the object then holds the mixer's own output instead of its rest value.
        if (ch.touched + 1 < _tick) {
            ReadLive(ch);
            std::memcpy(ch.base, ch.rest, sizeof ch.base);
            std::memcpy(&_result[static_cast<size_t>(index) * 4], ch.rest, sizeof ch.rest);
        }
        ch.touched = _tick;
    }
    _scratch.resize(curves.size() * SamplingJob::kStride);
    SamplingJob job{curves, time, _scratch};
    job.Run();
    for (size_t c = 0; c < curves.size(); ++c) {
        int index = b.channel[c];
        if (index < 0) continue;
        Channel& ch = _channels[static_cast<size_t>(index)];
        if (ch.property != curves[c].property) continue;
        const float* v = &_scratch[c * SamplingJob::kStride];
        if (ch.property == CurveProperty::LocalRotation) {
            // Keep every contribution in the hemisphere of the base rotation.
            float dot =
                v[0] * ch.base[0] + v[1] * ch.base[1] + v[2] * ch.base[2] + v[3] * ch.base[3];
            // q and -q are the same rotation, but adding them at equal weight would cancel to
            // zero.
            float s = dot < 0 ? -weight : weight;
            for (int k = 0; k < 4; ++k) ch.acc[k] += s * v[k];
        } else {
            const int n = CurveComponents(ch.property);
            for (int k = 0; k < n; ++k) ch.acc[k] += weight * v[k];
        }
        ch.weight += weight;
    }
}

void PoseMixer::EndLayer(float layerWeight) {
    if (layerWeight < 0) layerWeight = 0;
    if (layerWeight > 1) layerWeight = 1;
    for (size_t i = 0; i < _channels.size(); ++i) {
        Channel& ch = _channels[i];
        // A channel last touched one tick ago still passes. Its weight is 0 by then, so it falls
        // back to its base and Apply puts the rest value back; from the next tick on it is left
        // alone.
        if (ch.dead || ch.touched + 1 < _tick) continue;
        float v[4];
        const int n = CurveComponents(ch.property);
        if (ch.weight <= 0) {
            std::memcpy(v, ch.base, sizeof v);
        } else if (ch.weight >= 1) {
            // Weights above 1 in total are averaged: values 3 and 0 at weights 1 and 0.5 give 3 /
            // 1.5 = 2.
            for (int k = 0; k < 4; ++k) v[k] = ch.acc[k] / ch.weight;
        } else {
            const float rest = 1 - ch.weight;
            // The base fills the missing weight: value 8 at weight 0.25 over base 4 gives 2 + 0.75
            // * 4 = 5.
            for (int k = 0; k < 4; ++k) v[k] = ch.acc[k] + rest * ch.base[k];
        }
        float* out = &_result[i * 4];
        if (layerWeight >= 1) {
            std::memcpy(out, v, sizeof v);
        } else {
            // Blend over the previous result (which equals base for a fresh layer).
            float dot = 0;
            if (ch.property == CurveProperty::LocalRotation)
                for (int k = 0; k < 4; ++k) dot += v[k] * ch.base[k];
            // Flips a rotation that lies in the opposite hemisphere so the blend takes the short
            // way; for other properties dot stays 0 and the sign is 1.
            const float s = dot < 0 ? -1.0f : 1.0f;
            for (int k = 0; k < 4; ++k) out[k] = ch.base[k] + (s * v[k] - ch.base[k]) * layerWeight;
        }
        if (ch.property == CurveProperty::LocalRotation) {
            // Linear blending shortens quaternions, so the result is scaled back to unit length.
            // One too close to zero has no usable direction and is replaced by the rest rotation.
            float len =
                std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
            if (len > 1e-12f) {
                for (int k = 0; k < 4; ++k) out[k] /= len;
            } else {
                std::memcpy(out, ch.rest, sizeof ch.rest);
            }
        }
        (void)n;
    }
}

void PoseMixer::Apply() {
    for (size_t i = 0; i < _channels.size(); ++i) {
        Channel& ch = _channels[i];
        if (ch.dead || ch.touched + 1 < _tick) continue;
        const float* v = &_result[i * 4];
        Transform* t = ch.transform.get();
        if (!t) {
            ch.dead = true;
            // The channel stays in place for now, since removing it would shift indices during
            // this loop; BeginFrame sees the flag and calls Rebind.
            _stale = true;
            continue;
        }
        switch (ch.property) {
            case CurveProperty::LocalPosition: {
                glm::vec3 p(v[0], v[1], v[2]);
                // Unchanged values are not written, so a still pose doesn't trigger the setters on
                // every frame.
                if (p != t->localPosition()) t->set_localPosition(p);
                break;
            }
            case CurveProperty::LocalScale: {
                glm::vec3 p(v[0], v[1], v[2]);
                if (p != t->localScale()) t->set_localScale(p);
                break;
            }
            case CurveProperty::LocalRotation: {
                // The glm constructor takes w first, while the channel keeps it last.
                glm::quat q(v[3], v[0], v[1], v[2]);
                if (q != t->localRotation()) t->set_localRotation(q);
                break;
            }
            case CurveProperty::BlendShape: {
                if (!ch.shapeOwner.get()) {
                    ch.dead = true;
                    _stale = true;
                    continue;
                }
                if (ch.shapes->GetBlendShapeWeight(ch.shapeIndex) != v[0])
                    ch.shapes->SetBlendShapeWeight(ch.shapeIndex, v[0]);
                break;
            }
        }
    }
}

}  // namespace velk
