// Renders the posed, blend-shaped, dressed sample avatar offscreen and checks the picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "velk/core/GameObject.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"
#include "velk/render/Renderer.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/Require.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// The build writes the content next to the other build outputs; VELK_CONTENT_DIR overrides.
std::string ContentDir() {
    // getenv returns null for an unset variable, so without an override the path fixed at build
    // time is used.
    if (const char* d = std::getenv("VELK_CONTENT_DIR")) return d;
    return VELK_GENERATED_CONTENT_DIR;
}

// Each test calls Build, then the camera's RenderToPixels into px, and only then measures.
// Coverage, Mean and IsBackground read whatever px and bg hold at that moment, so a second render
// changes what they report.
class AvatarRenderTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        if (!fs::exists(ContentDir() + "/catalog.json")) VELK_SKIP_OR_FAIL("content not generated");
        std::string why;
        if (!GraphicsAvailable(&why)) VELK_SKIP_OR_FAIL("no offscreen GL: " + why);
    }
    static constexpr int W = 160, H = 160;
    glm::vec4 Px(int x, int y) const {
        // Rows lie one after another with four bytes per pixel, so x = 2, y = 1 starts at byte
        // (160 + 2) * 4 = 648. px must already hold a W by H picture. The tests take y = 0 as the
        // top: hair is looked for near 0.11 and shoes near 0.93.
        const uint8_t* p = &px[(static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4];
        return glm::vec4(p[0], p[1], p[2], p[3]) / 255.0f;
    }
    bool IsBackground(int x, int y) const {
        // The distance is taken over red, green and blue, and alpha is ignored. A pixel 7 steps of
        // 255 off in one channel (0.027) still counts as background, while 8 steps (0.031) counts
        // as figure.
        return glm::length(glm::vec3(Px(x, y)) - glm::vec3(bg)) < 0.03f;
    }
    // Fraction of pixels in a box (fractions of the picture) that are not background.
    float Coverage(float x0, float y0, float x1, float y1) const {
        // The edges are cut down to whole pixels and the far edge is left out: 0.42 to 0.58 of 160
        // covers columns 67 to 91.
        int n = 0, hit = 0;
        for (int y = static_cast<int>(y0 * H); y < static_cast<int>(y1 * H); ++y)
            for (int x = static_cast<int>(x0 * W); x < static_cast<int>(x1 * W); ++x, ++n)
                hit += IsBackground(x, y) ? 0 : 1;
        return n ? static_cast<float>(hit) / static_cast<float>(n) : 0.0f;
    }
    // Mean colour of the non-background pixels of a box.
    glm::vec3 Mean(float x0, float y0, float x1, float y1) const {
        glm::vec3 sum(0.0f);
        int n = 0;
        for (int y = static_cast<int>(y0 * H); y < static_cast<int>(y1 * H); ++y)
            for (int x = static_cast<int>(x0 * W); x < static_cast<int>(x1 * W); ++x)
                if (!IsBackground(x, y)) sum += glm::vec3(Px(x, y)), ++n;
        // With no figure pixel in the box every channel is -1, so a check such as red above blue
        // plus 0.1 fails instead of passing on nothing.
        return n ? sum / static_cast<float>(n) : glm::vec3(-1.0f);
    }
    preview::Preview Build(preview::PreviewOptions o) {
        // The options come by value, so this setting replaces the caller's without touching its
        // copy.
        o.background = "";
        auto p = preview::BuildPreview(ContentDir(), o);
        EXPECT_EQ(p.error, "");
        // IsBackground compares against this colour, so it must come from the same camera that
        // renders the picture.
        if (p.camera) bg = p.camera->backgroundColor;
        return p;
    }
    std::vector<uint8_t> px;
    glm::vec4 bg{0.0f};
};

