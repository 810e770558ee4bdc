// Pixel tests of the UI's screen-space pass: a 400x800 screen drawn through the main camera
// (a plain blue background), probed at known pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "UiFixture.h"
#include "velk/core/BasicComponents.h"
#include "velk/render/Material.h"
#include "velk/render/Renderer.h"
#include "velk/testing/Require.h"
#include "velk/ui/Button.h"
#include "velk/ui/CanvasRenderer.h"
#include "velk/ui/Font.h"
#include "velk/ui/RawImage.h"
#include "velk/ui/RectMask2D.h"
#include "velk/ui/ScrollRect.h"
#include "velk/ui/Sprite.h"
#include "velk/ui/Text.h"

namespace velk {
namespace {

constexpr int W = 400, H = 800;
const glm::vec4 kBlue{0, 0, 1, 1};
const glm::vec4 kRed{1, 0, 0, 1};
const glm::vec4 kGreen{0, 1, 0, 1};

class UiDrawTest : public testing::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        std::string why;
        if (!GraphicsAvailable(&why)) VELK_SKIP_OR_FAIL("no offscreen GL: " + why);
        auto* go = GameObject::Create("Main Camera");
        go->set_tag("MainCamera");
        camera = go->AddComponent<Camera>();
        camera->backgroundColor = kBlue;
        canvas = MakeCanvas("Canvas");
    }
    void Draw() { ASSERT_TRUE(camera->RenderScreen(W, H, rgba, 1).ok()); }
    // Pixel at (x, y) with the origin at the bottom left, as UI coordinates count.
    glm::vec4 Px(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(H - 1 - y) * W + x) * 4];
        return glm::vec4(p[0], p[1], p[2], p[3]) / 255.0f;
    }
    bool Is(int x, int y, glm::vec4 c, float tol = 1.5f / 255.0f) const {
        glm::vec4 p = Px(x, y);
        return glm::all(glm::lessThanEqual(glm::abs(glm::vec3(p) - glm::vec3(c)), glm::vec3(tol)));
    }
    // Pixels in [x0, x1) x [y0, y1) that are not the background.
    int Ink(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Is(x, y, kBlue, 0.05f) ? 0 : 1;
        return n;
    }
    static std::shared_ptr<Texture2D> Solid(glm::vec4 c) { return Texture2D::Create(8, 8, c); }

    Camera* camera = nullptr;
    Canvas* canvas = nullptr;
    std::vector<uint8_t> rgba;
};

TEST_F(UiDrawTest, SlicedBordersKeepTheirSizeAtAnyRectangleSize) {
    // 30x30 sprite: a 10-pixel red frame around a green middle.
    auto tex = Texture2D::Create(30, 30, kRed);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) tex->SetPixel(x, y, kGreen);
    tex->Apply();
    auto sprite = Sprite::Create(tex, {}, glm::vec4(10.0f));
    struct Case {
        float x, y, w, h;
    };
    const Case cases[] = {{40, 100, 200, 120}, {40, 400, 80, 300}};
    for (const Case& c : cases) {
        Image* img = MakeImage("Sliced", canvas->transform(), c.x, c.y, c.w, c.h);
        img->sprite = sprite;
        img->type = Image::Type::Sliced;
    }
    Draw();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rect " << c.w << "x" << c.h);
        const int x0 = static_cast<int>(c.x), y0 = static_cast<int>(c.y);
        const int x1 = x0 + static_cast<int>(c.w), y1 = y0 + static_cast<int>(c.h);
        const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
        // The 10-pixel border shows at full size on every side (pixels 0 and 9 in), the
        // stretched middle starts right after it, and the middle is green.
        for (int k : {0, 9}) {
            EXPECT_TRUE(Is(x0 + k, my, kRed));
            EXPECT_TRUE(Is(x1 - 1 - k, my, kRed));
            EXPECT_TRUE(Is(mx, y0 + k, kRed));
            EXPECT_TRUE(Is(mx, y1 - 1 - k, kRed));
        }
        EXPECT_GT(Px(x0 + 16, my).g, 0.6f);
        EXPECT_GT(Px(x1 - 17, my).g, 0.6f);
        EXPECT_GT(Px(mx, y0 + 16).g, 0.6f);
        EXPECT_GT(Px(mx, y1 - 17).g, 0.6f);
        EXPECT_TRUE(Is(mx, my, kGreen));
        EXPECT_TRUE(Is(x0 - 2, my, kBlue));
    }
}

