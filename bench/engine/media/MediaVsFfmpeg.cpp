// Encoding against the tool people would use instead, on the same frames in one run (ffmpeg
// must be on PATH; `bench_media_vs_ffmpeg gif` or `mp4` runs one half).
//
// GIF: 150 frames encoded by this writer and by ffmpeg (palettegen + paletteuse), at 512 × 512
// and 480 × 640, on two kinds of pictures (figures moving on a plain background, as recordings
// look, and bands moving over the whole frame). Prints each side's time, PSNR against the
// source and bytes, the ratios, and the writer's peak memory beyond the source frames.
//
// MP4: the sample avatar rendered at 1080 × 1920 and recorded at 30 fps, 10 Mbit/s, rendering
// on this thread while the recorder encodes on its own (overlapped), against real time; then
// the same frames through ffmpeg's command line at the same bit rate, both files' PSNR
// measured by ffmpeg against the frames.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velk/core/GameObject.h"
#include "velk/core/Transform.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/Engine.h"
#include "velk/media/GifDecoder.h"
#include "velk/media/GifEncoder.h"
#include "velk/media/Mp4Recorder.h"
#include "velk/preview/Preview.h"
#include "velk/render/Camera.h"

using namespace velk::media;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs up to two timed comparisons in one temporary folder, both built on the same pattern. The
// source frames exist first as raw RGBA; each encoder turns them into a file, and quality is then
// measured from that file, outside the timed span. For GIF, the frames stay in memory and RunGif
// hands them to RunPeer and RunOurs, which each fill a Side. For MP4, RunMp4 writes the raw frames
// while recording, so ffmpeg can only encode and compare once that recording is finished. Helpers
// reuse fixed file names in the folder, so the steps must run one after another.
constexpr int kFrames = 150;
// At 15 fps the 150 frames make 10 s of animation. The rate also drives the motion in Figures,
// ffmpeg's input rate and the delay given to the writer.
constexpr int kFps = 15;