TEST_F(AvatarRenderTest, DressedPosedAvatarFillsItsSilhouetteWithTheRightColours) {
    preview::PreviewOptions o;
    o.clip = "Wave";  // right arm raised (picture left), left arm down
    o.clipTime = 1.2f;
    o.items = {"hairF0101", "tShirtF01_01", "pantsF01_03", "shoesF01_07"};
    o.hairColor = {0.55f, 0.25f, 0.12f, 1};
    o.blendShapes = {{"body.bs0003_thick_body", 100}, {"cloth.bs0003_thick_body", 100}};
    auto p = Build(o);
    ASSERT_NE(p.camera, nullptr);
    ASSERT_TRUE(p.camera->RenderToPixels(W, H, px));

    // Silhouette: a standing figure in the middle third, nothing at the sides.
    float total = Coverage(0, 0, 1, 1);
    EXPECT_GT(total, 0.10f);
    EXPECT_LT(total, 0.35f);
    // This box starts at 0.3 of the height because the raised arm is on the picture's left; the
    // right side is checked from the very top.
    EXPECT_LT(Coverage(0.0f, 0.3f, 0.2f, 1.0f), 0.01f);
    EXPECT_LT(Coverage(0.8f, 0.0f, 1.0f, 1.0f), 0.01f);
    EXPECT_GT(Coverage(0.42f, 0.45f, 0.58f, 0.55f), 0.9f) << "torso";
    EXPECT_GT(Coverage(0.40f, 0.60f, 0.47f, 0.85f), 0.6f) << "a leg";
    EXPECT_GT(Coverage(0.25f, 0.02f, 0.40f, 0.20f), 0.05f) << "the raised arm above the shoulder";

    // Colours: brown-tinted hair on top, skin on the face, the blue-and-white top, blue jeans,
    // red heels at the bottom.
    glm::vec3 hair = Mean(0.44f, 0.11f, 0.56f, 0.14f);
    // Comparing channels with each other, not with exact values, leaves room for shading.
    EXPECT_GT(hair.r, hair.b + 0.08f) << "hair " << hair.r << "," << hair.g << "," << hair.b;
    EXPECT_LT(hair.g, 0.45f);
    glm::vec3 face = Mean(0.47f, 0.22f, 0.53f, 0.26f);
    EXPECT_GT(face.r, 0.7f);
    EXPECT_GT(face.r, face.b + 0.1f) << "skin";
    glm::vec3 top = Mean(0.44f, 0.40f, 0.56f, 0.48f);
    EXPECT_GT(top.b, top.r + 0.05f) << "blue stripes " << top.r << "," << top.g << "," << top.b;
    glm::vec3 jeans = Mean(0.41f, 0.65f, 0.59f, 0.80f);
    EXPECT_GT(jeans.b, jeans.r + 0.15f) << "jeans";
    glm::vec3 shoes = Mean(0.38f, 0.93f, 0.62f, 0.99f);
    EXPECT_GT(shoes.r, shoes.b + 0.1f) << "red heels";

    // Blend shapes reach the picture: the thick body is wider at the waist than the thin one.
    auto width = [&](float yFrac) {
        int y = static_cast<int>(yFrac * H), n = 0;
        for (int x = static_cast<int>(0.3f * W); x < static_cast<int>(0.7f * W); ++x)
            n += IsBackground(x, y) ? 0 : 1;
        return n;
    };
    // The lambda reads px when called, so the thick width has to be taken before the next render
    // overwrites the picture.
    const int thick = width(0.50f);
    // Body and clothes carry their own copies of the shape under different prefixes. Each renderer
    // changes just the ones it has, as a negative index means the shape is absent.
    for (auto* r : p.avatar->GetComponentsInChildren<SkinnedMeshRenderer>(true)) {
        for (const char* s : {"body.bs0003_thick_body", "cloth.bs0003_thick_body"})
            if (int i = r->BlendShapeIndex(s); i >= 0) r->SetBlendShapeWeight(i, 0);
        for (const char* s : {"body.bs0001_thin_body", "cloth.bs0001_thin_body"})
            if (int i = r->BlendShapeIndex(s); i >= 0) r->SetBlendShapeWeight(i, 100);
    }
    ASSERT_TRUE(p.camera->RenderToPixels(W, H, px));
    // The thick row must be at least three pixels wider: 40 passes against 37 but not against 38.
    EXPECT_GT(thick, width(0.50f) + 2);

    if (const char* out = std::getenv("VELK_BINARY_DIR")) {
        EXPECT_TRUE(
            SaveMainCameraSnapshot(std::string(out) + "/avatar_test_snapshot.png", 256, 256));
    }
}

TEST_F(AvatarRenderTest, MouthShapeChangesOnlyTheLowerFace) {
    preview::PreviewOptions o;
    o.clip = "";
    auto p = Build(o);
    ASSERT_NE(p.camera, nullptr);
    // A close camera on the face.
    p.camera->transform()->set_position({0, 1.36f, 0.9f});
    p.camera->fieldOfView = 22;
    ASSERT_TRUE(p.camera->RenderToPixels(W, H, px));
    // A copy is kept because the next render writes into px again.
    std::vector<uint8_t> closed = px;
    auto* head =
        p.avatar->transform()->Find("HeadMesh")->gameObject()->GetComponent<SkinnedMeshRenderer>();
    head->SetBlendShapeWeight(head->BlendShapeIndex("head.bs1017_jaw_open"), 100);
    ASSERT_TRUE(p.camera->RenderToPixels(W, H, px));
    auto changed = [&](float y0, float y1) {
        int n = 0;
        for (int y = static_cast<int>(y0 * H); y < static_cast<int>(y1 * H); ++y)
            for (int x = 0; x < W; ++x) {
                size_t i = (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4;
                // Only red and green are summed, as ints, so the subtraction cannot wrap.
                // Differences of 25 and 15 give 40 and do not count; 41 would. This tolerance is
                // what lets the forehead check demand exactly zero.
                n += std::abs(closed[i] - px[i]) + std::abs(closed[i + 1] - px[i + 1]) > 40 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(changed(0.55f, 1.0f), 20) << "the jaw moved";
    EXPECT_EQ(changed(0.0f, 0.3f), 0) << "the forehead did not";
}

}  // namespace
}  // namespace velk
