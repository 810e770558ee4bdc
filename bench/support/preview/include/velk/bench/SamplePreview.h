#pragma once
// The generated sample content's preview scene (the dressed avatar, its background, a light and
// the main camera) for the benchmarks that draw it.
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "velk/preview/Preview.h"

namespace velk::bench {

/// The generated content folder: VELK_CONTENT_DIR from the environment, else the build's own.
std::string SampleContentDir();

/// A fresh engine state with the preview built into it. Without offscreen GL, without generated
/// content or when the preview does not build, the benchmark is skipped with the reason and the
/// result is empty.
std::optional<preview::Preview> OpenSamplePreview(benchmark::State& state,
                                                  const preview::PreviewOptions& options);

}  // namespace velk::bench