// Two shaded figures (head, body, arms as lit ellipsoids) dancing on a flat background with a
// soft floor shadow: a rendered recording's mix of flat areas, gradients and edges.
std::vector<uint8_t> Figures(uint32_t w, uint32_t h, int f) {
    // Widening to size_t before multiplying keeps the byte count from being computed in 32 bits.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    const float t = float(f) / kFps;
    struct Blob {
        float cx, cy, rx, ry;
        float r, g, b;
    };
    // Each figure adds exactly six blobs in the order head, body, two arms, two legs. The shadow
    // code relies on that count and order.
    std::vector<Blob> blobs;
    for (int k = 0; k < 2; ++k) {
        const float phase = t * 2.4f + float(k) * 1.7f;
        const float bx = float(w) * (k == 0 ? 0.33f : 0.67f) + std::sin(phase) * float(w) * 0.06f;
        // y grows downwards, so the negative factor makes the figure hop up from its resting
        // height of 0.55 h and never sink below it.
        const float by = float(h) * 0.55f + std::abs(std::sin(phase * 2)) * float(h) * -0.04f;
        // Sizes are given for a 512-pixel short side: 512 × 512 gives s = 1, and 480 × 640 gives
        // 480 / 512 = 0.9375.
        const float s = float(std::min(w, h)) / 512.0f;
        const float skin[3] = {k ? 241.f : 224.f, k ? 194.f : 172.f, k ? 170.f : 140.f};
        const float cloth[3] = {k ? 200.f : 40.f, k ? 60.f : 90.f, k ? 120.f : 170.f};
        blobs.push_back({bx, by - 120 * s, 38 * s, 44 * s, skin[0], skin[1], skin[2]});
        blobs.push_back({bx, by, 52 * s, 80 * s, cloth[0], cloth[1], cloth[2]});
        // The swing is added to one arm and subtracted from the other, so they move in opposition.
        const float arm = std::sin(phase * 3) * 40 * s;
        blobs.push_back(
            {bx - 70 * s, by - 20 * s + arm, 16 * s, 50 * s, skin[0], skin[1], skin[2]});
        blobs.push_back(
            {bx + 70 * s, by - 20 * s - arm, 16 * s, 50 * s, skin[0], skin[1], skin[2]});
        blobs.push_back({bx - 25 * s, by + 110 * s, 18 * s, 50 * s, 50, 50, 60});
        blobs.push_back({bx + 25 * s, by + 110 * s, 18 * s, 50 * s, 50, 50, 60});
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float r = 211, g = 214, b = 222;
            // Floor shadow under each figure.
            for (int k = 0; k < 2; ++k) {
                // Index 1 within each group of six is the body, hence blobs 1 and 7. Adding or
                // reordering blobs above needs a matching change here.
                const Blob& body = blobs[size_t(k) * 6 + 1];
                // The shadow is a flat ellipse centred 2.1 body radii below the body. At s = 1
                // that is 168 pixels down, just past the feet, which end at 110 + 50 = 160.
                const float dx = (float(x) - body.cx) / (body.rx * 1.6f),
                            dy = (float(y) - (body.cy + body.ry * 2.1f)) / (body.rx * 0.35f);
                const float d = dx * dx + dy * dy;
                if (d < 1) {
                    // Darkening runs from a factor of 0.75 at the centre (d = 0) to 1 at the rim
                    // (d = 1), so the shadow fades out without an edge.
                    const float k2 = 1 - 0.25f * (1 - d);
                    r *= k2, g *= k2, b *= k2;
                }
            }
            // There is no depth test: a later blob simply overwrites an earlier one, so the order
            // of the list decides what is in front, and blobs also cover the shadow.
            for (const Blob& bl : blobs) {
                const float dx = (float(x) - bl.cx) / bl.rx, dy = (float(y) - bl.cy) / bl.ry;
                const float d = dx * dx + dy * dy;
                // Besides skipping pixels outside the ellipse, this keeps the square root below
                // from getting a negative argument.
                if (d >= 1) continue;
                // dx, dy and nz together form a unit normal, as if the blob were a sphere facing
                // the viewer.
                const float nz = std::sqrt(1 - d);
                // The light comes from the upper left and front, over an ambient floor of 0.35. At
                // a blob's centre dx = dy = 0 and nz = 1, giving 0.35 + 0.65 × 0.77 = 0.85.
                const float light =
                    0.35f + 0.65f * std::max(0.f, -0.4f * dx - 0.5f * dy + 0.77f * nz);
                const float specular =
                    std::pow(std::max(0.f, -0.3f * dx - 0.4f * dy + 0.87f * nz), 24.f) * 60.f;
                r = bl.r * light + specular, g = bl.g * light + specular,
                b = bl.b * light + specular;
            }
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The highlight can push a bright skin colour past 255, and converting an out-of-range
            // float to uint8_t is undefined, so the clamp has to come first.
            p[0] = uint8_t(std::clamp(r, 0.f, 255.f));
            p[1] = uint8_t(std::clamp(g, 0.f, 255.f));
            p[2] = uint8_t(std::clamp(b, 0.f, 255.f));
            p[3] = 255;
        }
    return px;
}

// Colour bands and a soft gradient moving over the whole frame: every pixel changes.
std::vector<uint8_t> Bands(uint32_t w, uint32_t h, int f) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Red is a ramp that wraps every 256 columns and moves 3 pixels left per frame; the
            // mask makes the wrap explicit.
            p[0] = uint8_t((x + uint32_t(f) * 3) & 0xFF);
            p[1] = uint8_t((y * 2 + uint32_t(f)) & 0xFF);
            // The sine keeps blue between 28 and 228, so this conversion needs no clamp.
            p[2] = uint8_t(128 + 100 * std::sin(float(x + y + uint32_t(f)) * 0.05f));
            p[3] = 255;
        }
    return px;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// PSNR of the RGB of every decoded frame against its source.
double Psnr(const std::vector<std::vector<uint8_t>>& src, const std::vector<uint8_t>& gifBytes) {
    // Both encoders' files go through the same decoder, so the two figures are comparable. A
    // failed decode or a different frame count gives -1, which cannot be mistaken for a good
    // result. The loop below indexes by the source's size, so decoded frames must have the same
    // dimensions.
    auto decoded = DecodeGif(gifBytes);
    if (!decoded.ok() || decoded->frames.size() != src.size()) return -1;
    double se = 0;
    size_t n = 0;
    for (size_t f = 0; f < src.size(); ++f) {
        const auto& a = src[f];
        const auto& b = decoded->frames[f].rgba;
        // Steps over whole pixels and compares three channels, leaving alpha out.
        for (size_t i = 0; i < a.size(); i += 4)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[i + c]) - double(b[i + c]);
                se += d * d;
                ++n;
            }
    }
    // The error is pooled over all frames before taking the logarithm, which is not the same as
    // averaging per-frame decibels. A mean squared error of 65.025 gives 65025 / 65.025 = 1000, or
    // 30 dB. Identical frames would divide by zero, so they report 99.
    const double mse = se / double(n);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Reads the process's anonymous resident memory, which leaves out file-backed pages. The offset 8
