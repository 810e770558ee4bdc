/*
 * Checks how text tables become animation curves and how those curves reach the blend shapes of a
 * mesh. The first tests need no engine: they parse viseme and signed tables into m_names and
 * m_curves, add blinks, and match names to shapes. The last one runs on the engine fixture and
 * turns curves into clips on a real mesh. Names and curves are tied by position: in signed data
 * with N names, curve i is the positive side of name i and curve N + i its negative side. Names
 * must therefore be set before a signed table is loaded or curves are bound.
 */
#include <gtest/gtest.h>

#include <string>

#include "velk/core/Core.h"
#include "velk/render/Renderer.h"
#include "velk/sdk/assets/AnimationLoader.h"
#include "velk/testing/EngineFixture.h"

using namespace VelkSDK;

TEST(AnimationLoader, ReadsVisemeTable) {
    AnimationLoader a;
    // The table mixes in extra spaces, a CRLF line end, the EOF marker and an empty line, none of
    // which may disturb the values.
    ASSERT_TRUE(
        a.LoadFromText("25 visemeJawOpen visemeMouthClose\n"
                       "0 0 0.1\n"
                       "  50  0.37   0.5\r\n"
                       "EOF\n"
                       "\n"
                       "75 1 0\n"));
    // The first six characters of each column title are cut off, so "visemeJawOpen" becomes
    // "JawOpen".
    EXPECT_EQ(a.m_names, (std::vector<std::string>{"JawOpen", "MouthClose"}));
    ASSERT_EQ(a.m_curves.size(), 2u);
    ASSERT_EQ(a.m_curves[0].size(), 3u);
    // The header gives 25 frames per second, so frame 50 is at 50 / 25 = 2 s. Values are scaled to
    // the 0 to 100 range of blend shape weights: 0.37 becomes 37.
    EXPECT_FLOAT_EQ(a.m_curves[0][1].time, 2.0f);
    EXPECT_FLOAT_EQ(a.m_curves[0][1].value, 37.0f);
    EXPECT_FLOAT_EQ(a.m_curves[1][1].value, 50.0f);
    // The row after the EOF marker is read as well: frame 75 gives 3 s.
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
    // A single curve ending at `end` stands for the table's length. Blinking appends two equal
    // curves, and as each blink has ten keys, every tenth key is the start of one.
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
    // In these three calls a blink is there only if its start plus the period of 2 lies before the
    // end. For 6 that keeps 1 and 3 (3 + 2 = 5) and drops 5; for 3 even the first is dropped,
    // since 1 + 2 is not below 3.
    EXPECT_EQ(blinkStarts(6), (std::vector<float>{1, 3}));
    EXPECT_TRUE(blinkStarts(3).empty());
    EXPECT_EQ(blinkStarts(7.5f), (std::vector<float>{1, 3, 5}));

    AnimationLoader a;
    a.m_curves = {{{0, 0}, {6, 0}}};
    a.AddBlinkingAnimation(1, 2);
    ASSERT_EQ(a.m_curves[1].size(), 20u);
    EXPECT_FLOAT_EQ(a.m_curves[1][3].time, 1.1f);
    // The weight reaches 100 a tenth of a second after the blink's start at 1 s.
    EXPECT_FLOAT_EQ(a.m_curves[1][3].value, 100.0f);
    EXPECT_FLOAT_EQ(a.m_curves[1][19].time, 3 + 1.333f);

    // A huge frame number does not turn into billions of blinks.
    AnimationLoader huge;
    huge.m_curves = {{{0, 0}, {1e12f, 0}}};
    huge.AddBlinkingAnimation(1, 2);
    // The number of blinks is capped at 10000, with ten keys each.
    EXPECT_EQ(huge.m_curves[1].size(), 10000u * 10u);

    AnimationLoader none;
    // Neither a period of 0 nor a loader without curves may hang or fail; the two blink curves are
    // added all the same.
    none.AddBlinkingAnimation(1, 0);
    EXPECT_EQ(none.m_curves.size(), 2u);
}

