/*
 * Checks how animation curves are sampled and how a clip accepts and stores them. The SampleCurve
 * tests fill a curve by hand and read one value back, while the clip tests go through SetCurve,
 * which validates keys before storing them. SamplingJob then samples all curves of a clip into one
 * flat array.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "velk/anim/AnimationClip.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using Fixture = testing::EngineFixture;

// Keys lie at 1, 2 and 4 s. Linear at 3.0 is halfway from 10 to 30, so 20; times outside the keys
// take the nearest end value. Step switches exactly on the key: 0 at 1.9, 10 at 2.0.
TEST(SampleCurve, InterpolationModes) {
    AnimationCurve c;
    c.property = CurveProperty::BlendShape;
    c.blendShape = "smile";
    c.times = {1.0f, 2.0f, 4.0f};
    c.values = {0.0f, 10.0f, 30.0f};
    struct Case {
        Interpolation mode;
        float t;
        float want;
    };
    const Case cases[] = {
        {Interpolation::Linear, 0.0f, 0.0f},  {Interpolation::Linear, 1.5f, 5.0f},
        {Interpolation::Linear, 3.0f, 20.0f}, {Interpolation::Linear, 9.0f, 30.0f},
        {Interpolation::Step, 1.9f, 0.0f},    {Interpolation::Step, 2.0f, 10.0f},
        {Interpolation::Step, 3.9f, 10.0f},
    };
    for (const auto& k : cases) {
        c.interpolation = k.mode;
        // No case expects -1, so an output left unwritten is noticed.
        float out = -1;
        SampleCurve(c, k.t, &out);
        EXPECT_FLOAT_EQ(out, k.want) << "t=" << k.t << " mode=" << static_cast<int>(k.mode);
    }
}

TEST(SampleCurve, CubicSplineUsesTangentsAndHitsKeys) {
    AnimationCurve c;
    c.property = CurveProperty::BlendShape;
    c.blendShape = "s";
    c.interpolation = Interpolation::CubicSpline;
    c.times = {0.0f, 2.0f};
    // in, value, out per key: flat tangents give a smoothstep between 0 and 10.
    c.values = {0, 0, 0, 0, 10, 0};
    float out = 0;
    SampleCurve(c, 1.0f, &out);
    EXPECT_FLOAT_EQ(out, 5.0f);
    // 0.5 s of a 2 s span is u = 0.25, and 3u² - 2u³ = 0.15625 gives 1.5625.
    SampleCurve(c, 0.5f, &out);
    EXPECT_NEAR(out, 10.0f * (3 * 0.0625f - 2 * 0.015625f), 1e-5f);
    SampleCurve(c, 2.0f, &out);
    EXPECT_FLOAT_EQ(out, 10.0f);
}

// The ends are 10 and 50 degrees about Y, so the middle is 30. Because b is negated, blending
// without flipping its sign would go the long way round.
TEST(SampleCurve, RotationTakesShortestPathAndStaysUnit) {
    AnimationCurve c;
    c.property = CurveProperty::LocalRotation;
    glm::quat a = glm::angleAxis(glm::radians(10.0f), glm::vec3(0, 1, 0));
    glm::quat b =
        -glm::angleAxis(glm::radians(50.0f), glm::vec3(0, 1, 0));  // same rotation, far hemisphere
    c.times = {0.0f, 1.0f};
    c.values = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
    float q[4];
    SampleCurve(c, 0.5f, q);
    // Curves store x, y, z, w, but this constructor takes w first.
    glm::quat got(q[3], q[0], q[1], q[2]);
    EXPECT_NEAR(glm::length(got), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::degrees(glm::angle(got)), 30.0f, 1e-3f);
}

TEST_F(Fixture, MalformedCurvesAreRefusedWithAReason) {
    struct Case {
        const char* property;
        std::vector<float> times, values;
        const char* reason;
    };
    const Case cases[] = {
        {"localPosition", {}, {}, "no keys"},
        {"localPosition", {0, 1}, {0, 0, 0}, "expected 6"},
        {"localScale", {1, 1}, {1, 1, 1, 1, 1, 1}, "not increasing"},
        {"blendShape.smile", {0, NAN}, {0, 1}, "not finite"},
        {"blendShape.smile", {0}, {INFINITY}, "not finite"},
        {"colour", {0}, {1}, "unknown property"},
        {"blendShape.", {0}, {1}, "unknown property"},
    };
    for (const auto& k : cases) {
        AnimationClip clip("c");
        // Cleared each round, so a reason logged for an earlier case cannot satisfy this one.
        logs().Clear();
        EXPECT_FALSE(clip.SetCurve("a", k.property, k.times, k.values)) << k.reason;
        EXPECT_TRUE(clip.empty());
        EXPECT_TRUE(logs().Contains(k.reason)) << logs().Joined();
    }
}

TEST(AnimationClip, LengthFollowsKeysUnlessSetAndSetCurveReplaces) {
    AnimationClip clip("c");
    EXPECT_TRUE(clip.SetCurve("", "localPosition", {0, 1.5f}, {0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(clip.SetCurve("a/b", "blendShape.smile", {0, 2.5f}, {0, 100}));
    // The latest key of all curves counts: 2.5 beats 1.5. Once that curve is replaced by one
    // ending at 1, the length drops to 1.5.
    EXPECT_FLOAT_EQ(clip.length(), 2.5f);
    auto rev = clip.revision();
    EXPECT_TRUE(clip.SetCurve("a/b", "blendShape.smile", {0, 1}, {0, 50}));
    EXPECT_EQ(clip.curves().size(), 2u);
    EXPECT_GT(clip.revision(), rev);
    EXPECT_FLOAT_EQ(clip.length(), 1.5f);
    clip.set_length(4);
    EXPECT_FLOAT_EQ(clip.length(), 4.0f);
    EXPECT_EQ(clip.curves()[1].propertyName(), "blendShape.smile");
}

TEST(SamplingJob, ValidatesOutputSpan) {
    AnimationClip clip("c");
    clip.SetCurve("", "localPosition", {0, 1}, {0, 0, 0, 2, 4, 6});
    clip.SetCurve("", "blendShape.x", {0, 1}, {0, 100});
    // Every curve takes four floats here, even a single weight, so two curves need 8 and 7 are
    // refused with nothing written. The blend shape therefore starts at index 4.
    std::vector<float> small(7, -1.0f), out(8, -1.0f);
    EXPECT_FALSE((SamplingJob{clip.curves(), 0.5f, small}.Run()));
    EXPECT_EQ(small[0], -1.0f);
    EXPECT_TRUE((SamplingJob{clip.curves(), 0.5f, out}.Run()));
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 3.0f);
    EXPECT_FLOAT_EQ(out[4], 50.0f);
}

}  // namespace
}  // namespace velk
