// A full outfit (hair, top, trousers, shoes, beard, glasses) equipped on the sample avatar from
// a warm content-bundle cache: the bundle is read and the templates decoded once before the
// timed loop; each iteration resolves, copies, rebinds and reshapes six items and runs the
// frames that deliver the loader's callbacks. Two outfits alternate so every item is replaced.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "velk/base/Messenger.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/BundleSource.h"
#include "velk/bundles/BundleWriter.h"
#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"
#include "velk/templates/Templates.h"

namespace {

using namespace velk;
using namespace VelkSDK;
namespace fs = std::filesystem;

struct Outfit {
    ItemLocation location;
    const char* names[2];
};
const Outfit kOutfit[6] = {{ItemLocation::HEAD, {"hairF01_09", "hairF01_10"}},
                           {ItemLocation::TORSO, {"tShirtF01_09", "tShirtF01_10"}},
                           {ItemLocation::LEGS, {"pantsF01_15", "pantsF01_16"}},
                           {ItemLocation::FEET, {"shoesF01_08", "shoesF01_10"}},
                           {ItemLocation::CHIN, {"moustacheF01_07", "moustacheF01_08"}},
                           {ItemLocation::MISC, {"glassesF01_06", "glassesF01_07"}}};

void BM_EquipOutfitWarmBundles(benchmark::State& state) {
    const std::string content = VELK_BENCH_CONTENT_DIR;
    if (!fs::exists(content + "/Presets/Generic_Cartoon_Female.json")) {
        state.SkipWithError("generated content missing");
        return;
    }
    ResetEngineState();
    Messenger::Reset();
    templates::BuiltinResources::Mount(content);
    RegisterAvatarComponentTypes();

    // One bundle holding the twelve item templates (their models stay in the content folder).
    std::random_device rd;
    const std::string dir =
        (fs::temp_directory_path() / ("velk_outfit_bench_" + std::to_string(rd()))).string();
    bundles::PackBundle bundle{"items", "1", {}, {}};
    for (const auto& o : kOutfit)
        for (const char* n : o.names)
            bundle.assets.push_back(
                {n, std::string("DefaultAcc/") + n + ".json", "template", n, {"acc"}});
    auto packed = bundles::PackBundles({{bundle}}, content, dir);
    if (!packed.ok()) {
        state.SkipWithError("packing failed");
        return;
    }
    bundles::BundleLoader::Reset();
    bundles::BundleLoader::Configure(std::make_shared<bundles::LocalFolderSource>(dir));
    VelkAccessoryServices::Reset();
    VelkAccessoryServices::SetTemplateSource(std::make_shared<BundleAccessorySource>());

    FrameLoop loop;
    auto* behaviour = GameObject::Create("Behaviour");
    auto* generic =
        Resources::Instantiate("Presets/Generic_Cartoon_Female", behaviour->transform());
    auto* root = Resources::Instantiate("Presets/Avatar_Cartoon_Female_11", generic->transform());
    auto* avatar = root->GetComponent<VelkCartoonAvatar>();
    avatar->AddVelkComponent<VelkBlendShapeComponent>();
    auto* acc = avatar->AddVelkComponent<VelkAccessoryComponent>();
    avatar->Init();

    int round = 0;
    auto equip = [&] {
        std::vector<Coroutine> running;
        for (const auto& o : kOutfit)
            running.push_back(acc->ChangeAccessory(o.location, o.names[round % 2]));
        ++round;
        for (int frames = 0; frames < 100; ++frames) {
            bool busy = false;
            for (auto& c : running) busy = busy || c.IsRunning();
            if (!busy) break;
            loop.Step();
        }
    };
    equip();  // cold: reads the bundle and decodes the first outfit
    equip();  // and the second
    for (auto _ : state) {
        equip();
        benchmark::DoNotOptimize(acc->acc_loaded);
    }
    state.counters["frames_per_outfit"] =
        benchmark::Counter(static_cast<double>(Time::frameCount()) / static_cast<double>(round));
    bool complete = true;
    for (const auto& o : kOutfit)
        complete = complete && !acc->GetCurrentAccName(o.location).empty();
    if (!complete) state.SkipWithError("an item did not load");

    VelkAccessoryServices::Reset();
    bundles::BundleLoader::Reset();
    Messenger::Reset();
    ResetEngineState();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_EquipOutfitWarmBundles)->Unit(benchmark::kMillisecond);

}  // namespace
