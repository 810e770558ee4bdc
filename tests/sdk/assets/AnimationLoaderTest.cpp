#include <gtest/gtest.h>

#include <string>

#include "velk/sdk/assets/AnimationLoader.h"

using namespace VelkSDK;

TEST(AnimationLoader, ReadsVisemeTable) {
    AnimationLoader a;
    ASSERT_TRUE(
        a.LoadFromText("25 visemeJawOpen visemeMouthClose\n"
                       "0 0 0.1\n"
                       "  50  0.37   0.5\r\n"
                       "EOF\n"
                       "\n"
                       "75 1 0\n"));
    EXPECT_EQ(a.m_names, (std::vector<std::string>{"JawOpen", "MouthClose"}));
    ASSERT_EQ(a.m_curves.size(), 2u);
    ASSERT_EQ(a.m_curves[0].size(), 3u);
    EXPECT_FLOAT_EQ(a.m_curves[0][1].time, 2.0f);
    EXPECT_FLOAT_EQ(a.m_curves[0][1].value, 37.0f);
    EXPECT_FLOAT_EQ(a.m_curves[1][1].value, 50.0f);
    EXPECT_FLOAT_EQ(a.m_curves[0][2].time, 3.0f);
}

TEST(AnimationLoader, MalformedTablesFail) {
    struct Case {
        const char* text;
        AssetErrorCode code;
        int line;
    } cases[] = {
        {"", AssetErrorCode::BadHeader, 1},
        {"abc prefixA\n", AssetErrorCode::BadHeader, 1},
        {"0 prefixA\n", AssetErrorCode::BadHeader, 1},
        {"25 short\n", AssetErrorCode::BadHeader, 1},
        {"25 prefixA  prefixB\n", AssetErrorCode::BadHeader, 1},
        {"25 prefixA prefixB\n0 1 2\n1 1\n", AssetErrorCode::MissingValues, 3},
        {"25 prefixA\n0 x\n", AssetErrorCode::BadNumber, 2},
        {"25 prefixA\n0.5 1\n", AssetErrorCode::BadNumber, 2},
    };
    for (const auto& c : cases) {
        AnimationLoader a;
        auto s = a.LoadFromText(c.text);
        EXPECT_EQ(s.code, c.code) << c.text;
        EXPECT_EQ(s.line, c.line) << c.text;
        EXPECT_TRUE(a.m_curves.empty());
    }
    EXPECT_EQ(AnimationLoader().Load(std::string("/nonexistent.txt")).code,
              AssetErrorCode::ReadFailed);
}

TEST(AnimationLoader, BlinksStartEveryPeriodBeforeTheEnd) {
    auto blinkStarts = [](float end) {
        AnimationLoader a;
        a.m_curves = {{{0, 0}, {end, 0}}};
        a.AddBlinkingAnimation(1.2f, 2);
        EXPECT_EQ(a.m_curves.size(), 3u);
        std::vector<float> starts;
        const auto& blink = a.m_curves[1];
        EXPECT_EQ(blink, a.m_curves[2]);
        for (size_t i = 0; i < blink.size(); i += 10) starts.push_back(blink[i].time);
        return starts;
    };
    EXPECT_EQ(blinkStarts(6), (std::vector<float>{1, 3}));
    EXPECT_TRUE(blinkStarts(3).empty());
    EXPECT_EQ(blinkStarts(7.5f), (std::vector<float>{1, 3, 5}));

    AnimationLoader a;
    a.m_curves = {{{0, 0}, {6, 0}}};
    a.AddBlinkingAnimation(1, 2);
    ASSERT_EQ(a.m_curves[1].size(), 20u);
    EXPECT_FLOAT_EQ(a.m_curves[1][3].time, 1.1f);
    EXPECT_FLOAT_EQ(a.m_curves[1][3].value, 100.0f);
    EXPECT_FLOAT_EQ(a.m_curves[1][19].time, 3 + 1.333f);

    // A huge frame number does not turn into billions of blinks.
    AnimationLoader huge;
    huge.m_curves = {{{0, 0}, {1e12f, 0}}};
    huge.AddBlinkingAnimation(1, 2);
    EXPECT_EQ(huge.m_curves[1].size(), 10000u * 10u);

    AnimationLoader none;
    none.AddBlinkingAnimation(1, 0);
    EXPECT_EQ(none.m_curves.size(), 2u);
}

TEST(AnimationLoader, SignedTableSplitsIntoPositiveAndNegativeCurves) {
    AnimationLoader a;
    a.SetNames({"brow", "jaw"});
    a.scale = 2;
    const std::string table = "1.0\tx 0.5 -1\n 2.0  x  0  0.2\n";
    ASSERT_TRUE(a.LoadAnimationData(table.data(), table.size()));
    ASSERT_EQ(a.m_curves.size(), 4u);
    EXPECT_EQ(a.m_curves[0], (AnimationCurveKeys{{0.75f, 0}, {1, 25}, {2.25f, 0}}));
    EXPECT_EQ(a.m_curves[1], (AnimationCurveKeys{{0.75f, 0}, {2, 10}, {2.25f, 0}}));
    EXPECT_EQ(a.m_curves[2], (AnimationCurveKeys{{0.75f, 0}, {2.25f, 0}}));
    EXPECT_EQ(a.m_curves[3], (AnimationCurveKeys{{0.75f, 0}, {1, 50}, {2.25f, 0}}));
    EXPECT_EQ(a.LoadAnimationData("1 x 0.5\n", 8).code, AssetErrorCode::MissingValues);
}

TEST(AnimationLoader, BindingsMatchBlendShapeNames) {
    AnimationLoader a;
    a.SetNames({"jawOpen", "mouthSmile_reverse"});
    a.m_curves.resize(4);
    const std::vector<std::string> shapes = {"head.jawOpen", "head.jawOpen_pScale",
                                             "head.jawOpen_nScale", "head.mouthSmile",
                                             "head.mouthSmile_reverse"};
    auto old = a.BindingsOld(shapes, "Head");
    ASSERT_EQ(old.size(), 4u);
    EXPECT_EQ(old[0].Property(), "blendShape.head.jawOpen");
    EXPECT_EQ(old[3].blendShape, "head.mouthSmile_reverse");
    EXPECT_EQ(old[3].path, "Head");

    auto byPrefix = a.BindingsByPrefix(shapes);
    ASSERT_EQ(byPrefix.size(), 2u);
    EXPECT_EQ(byPrefix[0].blendShape, "head.jawOpen");
    EXPECT_EQ(byPrefix[1].blendShape, "head.mouthSmile_reverse");

    auto scaled = a.BindingsScaled(shapes);
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_EQ(scaled[0].curve, 0u);
    EXPECT_EQ(scaled[0].blendShape, "head.jawOpen_pScale");
    EXPECT_EQ(scaled[1].curve, 2u);
    EXPECT_EQ(scaled[1].blendShape, "head.jawOpen_nScale");
}