// is the length of "RssAnon:"; atol then skips the blanks and stops at the unit. Gives 0 if the
// line is absent.
long RssAnonKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    return 0;
}

// Result of one encoder on one set of frames; psnr is -1 when the file could not be compared.
struct Side {
    double seconds = 0;
    double psnr = 0;
    size_t bytes = 0;
};

Side RunPeer(const fs::path& dir, const std::vector<std::vector<uint8_t>>& frames, uint32_t w,
             uint32_t h) {
    // Raw RGBA has no header, so size, pixel format and rate must be repeated on the command line
    // exactly as the frames were made.
    const fs::path raw = dir / "frames.rgba", gif = dir / "peer.gif";
    {
        // The inner scope closes the stream, flushing the last bytes before ffmpeg opens the file.
        std::ofstream o(raw, std::ios::binary);
        for (auto& f : frames)
            o.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f rawvideo -pixel_format rgba -video_size " +
        std::to_string(w) + "x" + std::to_string(h) + " -framerate " + std::to_string(kFps) +
        " -i '" + raw.string() +
        "' -filter_complex '[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse' '" + gif.string() +
        "'";
    // The timed span covers the shell, ffmpeg's start, reading the raw file and writing the GIF;
    // writing the raw file is outside it.
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    Side s;
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0) {
        std::fprintf(stderr, "ffmpeg failed (%d); is it installed?\n", rc);
        std::exit(2);
    }
    const auto bytes = ReadAll(gif);
    s.bytes = bytes.size();
    s.psnr = Psnr(frames, bytes);
    return s;
}

