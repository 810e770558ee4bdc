/*
 * Builds the scene tree in code and sets the avatar's references by hand. MakeStage asks MakeClip
 * for each requested clip and MakeShapeMesh for the head and teeth meshes, then returns raw
 * pointers into the tree next to the shared clips. Clip order carries through: index i is the same
 * clip in the options, the returned list and the animation infos, and index 0 also goes to the
 * controller.
 */
#include "AnimTestAvatar.h"

namespace VelkSDK::anim_test {

velk::AnimationClipPtr MakeClip(const std::string& name, float seconds) {
    auto clip = std::make_shared<velk::AnimationClip>(name);
    // Three values per key: for 2 seconds the keys are (0, 0, 0) at 0 and (2, 0, 0) at 2, so at
    // both ends x equals the clip time.
    clip->SetCurve("Mover", "localPosition", {0.0f, seconds}, {0, 0, 0, seconds, 0, 0});
    clip->set_length(seconds);
    return clip;
}

std::shared_ptr<velk::Mesh> MakeShapeMesh(const std::vector<std::string>& shapes) {
    auto mesh = std::make_shared<velk::Mesh>("Shapes");
    mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh->SetTriangles({0, 1, 2}, 0);
    // One delta per vertex, so this list must grow with the vertices. The shapes share it and
    // differ by name and index, which follows the order of `shapes`.
    const std::vector<glm::vec3> delta{{0, 0, 0.1f}, {0, 0, 0.2f}, {0, 0, 0.3f}};
    for (const auto& name : shapes) mesh->AddBlendShapeFrame(name, delta);
    return mesh;
}

Stage MakeStage(const StageOptions& o) {
    Stage s;
    s.stage = velk::GameObject::Create("Stage");
    if (o.timelinePlayer) {
        s.player = s.stage->AddComponent<velk::TimelinePlayer>();
        s.player->set_playableAsset(std::make_shared<velk::TimelineAsset>("StageTimeline"));
    }
    s.body = velk::GameObject::Create("Body", s.stage->transform());
    s.root = velk::GameObject::Create("Avatar", s.body->transform());
    s.avatar = s.root->AddComponent<VelkCartoonAvatar>();
    // The name must match the path in MakeClip's curve, or the clips move nothing.
    s.mover = velk::GameObject::Create("Mover", s.root->transform())->transform();

    for (const auto& [name, seconds] : o.clips) s.clips.push_back(MakeClip(name, seconds));
    auto controller =
        velk::AnimatorController::CreateAvatarController(s.clips.empty() ? nullptr : s.clips[0]);
    // Animator and avatar hold this same object, so a clip overridden through the avatar's pointer
    // reaches the animator too.
    auto overrides = std::make_shared<velk::AnimatorOverrideController>(controller);
    s.animator = s.root->AddComponent<velk::Animator>();
    s.animator->set_runtimeAnimatorController(overrides);
    s.avatar->animator = s.animator;
    s.avatar->overrideController = overrides;
    auto* infos = velk::GameObject::Create("Anims", s.body->transform());
    for (size_t i = 0; i < o.clips.size(); ++i) {
        auto* info = infos->AddComponent<VelkAnimationInfo>();
        info->animName = o.clips[i].first;
        info->animClip = s.clips[i];
    }

    auto* headJoint = velk::GameObject::Create("HeadJoint", s.root->transform());
    auto* leye = velk::GameObject::Create("LeftEye", headJoint->transform());
    auto* reye = velk::GameObject::Create("RightEye", headJoint->transform());
    // Opposite, non-zero rest angles let a test tell left from right, and an angle added to the
    // rest from one that replaces it.
    leye->transform()->set_localEulerAngles({0, 10, 0});
    reye->transform()->set_localEulerAngles({0, -10, 0});
    s.avatar->headJoint = headJoint;
    s.avatar->leftEyeJoint = leye;
    s.avatar->rightEyeJoint = reye;

    auto* headObj = velk::GameObject::Create("head", s.root->transform());
    s.head = headObj->AddComponent<velk::SkinnedMeshRenderer>();
    s.head->set_sharedMesh(MakeShapeMesh(o.headShapes));
    s.avatar->headModel = headObj;
    s.avatar->mouthAnim = headObj->AddComponent<velk::LegacyAnimation>();
    auto* teethObj = velk::GameObject::Create("teeth", s.root->transform());
    s.teeth = teethObj->AddComponent<velk::SkinnedMeshRenderer>();
    s.teeth->set_sharedMesh(MakeShapeMesh(o.teethShapes));
    s.avatar->teethModel = teethObj;
    s.avatar->teethAnim = teethObj->AddComponent<velk::LegacyAnimation>();
    s.avatar->audioSource = s.root->AddComponent<velk::AudioSource>();
    return s;
}

}  // namespace VelkSDK::anim_test
