#pragma once
// Reading animated GIFs back as a viewer shows them: every frame composited onto the canvas
// (sub-rectangles, transparency and the three disposal methods), as full RGBA pictures. For
// tests, tools and benchmarks that check what a writer produced; input is untrusted and bounded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

struct DecodedGifFrame {
    std::vector<uint8_t> rgba;  // width × height × 4, rows from the top; alpha 0 or 255
    int delayCs = 0;
    int disposal = 0;  // 0 none, 1 keep, 2 restore to transparent, 3 restore previous
    int left = 0, top = 0, width = 0, height = 0;  // the rectangle the frame drew
};

struct DecodedGif {
    uint32_t width = 0;
    uint32_t height = 0;
    /// -1 without a loop block; 0 loops for ever; n repeats n more times.
    int loopCount = -1;
    bool globalColorMap = false;
    std::vector<DecodedGifFrame> frames;
};

/// Bounds on what a file may make the decoder hold. Every one is checked from the sizes the
/// file declares, before the memory they need is taken.
struct GifDecodeLimits {
    /// Size of the input.
    uint64_t maxBytes = 256ull << 20;
    /// Width and height of the canvas and of each frame's rectangle.
    uint32_t maxSide = 16384;
    /// Frames in the animation.
    uint32_t maxFrames = 5000;
    /// Canvas pixels times frames, the memory the composited frames take (× 4 bytes); also the
    /// bound on one frame's rectangle.
    uint64_t maxTotalPixels = 256ull << 20;
};

/// Decodes `bytes` frame by frame; NotAnImage when it is no GIF, CorruptImage when it is
/// damaged, ImageTooLarge beyond `limits` (the message names the limit).
Result<DecodedGif> DecodeGif(std::span<const uint8_t> bytes, const GifDecodeLimits& limits = {});

}  // namespace velk::media
