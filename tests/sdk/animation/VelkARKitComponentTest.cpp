// Face-tracking records on a small avatar: coefficient names to face and teeth shapes, head and
// eye rotations, the one-slot queue, head loss, switching off, and malformed records.
#include <gtest/gtest.h>

#include "AnimTestAvatar.h"
#include "velk/sdk/animation/VelkARKitComponent.h"
#include "velk/testing/EngineFixture.h"

namespace VelkSDK {
namespace {

using anim_test::MakeStage;
using anim_test::Stage;
using anim_test::StageOptions;

// Full shape names as the meshes carry them. Records and index maps use the short key after the
// underscore, here JawOpen, for face and teeth alike, although the teeth shape ends in "Teeth".
constexpr const char* kJawFace = "ARKitBlendShapeLocation.bs2045_JawOpen";
constexpr const char* kSmileFace = "ARKitBlendShapeLocation.bs2025_MouthSmileLeft";
constexpr const char* kJawTeeth = "ARKitTeethShapeLocation.bs2045_JawOpenTeeth";

// Builds a complete record around `items`, which may hold several entries separated by spaces.
// Both eye rotations are included because a record with a head but without them is skipped; at
// zero they leave the eyes at rest.
std::string Record(const std::string& items, const std::string& head = "0#0#0") {
    return "meta:has_head:1 " + items + " jnt:head_rot:" + head +
           " jnt:leftEyeBall_rot:0#0#0 jnt:rightEyeBall_rot:0#0#0 jnt:head_pos:1#2#3";
}

// Each test starts on a fresh stage with tracking already on and one frame run. The order of the
// shape lists fixes the indices that tests use directly: on the head Other is 0, the smile 1 and
// the jaw 2; on the teeth the jaw is 0.
class FaceTrackingTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        StageOptions o;
        o.headShapes = {"Other", kSmileFace, kJawFace};
        o.teethShapes = {kJawTeeth};
        s = MakeStage(o);
        anim = s.avatar->AddVelkComponent<VelkAnimationComponent>();
        face = s.avatar->AddVelkComponent<VelkARKitComponent>();
        s.avatar->Init();
        face->EnableFaceTracking(true);
        loop().Step();
    }
    // Looks the index up by name at each call, so the reading does not depend on the component's
    // own index map.
    float Face(const char* name) const {
        return s.head->GetBlendShapeWeight(s.head->BlendShapeIndex(name));
    }
    float Teeth() const { return s.teeth->GetBlendShapeWeight(0); }
    glm::vec3 Euler(velk::GameObject* go) const { return go->transform()->localEulerAngles(); }
    // Compares rotations, not angle triples, since different Euler angles can describe the same
    // rotation. A quaternion and its negative are also the same rotation, with a dot product of 1
    // or -1, hence the absolute value.
    static void ExpectRotation(velk::GameObject* go, const glm::vec3& euler) {
        const glm::quat want = velk::Transform::EulerToQuat(euler);
        const float dot = std::abs(glm::dot(go->transform()->localRotation(), want));
        EXPECT_NEAR(dot, 1.0f, 1e-5f) << go->name();
    }
    Stage s;
    VelkAnimationComponent* anim = nullptr;
    VelkARKitComponent* face = nullptr;
};

TEST_F(FaceTrackingTest, IndexMapsFollowTheNamingScheme) {
    ASSERT_EQ(VelkARKitComponent::FaceShapeNames().size(), 52u);
    EXPECT_EQ(VelkARKitComponent::FaceShapeNames()[0].second,
              "ARKitBlendShapeLocation.bs2001_BrowInnerUp");
    EXPECT_EQ(VelkARKitComponent::FaceShapeNames()[51].second,
              "ARKitBlendShapeLocation.bs2052_TongueOut");
    // The maps hold mesh indices, with -1 for a known key whose shape the mesh lacks. The teeth
    // map keeps its five keys although this mesh has a single shape.
    EXPECT_EQ(face->faceIndexMap().at("JawOpen"), 2);
    EXPECT_EQ(face->faceIndexMap().at("MouthSmileLeft"), 1);
    EXPECT_EQ(face->faceIndexMap().at("TongueOut"), -1);
    EXPECT_EQ(face->teethIndexMap().size(), 5u);
    EXPECT_EQ(face->teethIndexMap().at("JawOpen"), 0);
    EXPECT_EQ(face->teethIndexMap().at("TongueOut"), -1);
}

TEST_F(FaceTrackingTest, EnablingFadesTheBodyOutThenDisablesTheController) {
    // SetUp has already enabled tracking, but the animator must stay on while it moves to State_0;
    // disabling it at once would cut the fade short.
    EXPECT_TRUE(s.animator->enabled());
    EXPECT_EQ(s.animator->GetNextAnimatorStateInfo(0).name, "State_0");
    loop().RunFor(0.1);
    loop().Step();
    EXPECT_FALSE(s.animator->enabled());
    face->EnableFaceTracking(false);
    EXPECT_TRUE(s.animator->enabled());
    // Off and on again quickly: the old switch-off does not fire after "off".
    face->EnableFaceTracking(true);
    face->EnableFaceTracking(false);
    // Well past the 0.1 seconds after which the controller was found disabled above, so a
    // switch-off left over from the quick on and off would show here.
    loop().RunFor(0.3);
    EXPECT_TRUE(s.animator->enabled());
}

