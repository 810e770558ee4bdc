#pragma once
// The viseme track of the speech service: a text table of blend-shape values per frame, read
// into one curve per channel, with an optional eye-blink track, and matched to a mesh's
// blend-shape names for binding as a clip.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/sdk/assets/AssetStatus.h"

namespace velk {
class GameObject;
}

namespace VelkSDK {

struct CurveKey {
    float time = 0;   // seconds
    float value = 0;  // 0..100 blend-shape weight
    bool operator==(const CurveKey&) const = default;
};
using AnimationCurveKeys = std::vector<CurveKey>;

/// One curve bound to one blend shape: the clip property is "blendShape." + blendShape, on the
/// object at `path` ("" for the object itself).
struct CurveBinding {
    size_t curve = 0;
    std::string blendShape;
    std::string path;
    std::string Property() const { return "blendShape." + blendShape; }
};

struct VisemeTableLimits {
    size_t maxBytes = 32u << 20;
    size_t maxChannels = 1024;
};

class AnimationLoader {
public:
    /// Amplitude factor of LoadAnimationData.
    float scale = 1.0f;
    std::vector<std::string> m_names;
    std::vector<AnimationCurveKeys> m_curves;

    /// Reads a viseme table from a file or from memory, replacing names and curves. On failure
    /// names and curves are left empty.
    AssetStatus Load(const std::string& anim_path);
    AssetStatus Load(const void* bytes, size_t size);
    AssetStatus LoadFromText(std::string_view text) { return Load(text.data(), text.size()); }

    void SetNames(std::vector<std::string> names) { m_names = std::move(names); }

    /// Appends two blink curves (one per eye): blinks start at T/2, 3T/2, ... while the next
    /// start lies before the end of the first curve (at most 10000 blinks).
    void AddBlinkingAnimation(float mot_scale, float int_time);

    /// The second table format: time then one value per channel (from the third token), 2N
    /// curves for the N names (positive side, then negative side), divided by `scale`.
    AssetStatus LoadAnimationData(const std::string& anim_path);
    AssetStatus LoadAnimationData(const void* bytes, size_t size);

    /// Bindings of the legacy clip: for every channel i and every blend shape whose name
    /// contains m_names[i], curve i. `path` is carried into every binding.
    std::vector<CurveBinding> BindingsOld(const std::vector<std::string>& blendShapeNames,
                                          const std::string& path = "") const;
    /// For every channel i: the first blend shape containing the first five characters of the
    /// name and containing "_reverse" exactly when the channel name does.
    std::vector<CurveBinding> BindingsByPrefix(
        const std::vector<std::string>& blendShapeNames) const;
    /// For every blend shape: the first channel i with name + "_pScale" in it binds curve i, the
    /// first with name + "_nScale" binds curve i + N.
    std::vector<CurveBinding> BindingsScaled(const std::vector<std::string>& blendShapeNames) const;

    // Clips that play the curves on an object's skinned mesh ("blendShape.NAME" curves). Each
    // answers null when the object (or the descendant) has no skinned mesh.

    /// Legacy clip on the object's own skinned mesh: curve i on every blend shape whose name
    /// contains channel name i (BindingsOld).
    velk::AnimationClipPtr Bind_ObjectOld(velk::GameObject* object) const;
    /// The same for the skinned mesh of the descendant at `relativePath`, bound with that path;
    /// the clip is named after that descendant and is not marked legacy.
    velk::AnimationClipPtr Bind_ObjectOld(velk::GameObject* object,
                                          const std::string& relativePath) const;
    /// Legacy clip by name prefix (BindingsByPrefix).
    velk::AnimationClipPtr Bind_Object(velk::GameObject* object) const;
    /// Legacy clip of the scaled channels (BindingsScaled); logs whether the clip is legacy.
    velk::AnimationClipPtr BindAnimationCurve(velk::GameObject* object) const;
    /// For every channel whose "_pScale" or "_nScale" shape the mesh lacks: adds both to the
    /// shared mesh, the first shape containing the channel name scaled by `scale` and by
    /// -`scale`. A channel without such a shape is left alone.
    void AugmentObject(velk::GameObject* object) const;

    /// The eye-blink template (time → value).
    static const std::vector<CurveKey>& BlinkTemplate();
};

}  // namespace VelkSDK
