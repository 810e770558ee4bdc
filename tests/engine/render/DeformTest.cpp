/*
 * Checks mesh deformation at three levels: the blend shape and skinning jobs on plain arrays, the
 * skinned renderer driven by transforms, and the mesh's own storage of blend shapes. The renderer
 * tests share a four-vertex strip small enough to work out by hand. They read deformed positions,
 * and compare deformCount before and after a change to see whether work was redone.
 */
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "velk/core/GameObject.h"
#include "velk/render/Deform.h"
#include "velk/render/Renderer.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

std::shared_ptr<Mesh> TwoBoneStrip() {
    // Four vertices along +Y; the lower two follow bone 0, the upper two bone 1.
    auto m = std::make_shared<Mesh>("strip");
    m->SetVertices({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}});
    m->SetNormals({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    m->SetTriangles({0, 1, 2, 1, 2, 3}, 0);
    std::vector<BoneWeight> w(4);
    for (int i = 0; i < 4; ++i) {
        // One bone at full weight per vertex, so each vertex moves rigidly and no blending between
        // bones enters the expected values.
        w[i].boneIndex = {static_cast<uint16_t>(i < 2 ? 0 : 1), 0, 0, 0};
        w[i].weight = {1, 0, 0, 0};
    }
    m->SetBoneWeights(w);
    // Bone 0 at the origin, bone 1 at y = 2 (bind poses are inverse bind matrices).
    m->SetBindposes(
        {glm::mat4(1.0f), glm::inverse(glm::translate(glm::mat4(1.0f), glm::vec3(0, 2, 0)))});
    return m;
}

TEST(DeformJobs, BlendShapesAddWeightedSparseDeltas) {
    std::vector<glm::vec3> base = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    std::vector<glm::vec3> nrm = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    std::vector<BlendShape> shapes(2);
    // Indices and deltas are parallel lists: entry 0 of one belongs to entry 0 of the other, and
    // unlisted vertices do not move.
    shapes[0].indices = {1};
    shapes[0].deltaPositions = {{0, 2, 0}};
    shapes[1].indices = {0, 2};
    shapes[1].deltaPositions = {{0, 0, 1}, {0, 0, -1}};
    // Weights are percentages: 50 of a delta of 2 moves vertex 1 from (1,0,0) to (1,1,0). The
    // second shape at 0 contributes nothing.
    std::vector<float> weights = {50, 0};
    std::vector<glm::vec3> outP(3), outN(3);
    BlendShapeJob job{base, nrm, shapes, weights, outP, outN};
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(outP[1], glm::vec3(1, 1, 0));
    EXPECT_EQ(outP[0], glm::vec3(0, 0, 0));
    weights[1] = 100;
    // The same job object sees the new weight, so it refers to the caller's vector and does not
    // hold a copy.
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(outP[0], glm::vec3(0, 0, 1));
    EXPECT_EQ(outP[2], glm::vec3(2, 0, -1));
}

TEST(DeformJobs, ValidateRejectsMismatchedOrOutOfRangeInput) {
    std::vector<glm::vec3> base(3), outP(3), outShort(2);
    std::vector<BlendShape> shapes(1);
    shapes[0].indices = {5};
    shapes[0].deltaPositions = {{1, 0, 0}};
    std::vector<float> w = {10};
    EXPECT_FALSE((BlendShapeJob{base, {}, shapes, w, outP, {}}.Validate()));  // index past the end
    w[0] = 0;  // an inactive shape is never read
    EXPECT_TRUE((BlendShapeJob{base, {}, shapes, w, outP, {}}.Validate()));
    // Three vertices in but room for two out: refused, even with the shape inactive.
    EXPECT_FALSE((BlendShapeJob{base, {}, shapes, w, outShort, {}}.Validate()));

    std::vector<BoneWeight> bw(3);
    // Bone index 3 needs at least four matrices. With two, validation fails and Run refuses as
    // well.
    bw[1].boneIndex = {3, 0, 0, 0};
    bw[1].weight = {1, 0, 0, 0};
    std::vector<glm::mat4> mats(2, glm::mat4(1.0f));
    SkinningJob skin{base, {}, bw, mats, outP, {}};
    EXPECT_FALSE(skin.Validate());
    EXPECT_FALSE(skin.Run());
    mats.resize(4, glm::mat4(1.0f));
    // The resize changes the count and may move the storage, so the job has to be given the vector
    // again.
    skin.skinMatrices = mats;
    EXPECT_TRUE(skin.Run());
}

class SkinnedRendererTest : public testing::EngineFixture {};

TEST_F(SkinnedRendererTest, SkinsByBonePoseAndRecomputesOnlyOnChange) {
    auto* root = GameObject::Create("root");
    auto* b0 = GameObject::Create("b0", root->transform());
    auto* b1 = GameObject::Create("b1", b0->transform());
    // Matches the bind pose, so the strip starts undeformed.
    b1->transform()->set_localPosition({0, 2, 0});
    auto* smr = root->AddComponent<SkinnedMeshRenderer>();
    auto mesh = TwoBoneStrip();
    // Deltas are given densely here, one per vertex, with the tip alone moving by +X.
    std::vector<glm::vec3> up(4, glm::vec3(0.0f));
    up[3] = {1, 0, 0};
    ASSERT_TRUE(mesh->AddBlendShapeFrame("tip.bs0001_lean", up));
    smr->set_sharedMesh(mesh);
    smr->set_bones({b0->transform(), b1->transform()});

    // At rest the bind pose takes the tip from y = 3 to 1 in bone space and the bone at y = 2 puts
    // it back at 3.
    auto v = smr->deformedVertices();
    EXPECT_NEAR(v[3].y, 3.0f, 1e-5);
    // Kept as a baseline, so the test does not depend on how many runs setup took.
    uint64_t runs = smr->deformCount();
    smr->deformedVertices();
    EXPECT_EQ(smr->deformCount(), runs) << "nothing changed, nothing recomputed";

    // Rotate the upper bone 90 degrees about Z: the tip (1 above the bone) swings to -X.
    b1->transform()->set_localEulerAngles({0, 0, 90});
    // In bone space the tip is (0,1,0); the rotation makes it (-1,0,0) and the bone's offset gives
    // (-1,2,0). Vertex 0 follows the other bone and stays.
    v = smr->deformedVertices();
    EXPECT_EQ(smr->deformCount(), runs + 1);
    EXPECT_NEAR(v[3].x, -1.0f, 1e-5);
    EXPECT_NEAR(v[3].y, 2.0f, 1e-5);
    EXPECT_NEAR(v[0].y, 0.0f, 1e-5);

    // Blend shape first, then skinning: +X at the tip becomes +Y after the bone's rotation.
    smr->SetBlendShapeWeight(smr->BlendShapeIndex("tip.bs0001_lean"), 100);
    // The shape moves the tip to (1,3,0), which is (1,1,0) in bone space, (-1,1,0) after rotation
    // and (-1,3,0) in the end. In the opposite order it would land at (0,2,0).
    v = smr->deformedVertices();
    EXPECT_NEAR(v[3].x, -1.0f, 1e-5);
    EXPECT_NEAR(v[3].y, 3.0f, 1e-5);
    smr->SetBlendShapeWeight(0, 100);  // same value: no new work
    smr->deformedVertices();
    // One run for the rotation and one for the weight; setting an equal weight added none.
    EXPECT_EQ(smr->deformCount(), runs + 2);

    // A blend shape added to the shared mesh at run time is usable at once.
    std::vector<glm::vec3> down(4, glm::vec3(0.0f));
    down[0] = {0, -1, 0};
    ASSERT_TRUE(mesh->AddBlendShapeFrame("foot.bs0002_sink", down));
    int sink = smr->BlendShapeIndex("foot.bs0002_sink");
    // New shapes go at the end, so existing indices stay valid, and the new one starts with weight
    // 0.
    ASSERT_EQ(sink, 1);
    EXPECT_EQ(smr->GetBlendShapeWeight(sink), 0.0f);
    smr->SetBlendShapeWeight(sink, 50);
    v = smr->deformedVertices();
    // Half of the -1 delta, on a vertex whose bone is not rotated.
    EXPECT_NEAR(v[0].y, -0.5f, 1e-5);
    EXPECT_EQ(smr->BlendShapeIndex("missing"), -1);
    EXPECT_EQ(smr->GetBlendShapeWeight(99), 0.0f);
    smr->SetBlendShapeWeight(99, 10);  // out of range: ignored
}

TEST_F(SkinnedRendererTest, CopiesRebindBonesAndKeepOwnWeights) {
    auto* root = GameObject::Create("root");
    auto* b0 = GameObject::Create("b0", root->transform());
    auto* b1 = GameObject::Create("b1", b0->transform());
    b1->transform()->set_localPosition({0, 2, 0});
    auto* smr = root->AddComponent<SkinnedMeshRenderer>();
    smr->set_sharedMesh(TwoBoneStrip());
    smr->set_bones({b0->transform(), b1->transform()});
    smr->set_sharedMaterial(Material::Create());
    smr->material()->set_color({1, 0, 0, 1});

    auto* copy = GameObject::Instantiate(root);
    auto* csmr = copy->GetComponent<SkinnedMeshRenderer>();
    ASSERT_NE(csmr, nullptr);
    EXPECT_EQ(csmr->sharedMesh(), smr->sharedMesh()) << "the mesh is shared";
    ASSERT_EQ(csmr->bones().size(), 2u);
    // A bone inside the copied hierarchy is replaced by its counterpart there, so the copy does
    // not follow the original's skeleton.
    EXPECT_EQ(csmr->bones()[1], copy->transform()->Find("b0/b1"));
    EXPECT_NE(csmr->GetMaterial(0), smr->GetMaterial(0)) << "own materials are copied";
    csmr->material()->set_color({0, 1, 0, 1});
    // Still red after the copy was turned green, so the two renderers do not share a material.
    EXPECT_EQ(smr->material()->color(), glm::vec4(1, 0, 0, 1));

    // A destroyed bone no longer drives anything: its vertices follow the renderer's object.
    GameObject::DestroyImmediate(b1);
    auto v = smr->deformedVertices();
    // The root is at the origin, so following it leaves the tip at its mesh position, y = 3.
    EXPECT_NEAR(v[3].y, 3.0f, 1e-5);
}

TEST(MeshTest, BlendShapeLookupAndChecks) {
    Mesh m;
    m.SetVertices({{0, 0, 0}, {1, 0, 0}});
    std::vector<glm::vec3> d = {{0, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(m.AddBlendShapeFrame("head.bs0101_pos_bs_001", d));
    EXPECT_FALSE(m.AddBlendShapeFrame("head.bs0101_pos_bs_001", d))
        << "duplicate names are refused";
    // One delta for two vertices: a dense frame must cover the whole mesh.
    EXPECT_FALSE(m.AddBlendShapeFrame("short", std::vector<glm::vec3>(1)));
    EXPECT_EQ(m.GetBlendShapeIndex("head.bs0101_pos_bs_001"), 0);
    EXPECT_EQ(m.GetBlendShapeIndex("nope"), -1);
    // The zero delta of vertex 0 is dropped and the moving vertex 1 is kept.
    EXPECT_EQ(m.GetBlendShape(0).indices, std::vector<uint32_t>{1}) << "stored sparsely";
    EXPECT_FALSE(m.SetTriangles({0, 1, 2}, 0)) << "index out of range";
    BlendShape bad;
    bad.name = "bad";
    // Indices must ascend, so {1, 0} is refused although both are in range.
    bad.indices = {1, 0};
    bad.deltaPositions = {{}, {}};
    EXPECT_FALSE(m.AddBlendShape(bad)) << "unsorted indices";
    Mesh copy(m);
    EXPECT_NE(copy.id(), m.id()) << "a copy is a mesh of its own";
    EXPECT_EQ(copy.GetBlendShapeIndex("head.bs0101_pos_bs_001"), 0);
    // The id names the mesh object and the version its contents. Assignment keeps the first and
    // raises the second, so code that remembers both can tell its data is stale.
    const uint64_t id = copy.id(), version = copy.version();
    copy = Mesh("other");
    EXPECT_EQ(copy.id(), id);
    EXPECT_GT(copy.version(), version) << "assignment changes the contents of the same mesh";
    // The source had no blend shapes, so assignment replaces the old ones instead of merging.
    EXPECT_EQ(copy.blendShapeCount(), 0);
}

}  // namespace
}  // namespace velk