TEST(AnimationLoader, SignedTableSplitsIntoPositiveAndNegativeCurves) {
    AnimationLoader a;
    a.SetNames({"brow", "jaw"});
    a.scale = 2;
    // Each row holds a time in seconds, a column that is skipped, and one signed value per name,
    // separated by tabs or any number of spaces.
    const std::string table = "1.0\tx 0.5 -1\n 2.0  x  0  0.2\n";
    ASSERT_TRUE(a.LoadAnimationData(table.data(), table.size()));
    ASSERT_EQ(a.m_curves.size(), 4u);
    // Values become value * 100 / scale: 0.5 * 100 / 2 = 25, and -1 gives 50 on the negative curve
    // of "jaw". A value of 0 writes no key, and each curve is closed with a 0 placed 0.25 s before
    // the first row and after the last.
    EXPECT_EQ(a.m_curves[0], (AnimationCurveKeys{{0.75f, 0}, {1, 25}, {2.25f, 0}}));
    EXPECT_EQ(a.m_curves[1], (AnimationCurveKeys{{0.75f, 0}, {2, 10}, {2.25f, 0}}));
    EXPECT_EQ(a.m_curves[2], (AnimationCurveKeys{{0.75f, 0}, {2.25f, 0}}));
    EXPECT_EQ(a.m_curves[3], (AnimationCurveKeys{{0.75f, 0}, {1, 50}, {2.25f, 0}}));
    // Two names are set but the row has only one value.
    EXPECT_EQ(a.LoadAnimationData("1 x 0.5\n", 8).code, AssetErrorCode::MissingValues);
}

TEST(AnimationLoader, BindingsMatchBlendShapeNames) {
    AnimationLoader a;
    a.SetNames({"jawOpen", "mouthSmile_reverse"});
    // Two names need four curves: positive sides at 0 and 1, negative sides at 2 and 3.
    a.m_curves.resize(4);
    const std::vector<std::string> shapes = {"head.jawOpen", "head.jawOpen_pScale",
                                             "head.jawOpen_nScale", "head.mouthSmile",
                                             "head.mouthSmile_reverse"};
    auto old = a.BindingsOld(shapes, "Head");
    // This variant takes each shape whose name contains one of the names, so "jawOpen" also
    // catches its two scaled shapes. "head.mouthSmile" is left out, as it does not contain
    // "mouthSmile_reverse".
    ASSERT_EQ(old.size(), 4u);
    EXPECT_EQ(old[0].Property(), "blendShape.head.jawOpen");
    EXPECT_EQ(old[3].blendShape, "head.mouthSmile_reverse");
    EXPECT_EQ(old[3].path, "Head");

    auto byPrefix = a.BindingsByPrefix(shapes);
    // Here the part after "head." must be the whole name, so the scaled shapes no longer match.
    ASSERT_EQ(byPrefix.size(), 2u);
    EXPECT_EQ(byPrefix[0].blendShape, "head.jawOpen");
    EXPECT_EQ(byPrefix[1].blendShape, "head.mouthSmile_reverse");

    auto scaled = a.BindingsScaled(shapes);
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_EQ(scaled[0].curve, 0u);
    EXPECT_EQ(scaled[0].blendShape, "head.jawOpen_pScale");
    // The negative side of name 0 is curve 2 + 0. The second name has no scaled shapes and so gets
    // no binding.
    EXPECT_EQ(scaled[1].curve, 2u);
    EXPECT_EQ(scaled[1].blendShape, "head.jawOpen_nScale");
}

