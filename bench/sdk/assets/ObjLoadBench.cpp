// OBJ load of a generated 50k-vertex head: a UV sphere of 200 rings by 250 segments whose
// seam column meets two texture coordinates, as a head mesh does along its texture seams.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "velk/log/Log.h"
#include "velk/sdk/assets/GeometryLoader.h"

#ifdef VELK_BENCH_TINYOBJ
#include <tiny_obj_loader.h>
#endif

namespace {

// 200 rows of 250 give 50,000 positions, and 200 rows of 251 give 50,200 texture coordinates.
constexpr int kRings = 200;     // position rows
constexpr int kSegments = 250;  // positions per row; texture coordinates per row: 251

struct Head {
    std::string text;
    size_t vertices = 0;  // engine vertices = texture coordinates
};

// The text is generated on the first call and shared afterwards. Each benchmark calls this before
// its timed loop, so generation is not measured. The 199 by 250 cells hold two triangles each,
// 99,500 in all.
const Head& GeneratedHead() {
    static const Head head = [] {
        Head h;
        char line[96];
        const double pi = 3.14159265358979323846;
        for (int r = 0; r < kRings; ++r)
            for (int s = 0; s < kSegments; ++s) {
                // Rows sit at half steps, so the first and last rows are small rings around the
                // poles instead of single points.
                double theta = pi * (r + 0.5) / kRings, phi = 2 * pi * s / kSegments;
                std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n",
                              9.0 * std::sin(theta) * std::cos(phi), 11.0 * std::cos(theta),
                              9.5 * std::sin(theta) * std::sin(phi));
                h.text += line;
            }
        for (int r = 0; r < kRings; ++r)
            for (int s = 0; s <= kSegments; ++s) {
                // The column index runs up to and including 250, so u reaches exactly 1 at the
                // seam; v reaches 1 in the last row because it is divided by 199.
                std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(s) / kSegments,
                              double(r) / (kRings - 1));
                h.text += line;
            }
        h.text += "vn 0 0 1\n";
        // The position index wraps and the texture index below does not, and this is what makes
        // the seam: p(0, 250) is 1, the same as p(0, 0), while t(0, 250) is 251 and t(0, 0) is 1.
        // Both add 1 because OBJ counts from 1.
        auto p = [](int r, int s) { return r * kSegments + (s % kSegments) + 1; };
        auto t = [](int r, int s) { return r * (kSegments + 1) + s + 1; };
        for (int r = 0; r + 1 < kRings; ++r)
            for (int s = 0; s < kSegments; ++s) {
                // Each cell is split along the diagonal from (r, s) to (r + 1, s + 1). Both
                // triangles start at the same corner and keep the same winding.
                std::snprintf(line, sizeof line, "f %d/%d/1 %d/%d/1 %d/%d/1\n", p(r, s), t(r, s),
                              p(r + 1, s), t(r + 1, s), p(r + 1, s + 1), t(r + 1, s + 1));
                h.text += line;
                std::snprintf(line, sizeof line, "f %d/%d/1 %d/%d/1 %d/%d/1\n", p(r, s), t(r, s),
                              p(r + 1, s + 1), t(r + 1, s + 1), p(r, s + 1), t(r, s + 1));
                h.text += line;
            }
        // Seam positions count twice, once per texture coordinate, so this is 50,200 and not the
        // 50,000 positions. It is the vertex count handed to updateGeometry.
        h.vertices = size_t(kRings) * (kSegments + 1);
        return h;
    }();
    return head;
}

// Parse, seam mapping and output positions: what the head change does per file.
void BM_VelkUpdateGeometry(benchmark::State& state) {
    velk::log::ScopedCapture quiet(true);
    const Head& head = GeneratedHead();
    // The loader and the output vector outlive the iterations, so whatever they hold carries over
    // from one pass to the next.
    VelkSDK::GeometryLoader loader;
    std::vector<glm::vec3> out;
    for (auto _ : state) {
        if (!loader.updateGeometry(out, head.vertices, head.text.data(), head.text.size(),
                                   "head.obj", true, 0.01f))
            state.SkipWithError(loader.LastStatus().message.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head.text.size()));
    state.counters["vertices"] = double(head.vertices);
}
BENCHMARK(BM_VelkUpdateGeometry)->Unit(benchmark::kMillisecond);

// The text reader alone, comparable with a general OBJ reader.
void BM_VelkReadObj(benchmark::State& state) {
    const Head& head = GeneratedHead();
    for (auto _ : state) {
        // A new object for each pass means every read starts empty, and building and freeing the
        // result is part of the time.
        VelkSDK::ObjData data;
        if (!VelkSDK::ReadObj(head.text.data(), head.text.size(), 0.01f, data))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data.v.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head.text.size()));
}
BENCHMARK(BM_VelkReadObj)->Unit(benchmark::kMillisecond);

#ifdef VELK_BENCH_TINYOBJ
void BM_TinyObjLoaderParse(benchmark::State& state) {
    const Head& head = GeneratedHead();
    tinyobj::ObjReaderConfig config;
    // The generated faces are already triangles, so splitting polygons would add nothing to the
    // comparison.
    config.triangulate = false;
    for (auto _ : state) {
        tinyobj::ObjReader reader;
        if (!reader.ParseFromString(head.text, "", config))
            state.SkipWithError(reader.Error().c_str());
        benchmark::DoNotOptimize(reader.GetAttrib().vertices.data());
    }
    // All the benchmarks here count the same text size per iteration, so their byte rates can be
    // set side by side.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head.text.size()));
}
BENCHMARK(BM_TinyObjLoaderParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
