#pragma once
// Lip-sync playback shared by the speech behaviour and the speech component: the viseme table
// becomes a legacy clip on the head's (and the teeth's) blend shapes, played with the audio on
// the avatar's audio source; stopping releases the clips and fades the mouth shapes to rest.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "velk/anim/AnimationClip.h"
#include "velk/audio/AudioClip.h"
#include "velk/core/Component.h"
#include "velk/frame/Task.h"
#include "velk/render/Renderer.h"

namespace VelkSDK {

class VelkAvatar;

/// The viseme channels in table order (channel i drives every shape whose name contains name
/// i), then the two blink channels the loader appends.
using VisemeNames = std::array<std::string, 16>;
const VisemeNames& DefaultVisemeNames();

/// Seconds over which stopping brings each mouth shape back to 0.
inline constexpr float kMouthFadeSeconds = 0.15f;

struct LipSyncOptions {
    std::string animName = "Mouth";
    VisemeNames names = DefaultVisemeNames();
    bool useTeeth = true;
};

/// The lip-sync clip of a viseme table for `mesh` (curves on "blendShape.NAME" of the mesh's own
/// object), with blinks every 2 s. Null (and an SDK error line) when the table cannot be read.
velk::AnimationClipPtr BuildLipSyncClip(std::string_view visemeTable, const VisemeNames& names,
                                        const velk::SkinnedMeshRenderer& mesh,
                                        const std::string& clipName);

/// Plays `clip` on the avatar's audio source and the lip-sync clip of `anim` on its mouth (and
/// teeth) clip players, in the same frame.
void SpeakOn(VelkAvatar& avatar, const velk::AudioClipPtr& clip, std::string_view anim,
             const LipSyncOptions& options);
/// Restarts sound and mouth together when neither is playing; returns whether it did.
bool ReplayOn(VelkAvatar& avatar, const LipSyncOptions& options);
/// Stops sound and mouth, releases both clips, and fades every mouth shape named by a channel
/// to 0 with frame tasks owned by `owner`.
void StopOn(VelkAvatar& avatar, const LipSyncOptions& options, velk::Component* owner);
/// Fades one blend shape from its weight to 0 over kMouthFadeSeconds (ends at once at 0).
velk::Task FadeBlendShapeTask(velk::Ref<velk::SkinnedMeshRenderer> mesh, int index);

}  // namespace VelkSDK
