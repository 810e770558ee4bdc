/*
 * Decodes a GIF from memory with giflib and replays its frames on one RGBA canvas, storing a copy
 * of the canvas after each frame is drawn. Disposal is applied after that copy, so it affects only
 * what the next frame is drawn over. The measuring functions work on those copies, four bytes per
 * pixel, and share one test for what counts as background.
 */
#include "velk/testing/GifFrames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velk::testing {

namespace {

struct MemReader {
    const std::string* bytes;
    size_t at = 0;
};

// Feeds giflib from the string. Near the end it returns fewer bytes than asked, then 0, which
// giflib takes as a failed read. `at` never passes the size, so the subtraction cannot wrap.
int ReadMem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), r->bytes->size() - r->at);
    std::memcpy(out, r->bytes->data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

// The tolerance is inclusive and every channel must fit: with 100 and a tolerance of 8, values 92
// to 108 match. Alpha is left to the callers.
bool Background(const uint8_t* p, const uint8_t background[3], int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(static_cast<int>(p[c]) - static_cast<int>(background[c])) > tolerance)
            return false;
    return true;
}

}  // namespace

std::optional<GifPicture> DecodeGif(const std::string& bytes) {
    // Holds a pointer to `bytes`, which must outlive the open GIF handle.
    MemReader reader{&bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
    if (!gif) return std::nullopt;
    if (DGifSlurp(gif) != GIF_OK || gif->SWidth <= 0 || gif->SHeight <= 0) {
        DGifCloseFile(gif, &err);
        return std::nullopt;
    }
    GifPicture out;
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    std::vector<uint8_t> canvas(
        static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // A frame without a graphics control block leaves these defaults as they are. Without this
        // line the zeroed struct would make palette index 0 transparent.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        out.delays.push_back(gcb.DelayTime);
        // The loop count lies in the block after the application name, so blocks are examined in
        // pairs. It is little-endian: bytes 1, 5, 1 give 5 + 256 = 261.
        for (int b = 0; b + 1 < img.ExtensionBlockCount; ++b) {
            const ExtensionBlock& app = img.ExtensionBlocks[b];
            const ExtensionBlock& sub = img.ExtensionBlocks[b + 1];
            if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount >= 3 &&
                sub.Bytes[0] == 1)
                out.loopCount = sub.Bytes[1] | (sub.Bytes[2] << 8);
        }
        // A frame's own palette takes precedence over the global one; with neither, the frame
        // draws nothing.
        const ColorMapObject* map =
            img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        // Kept for DISPOSE_PREVIOUS, which brings back the canvas as it was before this frame.
        const std::vector<uint8_t> before = canvas;
        const GifImageDesc& d = img.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x, cy = d.Top + y;
                // Clips frames that reach past the canvas: on a width of 10, a frame at Left 8 and
                // 4 wide draws only its first two columns.
                if (cx < 0 || cy < 0 || cx >= out.width || cy >= out.height) continue;
                const int index =
                    img.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) +
                                   static_cast<size_t>(x)];
                // Skipped pixels keep what earlier frames left there.
                if (index == gcb.TransparentColor || !map || index >= map->ColorCount) continue;
                uint8_t* p = &canvas[(static_cast<size_t>(cy) * static_cast<size_t>(out.width) +
                                      static_cast<size_t>(cx)) *
                                     4];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
                p[3] = 255;
            }
        out.frames.push_back(canvas);
        // Clears only this frame's rectangle, to transparent rather than to the file's background
        // colour.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) {
                    const int cx = d.Left + x, cy = d.Top + y;
                    if (cx < 0 || cy < 0 || cx >= out.width || cy >= out.height) continue;
                    std::memset(&canvas[(static_cast<size_t>(cy) * static_cast<size_t>(out.width) +
                                         static_cast<size_t>(cx)) *
                                        4],
                                0, 4);
                }
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    DGifCloseFile(gif, &err);
    return out;
}

std::optional<GifPicture> DecodeGifFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeGif(bytes);
}

size_t ForegroundPixels(const std::vector<uint8_t>& rgba, const uint8_t background[3],
                        int tolerance) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] > 0 && !Background(&rgba[i], background, tolerance)) ++n;
    return n;
}

double ForegroundBrightness(const std::vector<uint8_t>& rgba, const uint8_t background[3],
                            int tolerance) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] > 0 && !Background(&rgba[i], background, tolerance)) {
            // Channels weigh equally: 30, 60 and 90 give 60.
            sum += (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3.0;
            ++n;
        }
    return n ? sum / static_cast<double>(n) : 0.0;
}

size_t ChangedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    // Frames of different sizes count as wholly changed, by the pixel count of the larger.
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    size_t n = 0;
    // Alpha is compared too, so a pixel that only turns transparent counts. The break counts each
    // pixel once, however many channels differ.
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

}  // namespace velk::testing
