#include "velk/media/GifDecoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace velk::media {

namespace {

struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t take = std::min(size_t(std::max(n, 0)), r->bytes.size() - r->at);
    if (take) std::memcpy(out, r->bytes.data() + r->at, take);
    r->at += take;
    return int(take);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
};

}  // namespace

Result<DecodedGif> DecodeGif(std::span<const uint8_t> bytes, const GifDecodeLimits& limits) {
    if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF", 3) != 0)
        return MakeError(MediaErrorCode::NotAnImage, "not a GIF");
    Reader reader{bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadBytes, &err);
    if (!gif) return MakeError(MediaErrorCode::CorruptImage, "GIF header unreadable");
    GifCloser closer{gif};
    if (gif->SWidth <= 0 || gif->SHeight <= 0)
        return MakeError(MediaErrorCode::CorruptImage, "GIF canvas is empty");
    const uint64_t canvas = uint64_t(gif->SWidth) * uint64_t(gif->SHeight);
    if (canvas > limits.maxTotalPixels)
        return MakeError(MediaErrorCode::ImageTooLarge, "GIF canvas too large");
    if (DGifSlurp(gif) != GIF_OK)
        return MakeError(MediaErrorCode::CorruptImage, "GIF data damaged");
    if (uint64_t(gif->ImageCount) * canvas > limits.maxTotalPixels)
        return MakeError(MediaErrorCode::ImageTooLarge, "GIF animation too large");

    DecodedGif out;
    out.width = uint32_t(gif->SWidth);
    out.height = uint32_t(gif->SHeight);
    out.globalColorMap = gif->SColorMap != nullptr;
    auto findLoop = [&](const ExtensionBlock* blocks, int count) {
        for (int i = 0; i + 1 < count; ++i)
            if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 &&
                blocks[i + 1].ByteCount == 3)
                out.loopCount = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
    };
    findLoop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
    if (gif->ImageCount > 0)
        findLoop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);

    const int W = gif->SWidth, H = gif->SHeight;
    std::vector<uint8_t> canvasPx(size_t(canvas) * 4, 0), saved;
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& img = gif->SavedImages[f];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, f, &gcb);
        const ColorMapObject* map =
            img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) return MakeError(MediaErrorCode::CorruptImage, "GIF frame without colours");
        DecodedGifFrame frame;
        frame.delayCs = gcb.DelayTime;
        frame.disposal = gcb.DisposalMode;
        frame.left = img.ImageDesc.Left;
        frame.top = img.ImageDesc.Top;
        frame.width = img.ImageDesc.Width;
        frame.height = img.ImageDesc.Height;
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvasPx;
        // Only the part of the rectangle inside the canvas is drawn.
        const int x0 = std::max(frame.left, 0), y0 = std::max(frame.top, 0);
        const int x1 = std::min(frame.left + frame.width, W),
                  y1 = std::min(frame.top + frame.height, H);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int index = img.RasterBits[size_t(y - frame.top) * size_t(frame.width) +
                                                 size_t(x - frame.left)];
                if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
                uint8_t* p = &canvasPx[(size_t(y) * W + x) * 4];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
                p[3] = 255;
            }
        frame.rgba = canvasPx;
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = y0; y < y1; ++y)
                std::memset(&canvasPx[(size_t(y) * W + x0) * 4], 0, size_t(x1 - x0) * 4);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvasPx.swap(saved);
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

}  // namespace velk::media
