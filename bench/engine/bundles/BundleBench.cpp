// Content-bundle costs: parsing a large catalogue, a load served from the decoded cache (what
// every repeated LoadObj of a table or icon costs), and a cold load that reads, hashes and
// opens the bundle and decodes one asset.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/BundleWriter.h"
#include "velk/core/Resources.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"

namespace {

using namespace velk;
using namespace velk::bundles;
namespace fs = std::filesystem;

// prefix + number + suffix (appended step by step: g++ 12 warns falsely on literal + string).
std::string Numbered(const char* prefix, int n, const char* suffix = "") {
    std::string s(prefix);
    s.append(std::to_string(n));
    s.append(suffix);
    return s;
}

std::string MakeCatalogueText(int assets) {
    std::vector<BundleRecord> b;
    for (int i = 0; i < 20; ++i)
        b.push_back(
            {Numbered("b", i), Numbered("b", i, ".velk"), 1000, std::string(64, 'a'), "1", {}});
    std::vector<AssetRecord> a;
    for (int i = 0; i < assets; ++i)
        a.push_back({Numbered("key_", i),
                     "",
                     "image",
                     Numbered("b", i % 20),
                     Numbered("icons/key_", i, ".png"),
                     {"Icon_BG", "Icon"}});
    return Catalogue::Build(std::move(b), std::move(a)).value().ToJson();
}

void BM_CatalogueParse(benchmark::State& state) {
    std::string text = MakeCatalogueText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto c = Catalogue::Parse(text);
        benchmark::DoNotOptimize(c.ok());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CatalogueParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A packed folder: one bundle "tables" with a 200-record JSON table of ~40 KB.
struct PackedFolder {
    std::string dir;
    PackedFolder() {
        std::random_device rd;
        dir = (fs::temp_directory_path() / ("velk_bundle_bench_" + std::to_string(rd()))).string();
        Json records = Json::array();
        for (int i = 0; i < 200; ++i)
            records.push_back({{"ID", std::to_string(10001 + i)},
                               {"icon_name", "icon_hair"},
                               {"model_name", "hair"},
                               {"order", i}});
        std::string table = json::Compact(Json{{"list_hair", records}});
        fs::create_directories(dir + "/in");
        WriteFileAtomic(dir + "/in/Config_Acc.json", table);
        PackList list{{{"tables", "1", {}, {{"Config_Acc", "Config_Acc.json", "", "", {}}}}}};
        PackBundles(list, dir + "/in", dir + "/out");
    }
    ~PackedFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void LoadOnce(FrameLoop& loop, bool release) {
    bool done = false;
    LoadHandle handle = 0;
    BundleLoader::LoadAsset<JsonAsset>("Config_Acc", [&](const LoadResult<JsonAsset>& r) {
        done = true;
        handle = r.handle;
    });
    while (!done) loop.Step();
    if (release) BundleLoader::Release(handle);
}

void BM_LoadWarm(benchmark::State& state) {
    ResetEngineState();
    PackedFolder folder;
    FrameLoop loop;
    BundleLoader::Configure(std::make_shared<LocalFolderSource>(folder.dir + "/out"));
    LoadOnce(loop, false);  // keeps the bundle and the decoded table cached
    for (auto _ : state) LoadOnce(loop, true);
    BundleLoader::Reset();
}
BENCHMARK(BM_LoadWarm)->Unit(benchmark::kMicrosecond);

void BM_LoadCold(benchmark::State& state) {
    ResetEngineState();
    PackedFolder folder;
    FrameLoop loop;
    BundleLoader::Configure(std::make_shared<LocalFolderSource>(folder.dir + "/out"));
    for (auto _ : state) LoadOnce(loop, true);  // released each time: read, hash, open, decode
    BundleLoader::Reset();
}
BENCHMARK(BM_LoadCold)->Unit(benchmark::kMicrosecond);

}  // namespace
