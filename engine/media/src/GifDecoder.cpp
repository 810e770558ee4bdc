/*
 * Decodes a GIF held in memory into complete RGBA canvases, one per frame, using giflib to parse
 * the records. Extension records set the loop count and the graphics control state for the next
 * image. Each image record is read as colour indices, drawn over the running canvas and copied
 * out, and only then is its disposal applied for the frame that follows. Size limits are checked
 * before the canvas and index buffers they bound are allocated. A damaged record fails the whole
 * decode, with no partial result.
 */
#include "velk/media/GifDecoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace velk::media {

namespace {

// Read position handed to giflib through UserData. It has to outlive the giflib handle, so it is
// declared before the closer in DecodeGif.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// Near the end of the data this returns fewer bytes than asked for, which giflib treats as a read
// error. `at` never passes the end, so the subtraction cannot wrap.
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

MediaError TooLarge(const std::string& what) {
    return MakeError(MediaErrorCode::ImageTooLarge, what);
}
MediaError Damaged(const std::string& what) {
    return MakeError(MediaErrorCode::CorruptImage, what);
}

std::string Size(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// Reads the frame's indices row by row, interlaced frames in their four passes.
bool ReadRaster(GifFileType* gif, int w, int h, bool interlaced, std::vector<uint8_t>& raster) {
    raster.assign(size_t(w) * size_t(h), 0);
    // For a frame of 10 rows the passes deliver rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    if (!interlaced) {
        for (int y = 0; y < h; ++y)
            if (DGifGetLine(gif, &raster[size_t(y) * size_t(w)], w) != GIF_OK) return false;
        return true;
    }
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < h; y += kStep[pass])
            if (DGifGetLine(gif, &raster[size_t(y) * size_t(w)], w) != GIF_OK) return false;
    return true;
}

}  // namespace

