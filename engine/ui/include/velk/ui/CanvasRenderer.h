#pragma once
// Turns canvases into render's screen-space draw lists. Each root canvas has one list, kept from
// frame to frame: every draw it checks a cheap signature of what the canvas shows (placement,
// colours, sprites, texts, masks, group alphas) and rebuilds the list only when it changed; text
// layout is cached per element on top of that. Overlay canvases (and camera canvases without a
// camera) go on the screen's picture; a camera canvas goes on its camera's picture, at its plane
// distance. Lists are ordered by sortingOrder, then hierarchy order; inside a canvas, hierarchy
// order, with consecutive quads of one texture in one batch.
#include <cstdint>

#include "velk/render/ScreenDrawList.h"

namespace velk {

class Canvas;

class CanvasRenderer {
public:
    /// Registers the UI's source of screen-space lists with render (once; every Canvas does it).
    static void Install();
    /// The lists for a picture (what render's source gets), layout included.
    static void Collect(const ScreenPassContext& context, std::vector<const ScreenDrawList*>& out);
    /// The list of a root canvas, brought up to date; null for a canvas that is not a root.
    static const ScreenDrawList* ListFor(Canvas* canvas);
    /// Canvas rebuilds since the process started (for tests and benchmarks).
    static uint64_t rebuildCount();
    /// Drops every cached list (the next draw rebuilds all).
    static void Reset();
};

}  // namespace velk
