/*
 * Checks how blend shape names are parsed into identifiers and numbers, how the blend shape
 * component indexes an avatar's parts, and how its weights reach a mesh. The component tests share
 * one path: build an avatar, add the component, call Init to index the parts, then set weights by
 * readable name and push them out with UpdateSkinMesh. Init has to come before the setters, since
 * a name that was not indexed is ignored. The last test covers the AvatarBlendshapes value type by
 * itself.
 */
#include <gtest/gtest.h>

#include "AvatarFixture.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"

namespace velk::avatar_test {
namespace {

using namespace VelkSDK;

// The accepted names have a prefix ending in a dot, then "bs", four or five digits and an
// underscore. The rejected ones each break one part of that: too few digits, no prefix, no
// underscore, or other letters. The number is kept in 16 bits, so 99999 becomes 99999 - 65536 =
// 34463. The readable name starts 7 characters past the start of the identifier, the length of
// "bs0101_", so a five-digit identifier leaves its underscore in the name.
TEST(BlendshapeNaming, IdentifiersNumbersAndReadableNames) {
    struct Case {
        const char* name;
        const char* id;  // null: not in the name space
        uint16_t number;
        const char* readable;
    } cases[] = {
        {"group.bs0101_thin_body", "bs0101", 101, "thin_body"},
        {"head.bs0101_pos_bs_001", "bs0101", 101, "pos_bs_001"},
        {"a.bs00101_x", "bs00101", 101, "_x"},  // readable name starts 7 past the identifier
        {"a.bs0102_", "bs0102", 102, ""},
        {"a.bs0103_y.z", "bs0103", 103, "y.z"},
        {"a.bs2001_eyeBlink_L", "bs2001", 2001, "eyeBlink_L"},
        {"a.bs99999_w", "bs99999", 34463, "_w"},  // 16-bit arithmetic wraps
        {"group.bs12_x", nullptr, 0, nullptr},
        {"bs0101_thin_body", nullptr, 0, nullptr},
        {"group.bs0101", nullptr, 0, nullptr},
        {"group.xs0101_a", nullptr, 0, nullptr},
        {"ARKitBlendBodyShapeLocation.bs_highHeelFit", nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto id = VelkBlendshapeTuner::ExtractBlendshapeId(c.name);
        ASSERT_EQ(id.has_value(), c.id != nullptr) << c.name;
        // A rejected name has no identifier, so the dereferences below must not be reached for it.
        if (!c.id) continue;
        EXPECT_EQ(*id, c.id);
        EXPECT_EQ(VelkBlendshapeTuner::ConvertToInt(*id), c.number) << c.name;
        EXPECT_EQ(VelkBlendshapeTuner::ReadableName(c.name, *id), c.readable) << c.name;
    }
}

// The skipped numbers include 2001 and 2052, while their neighbours 2000 and 2053 are kept. Of the
// seven shapes, two are skipped, "nodot" has no identifier and two share bs0101, which leaves
// three entries.
TEST_F(AvatarTest, ScanSkipsFaceTrackingAndNeedsOwnSkinnedMesh) {
    auto t = MakeAvatar({.headShapes = {"h.bs2000_a", "h.bs2001_eyeBlink_L", "h.bs2052_tongueOut",
                                        "h.bs2053_b", "h.bs0101_x", "h.bs0101_y", "nodot"}});
    auto names = VelkBlendshapeTuner::ListAllBlendshapesNames(t.avatar->headModel.get());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names.At(0), (std::pair<std::string, std::string>("bs2000", "a")));
    EXPECT_EQ(names.At(1), (std::pair<std::string, std::string>("bs2053", "b")));
    EXPECT_EQ(*names.Find("bs0101"),
              "y");  // the later blend shape of an identifier replaces the earlier

    EXPECT_THROW(VelkBlendshapeTuner::ListAllBlendshapesValue(nullptr), InvalidOperationError);
    // The renderer sits on a child, so the holder has no skinned mesh itself. The scan must throw
    // here and not fall back to searching the children.
    auto* holder = GameObject::Create("holder");
    auto* child = GameObject::Create("child", holder->transform());
    AddSkin(child, MakeMesh({"c.bs0101_x"}));
    EXPECT_THROW(VelkBlendshapeTuner::ListAllBlendshapesValue(holder), InvalidOperationError);
}

// The parts overlap: bs0101 is on the head, the body and both eyes, and the eyes give it a
// different readable name. The eyeBlink shape lies in the skipped face-tracking numbers and the
// heel shape has no identifier, so seven readable names over six identifiers remain to be indexed.
TestAvatar ShapeAvatar() {
    return MakeAvatar(
        {.headShapes = {"head.bs0101_pos_bs_001", "head.bs0102_neg_bs_001",
                        "head.bs0103_pos_bs_002", "head.bs0104_neg_bs_002",
                        "head.bs2001_eyeBlink_L"},
         .bodyShapes = {"body.bs0101_pos_bs_001", "ARKitBlendBodyShapeLocation.bs_highHeelFit"},
         .eyeShapes = {"eye.bs0101_other_name", "eye.bs0301_eye_wide"},
         .teethShapes = {"teeth.bs0401_teeth_open"}});
}

TEST_F(AvatarTest, InitIndexesPartsFirstOneWinning) {
    auto t = ShapeAvatar();
    // These weights are set before Init because Init takes its starting values from the meshes.
    // Both belong to bs0101, so 40 and 90 compete for a single stored weight.
    t.avatar->headModel->GetComponent<SkinnedMeshRenderer>()->SetBlendShapeWeight(0, 40.0f);
    t.avatar->leyeModel->GetComponent<SkinnedMeshRenderer>()->SetBlendShapeWeight(0, 90.0f);
    auto* bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    t.avatar->Init();
    // Names come out in the order the parts are indexed, head first. "other_name" is listed as a
    // name of its own but adds no identifier, since bs0101 is already known from the head.
    EXPECT_EQ(bs->GetBlendShapeNames(),
              (std::vector<std::string>{"pos_bs_001", "neg_bs_001", "pos_bs_002", "neg_bs_002",
                                        "other_name", "eye_wide", "teeth_open"}));
    EXPECT_EQ(bs->GetBlendShapeIDs(), (std::vector<std::string>{"bs0101", "bs0102", "bs0103",
                                                                "bs0104", "bs0301", "bs0401"}));
    // The head's weight of bs0101 wins over the eye's, and reaches every part sharing it.
    EXPECT_EQ(bs->GetBlendshapeWeight("pos_bs_001"), 40.0f);
    EXPECT_EQ(bs->GetBlendshapeWeight("other_name"), 40.0f);
    // Init writes the winning weight back to the meshes by itself: the body goes from 0 to 40 and
    // the left eye from 90 to 40 without a call to UpdateSkinMesh.
    EXPECT_EQ(t.avatar->bodyModel->GetComponent<SkinnedMeshRenderer>()->GetBlendShapeWeight(0),
              40.0f);
    EXPECT_EQ(t.avatar->leyeModel->GetComponent<SkinnedMeshRenderer>()->GetBlendShapeWeight(0),
              40.0f);
    EXPECT_EQ(bs->GetBlendshapeWeight("unknown"), -1.0f);
}

TEST_F(AvatarTest, InitFailsWithoutATeethMeshOfItsOwn) {
    auto t = ShapeAvatar();
    // The teeth mesh still exists below the avatar, but one level under the object that teethModel
    // now names. The renderer must be on the part itself.
    auto* wrapper = GameObject::Create("teethWrapper", t.root->transform());
    t.avatar->teethModel->transform()->SetParent(wrapper->transform());
    t.avatar->teethModel = wrapper;
    t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    EXPECT_THROW(t.avatar->Init(), InvalidOperationError);
    t.avatar->teethModel = nullptr;
    // A part that is null makes Init throw the same error as a part without a renderer.
    EXPECT_THROW(t.avatar->Init(), InvalidOperationError);
}

TEST_F(AvatarTest, SettingOneSideClearsTheOtherOnlyWhenPositive) {
    auto t = ShapeAvatar();
    auto* bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    t.avatar->Init();
    // The pos and neg shapes with the same number are two sides of one slider. Setting pos to 30
    // must drop the 70 stored for neg, so that the two never pull against each other.
    bs->SetBlendshapeWeight("neg_bs_001", 70);
    bs->SetBlendshapeWeight("pos_bs_001", 30);
    EXPECT_EQ(bs->GetBlendshapeWeight("pos_bs_001"), 30);
    EXPECT_EQ(bs->GetBlendshapeWeight("neg_bs_001"), 0);
    bs->SetBlendshapeWeight("neg_bs_001", 55);
    bs->SetBlendshapeWeight("neg_bs_001", 0);
    bs->SetBlendshapeWeight("pos_bs_001", 0);
    EXPECT_EQ(bs->GetBlendshapeWeight("pos_bs_001"), 0);
    EXPECT_EQ(bs->GetBlendshapeWeight("neg_bs_001"), 0);
    bs->SetBlendshapeWeight("neg_bs_001", 55);
    bs->SetBlendshapeWeight("pos_bs_001", 0);
    EXPECT_EQ(bs->GetBlendshapeWeight("neg_bs_001"), 55);  // 0 leaves the other side alone
    bs->SetBlendshapeWeight("not_indexed", 10);            // ignored
    // Six is the number of identifiers, so the unknown name did not add an entry.
    EXPECT_EQ(bs->BlendShapeWeights().size(), 6u);
    // Meshes change only through UpdateSkinMesh.
    auto* head = t.avatar->headModel->GetComponent<SkinnedMeshRenderer>();
    // Index 1 of the head is neg_bs_001. The component already holds 55 for it while the mesh
    // still shows 0.
    EXPECT_EQ(head->GetBlendShapeWeight(1), 0);
    bs->UpdateSkinMesh(head);
    EXPECT_EQ(head->GetBlendShapeWeight(1), 55);
}

TEST_F(AvatarTest, ShapeParamsBecomeIdentifierWeights) {
    auto t = ShapeAvatar();
    auto* bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    t.avatar->Init();
    // Each parameter drives the pos/neg pair at its position, and its sign picks the side. 5 gives
    // 31.25 on pos_bs_001, which is 6.25 per unit; at that rate -20 would reach 125, but
    // neg_bs_002 stops at 100. The third value has no pair on these meshes.
    bs->UpdateShapeParam(std::vector<float>{5.0f, -20.0f, 1.0f});
    bs->UpdateBlendshapeFromShapeParams();
    EXPECT_FLOAT_EQ(bs->GetBlendshapeWeight("pos_bs_001"), 31.25f);
    EXPECT_EQ(bs->GetBlendshapeWeight("neg_bs_001"), 0);
    EXPECT_EQ(bs->GetBlendshapeWeight("pos_bs_002"), 0);
    EXPECT_EQ(bs->GetBlendshapeWeight("neg_bs_002"), 100);
    EXPECT_EQ(bs->GetBlendShapeNames().size(), 7u);  // pos_bs_003 is not on the meshes: not added
    bs->ResetShapeParam();
    // Zero parameters must clear both sides of a pair. Setting only one side to 0 would leave the
    // other as it was, and neg_bs_002 would stay at 100.
    bs->UpdateBlendshapeFromShapeParams();
    EXPECT_EQ(bs->GetBlendshapeWeight("pos_bs_001"), 0);
    EXPECT_EQ(bs->GetBlendshapeWeight("neg_bs_002"), 0);
}

// UpdateSkinMesh goes through a stored index of the mesh and UpdateSkinMeshByScan walks the
// shapes, so both must give the same weights on any mix of names. Two identical meshes are used so
// that one result cannot hide the other.
TEST_F(AvatarTest, UpdateSkinMeshMatchesByNumberLikeTheScan) {
    auto t = ShapeAvatar();
    auto* bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    t.avatar->Init();
    bs->SetBlendshapeWeight("pos_bs_001", 25);
    bs->SetBlendshapeWeight("neg_bs_002", 60);
    bs->SetBlendshapeWeight("eye_wide", 15);
    // An item mesh: other padding, repeats of a number, face-tracking and unknown shapes.
    const std::vector<std::string> itemShapes{"item.bs00101_a",  "item.bs0101_b", "item.bs0104_c",
                                              "item.bs2001_d",   "item.bs0999_e", "nodot",
                                              "item.bs000301_f", "x.bs0104_g"};
    auto* a = AddSkin(GameObject::Create("itemA"), MakeMesh(itemShapes));
    auto* b = AddSkin(GameObject::Create("itemB"), MakeMesh(itemShapes));
    bs->UpdateSkinMesh(a);
    bs->UpdateSkinMeshByScan(b);
    for (int i = 0; i < a->BlendShapeCount(); ++i)
        EXPECT_EQ(a->GetBlendShapeWeight(i), b->GetBlendShapeWeight(i))
            << itemShapes[static_cast<size_t>(i)];
    // bs00101 and bs0101 both read as 101, and only the first shape of a number on the mesh is
    // driven: index 0 takes 25 and index 1 stays at 0. The name scan does the opposite and keeps
    // the later one.
    EXPECT_EQ(a->GetBlendShapeWeight(0), 25);  // first of number 101
    EXPECT_EQ(a->GetBlendShapeWeight(1), 0);
    EXPECT_EQ(a->GetBlendShapeWeight(2), 60);
    // bs000301 matches the eyes' bs0301, since both read as 301 whatever the padding.
    EXPECT_EQ(a->GetBlendShapeWeight(6), 15);
    // A null renderer has to be accepted without an exception.
    bs->UpdateSkinMesh(nullptr);
}

TEST_F(AvatarTest, MeshIndexIsBuiltOnceAndRebuiltWhenShapesChange) {
    auto t = ShapeAvatar();
    auto* bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    t.avatar->Init();
    auto mesh = MakeMesh({"item.bs0101_a"});
    auto* item = AddSkin(GameObject::Create("item"), mesh);
    auto* twin = AddSkin(GameObject::Create("twin"), mesh);  // same shared mesh: same index
    // Read after Init, so that any index built for the avatar's own parts is not counted below.
    const uint64_t before = bs->meshIndexBuilds();
    for (int i = 0; i < 5; ++i) {
        bs->SetBlendshapeWeight("pos_bs_001", static_cast<float>(i * 10));
        bs->UpdateSkinMesh(item);
        bs->UpdateSkinMesh(twin);
    }
    // Ten updates over two renderers cost one build, because the index belongs to the shared mesh
    // and changing a weight does not make it stale.
    EXPECT_EQ(bs->meshIndexBuilds(), before + 1);
    EXPECT_EQ(twin->GetBlendShapeWeight(0), 40);

    // A blend shape added to the mesh is found after the rebuild.
    const std::vector<glm::vec3> delta{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // The mesh object stays the same and only its shapes change, so the index has to notice the
    // change and not rely on the mesh's identity. The next update does the rebuild.
    mesh->AddBlendShapeFrame("item.bs0104_late", delta);
    bs->SetBlendshapeWeight("neg_bs_002", 80);
    bs->UpdateSkinMesh(item);
    EXPECT_EQ(bs->meshIndexBuilds(), before + 2);
    EXPECT_EQ(item->GetBlendShapeWeight(1), 80);

    // Replacing the mesh of a renderer indexes the new one.
    item->set_sharedMesh(MakeMesh({"n.bs0102_z", "n.bs0101_y"}));
    // The new mesh lists bs0102 before bs0101, so index 1 is now pos_bs_001, which still holds 40
    // from the last pass of the loop. Reusing the old index would give the weight to the wrong
    // shape.
    bs->UpdateSkinMesh(item);
    EXPECT_EQ(item->GetBlendShapeWeight(1), 40);
    EXPECT_EQ(bs->meshIndexBuilds(), before + 3);
}

TEST_F(AvatarTest, HeelShapeOnTheBodyOnly) {
    auto t = ShapeAvatar();
    auto* bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    t.avatar->Init();
    auto* body = t.avatar->bodyModel->GetComponent<SkinnedMeshRenderer>();
    // The heel weight goes straight to the body's mesh, so no UpdateSkinMesh call is needed to see
    // it.
    bs->UpdateHeelBlendshape(100);
    EXPECT_EQ(body->GetBlendShapeWeight(1), 100);
    EXPECT_EQ(bs->GetBlendShapeNames().size(), 7u);  // outside the name space

    // An avatar whose meshes have no blend shapes still initialises: Init requires the renderers,
    // not shapes on them.
    auto plain = MakeAvatar();
    auto* bs2 = plain.avatar->AddVelkComponent<VelkBlendShapeComponent>();
    plain.avatar->Init();
    bs2->UpdateHeelBlendshape(100);  // no heel shape: nothing
    auto* plainBody = plain.avatar->bodyModel->GetComponent<SkinnedMeshRenderer>();
    for (float w : plainBody->blendShapeWeights()) EXPECT_EQ(w, 0);
}

TEST(AvatarBlendshapesTest, WidthIsThickOrThin) {
    // The second argument is a signed width split over two fields. -20 is stored as Thin 20 with
    // Thick 0, and GetWidth puts the sign back; 35 is stored as Thick.
    AvatarBlendshapes thin(10, -20, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(thin.Thin.Value, 20);
    EXPECT_EQ(thin.Thick.Value, 0);
    EXPECT_EQ(thin.GetWidth(), -20);
    AvatarBlendshapes zero(0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(zero.Thin.Value, 0);
    EXPECT_EQ(zero.Thick.Value, 0);
    EXPECT_EQ(zero.GetWidth(), 0);
    AvatarBlendshapes thick(0, 35, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(thick.GetWidth(), 35);
    // Eight arguments give nine entries because the width fills both Thick and Thin.
    ASSERT_EQ(thick.BlendShapeToValDict.size(), 9u);
    EXPECT_EQ(thick.BlendShapeToValDict.At(0).first, "Muscular");
    EXPECT_EQ(thick.BlendShapeToValDict.At(8).first, "Mouth");

    // The default constructor fills in the fields, with Nose at 50, but leaves the dictionary
    // empty.
    AvatarBlendshapes plain;
    EXPECT_TRUE(plain.BlendShapeToValDict.empty());
    EXPECT_EQ(plain.Nose.Value, 50);
    EXPECT_EQ(plain.Nose.Type, "HeadBlendshape");
    EXPECT_EQ(plain.Thin.Type, "BodyBlendshape");
}

}  // namespace
}  // namespace velk::avatar_test