TEST_F(FaceTrackingTest, CoefficientsAreClampedOntoFaceAndTeeth) {
    // Weights are limited to 0..100: 120 becomes 100, -5 becomes 0 and 42.5 passes unchanged.
    struct Case {
        float value, want;
    } cases[] = {{120, 100}, {-5, 0}, {42.5f, 42.5f}};
    for (const auto& k : cases) {
        // TongueOut maps to -1 on both meshes, so its entry must be passed over without spoiling
        // the rest of the record.
        face->OnTrackingMsgReceived(
            Record("bsp:JawOpen:" + std::to_string(k.value) + " bsp:TongueOut:50"));
        loop().Step();
        EXPECT_FLOAT_EQ(Face(kJawFace), k.want) << k.value;
        EXPECT_FLOAT_EQ(Teeth(), k.want) << k.value;
    }
    // Shapes not named keep their weight.
    s.head->SetBlendShapeWeight(0, 33);
    // Names the smile alone, so the jaw must still hold 42.5 from the last case.
    face->OnTrackingMsgReceived(Record("bsp:MouthSmileLeft:10"));
    loop().Step();
    EXPECT_FLOAT_EQ(Face("Other"), 33);
    EXPECT_FLOAT_EQ(Face(kJawFace), 42.5f);
    EXPECT_FLOAT_EQ(Face(kSmileFace), 10);
}

TEST_F(FaceTrackingTest, HeadAnglesAreWrappedAndEyesAddedToTheirRest) {
    face->OnTrackingMsgReceived(
        "meta:has_head:1 jnt:head_rot:190#-200#30 jnt:leftEyeBall_rot:5#6#7 "
        "jnt:rightEyeBall_rot:-1#200#3");
    loop().Step();
    // Traced: 190 wraps to -170 and is negated to 170; -200 wraps to 160 and keeps its sign; 30
    // becomes -30.
    ExpectRotation(s.avatar->headJoint.get(), {170, 160, -30});  // (−w(190), w(−200), −w(30))
    // The record's 5, 6, 7 becomes (-5, 6, -7), added to the rest of (0, 10, 0). For the right
    // eye, y is -10 + 200 = 190.
    ExpectRotation(s.avatar->leftEyeJoint.get(), {-5, 16, -7});
    ExpectRotation(s.avatar->rightEyeJoint.get(), {1, 190, -3});  // eye angles are not wrapped
    EXPECT_FLOAT_EQ(VelkARKitComponent::ClampRotation(181), -179);
    EXPECT_FLOAT_EQ(VelkARKitComponent::ClampRotation(-181), 179);
    // The upper bound itself stays as it is; wrapping starts beyond it.
    EXPECT_FLOAT_EQ(VelkARKitComponent::ClampRotation(180), 180);
}

TEST_F(FaceTrackingTest, OnlyTheNewestRecordOfAFrameIsAppliedOnce) {
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:10"));
    // Arrives before the frame runs, so it replaces the 10 in the slot and that value is never
    // applied.
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:20"));
    loop().Step();
    EXPECT_FLOAT_EQ(Face(kJawFace), 20);
    EXPECT_FALSE(face->hasPendingMessage());
    // A marker on the jaw's index: applying the old record again would put 20 back.
    s.head->SetBlendShapeWeight(2, 77);
    loop().Step();  // nothing new: nothing reapplied
    EXPECT_FLOAT_EQ(Face(kJawFace), 77);
}

TEST_F(FaceTrackingTest, LosingTheHeadClearsEveryShapeAndRestsTheJoints) {
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:50", "10#20#30"));
    loop().Step();
    s.head->SetBlendShapeWeight(0, 60);  // from another source
    // A head value of 0 and a missing head entry both count as a lost head. The jaw's 50 in the
    // record is then ignored, and even Other, which no record names, is cleared.
    for (const char* record : {"meta:has_head:0 bsp:JawOpen:50", "bsp:JawOpen:50"}) {
        SCOPED_TRACE(record);
        face->OnTrackingMsgReceived(record);
        loop().Step();
        EXPECT_FLOAT_EQ(Face("Other"), 0);
        EXPECT_FLOAT_EQ(Face(kJawFace), 0);
        EXPECT_FLOAT_EQ(Teeth(), 0);
        ExpectRotation(s.avatar->headJoint.get(), {0, 0, 0});
        ExpectRotation(s.avatar->leftEyeJoint.get(), {0, 10, 0});
        // Set again so that the next pass has a weight to clear.
        s.head->SetBlendShapeWeight(0, 60);
    }
}

