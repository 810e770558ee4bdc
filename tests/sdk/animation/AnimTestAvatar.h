#pragma once
// A small avatar built in code for the animation, speech and face-tracking tests:
//   Stage (timeline player) / Body (animation infos) / Avatar { Head joint / eyes, head mesh,
//   teeth mesh, audio source }
// with an avatar controller and clips that move the avatar's "Mover" child.
#include <memory>
#include <string>
#include <vector>

#include "velk/anim/AnimationClip.h"
#include "velk/anim/Animator.h"
#include "velk/anim/LegacyAnimation.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/audio/AudioSource.h"
#include "velk/core/Core.h"
#include "velk/render/Mesh.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/sdk/avatar/VelkAvatar.h"

namespace VelkSDK::anim_test {

/// A clip of `seconds` that moves "Mover" along x from 0 to `seconds`.
velk::AnimationClipPtr MakeClip(const std::string& name, float seconds);

struct StageOptions {
    /// Animation infos (name, clip length); the first is the idle clip. Empty: no infos.
    std::vector<std::pair<std::string, float>> clips{
        {"Idle", 2.0f}, {"Wave", 1.0f}, {"Jump", 3.0f}};
    bool timelinePlayer = true;
    std::vector<std::string> headShapes;
    std::vector<std::string> teethShapes;
};

struct Stage {
    velk::GameObject* stage = nullptr;
    velk::GameObject* body = nullptr;
    velk::GameObject* root = nullptr;
    VelkCartoonAvatar* avatar = nullptr;
    velk::Animator* animator = nullptr;
    velk::TimelinePlayer* player = nullptr;
    velk::SkinnedMeshRenderer* head = nullptr;
    velk::SkinnedMeshRenderer* teeth = nullptr;
    velk::Transform* mover = nullptr;
    std::vector<velk::AnimationClipPtr> clips;
};

/// Builds the tree; components are not initialised (the caller registers and calls Init).
Stage MakeStage(const StageOptions& options = {});

/// A mesh with one blend shape per name.
std::shared_ptr<velk::Mesh> MakeShapeMesh(const std::vector<std::string>& shapes);

}  // namespace VelkSDK::anim_test
