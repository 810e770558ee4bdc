/*
 * Builds mouth clips from a viseme table and plays them with speech on an avatar's mouth and, if
 * asked, teeth. SpeakOn adds the clip under the name in the options, ReplayOn starts it again by
 * that name, and StopOn removes it and eases the mouth shapes to zero. What is playing lives in
 * the avatar's own components, so the three calls need the same name and teeth setting.
 */
#include "velk/sdk/animation/VelkLipSync.h"

#include <algorithm>

#include "velk/anim/LegacyAnimation.h"
#include "velk/audio/AudioSource.h"
#include "velk/base/VelkDebug.h"
#include "velk/core/Core.h"
#include "velk/sdk/assets/AnimationLoader.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK {

namespace {

constexpr float kBlinkScale = 1.2f;
constexpr float kBlinkInterval = 2.0f;

// The position in the result is the blend shape's index on the mesh, which StopOn relies on, so no
// entry may be skipped or sorted.
std::vector<std::string> ShapeNames(const velk::SkinnedMeshRenderer& mesh) {
    std::vector<std::string> out;
    if (const auto& m = mesh.sharedMesh())
        for (const auto& shape : m->blendShapes()) out.push_back(shape.name);
    return out;
}

velk::SkinnedMeshRenderer* MeshOf(velk::LegacyAnimation* player) {
    return player ? player->gameObject()->GetComponent<velk::SkinnedMeshRenderer>() : nullptr;
}

// Adds nothing if the player, its mesh or a readable table is missing. SpeakOn then still plays
// the sound.
void AddMouthClip(velk::LegacyAnimation* player, std::string_view anim, const LipSyncOptions& o) {
    velk::SkinnedMeshRenderer* mesh = MeshOf(player);
    if (!mesh) return;
    if (velk::AnimationClipPtr clip = BuildLipSyncClip(anim, o.names, *mesh, o.animName))
        player->AddClip(std::move(clip), o.animName);
}

// The clip is looked up first, so stopping twice or before any speech does nothing.
void StopMouthClip(velk::LegacyAnimation* player, const std::string& name) {
    if (!player || !player->GetClip(name)) return;
    player->Stop(name);
    player->RemoveClip(name);
}

}  // namespace

// The order matters: entry i names channel i of the table, so moving an entry would drive the
// wrong shape.
const VisemeNames& DefaultVisemeNames() {
    static const VisemeNames names = {
        "ah",  "b_p", "c_k_g",   "f_v", "hardE",     "i_e_h", "j_ch_sh",    "lll",
        "mmm", "ohh", "ooo_w_q", "rrr", "t_z_d_n_s", "uh",    "blink_Left", "blink_Right"};
    return names;
}

// Returns null only when the table cannot be read. If no channel binds to the mesh, the result is
// a clip without curves.
velk::AnimationClipPtr BuildLipSyncClip(std::string_view visemeTable, const VisemeNames& names,
                                        const velk::SkinnedMeshRenderer& mesh,
                                        const std::string& clipName) {
    AnimationLoader loader;
    const AssetStatus status = loader.Load(visemeTable.data(), visemeTable.size());
    if (!status.ok()) {
        velk::VelkDebug::LogError("Cannot read the viseme animation: " + status.message,
                                  velk::DebugSource::SDK);
        return nullptr;
    }
    loader.AddBlinkingAnimation(kBlinkScale, kBlinkInterval);
    // Names are assigned by position; a table with fewer channels binds only what it has.
    std::vector<std::string> assigned(names.begin(), names.end());
    if (assigned.size() > loader.m_curves.size()) assigned.resize(loader.m_curves.size());
    loader.SetNames(std::move(assigned));

    auto clip = std::make_shared<velk::AnimationClip>(clipName);
    clip->set_legacy(true);
    for (const CurveBinding& b : loader.BindingsOld(ShapeNames(mesh))) {
        const AnimationCurveKeys& keys = loader.m_curves[b.curve];
        std::vector<float> times, values;
        times.reserve(keys.size());
        values.reserve(keys.size());
        // For key times 0, 0.1, 0.1, 0.05, 0.2 the clip gets 0, 0.1 and 0.2, with the second value
        // at 0.1, and the step back is dropped.
        for (const CurveKey& k : keys) {
            // Keys must move forward in time; a repeated frame keeps its last value.
            if (!times.empty() && !(k.time > times.back())) {
                if (k.time == times.back()) values.back() = k.value;
                continue;
            }
            times.push_back(k.time);
            values.push_back(k.value);
        }
        // A channel without keys is left out, and the back() calls below need at least one key.
        if (times.empty()) continue;
        if (values.back() != 0.0f) {
            // A table that stops on an open mouth would leave it open once the clip holds its
            // last pose: close it over one more table frame.
            const float step = times.size() >= 2 ? times.back() - times[times.size() - 2] : 0.1f;
            times.push_back(times.back() + std::clamp(step, 0.01f, 0.5f));
            values.push_back(0.0f);
        }
        clip->SetCurve(b.path, b.Property(), std::move(times), std::move(values));
    }
    return clip;
}