Side RunOurs(const fs::path& dir, const std::vector<std::vector<uint8_t>>& frames, uint32_t w,
             uint32_t h, GifPalette palette, long* peakKiB) {
    const fs::path gif = dir / "ours.gif";
    GifOptions o;
    o.width = w;
    o.height = h;
    o.palette = palette;
    // These two variables tune this writer only; ffmpeg's command stays the same.
    if (const char* v = std::getenv("GIF_DITHER")) o.dithering = std::atof(v);
    if (const char* v = std::getenv("GIF_SPEED")) o.speed = std::atoi(v);
    std::atomic<bool> stop{false};
    std::atomic<long> peak{0};
    // Taken while the source frames are already in memory, so the peak counts only what is added
    // on top of them.
    const long base = RssAnonKiB();
    std::thread sampler([&] {
        while (!stop) {
            // Only this thread writes peak, so a separate load and store is enough. Sampling every
            // 2 ms can miss a shorter spike.
            peak = std::max(peak.load(), RssAnonKiB() - base);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto t0 = Clock::now();
    GifWriter writer;
    MediaError e = writer.Open(gif.string(), o);
    for (size_t i = 0; i < frames.size() && e.code == MediaErrorCode::None; ++i)
        e = writer.AddFrame(frames[i], 1000 / kFps);
    if (e.code == MediaErrorCode::None) e = writer.Finish();
    Side s;
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Sampling ends before the file is read back and decoded, otherwise the decoded frames would
    // count as the writer's memory. The join also makes the peak final before it is read.
    stop = true;
    sampler.join();
    if (e.code != MediaErrorCode::None) {
        std::fprintf(stderr, "GIF writer failed: %s\n", e.message.c_str());
        std::exit(2);
    }
    *peakKiB = peak;
    const auto bytes = ReadAll(gif);
    s.bytes = bytes.size();
    s.psnr = Psnr(frames, bytes);
    return s;
}

// ffmpeg's PSNR of `video` against the raw RGBA frames (the "average" figure), both in yuv420p.
double PeerPsnr(const fs::path& video, const fs::path& raw, uint32_t w, uint32_t h, int frames) {
    const fs::path log = video.string() + ".psnr";
    // Input 0 is the video and input 1 the raw frames. ffmpeg prints the PSNR summary to stderr at
    // its normal log level, so the log catches stderr and this command omits the "-v error" used
    // elsewhere.
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -i '" + video.string() +
        "' -f rawvideo -pixel_format rgba -video_size " + std::to_string(w) + "x" +
        std::to_string(h) + " -framerate 30 -i '" + raw.string() + "' -frames:v " +
        std::to_string(frames) +
        " -lavfi '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr' -f null - 2> '" +
        log.string() + "'";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The last match is the final summary; 8 is the length of "average:".
    const size_t at = text.rfind("average:");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 8);
}

int RunMp4(const fs::path& dir) {
    constexpr uint32_t w = 1080, h = 1920;
    constexpr int kSeconds = 5, kRate = 30, kVideoFrames = kSeconds * kRate;
    std::string why;
    if (!velk::GraphicsAvailable(&why)) {
        std::fprintf(stderr, "no offscreen GL: %s\n", why.c_str());
        return 2;
    }
    velk::ResetEngineState();
    velk::preview::PreviewOptions po;
    auto preview = velk::preview::BuildPreview(VELK_GENERATED_CONTENT_DIR, po);
    if (!preview.error.empty() || !preview.camera) {
        std::fprintf(stderr, "sample avatar: %s\n", preview.error.c_str());
        return 2;
    }
    velk::Transform* root = preview.avatar->transform();
    velk::Transform* spine = root->Find("Hips/Spine");
    std::vector<uint8_t> px;
    // An untimed first render, so that one-time setup does not fall into the measurements below.
    preview.camera->RenderToPixels(int(w), int(h), px);  // shaders, textures
    // The pose depends on the frame number alone, so a given frame looks the same in each pass. A
    // missing spine only drops the upper body's sway.
    auto pose = [&](int f) {
        const float t = float(f) / kRate;
        if (spine)
            spine->set_localEulerAngles({0, 25.0f * std::sin(t * 4.0f), 8.0f * std::sin(t * 6.0f)});
        root->set_localEulerAngles({0, 40.0f * std::sin(t * 1.5f), 0});
    };
    // Rendering alone, for the share it takes.
    auto t0 = Clock::now();
    for (int f = 0; f < 30; ++f) {
        pose(f);
        preview.camera->RenderToPixels(int(w), int(h), px);
    }
    const double renderPerFrame = std::chrono::duration<double>(Clock::now() - t0).count() / 30;

    // Rendering on this thread while the recorder encodes the frames before on its worker. The
    // frames are also kept for ffmpeg; the time that takes is left out.
    const fs::path ours = dir / "ours.mp4", raw = dir / "frames.rgba", peer = dir / "peer.mp4";
    // One frame is 1080 × 1920 × 4 = 8,294,400 bytes, so the 150 frames need about 1.24 GB in the
    // temporary folder.
    std::ofstream rawOut(raw, std::ios::binary);
    velk::media::Mp4Options mo;
    mo.width = w;
    mo.height = h;
    mo.frameRate = kRate;
    mo.audioSampleRate = 48000;
    mo.audioChannels = 2;
    if (const char* v = std::getenv("VELK_MP4_THREADS")) mo.encoderThreads = std::atoi(v);
    // One video frame's share of silent stereo sound: 48000 / 30 = 1600 samples per channel, 3200
    // floats. AddAudio is given the count per channel, hence the division by 2.
    std::vector<float> audio(size_t(48000 / kRate) * 2, 0.0f);
    double rawSeconds = 0;
    velk::media::Mp4Recorder recorder;
    // Started before the recorder, so its start-up counts, as ffmpeg's does.
    t0 = Clock::now();
    if (recorder.Start(ours.string(), mo).code != MediaErrorCode::None) {
        std::fprintf(stderr, "recorder did not start\n");
        return 2;
    }
    for (int f = 0; f < kVideoFrames; ++f) {
        pose(f);
        preview.camera->RenderToPixels(int(w), int(h), px);
        recorder.AddVideoFrame(px, w, h);
        recorder.AddAudio(audio, audio.size() / 2);
        const auto r0 = Clock::now();
        rawOut.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
        rawSeconds += std::chrono::duration<double>(Clock::now() - r0).count();
    }
    // Plain bools captured by reference: the callback has to run on this thread, from Drain, and
    // this function must not leave the loop below before it has.
    bool done = false, ok = false;
    recorder.Finish([&](Result<std::string> r) {
        ok = r.ok();
        done = true;
    });
    while (!done) {
        velk::Dispatcher::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double recordSeconds =
        std::chrono::duration<double>(Clock::now() - t0).count() - rawSeconds;
    // Flushes the raw frames; ffmpeg reads this file both as its input and as the PSNR reference.
    rawOut.close();
    if (!ok) {
        std::fprintf(stderr, "recording failed\n");
        return 2;
    }
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f rawvideo -pixel_format rgba -video_size 1080x1920 "
        "-framerate 30 -i '" +
        raw.string() + "' -c:v libx264 -b:v 10000000 -g 60 -pix_fmt yuv420p '" + peer.string() +
        "'";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 2;
    }
    const double peerSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double oursDb = PeerPsnr(ours, raw, w, h, kVideoFrames);
    const double peerDb = PeerPsnr(peer, raw, w, h, kVideoFrames);
    std::printf("\nMP4 1080x1920, %d frames at %d fps, 10 Mbit/s\n", kVideoFrames, kRate);
    std::printf("render only          %7.1f ms/frame\n", renderPerFrame * 1000);
    // Finishing all 5 s of video in 2.5 s would print 2.00x and 60.0 fps.
    std::printf("render + record      %7.3f s for %d s of video: %.2fx real time (%.1f fps)\n",
                recordSeconds, kSeconds, kSeconds / recordSeconds, kVideoFrames / recordSeconds);
    std::printf("ffmpeg encode only   %7.3f s\n", peerSeconds);
    std::printf(
        "PSNR ours %.2f dB, ffmpeg %.2f dB, difference %+.2f dB; bytes ours %ju, ffmpeg %ju\n",
        oursDb, peerDb, oursDb - peerDb, uintmax_t(fs::file_size(ours)),
        uintmax_t(fs::file_size(peer)));
    velk::ResetEngineState();
    return 0;
}

int RunGif(const fs::path& dir) {
    struct Content {
        const char* name;
        std::vector<uint8_t> (*make)(uint32_t, uint32_t, int);
    };
    std::vector<Content> contents = {{"figures", Figures}, {"bands", Bands}};
    // Only the presence of these variables matters, not their value. With both set the list ends
    // up empty and just the header is printed.
    if (std::getenv("GIF_ONLY_FIGURES")) contents.pop_back();
    if (std::getenv("GIF_ONLY_BANDS")) contents.erase(contents.begin());
    const std::pair<uint32_t, uint32_t> sizes[] = {{512, 512}, {480, 640}};
    // The column widths here match those of the row format below; change them together.
    std::printf("%-8s %-8s %-9s %8s %8s %9s %9s %10s %10s %7s %7s %7s %8s\n", "content", "size",
                "palette", "ours_s", "peer_s", "ours_dB", "peer_dB", "ours_B", "peer_B", "speed",
                "dB", "bytes", "mem_MiB");
    for (const Content& c : contents)
        for (auto [w, h] : sizes) {
            std::vector<std::vector<uint8_t>> frames;
            for (int i = 0; i < kFrames; ++i) frames.push_back(c.make(w, h, i));
            // ffmpeg runs once per content and size, and both palette modes are compared with that
            // one result.
            const Side peer = RunPeer(dir, frames, w, h);
            for (GifPalette palette : {GifPalette::PerFrame, GifPalette::Shared}) {
                long peak = 0;
                const Side ours = RunOurs(dir, frames, w, h, palette, &peak);
                // Speed is ffmpeg's time over this writer's, so above 1 means this writer is
                // faster; bytes is the other way round, so below 1 means a smaller file.
                std::printf(
                    "%-8s %3ux%-4u %-9s %8.3f %8.3f %9.2f %9.2f %10zu %10zu %6.2fx %+7.2f %7.3f "
                    "%8.1f\n",
                    c.name, w, h, palette == GifPalette::Shared ? "shared" : "per-frame",
                    ours.seconds, peer.seconds, ours.psnr, peer.psnr, ours.bytes, peer.bytes,
                    peer.seconds / ours.seconds, ours.psnr - peer.psnr,
                    double(ours.bytes) / double(peer.bytes), double(peak) / 1024.0);
                std::fflush(stdout);
            }
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // The process id keeps runs at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("velk-media-vs-ffmpeg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int rc = 0;
    if (only.empty() || only == "gif") rc = RunGif(dir);
    // The MP4 half is skipped if the GIF half returned an error. An argument other than "gif" or
    // "mp4" runs neither and returns 0.
    if (rc == 0 && (only.empty() || only == "mp4")) rc = RunMp4(dir);
    if (std::getenv("VELK_BENCH_KEEP"))
        std::printf("files kept in %s\n", dir.string().c_str());
    else
        fs::remove_all(dir);
    return rc;
}