TEST_F(UiDrawTest, ScrolledContentIsClippedToTheViewport) {
    // A 200x200 viewport at (100, 300) over a 200x600 column: red top third, green the rest.
    RectTransform* view = MakeRect("Viewport", canvas->transform(), 100, 300, 200, 200);
    view->gameObject()->AddComponent<RectMask2D>();
    auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
    RectTransform* content = MakeRect("Content", view->transform(), 0, 0, 200, 600);
    content->anchorMin = content->anchorMax = glm::vec2(0.0f, 1.0f);
    content->pivot = glm::vec2(0.0f, 1.0f);
    content->anchoredPosition = glm::vec2(0.0f);
    scroll->content = content;
    scroll->horizontal = false;
    MakeImage("Top", content->transform(), 0, 400, 200, 200)->color = kRed;
    MakeImage("Rest", content->transform(), 0, 0, 200, 400)->color = kGreen;

    Draw();
    EXPECT_TRUE(Is(200, 400, kRed));   // the top of the column fills the view
    EXPECT_TRUE(Is(200, 295, kBlue));  // the column below the view does not show
    EXPECT_TRUE(Is(200, 100, kBlue));
    EXPECT_EQ(Ink(0, 0, W, 299), 0);
    EXPECT_EQ(Ink(0, 501, W, H), 0);
    // Hidden content takes no pointer either.
    auto* es = GameObject::Create("EventSystem")->AddComponent<velk::EventSystem>();
    EXPECT_EQ(es->Raycast({200.0f, 250.0f}), nullptr);
    EXPECT_NE(es->Raycast({200.0f, 350.0f}), nullptr);

    scroll->set_verticalNormalizedPosition(0.0f);  // scrolled to the bottom end
    Draw();
    EXPECT_TRUE(Is(200, 400, kGreen));
    EXPECT_TRUE(Is(200, 505, kBlue));  // the red top now lies above the view
    EXPECT_EQ(Ink(0, 501, W, H), 0);
    EXPECT_EQ(Ink(0, 0, W, 299), 0);
}

TEST_F(UiDrawTest, LatinAndCjkTextPutInkWhereAligned) {
    ASSERT_NE(Font::Default(), nullptr) << "the packaged font (fonts-wqy-microhei) is missing";
    auto* latin = MakeRect("Latin", canvas->transform(), 20, 600, 360, 60)
                      ->gameObject()
                      ->AddComponent<Text>();
    latin->text = "Hello";
    latin->fontSize = 32;
    latin->alignment = TextAnchor::MiddleLeft;
    auto* cjk =
        MakeRect("Cjk", canvas->transform(), 20, 500, 360, 60)->gameObject()->AddComponent<Text>();
    cjk->text = "网络链接超时";
    cjk->fontSize = 32;
    cjk->alignment = TextAnchor::MiddleRight;
    // A font that cannot be loaded falls back to the packaged one.
    cjk->font = Font::Load("/nonexistent/font.ttf");
    ASSERT_EQ(cjk->font, Font::Default());
    Draw();

    // "Hello" at 32 px is about 75 px wide from the left edge, in the middle of its row.
    EXPECT_GT(Ink(20, 600, 100, 660), 150);
    EXPECT_EQ(Ink(120, 600, 400, 660), 0);
    EXPECT_EQ(Ink(0, 600, 19, 660), 0);
    // Six ideographs 32 px apart ending at the right edge (x 380): ink in each cell, none left.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(Ink(380 - 32 * (6 - i), 500, 380 - 32 * (5 - i), 560), 40);
    }
    EXPECT_EQ(Ink(0, 500, 180, 560), 0);
    EXPECT_EQ(Ink(0, 561, W, 599), 0);  // nothing between the rows
}

