/*
 * Builds in code the meshes, renderers and object tree that the avatar tests run on. MakeAvatar
 * creates the nested parents and the bone chain first, since the skinned parts refer to those
 * transforms, then passes each part through MakeMesh and AddSkin and stores it on the avatar. It
 * does not call the avatar's Init, so a test can still add components or change weights
 * beforehand.
 */
#include "AvatarFixture.h"

namespace velk::avatar_test {

std::shared_ptr<Mesh> MakeMesh(const std::vector<std::string>& blendShapes, int boneCount) {
    auto mesh = std::make_shared<Mesh>("TestMesh");
    mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh->SetTriangles({0, 1, 2}, 0);
    std::vector<BoneWeight> weights(3);
    for (auto& w : weights) w.weight[0] = 1.0f;
    mesh->SetBoneWeights(weights);
    // The count is clamped to at least 1 before the cast, because a negative int turned into
    // size_t would ask for a huge vector.
    mesh->SetBindposes(
        std::vector<glm::mat4>(static_cast<size_t>(std::max(boneCount, 1)), glm::mat4(1.0f)));
    // One delta per vertex, so this list must grow together with the vertices set above.
    const std::vector<glm::vec3> delta{{0, 0, 0.1f}, {0, 0, 0.2f}, {0, 0, 0.3f}};
    for (const auto& name : blendShapes) mesh->AddBlendShapeFrame(name, delta);
    return mesh;
}

SkinnedMeshRenderer* AddSkin(GameObject* go, std::shared_ptr<Mesh> mesh, int materials) {
    auto* r = go->AddComponent<SkinnedMeshRenderer>();
    r->set_sharedMesh(std::move(mesh));
    std::vector<std::shared_ptr<Material>> mats;
    for (int i = 0; i < materials; ++i) {
        auto m = Material::Create();
        m->set_name(go->name() + "_mat" + std::to_string(i));
        mats.push_back(m);
    }
    r->set_sharedMaterials(mats);
    return r;
}

TestAvatar MakeAvatar(const AvatarOptions& o) {
    TestAvatar t;
    t.behaviourObject = GameObject::Create("Behaviour");
    t.genericBody = GameObject::Create("GenericBody", t.behaviourObject->transform());
    t.root = GameObject::Create("Avatar", t.genericBody->transform());
    t.avatar = t.root->AddComponent<VelkSDK::VelkCartoonAvatar>();

    auto* armature = GameObject::Create("Armature", t.root->transform());
    t.hips = GameObject::Create("Hips", armature->transform())->transform();
    t.spine = GameObject::Create("Spine", t.hips)->transform();
    t.headBone = GameObject::Create("Head", t.spine)->transform();
    t.jaw = GameObject::Create("Jaw", t.headBone)->transform();

    auto part = [&](const char* name, const std::vector<std::string>& shapes, int materials,
                    std::vector<Transform*> bones) {
        auto* go = GameObject::Create(name, t.root->transform());
        // The mesh takes its bind pose count from the bone list, so this must run before the list
        // is moved into the renderer below.
        auto* r = AddSkin(go, MakeMesh(shapes, static_cast<int>(bones.size())), materials);
        r->set_bones(std::move(bones));
        return go;
    };
    t.avatar->headModel = part("head", o.headShapes, 1, {t.headBone, t.jaw});
    t.avatar->bodyModel = part("body", o.bodyShapes, 1, {t.hips, t.spine, t.headBone});
    t.avatar->leyeModel = part("leye", o.eyeShapes, 3, {t.headBone});
    t.avatar->reyeModel = part("reye", o.eyeShapes, 1, {t.headBone});
    t.avatar->teethModel = part("teeth", o.teethShapes, 1, {t.jaw});
    t.avatar->headJoint = t.headBone->gameObject();
    return t;
}

}  // namespace velk::avatar_test
