// velk-gif-encode [--quality Q] [--speed S] [--dither D] [--fps F] [--per-frame] -o OUT.gif
//                 FRAME.png...
// This library's GIF writer as a whole process, for comparisons with other encoders on the
// same PNG frames: frames are streamed to the writer, as the recorder streams captured frames,
// and decoded a few frames ahead on threads of their own (so memory stays bounded whatever the
// clip's length).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "velk/media/GifEncoder.h"
#include "velk/media/Image.h"

int main(int argc, char** argv) {
    velk::media::GifOptions o;
    o.quality = 100;
    int fps = 15;
    std::string out;
    std::vector<std::string> frames;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--quality" && more)
            o.quality = std::atoi(argv[++i]);
        else if (a == "--speed" && more)
            o.speed = std::atoi(argv[++i]);
        else if (a == "--dither" && more)
            o.dithering = std::strtof(argv[++i], nullptr);
        else if (a == "--fps" && more)
            fps = std::atoi(argv[++i]);
        else if (a == "--per-frame")
            o.palette = velk::media::GifPalette::PerFrame;
        else if (a == "-o" && more)
            out = argv[++i];
        else
            frames.push_back(a);
    }
    if (out.empty() || frames.empty() || fps <= 0 || fps > 100) {
        std::fprintf(stderr,
                     "usage: %s [--quality Q] [--speed S] [--dither D] [--fps F] [--per-frame] "
                     "-o OUT.gif FRAME.png...\n",
                     argv[0]);
        return 2;
    }
    velk::media::GifWriter writer;
    int64_t shownMs = 0;
    auto decode = [](std::string path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        return velk::media::DecodePng(bytes.data(), bytes.size());
    };
    constexpr size_t kAhead = 4;
    std::deque<std::future<velk::media::Result<velk::media::Image>>> ahead;
    size_t queued = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        while (queued < frames.size() && ahead.size() < kAhead)
            ahead.push_back(std::async(std::launch::async, decode, frames[queued++]));
        auto image = ahead.front().get();
        ahead.pop_front();
        if (!image.ok()) {
            std::fprintf(stderr, "%s: %s\n", frames[f].c_str(), image.error().message.c_str());
            return 1;
        }
        if (f == 0) {
            o.width = image->width;
            o.height = image->height;
            if (auto e = writer.Open(out, o); e.code != velk::media::MediaErrorCode::None) {
                std::fprintf(stderr, "%s\n", e.message.c_str());
                return 1;
            }
        }
        // Delays on the frame clock, so the total length is exact at any rate.
        const int64_t next = int64_t(f + 1) * 1000 / fps;
        const int delay = int(next - shownMs);
        shownMs = next;
        if (auto e = writer.AddFrame(image->rgba, delay);
            e.code != velk::media::MediaErrorCode::None) {
            std::fprintf(stderr, "%s: %s\n", frames[f].c_str(), e.message.c_str());
            return 1;
        }
    }
    if (auto e = writer.Finish(); e.code != velk::media::MediaErrorCode::None) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return 1;
    }
    return 0;
}