TEST_F(UiDrawTest, TextWrapsAndBestFitShrinksToTheRectangle) {
    auto* t = MakeRect("Wrapped", canvas->transform(), 20, 400, 120, 200)
                  ->gameObject()
                  ->AddComponent<Text>();
    t->text = "one two three four";
    t->fontSize = 30;
    Draw();
    EXPECT_EQ(Ink(141, 300, W, 600), 0);   // nothing past the right edge
    EXPECT_GT(Ink(20, 400, 140, 520), 0);  // a third line well below the top
    t->wrap = false;
    t->resizeTextForBestFit = true;
    t->resizeTextMinSize = 6;
    t->resizeTextMaxSize = 60;
    Draw();
    EXPECT_EQ(Ink(141, 300, W, 600), 0);  // one line, shrunk to the width
    EXPECT_GT(Ink(20, 400, 140, 600), 0);
}

TEST_F(UiDrawTest, PressTintsTheButtonAndSpriteSwapShowsThePressedSprite) {
    Image* img = MakeImage("Button", canvas->transform(), 100, 100, 200, 100);
    auto* button = img->gameObject()->AddComponent<Button>();
    button->targetGraphic = img;
    button->colors.pressedColor = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    auto* es = GameObject::Create("EventSystem")->AddComponent<velk::EventSystem>();
    es->readInput = false;
    Draw();
    EXPECT_TRUE(Is(200, 150, glm::vec4(1.0f)));
    es->PointerDown(0, {200.0f, 150.0f});
    Draw();
    EXPECT_TRUE(Is(200, 150, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f), 1.0f / 255.0f));
    es->PointerUp(0, {200.0f, 150.0f});
    Draw();
    EXPECT_TRUE(Is(200, 150, glm::vec4(1.0f)));

    button->transition = Selectable::Transition::SpriteSwap;
    button->spriteState.pressedSprite = Sprite::Create(Solid(kRed));
    img->sprite = Sprite::Create(Solid(kGreen));
    button->DoStateTransition();
    Draw();
    EXPECT_TRUE(Is(200, 150, kGreen));
    es->PointerDown(0, {200.0f, 150.0f});
    Draw();
    EXPECT_TRUE(Is(200, 150, kRed));
    es->PointerUp(0, {200.0f, 150.0f});
    button->set_interactable(false);
    button->transition = Selectable::Transition::ColorTint;
    button->DoStateTransition();
    Draw();
    EXPECT_TRUE(
        Is(200, 150, kGreen * button->colors.disabledColor * 0.5f + kBlue * 0.5f, 2.0f / 255.0f));
}

TEST_F(UiDrawTest, SortingOrderGroupAlphaAndFills) {
    Canvas* top = MakeCanvas("Top", 5);
    MakeImage("Under", canvas->transform(), 0, 0, 200, 200)->color = kGreen;
    Image* over = MakeImage("Over", top->transform(), 0, 0, 100, 100);
    over->color = kRed;
    over->gameObject()->AddComponent<CanvasGroup>()->alpha = 0.5f;
    // A quarter of a radial fill: the top-right quadrant of its rectangle.
    Image* radial = MakeImage("Radial", canvas->transform(), 200, 400, 100, 100);
    radial->type = Image::Type::Filled;
    radial->fillMethod = Image::FillMethod::Radial360;
    radial->set_fillAmount(0.25f);
    Image* bar = MakeImage("Bar", canvas->transform(), 200, 600, 100, 20);
    bar->type = Image::Type::Filled;
    bar->set_fillAmount(0.3f);
    Draw();
    EXPECT_TRUE(Is(50, 50, kRed * 0.5f + kGreen * 0.5f));  // the higher canvas blends on top
    EXPECT_TRUE(Is(150, 150, kGreen));
    EXPECT_TRUE(Is(275, 475, glm::vec4(1.0f)));  // top right
    EXPECT_TRUE(Is(225, 475, kBlue));            // top left
    EXPECT_TRUE(Is(275, 425, kBlue));            // bottom right
    EXPECT_TRUE(Is(225, 425, kBlue));
    EXPECT_TRUE(Is(225, 610, glm::vec4(1.0f)));
    EXPECT_TRUE(Is(235, 610, kBlue));
}