// Clips are built and added before anything starts, so the time spent building does not delay the
// mouth against the sound. A missing audio source leaves a silent but moving mouth.
void SpeakOn(VelkAvatar& avatar, const velk::AudioClipPtr& clip, std::string_view anim,
             const LipSyncOptions& o) {
    velk::AudioSource* audio = avatar.audioSource.get();
    if (audio) {
        audio->Stop();
        audio->set_clip(clip);
    }
    velk::LegacyAnimation* mouth = avatar.mouthAnim.get();
    velk::LegacyAnimation* teeth = o.useTeeth ? avatar.teethAnim.get() : nullptr;
    AddMouthClip(mouth, anim, o);
    AddMouthClip(teeth, anim, o);
    if (audio && audio->clip()) audio->Play();
    if (mouth) mouth->Play(o.animName);
    if (teeth) teeth->Play(o.animName);
}

// Relies on the clips SpeakOn left behind. It refuses with false while the mouth or the sound is
// still playing.
bool ReplayOn(VelkAvatar& avatar, const LipSyncOptions& o) {
    velk::AudioSource* audio = avatar.audioSource.get();
    velk::LegacyAnimation* mouth = avatar.mouthAnim.get();
    velk::LegacyAnimation* teeth = o.useTeeth ? avatar.teethAnim.get() : nullptr;
    if ((mouth && mouth->isPlaying()) || (audio && audio->isPlaying())) return false;
    if (mouth) mouth->Stop();
    if (audio) {
        audio->Stop();
        if (audio->clip()) audio->Play();
    }
    if (mouth) mouth->Play(o.animName);
    if (teeth) {
        teeth->Stop();
        teeth->Play(o.animName);
    }
    return true;
}

// Removing the clip does not reset the weights it last set, so matching shapes on the mouth mesh
// are faded by coroutines that run on owner.
void StopOn(VelkAvatar& avatar, const LipSyncOptions& o, velk::Component* owner) {
    if (velk::AudioSource* audio = avatar.audioSource.get()) {
        audio->Stop();
        if (audio->clip()) audio->set_clip(nullptr);
    }
    velk::LegacyAnimation* mouth = avatar.mouthAnim.get();
    StopMouthClip(mouth, o.animName);
    if (o.useTeeth) StopMouthClip(avatar.teethAnim.get(), o.animName);
    velk::SkinnedMeshRenderer* mesh = MeshOf(mouth);
    if (!mesh || !mesh->sharedMesh()) return;
    const std::vector<std::string> shapes = ShapeNames(*mesh);
    // A shape matches when its name contains the channel name. Empty channels are skipped because
    // an empty string is found in every name.
    for (const std::string& channel : o.names)
        for (size_t i = 0; i < shapes.size(); ++i)
            if (!channel.empty() && shapes[i].find(channel) != std::string::npos)
                velk::StartCoroutine(owner,
                                     FadeBlendShapeTask(velk::Ref<velk::SkinnedMeshRenderer>(mesh),
                                                        static_cast<int>(i)));
}

// Lowers one weight to zero in a straight line: from 80 it is 40 at half of kMouthFadeSeconds. The
// mesh is fetched again after each wait, as it may be gone.
velk::Task FadeBlendShapeTask(velk::Ref<velk::SkinnedMeshRenderer> mesh, int index) {
    velk::SkinnedMeshRenderer* m = mesh.get();
    if (!m) co_return;
    const float start = m->GetBlendShapeWeight(index);
    if (start == 0.0f) co_return;
    float elapsed = 0;
    while (true) {
        co_await velk::EndOfFrame{};
        if (!(m = mesh.get())) co_return;
        if (elapsed >= kMouthFadeSeconds) {
            // Writes an exact zero, since the last step rarely lands on the end of the fade.
            m->SetBlendShapeWeight(index, 0.0f);
            co_return;
        }
        m->SetBlendShapeWeight(index, start + (0.0f - start) * (elapsed / kMouthFadeSeconds));
        elapsed += velk::Time::deltaTime();
    }
}

}  // namespace VelkSDK