TEST_F(FaceTrackingTest, SwitchingOffZeroesShapesAndIgnoresLaterRecords) {
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:50 bsp:MouthSmileLeft:30", "10#0#0"));
    loop().Step();
    // Left waiting in the slot on purpose: switching off must drop it, not apply it later.
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:70"));
    face->EnableFaceTracking(false);
    EXPECT_FALSE(face->hasPendingMessage());
    // No frame has run since the switch-off, so the reset must happen inside the
    // EnableFaceTracking call itself.
    EXPECT_FLOAT_EQ(Face(kJawFace), 0);
    EXPECT_FLOAT_EQ(Face(kSmileFace), 0);
    EXPECT_FLOAT_EQ(Teeth(), 0);
    ExpectRotation(s.avatar->headJoint.get(), {0, 0, 0});
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:70"));
    EXPECT_FALSE(face->hasPendingMessage());
    loop().Step();
    EXPECT_FLOAT_EQ(Face(kJawFace), 0);
}

TEST_F(FaceTrackingTest, MalformedRecordsAreSkippedAndTheSlotCleared) {
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:40"));
    loop().Step();
    // The jaw stands at 40 beforehand, so any part of a bad record that got through would show. In
    // the last entry the explicit length keeps the zero byte, where a plain C string would end.
    const std::string bad[] = {
        "meta:frame:3 bsp:JawOpen:90",                        // meta without has_head
        "meta:has_head:1 bsp:JawOpen:90 jnt:head_rot:0#0#0",  // eyes missing
        Record("bsp:JawOpen:90 bsp:JawOpen:80"),              // repeated key
        Record("bsp:JawOpen:x9"),                             // not a number
        Record("bsp:JawOpen:nan"),                            // not finite
        "meta:has_head:1 jnt:head_rot:1#2 jnt:leftEyeBall_rot:0#0#0 jnt:rightEyeBall_rot:0#0#0",
        "meta:has_head:1 bsp:JawOpen:90:1",
        std::string("meta:has_head:1 \0\xff bsp", 20),
    };
    for (const auto& record : bad) {
        SCOPED_TRACE(record);
        face->OnTrackingMsgReceived(record);
        // Applied directly instead of through a frame, to get at the result. A record is taken
        // whole or not at all: a valid JawOpen:90 before the faulty part must not reach the mesh.
        EXPECT_EQ(face->ApplyPendingMessage(), VelkARKitComponent::ApplyResult::Skipped);
        EXPECT_FALSE(face->hasPendingMessage());
        EXPECT_FLOAT_EQ(Face(kJawFace), 40);
    }
    EXPECT_EQ(face->skippedMessages(), std::size(bad));
    EXPECT_TRUE(logs().Contains("Face-tracking record skipped"));
    // A good record after the bad ones still applies, so skipping leaves no lasting state that
    // blocks tracking.
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:45"));
    EXPECT_EQ(face->ApplyPendingMessage(), VelkARKitComponent::ApplyResult::Applied);
    EXPECT_FLOAT_EQ(Face(kJawFace), 45);
}

TEST_F(FaceTrackingTest, RecordsFromTheWriterRoundTrip) {
    VelkParser writer;
    writer.Add("has_head", "1", VelkParser::DataType::META);
    writer.Add("JawOpen", "64", VelkParser::DataType::BSP);
    // Rotations go in as quaternions and come back through the text record. The turn is about y,
    // the axis whose sign the component keeps, so 30 is expected back as 30.
    writer.Add("head", velk::Transform::EulerToQuat({0, 30, 0}), VelkParser::DataType::JNT);
    writer.Add("leftEyeBall", velk::Transform::EulerToQuat({0, 0, 0}), VelkParser::DataType::JNT);
    writer.Add("rightEyeBall", velk::Transform::EulerToQuat({0, 0, 0}), VelkParser::DataType::JNT);
    face->OnTrackingMsgReceived(writer.Export());
    EXPECT_EQ(face->ApplyPendingMessage(), VelkARKitComponent::ApplyResult::Applied);
    EXPECT_FLOAT_EQ(Face(kJawFace), 64);
    ExpectRotation(s.avatar->headJoint.get(), {0, 30, 0});
}

TEST_F(FaceTrackingTest, AMeshSwapIsPickedUpByUpdateMeshRenderer) {
    s.head->set_sharedMesh(anim_test::MakeShapeMesh({kJawFace}));
    // The index map is refreshed by this call: the jaw moves from 2 to 0, and the smile, absent
    // from the new mesh, becomes -1.
    face->UpdateMeshRenderer();
    EXPECT_EQ(face->faceIndexMap().at("JawOpen"), 0);
    EXPECT_EQ(face->faceIndexMap().at("MouthSmileLeft"), -1);
    // From here Teeth() must not be called, as it reads through s.teeth. The jaw entry, which also
    // has a teeth shape, must still reach the face when the teeth are gone.
    velk::GameObject::DestroyImmediate(s.teeth->gameObject());
    face->UpdateMeshRenderer();
    face->OnTrackingMsgReceived(Record("bsp:JawOpen:30"));
    EXPECT_EQ(face->ApplyPendingMessage(), VelkARKitComponent::ApplyResult::Applied);
    EXPECT_FLOAT_EQ(s.head->GetBlendShapeWeight(0), 30);
}

}  // namespace
}  // namespace VelkSDK
