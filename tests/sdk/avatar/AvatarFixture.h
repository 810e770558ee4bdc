#pragma once
// Small avatars built in code: a preset tree with skinned head, body, eye and teeth meshes, a
// skeleton, and blend shapes named after the content convention.
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/render/Mesh.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/testing/EngineFixture.h"

namespace velk::avatar_test {

/// A 3-vertex mesh with one blend shape per name, skinned to `boneCount` bones.
std::shared_ptr<Mesh> MakeMesh(const std::vector<std::string>& blendShapes, int boneCount = 1);

/// Adds a skinned renderer of that mesh, with one material of `materials` count.
SkinnedMeshRenderer* AddSkin(GameObject* go, std::shared_ptr<Mesh> mesh, int materials = 1);

struct TestAvatar {
    GameObject* behaviourObject = nullptr;  // the behaviour's object
    GameObject* genericBody = nullptr;      // its child, the avatar's parent
    GameObject* root = nullptr;             // the avatar preset root
    VelkSDK::VelkCartoonAvatar* avatar = nullptr;
    Transform* hips = nullptr;
    Transform* spine = nullptr;
    Transform* headBone = nullptr;
    Transform* jaw = nullptr;
};

struct AvatarOptions {
    std::vector<std::string> headShapes;
    std::vector<std::string> bodyShapes;
    std::vector<std::string> eyeShapes;
    std::vector<std::string> teethShapes;
};

/// The tree: Behaviour / GenericBody / Avatar { Armature/Hips/Spine/Head/Jaw, head, body,
/// leye, reye, teeth }. Head bones: Head, Jaw; body bones: Hips, Spine, Head.
TestAvatar MakeAvatar(const AvatarOptions& options = {});

class AvatarTest : public velk::testing::EngineFixture {};

}  // namespace velk::avatar_test