TEST_F(UiDrawTest, CanvasIsRebuiltOnlyWhenSomethingInItChanged) {
    Image* img = MakeImage("Box", canvas->transform(), 0, 0, 50, 50);
    auto* t =
        MakeRect("Label", canvas->transform(), 0, 100, 200, 40)->gameObject()->AddComponent<Text>();
    t->text = "Label";
    Draw();
    const uint64_t built = CanvasRenderer::rebuildCount();
    Draw();
    Draw();
    EXPECT_EQ(CanvasRenderer::rebuildCount(), built);
    img->color = kRed;
    Draw();
    EXPECT_EQ(CanvasRenderer::rebuildCount(), built + 1);
    EXPECT_TRUE(Is(25, 25, kRed));
    t->text = "Other";
    Draw();
    EXPECT_EQ(CanvasRenderer::rebuildCount(), built + 2);
}

TEST_F(UiDrawTest, BatchesGroupTexturesWithoutChangingWhatOverlaps) {
    auto red = Sprite::Create(Solid(kRed)), green = Sprite::Create(Solid(kGreen));
    // Eight cells side by side alternating red and green: two batches, not eight.
    for (int i = 0; i < 8; ++i)
        MakeImage("Cell", canvas->transform(), 10.0f + 45.0f * i, 10, 40, 40)->sprite =
            i % 2 ? green : red;
    // Then a green square under a red one under a green one: drawn in that order.
    MakeImage("Under", canvas->transform(), 100, 300, 100, 100)->sprite = green;
    MakeImage("Middle", canvas->transform(), 120, 320, 100, 100)->sprite = red;
    MakeImage("Over", canvas->transform(), 140, 340, 100, 100)->sprite = green;
    Draw();
    const ScreenDrawList* list = CanvasRenderer::ListFor(canvas);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->batches().size(), 4u);  // cells red, cells and under green, middle, over
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Is(30 + 45 * i, 30, i % 2 ? kGreen : kRed)) << i;
    EXPECT_TRUE(Is(110, 310, kGreen));
    EXPECT_TRUE(Is(130, 330, kRed));
    EXPECT_TRUE(Is(150, 350, kGreen));
    EXPECT_TRUE(Is(210, 330, kRed));
}

TEST_F(UiDrawTest, MissingSpriteDrawsNothingAndLogsOnce) {
    Image* img = MakeImage("Broken", canvas->transform(), 0, 0, 100, 100);
    img->sprite = Sprite::Create(std::make_shared<Texture2D>());
    MakeImage("Fine", canvas->transform(), 200, 0, 100, 100);
    Draw();
    img->color = kRed;  // forces a rebuild
    Draw();
    EXPECT_TRUE(Is(50, 50, kBlue));
    EXPECT_TRUE(Is(250, 50, glm::vec4(1.0f)));
    int warnings = 0;
    for (const auto& line : logs().Lines())
        warnings += line.text.find("Broken") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(UiDrawTest, CameraCanvasLiesBehindTheSceneInFrontOfItsPlane) {
    camera->transform()->set_position({0, 0, 5});
    camera->transform()->set_eulerAngles({0, 180, 0});
    canvas->renderMode = Canvas::RenderMode::ScreenSpaceCamera;
    canvas->worldCamera = camera;
    canvas->planeDistance = 50.0f;
    RawImage* bg = RectTransform::Create("Background", canvas->transform())
                       ->gameObject()
                       ->AddComponent<RawImage>();
    bg->rectTransform()->Stretch();
    bg->texture = Solid(kGreen);
    // A red quad in the middle, 5 units in front of the camera.
    auto quad = std::make_shared<Mesh>("quad");
    quad->SetVertices({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
    quad->SetUVs({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    quad->SetTriangles({0, 1, 2, 0, 2, 3}, 0);
    auto* r = GameObject::Create("Quad")->AddComponent<MeshRenderer>();
    r->sharedMesh = quad;
    auto m = std::make_shared<Material>("Unlit/Color");
    m->set_color(kRed);
    m->SetFloat("_Cull", 0.0f);
    r->set_sharedMaterial(m);
    Draw();
    EXPECT_TRUE(Is(W / 2, H / 2, kRed));
    EXPECT_TRUE(Is(10, 10, kGreen));
    // A camera canvas belongs to its camera's every picture, not only the screen's.
    std::vector<uint8_t> plain;
    ASSERT_TRUE(camera->RenderToPixels(W, H, plain, 1).ok());
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(plain[1], 255);
}

}  // namespace
}  // namespace velk