namespace {

using velk::GameObject;
using velk::SkinnedMeshRenderer;

class AnimationLoaderClips : public velk::testing::EngineFixture {
protected:
    // A head object with a skinned mesh of three vertices and these shapes (vertex 1 moves up
    // by one in each), under a root object.
    SkinnedMeshRenderer* Head(const std::vector<std::string>& shapes) {
        root = GameObject::Create("Avatar");
        GameObject* head = GameObject::Create("HeadMesh", root->transform());
        auto mesh = std::make_shared<velk::Mesh>("head");
        mesh->SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        mesh->SetTriangles({0, 1, 2}, 0);
        for (const std::string& s : shapes)
            mesh->AddBlendShapeFrame(s, std::vector<glm::vec3>{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
        auto* r = head->AddComponent<SkinnedMeshRenderer>();
        r->set_sharedMesh(mesh);
        return r;
    }
    // Joins path and property of each curve. An empty path, for a clip on the object itself, shows
    // as a leading colon.
    static std::vector<std::string> Curves(const velk::AnimationClip& clip) {
        std::vector<std::string> out;
        for (const auto& c : clip.curves()) out.push_back(c.path + ":" + c.propertyName());
        return out;
    }
    // Set by Head(), so it is null until that has run.
    GameObject* root = nullptr;
};

// The binding variants build clips of the loader's curves on the mesh's shapes: legacy on the
// object itself, or under a path; the scaled variant says whether its clip is legacy; the
// augment step adds the scaled shapes once.
TEST_F(AnimationLoaderClips, BindingsBecomeClipsAndAugmentAddsScaledShapes) {
    SkinnedMeshRenderer* head = Head({"head.jawOpen", "jawOpen_pScale", "jawOpen_nScale",
                                      "head.mouthSmile", "head.mouthSmile_reverse"});
    AnimationLoader a;
    a.SetNames({"jawOpen", "mouthSmile_reverse"});
    a.m_curves = {
        {{0, 0}, {0.5f, 80}, {0.5f, 90}, {1, 0}}, {{0, 10}, {1, 20}}, {{0, 30}}, {{0, 40}}};

    auto old = a.Bind_ObjectOld(head->gameObject());
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->legacy());
    EXPECT_EQ(Curves(*old),
              (std::vector<std::string>{":blendShape.head.jawOpen", ":blendShape.jawOpen_pScale",
                                        ":blendShape.jawOpen_nScale",
                                        ":blendShape.head.mouthSmile_reverse"}));
    // A repeated key time keeps the later value; the curve runs its whole length.
    EXPECT_EQ(old->curves()[0].times, (std::vector<float>{0, 0.5f, 1}));
    // The keys at 0.5 s have the values 80 and 90; the later one wins and the time appears once.
    EXPECT_EQ(old->curves()[0].values, (std::vector<float>{0, 90, 0}));
    EXPECT_FLOAT_EQ(old->length(), 1.0f);

    auto underPath = a.Bind_ObjectOld(root, "HeadMesh");
    ASSERT_NE(underPath, nullptr);
    // Binding from a parent through a path gives a clip that is not legacy, unlike binding on the
    // object itself.
    EXPECT_FALSE(underPath->legacy());
    EXPECT_EQ(underPath->name(), "HeadMesh");
    EXPECT_EQ(underPath->curves().front().path, "HeadMesh");
    EXPECT_EQ(a.Bind_ObjectOld(root, "NoSuchPart"), nullptr);
    EXPECT_EQ(a.Bind_ObjectOld(root), nullptr) << "the root has no skinned mesh";

    auto byPrefix = a.Bind_Object(head->gameObject());
    ASSERT_NE(byPrefix, nullptr);
    EXPECT_TRUE(byPrefix->legacy());
    EXPECT_EQ(Curves(*byPrefix), (std::vector<std::string>{":blendShape.head.jawOpen",
                                                           ":blendShape.head.mouthSmile_reverse"}));

    auto scaled = a.BindAnimationCurve(head->gameObject());
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(Curves(*scaled), (std::vector<std::string>{":blendShape.jawOpen_pScale",
                                                         ":blendShape.jawOpen_nScale"}));
    EXPECT_EQ(scaled->curves()[1].values, (std::vector<float>{30}))
        << "the negative side is curve N + i";
    EXPECT_TRUE(logs().Contains("KORVAN THE CLIP IS LEGACY: True"));

    // Augment: "mouthSmile_reverse" has a shape to scale and no scaled shapes yet; "jawOpen"
    // has both already.
    a.scale = 2.0f;
    // The count is taken before the call, because the shapes are added to the mesh the renderer
    // already uses.
    const int before = head->sharedMesh()->blendShapeCount();
    a.AugmentObject(head->gameObject());
    const velk::Mesh& mesh = *head->sharedMesh();
    ASSERT_EQ(mesh.blendShapeCount(), before + 2);
    const int p = mesh.GetBlendShapeIndex("mouthSmile_reverse_pScale");
    const int n = mesh.GetBlendShapeIndex("mouthSmile_reverse_nScale");
    ASSERT_GE(p, 0);
    ASSERT_GE(n, 0);
    // Vertex 1 moves by (0, 1, 0) in the source shape, so with scale 2 the positive shape moves it
    // by (0, 2, 0) and the negative one by the opposite. Only the vertex that moves is stored,
    // hence a single entry.
    EXPECT_EQ(mesh.GetBlendShape(p).deltaPositions, (std::vector<glm::vec3>{{0, 2, 0}}));
    EXPECT_EQ(mesh.GetBlendShape(n).deltaPositions, (std::vector<glm::vec3>{{0, -2, 0}}));
    a.AugmentObject(head->gameObject());
    EXPECT_EQ(mesh.blendShapeCount(), before + 2) << "added once";
}

}  // namespace
