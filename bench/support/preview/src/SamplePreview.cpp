/*
 * Checks what the preview needs, cheapest failures first, then builds it on a reset engine and
 * hands it to the benchmark.
 */
#include "velk/bench/SamplePreview.h"

#include <cstdlib>
#include <filesystem>

#include "velk/frame/Engine.h"
#include "velk/render/Camera.h"

namespace velk::bench {

std::string SampleContentDir() {
    // A variable that is set but empty still wins over the built-in folder.
    if (const char* d = std::getenv("VELK_CONTENT_DIR")) return d;
    return VELK_GENERATED_CONTENT_DIR;
}

std::optional<preview::Preview> OpenSamplePreview(benchmark::State& state,
                                                  const preview::PreviewOptions& options) {
    std::string why;
    if (!GraphicsAvailable(&why)) {
        state.SkipWithError(("no offscreen GL: " + why).c_str());
        return std::nullopt;
    }
    if (!std::filesystem::exists(SampleContentDir() + "/catalog.json")) {
        state.SkipWithError("content not generated");
        return std::nullopt;
    }
    // Reset only after both checks, so those skips leave the engine state untouched; objects from
    // an earlier preview must not be used past here.
    ResetEngineState();
    preview::Preview p = preview::BuildPreview(SampleContentDir(), options);
    if (!p.error.empty() || !p.camera) {
        state.SkipWithError(p.error.empty() ? "the preview has no camera" : p.error.c_str());
        return std::nullopt;
    }
    return p;
}

}  // namespace velk::bench