Result<DecodedGif> DecodeGif(std::span<const uint8_t> bytes, const GifDecodeLimits& limits) {
    if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF", 3) != 0)
        return MakeError(MediaErrorCode::NotAnImage, "not a GIF");
    if (bytes.size() > limits.maxBytes)
        return TooLarge("GIF of " + std::to_string(bytes.size()) + " bytes is over the limit of " +
                        std::to_string(limits.maxBytes));
    Reader reader{bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadBytes, &err);
    if (!gif) return Damaged("GIF header unreadable");
    GifCloser closer{gif};
    const int W = gif->SWidth, H = gif->SHeight;
    if (W <= 0 || H <= 0) return Damaged("GIF canvas is empty");
    if (uint32_t(W) > limits.maxSide || uint32_t(H) > limits.maxSide)
        return TooLarge("GIF canvas " + Size(W, H) + " is over the limit of " +
                        std::to_string(limits.maxSide) + " pixels a side");
    // The product is taken in 64 bits, so large sides cannot overflow it before the comparison.
    const uint64_t canvas = uint64_t(W) * uint64_t(H);
    if (canvas > limits.maxTotalPixels) return TooLarge("GIF canvas too large");

    DecodedGif out;
    out.width = uint32_t(W);
    out.height = uint32_t(H);
    out.globalColorMap = gif->SColorMap != nullptr;
    // The canvas is taken with the first frame, once its data has been read.
    std::vector<uint8_t> canvasPx, saved, raster;
    GraphicsControlBlock gcb{};
    // A zeroed block would make index 0 transparent, so the "none" value has to be set explicitly
    // here and after each frame.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool haveLoop = false;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        // Data that stops before the terminator record ends up here as an error, even if whole
        // frames were read before it.
        if (DGifGetRecordType(gif, &type) != GIF_OK) return Damaged("GIF data damaged");
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK)
                return Damaged("GIF extension damaged");
            // A graphics control block applies to the next frame; the loop block is the
            // application block "NETSCAPE2.0" whose next sub-block holds the count.
            // A graphics control block of the wrong length is ignored, as viewers do.
            bool loopNext = false;
            if (block && code == GRAPHICS_EXT_FUNC_CODE) {
                // Parsed into a copy, so a rejected block leaves the current state as it was.
                GraphicsControlBlock read = gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &read) == GIF_OK) gcb = read;
            }
            // The first byte of a block is its length, so the name is compared only when 11 bytes
            // are there.
            if (block && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 &&
                std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
                loopNext = true;
            while (block) {
                // giflib sets `block` to null after the last sub-block, which ends the loop. The
                // extension has to be read to its end before the next record can be read.
                if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                    return Damaged("GIF extension damaged");
                if (block && loopNext && !haveLoop && block[0] == 3) {
                    // The count is stored low byte first: a sub-block of 3, 1, 44, 1 gives 44 +
                    // 256 = 300. Only the first loop block found is used.
                    out.loopCount = block[2] | (block[3] << 8);
                    haveLoop = true;
                }
                loopNext = false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return Damaged("GIF record unknown");

        if (out.frames.size() >= limits.maxFrames)
            return TooLarge("GIF has more than " + std::to_string(limits.maxFrames) + " frames");
        // Each decoded frame keeps a full canvas, so the limit applies to canvas size times frame
        // count, this frame included. With a 1000x1000 canvas and a limit of 50,000,000 pixels,
        // the 51st frame is refused.
        if (uint64_t(out.frames.size() + 1) * canvas > limits.maxTotalPixels)
            return TooLarge("GIF animation too large: over " +
                            std::to_string(limits.maxTotalPixels) + " pixels in all frames");
        if (DGifGetImageDesc(gif) != GIF_OK) return Damaged("GIF frame header damaged");
        const GifImageDesc& desc = gif->Image;
        DecodedGifFrame frame;
        frame.left = desc.Left;
        frame.top = desc.Top;
        frame.width = desc.Width;
        frame.height = desc.Height;
        if (frame.width <= 0 || frame.height <= 0) return Damaged("GIF frame is empty");
        // A frame's rectangle may be larger than the canvas, and the index buffer has the size of
        // the rectangle, so it needs its own check.
        if (uint32_t(frame.width) > limits.maxSide || uint32_t(frame.height) > limits.maxSide ||
            uint64_t(frame.width) * uint64_t(frame.height) > limits.maxTotalPixels)
            return TooLarge("GIF frame " + Size(frame.width, frame.height) +
                            " is over the limit of " + std::to_string(limits.maxSide) +
                            " pixels a side");
        // A frame's own colour map takes precedence over the global one.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return Damaged("GIF frame without colours");
        if (!ReadRaster(gif, frame.width, frame.height, desc.Interlace, raster))
            return Damaged("GIF frame data damaged");
        frame.delayCs = gcb.DelayTime;
        frame.disposal = gcb.DisposalMode;

        if (canvasPx.empty()) canvasPx.assign(size_t(canvas) * 4, 0);
        // The copy is taken before drawing, because this disposal brings back the canvas as it was
        // before the frame.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvasPx;
        // Only the part of the rectangle inside the canvas is drawn.
        const int x0 = std::max(frame.left, 0), y0 = std::max(frame.top, 0);
        // For a frame wholly outside the canvas, x1 or y1 ends up at or below x0 or y0 and nothing
        // is drawn.
        const int x1 = std::min(frame.left + frame.width, W),
                  y1 = std::min(frame.top + frame.height, H);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int index =
                    raster[size_t(y - frame.top) * size_t(frame.width) + size_t(x - frame.left)];
                // Transparent indices and those beyond the colour map leave the pixel from earlier
                // frames in place.
                if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
                uint8_t* p = &canvasPx[(size_t(y) * W + x) * 4];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
                p[3] = 255;
            }
        // Copied before the disposal below, which must show only in the frames after this one.
        frame.rgba = canvasPx;
        // The rectangle is cleared to transparent, not painted with the file's background colour.
        // Testing x1 > x0 keeps a negative width from becoming a huge byte count.
        if (gcb.DisposalMode == DISPOSE_BACKGROUND && x1 > x0) {
            for (int y = y0; y < y1; ++y)
                std::memset(&canvasPx[(size_t(y) * W + x0) * 4], 0, size_t(x1 - x0) * 4);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvasPx.swap(saved);
        }
        out.frames.push_back(std::move(frame));
        // A graphics control block is good for one image only, so a frame without its own gets no
        // delay, disposal or transparency.
        gcb = GraphicsControlBlock{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }
    return out;
}

}  // namespace velk::media
