// The UI's per-frame cost on a customisation-sized screen: 200 elements (100 item cells of an
// icon and a label) with 2,000 glyphs and 40 textures in a scrolling grid, on a 720x1280 screen.
//   BM_UiCanvas_NothingChanged: the screen-space lists of a frame where nothing moved (layout,
//     the change check and the cached list).
//   BM_UiCanvas_ScrollMovesEverything: the content scrolls one pixel every frame, so every
//     element moves and the canvas list is rebuilt (text layout stays cached).
//   BM_Frame720x1280: the whole frame of the sample avatar on the software rasteriser, without
//     (arg 0) and with (arg 1) that UI on top.
#include <benchmark/benchmark.h>

#include "velk/bench/SamplePreview.h"
#include "velk/core/GameObject.h"
#include "velk/frame/Engine.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/CanvasRenderer.h"
#include "velk/ui/GridLayoutGroup.h"
#include "velk/ui/Image.h"
#include "velk/ui/RectMask2D.h"
#include "velk/ui/ScrollRect.h"
#include "velk/ui/Sprite.h"
#include "velk/ui/Text.h"
#include "velk/ui/UiBuild.h"

namespace velk {
namespace {

struct Ui {
    Canvas* canvas = nullptr;
    RectTransform* content = nullptr;
    int glyphs = 0;
};

Ui BuildCustomisationUi() {
    Ui ui;
    Camera::SetScreenSize(720, 1280);
    ui.canvas = GameObject::Create("Canvas")->AddComponent<Canvas>();
    auto* scaler = ui.canvas->gameObject()->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {720, 1280};
    RectTransform* view =
        UiBuild::Node(ui.canvas->transform(), "Viewport", {0.5f, 0.0f}, {0, 0}, {720, 800});
    view->gameObject()->AddComponent<RectMask2D>();
    UiBuild::AddImage(view->gameObject(), glm::vec4(1, 1, 1, 0.8f));
    auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
    ui.content = UiBuild::Node(view->transform(), "Content", {0.5f, 1.0f}, {0, 0}, {720, 2000});
    ui.content->pivot = {0.5f, 1.0f};
    scroll->content = ui.content;
    auto* grid = ui.content->gameObject()->AddComponent<GridLayoutGroup>();
    grid->cellSize = {160, 180};
    grid->spacing = {10, 10};
    grid->constraint = GridLayoutGroup::Constraint::FixedColumnCount;
    grid->constraintCount = 4;
    std::vector<std::shared_ptr<Sprite>> icons;
    for (int i = 0; i < 40; ++i)
        icons.push_back(Sprite::Create(
            Texture2D::Create(64, 64, glm::vec4(i / 40.0f, 0.5f, 1.0f - i / 40.0f, 1))));
    // Labels of 20 characters, Latin and CJK mixed.
    const std::string labels[2] = {"Hair style number 01",
                                   "\xE8\xA1\xA3\xE6\x9C\x8D"
                                   "Shirt with a stripe"};
    for (int i = 0; i < 100; ++i) {
        RectTransform* cell =
            RectTransform::Create("Item_" + std::to_string(i), ui.content->transform());
        Image* icon =
            UiBuild::AddImage(cell->gameObject(), glm::vec4(1), icons[static_cast<size_t>(i % 40)]);
        (void)icon;
        RectTransform* label =
            UiBuild::Node(cell->transform(), "Text", {0.5f, 0.0f}, {0, 0}, {160, 40});
        Text* t = UiBuild::AddLabel(label->gameObject(), labels[i % 2], 14, glm::vec4(0, 0, 0, 1));
        ui.glyphs += static_cast<int>(i % 2 ? 20 : 20);
        (void)t;
    }
    return ui;
}

ScreenPassContext ScreenContext() {
    ScreenPassContext ctx;
    ctx.screen = true;
    ctx.width = 720;
    ctx.height = 1280;
    return ctx;
}

void BM_UiCanvas_NothingChanged(benchmark::State& state) {
    ResetEngineState();
    Ui ui = BuildCustomisationUi();
    std::vector<const ScreenDrawList*> lists;
    CanvasRenderer::Collect(ScreenContext(), lists);  // first build: glyphs into the atlas
    const uint64_t before = CanvasRenderer::rebuildCount();
    for (auto _ : state) {
        lists.clear();
        CanvasRenderer::Collect(ScreenContext(), lists);
        benchmark::DoNotOptimize(lists.data());
    }
    state.counters["rebuilds"] = static_cast<double>(CanvasRenderer::rebuildCount() - before);
    state.counters["quads"] =
        lists.empty() ? 0 : static_cast<double>(lists[0]->indices().size() / 6);
    state.counters["batches"] = lists.empty() ? 0 : static_cast<double>(lists[0]->batches().size());
    state.counters["glyphs"] = ui.glyphs;
    ResetEngineState();
}
BENCHMARK(BM_UiCanvas_NothingChanged)->Unit(benchmark::kMicrosecond);

void BM_UiCanvas_ScrollMovesEverything(benchmark::State& state) {
    ResetEngineState();
    Ui ui = BuildCustomisationUi();
    std::vector<const ScreenDrawList*> lists;
    CanvasRenderer::Collect(ScreenContext(), lists);
    const uint64_t before = CanvasRenderer::rebuildCount();
    int frame = 0;
    for (auto _ : state) {
        ui.content->anchoredPosition.y = static_cast<float>(frame++ % 600);
        lists.clear();
        CanvasRenderer::Collect(ScreenContext(), lists);
        benchmark::DoNotOptimize(lists.data());
    }
    state.counters["rebuilds"] = static_cast<double>(CanvasRenderer::rebuildCount() - before);
    ResetEngineState();
}
BENCHMARK(BM_UiCanvas_ScrollMovesEverything)->Unit(benchmark::kMicrosecond);

void BM_Frame720x1280(benchmark::State& state) {
    auto opened = bench::OpenSamplePreview(state, preview::PreviewOptions{});
    if (!opened) return;
    preview::Preview& p = *opened;
    Ui ui = BuildCustomisationUi();
    ui.canvas->gameObject()->SetActive(state.range(0) == 1);
    std::vector<uint8_t> px;
    p.camera->RenderScreen(720, 1280, px, 1);  // warm up: shaders, textures, glyphs
    int frame = 0;
    for (auto _ : state) {
        ui.content->anchoredPosition.y = static_cast<float>(frame++ % 600);
        if (!p.camera->RenderScreen(720, 1280, px, 1)) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(px.data());
    }
    ResetEngineState();
}
BENCHMARK(BM_Frame720x1280)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk
