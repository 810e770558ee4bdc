/*
 * Compares the rectangles that anchors, scaling, cameras and layout components produce with
 * numbers worked out by hand for a 400x800 screen. Coordinates start at the bottom left and y
 * grows upward. Plain RectTransform changes can be read back at once through canvasRect, while
 * layout components act when SetLayout or Canvas::ForceUpdateCanvases runs. A test that changes a
 * layout setting must therefore trigger the layout again before it looks.
 */
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/ContentSizeFitter.h"
#include "velk/ui/GridLayoutGroup.h"
#include "velk/ui/HorizontalLayoutGroup.h"

namespace velk {
namespace {

using testing::UiFixture;
using LayoutTest = UiFixture;

void ExpectRect(const Rect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.x, x, 1e-3f);
    EXPECT_NEAR(r.y, y, 1e-3f);
    EXPECT_NEAR(r.width, w, 1e-3f);
    EXPECT_NEAR(r.height, h, 1e-3f);
}

TEST_F(LayoutTest, AnchorsPivotAndOffsetsPlaceTheRectangle) {
    Canvas* canvas = MakeCanvas("Canvas");
    RectTransform* panel = MakeRect("Panel", canvas->transform(), 50, 100, 300, 400);
    struct Case {
        const char* name;
        glm::vec2 anchorMin, anchorMax, pivot, anchored, sizeDelta;
        Rect expected;  // in canvas pixels
    };
    // The size is the anchor span times the parent size plus sizeDelta; the pivot point sits at
    // the anchors plus anchoredPosition. For "centre" the pivot lands at (200, 300), and taking
    // off half of 100x50 gives (150, 275). For "stretch inset" the width is 300 - 20 = 280, and
    // the 20 is split evenly, which moves the left edge from 50 to 60.
    const Case cases[] = {
        {"centre",
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0, 0},
         {100, 50},
         {150, 275, 100, 50}},
        {"centre offset",
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {0.5f, 0.5f},
         {10, -20},
         {100, 50},
         {160, 255, 100, 50}},
        {"top-right pivot", {1, 1}, {1, 1}, {1, 1}, {0, 0}, {40, 30}, {310, 470, 40, 30}},
        {"stretch", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {50, 100, 300, 400}},
        {"stretch inset", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -40}, {60, 120, 280, 360}},
        {"bottom strip", {0, 0}, {1, 0}, {0.5f, 0}, {0, 5}, {0, 60}, {50, 105, 300, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RectTransform* rt = RectTransform::Create(c.name, panel->transform());
        rt->anchorMin = c.anchorMin;
        rt->anchorMax = c.anchorMax;
        rt->pivot = c.pivot;
        rt->anchoredPosition = c.anchored;
        rt->sizeDelta = c.sizeDelta;
        ExpectRect(rt->canvasRect(), c.expected.x, c.expected.y, c.expected.width,
                   c.expected.height);
        // rect() is measured from the pivot, so its corner is minus the pivot times the size:
        // (-50, -25) for "centre".
        const Rect local = rt->rect();
        EXPECT_NEAR(local.x, -c.pivot.x * c.expected.width, 1e-3f);
        EXPECT_NEAR(local.y, -c.pivot.y * c.expected.height, 1e-3f);
    }
}

TEST_F(LayoutTest, ScaleAndRotationTurnAboutThePivot) {
    Canvas* canvas = MakeCanvas("Canvas");
    RectTransform* rt = RectTransform::Create("Box", canvas->transform());
    rt->sizeDelta = {100, 40};
    rt->transform()->set_localScale({2, 0.5f, 1});
    // The box is centred on the screen at (200, 400) and keeps that centre: 100x40 scaled by (2,
    // 0.5) becomes 200x20, starting at (100, 390).
    ExpectRect(rt->canvasRect(), 100, 390, 200, 20);
    rt->transform()->set_localScale({1, 1, 1});
    rt->transform()->set_localEulerAngles({0, 0, 90});
    ExpectRect(rt->canvasRect(), 180, 350, 40, 100);
    // Hit testing follows the turned rectangle.
    EXPECT_TRUE(rt->ContainsScreenPoint({200, 440}));
    EXPECT_FALSE(rt->ContainsScreenPoint({240, 400}));
}

TEST_F(LayoutTest, ScalerMapsCanvasPixelsToScreenPixels) {
    Canvas* canvas = MakeCanvas("Canvas");
    auto* scaler = canvas->gameObject()->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {800, 1600};
    struct Case {
        float match;
        float scale;
    };
    // Screen 400x800 against 800x1600: half size on both axes.
    for (Case c : {Case{0, 0.5f}, Case{1, 0.5f}, Case{0.5f, 0.5f}}) {
        scaler->matchWidthOrHeight = c.match;
        EXPECT_NEAR(canvas->scaleFactor(), c.scale, 1e-5f);
    }
    scaler->referenceResolution = {400, 400};  // width says 1, height says 2
    scaler->matchWidthOrHeight = 0;
    EXPECT_NEAR(canvas->scaleFactor(), 1.0f, 1e-5f);
    scaler->matchWidthOrHeight = 1;
    EXPECT_NEAR(canvas->scaleFactor(), 2.0f, 1e-5f);
    scaler->matchWidthOrHeight = 0.5f;
    // Halfway between the two axes is a geometric mean, the square root of 1 * 2, and not the
    // average of 1.5.
    EXPECT_NEAR(canvas->scaleFactor(), std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(canvas->size().y, 800 / std::sqrt(2.0f), 1e-3f);

    scaler->matchWidthOrHeight = 1;  // canvas is 200x400 canvas pixels
    RectTransform* rt = MakeRect("Box", canvas->transform(), 10, 20, 50, 50);
    // Corner 0 is the bottom left and corner 2 the top right. At a scale of 2 the left edge goes
    // from 10 to 20 and the right edge from 60 to 120.
    auto screen = rt->GetScreenCorners();
    EXPECT_NEAR(screen[0].x, 20, 1e-3f);
    EXPECT_NEAR(screen[0].y, 40, 1e-3f);
    EXPECT_NEAR(screen[2].x, 120, 1e-3f);
    EXPECT_TRUE(rt->ContainsScreenPoint({100, 100}));
    EXPECT_FALSE(rt->ContainsScreenPoint({15, 100}));

    // A bad reference resolution falls back to no scaling.
    scaler->referenceResolution = {0, 0};
    EXPECT_EQ(canvas->scaleFactor(), 1.0f);
}

TEST_F(LayoutTest, CameraCanvasLiesOnThePlaneInFrontOfTheCamera) {
    auto* camGo = GameObject::Create("Camera");
    auto* cam = camGo->AddComponent<Camera>();
    cam->fieldOfView = 90;
    camGo->transform()->set_position({1, 2, 3});
    Canvas* canvas = MakeCanvas("Canvas");
    canvas->renderMode = Canvas::RenderMode::ScreenSpaceCamera;
    canvas->worldCamera = cam;
    canvas->planeDistance = 10;
    RectTransform* root = canvas->gameObject()->GetComponent<RectTransform>();
    // The canvas takes its world position and size from the camera, so nothing here sets them by
    // hand.
    auto corners = root->GetWorldCorners();
    // Half height at distance 10 with 90 degrees is 10; the screen is half as wide as high.
    EXPECT_NEAR(corners[0].x, 1 - 5, 1e-3f);
    EXPECT_NEAR(corners[0].y, 2 - 10, 1e-3f);
    // The camera looks along positive z, so the plane is at 3 + 10.
    EXPECT_NEAR(corners[0].z, 13, 1e-3f);
    EXPECT_NEAR(corners[2].x, 1 + 5, 1e-3f);
    EXPECT_NEAR(corners[2].y, 2 + 10, 1e-3f);
    // The corners land on the screen corners when projected.
    glm::vec3 s = cam->WorldToScreenPoint(corners[2]);
    EXPECT_NEAR(s.x, 400, 0.05f);
    EXPECT_NEAR(s.y, 800, 0.05f);
    // The z of a screen point is the distance in front of the camera in world units, here the
    // plane distance.
    EXPECT_NEAR(s.z, 10, 1e-3f);
}

TEST_F(LayoutTest, GridPlacesActiveChildrenRowByRow) {
    Canvas* canvas = MakeCanvas("Canvas");
    RectTransform* gridRt = MakeRect("Grid", canvas->transform(), 0, 0, 250, 400);
    auto* grid = gridRt->gameObject()->AddComponent<GridLayoutGroup>();
    grid->cellSize = {70, 50};
    grid->spacing = {10, 5};
    // The order is left, right, top, bottom.
    grid->padding = {5, 5, 10, 0};
    std::vector<RectTransform*> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(MakeRect("Item" + std::to_string(i), gridRt->transform(), 0, 0, 1, 1));
    items[1]->gameObject()->SetActive(false);  // inactive children take no cell
    grid->SetLayout();
    // Width 250 - 10 padding fits 3 cells of 70 with 10 spacing.
    const float top = 400 - 10;
    // Rows fill from the top while y grows upward, so a cell's y is the top minus the rows and
    // gaps above it and its own height. The second row is at 50 + 5 + 50 = 105 below the top.
    // Columns step by 70 + 10: 5, 85, 165.
    const std::pair<int, glm::vec2> expected[] = {
        {0, {5, top - 50}}, {2, {85, top - 50}}, {3, {165, top - 50}}, {4, {5, top - 105}}};
    for (const auto& [index, min] : expected) {
        SCOPED_TRACE(index);
        ExpectRect(items[index]->canvasRect(), min.x, min.y, 70, 50);
    }
    // Three columns take 3 * 70 + 2 * 10 = 230 and two rows take 2 * 50 + 5 = 105, each plus the
    // padding on its axis.
    EXPECT_EQ(grid->preferredSize(), glm::vec2(10 + 230, 10 + 105));

    grid->constraint = GridLayoutGroup::Constraint::FixedColumnCount;
    grid->constraintCount = 1;
    grid->SetLayout();
    // Item 4 is the fourth active child, so in a single column it has four cell heights and three
    // gaps above its lower edge.
    ExpectRect(items[4]->canvasRect(), 5, top - 50 * 4 - 5 * 3, 70, 50);

    grid->constraint = GridLayoutGroup::Constraint::FixedRowCount;
    grid->constraintCount = 2;
    // Fixing the row count also turns the filling order: children run down a column before the
    // next column starts.
    grid->SetLayout();
    ExpectRect(items[2]->canvasRect(), 5, top - 105, 70, 50);  // second in the first column
    ExpectRect(items[3]->canvasRect(), 85, top - 50, 70, 50);  // first of the second column
}

TEST_F(LayoutTest, HorizontalGroupAndContentFitterGrowWithItems) {
    Canvas* canvas = MakeCanvas("Canvas");
    RectTransform* row = MakeRect("Row", canvas->transform(), 0, 0, 100, 60);
    auto* group = row->gameObject()->AddComponent<HorizontalLayoutGroup>();
    group->spacing = 4;
    group->padding = {2, 2, 3, 3};
    group->childAlignment = TextAnchor::MiddleLeft;
    auto* fitter = row->gameObject()->AddComponent<ContentSizeFitter>();
    fitter->horizontalFit = ContentSizeFitter::FitMode::PreferredSize;
    RectTransform* a = MakeRect("A", row->transform(), 0, 0, 30, 20);
    RectTransform* b = MakeRect("B", row->transform(), 0, 0, 50, 40);
    Canvas::ForceUpdateCanvases();
    EXPECT_NEAR(row->rect().width, 2 + 30 + 4 + 50 + 2, 1e-3f);
    // Inside the vertical padding 54 of the 60 pixels remain. Centring a height of 20 gives 3 + 17
    // = 20, and a height of 40 gives 3 + 7 = 10. B starts at 2 + 30 + 4 = 36.
    ExpectRect(a->canvasRect(), 2, 20, 30, 20);
    ExpectRect(b->canvasRect(), 36, 10, 50, 40);

    group->childControlHeight = true;
    Canvas::ForceUpdateCanvases();
    // With its height controlled, B fills the 54 pixels between the paddings instead of keeping
    // its own 40.
    ExpectRect(b->canvasRect(), 36, 3, 50, 54);
}

TEST_F(LayoutTest, AspectFitterKeepsTheRatio) {
    Canvas* canvas = MakeCanvas("Canvas");
    RectTransform* parent = MakeRect("Parent", canvas->transform(), 0, 0, 300, 200);
    RectTransform* rt = MakeRect("Pic", parent->transform(), 0, 0, 120, 10);
    auto* fitter = rt->gameObject()->AddComponent<AspectRatioFitter>();
    fitter->aspectRatio = 2;
    struct Case {
        AspectRatioFitter::AspectMode mode;
        Rect expected;
    };
    using M = AspectRatioFitter::AspectMode;
    // The cases share one rectangle and must run in this order: the second needs the height of 60
    // left by the first. The parent is 300x200 and the ratio is width over height. Fitting inside
    // gives 300x150, centred with 25 below; enveloping gives 400x200, with 50 sticking out on each
    // side.
    const Case cases[] = {
        {M::WidthControlsHeight, {0, 0, 120, 60}},
        {M::HeightControlsWidth, {0, 0, 120, 60}},  // height 60 gives width 120 back
        {M::FitInParent, {0, 25, 300, 150}},
        {M::EnvelopeParent, {-50, 0, 400, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fitter->aspectMode = c.mode;
        fitter->SetLayout();
        ExpectRect(rt->canvasRect(), c.expected.x, c.expected.y, c.expected.width,
                   c.expected.height);
    }
    fitter->aspectRatio = 0;  // ignored rather than dividing by zero
    fitter->aspectMode = M::WidthControlsHeight;
    fitter->SetLayout();
    // The height is still the 200 left by the last case in the table, so the zero ratio changed
    // nothing.
    EXPECT_NEAR(rt->rect().height, 200, 1e-3f);
}

}  // namespace
}  // namespace velk
