// The customisation view as velk-host plays it (local services in process, sample content):
// the script opens the view for avatar 1001 and goes to the Dress step, then a script step runs
// the benchmarks on the live view.
//   BM_OpenDressTab40: a tab click that fills the grid with 40 items whose icons are cached,
//     and the layout that places them (goal: under 4 ms of CPU).
//   BM_BodySliderDragFrame: one frame of a drag on a body slider: the finger's move, the slider,
//     the blend-shape event and the three body groups on the avatar (goal: under 2 ms of CPU).
//   BM_SaveToSuccess: the save button's work to the service's success answer (goal: under
//     100 ms), wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "velk/app/content/ABData.h"
#include "velk/app/customize/BsSliderManager.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizePanelController.h"
#include "velk/app/customize/CustomizeSceneManager.h"
#include "velk/app/customize/ItemGridManager.h"
#include "velk/app/customize/UniSelectionItem.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/core/Core.h"
#include "velk/host/runner/ScriptRunner.h"
#include "velk/log/Log.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/RectTransform.h"
#include "velk/ui/Slider.h"

namespace {

using namespace velk;

velk_host* g_host = nullptr;

// 40 male hair records, each with an icon of the sample content.
void InstallFortyHairs() {
    ABData* data = ABData::Instance();
    if (!data || !data->config_Acc()) return;
    auto table = std::make_shared<Config_Acc_Table>(*data->config_Acc());
    std::vector<DATA_Hair> male;
    for (const auto& h : table->list_hair)
        if (h.gender == Gender::Male) male.push_back(h);
    table->list_hair.clear();
    for (int i = 0; i < 40 && !male.empty(); ++i) {
        DATA_Hair h = male[static_cast<size_t>(i) % male.size()];
        h.order = i;
        h.model_name += "_" + std::to_string(i);  // distinct items
        table->list_hair.push_back(h);
    }
    data->SetAccTable(table);
}

void BM_OpenDressTab40(benchmark::State& state) {
    auto* panels = GameObject::FindObjectOfType<CustomizePanelController>();
    if (!panels || !panels->hairBtn) {
        state.SkipWithError("no Dress panel");
        return;
    }
    InstallFortyHairs();
    panels->hairBtn->OnButtonClick();  // the icons come into the cache
    velk_host_step(g_host, 3);
    int items = 0;
    for (auto _ : state) {
        panels->hairBtn->OnButtonClick();
        Canvas::ForceUpdateCanvases();
        items = panels->gridManager->itemCount();
    }
    state.counters["items"] = items;
}

void BM_BodySliderDragFrame(benchmark::State& state) {
    auto* panels = GameObject::FindObjectOfType<CustomizePanelController>();
    if (!panels || !panels->BsBtn) {
        state.SkipWithError("no Dress panel");
        return;
    }
    panels->BsBtn->OnButtonClick();
    velk_host_step(g_host, 8);  // the camera and panel settle
    auto* track = panels->sliderManager->slider3->gameObject()->GetComponent<RectTransform>();
    const auto c = track->GetScreenCorners();
    const float y = (c[0].y + c[1].y) * 0.5f;
    const float x0 = c[0].x + 20.0f, x1 = c[2].x - 20.0f;
    velk_host_inject_touch(g_host, 0, VELK_HOST_TOUCH_BEGAN, x0, y);
    velk_host_step(g_host, 1);
    int i = 0;
    for (auto _ : state) {
        const float t = static_cast<float>(i++ % 60) / 60.0f;
        velk_host_inject_touch(g_host, 0, VELK_HOST_TOUCH_MOVED, x0 + (x1 - x0) * t, y);
        velk_host_step(g_host, 1);
    }
    velk_host_inject_touch(g_host, 0, VELK_HOST_TOUCH_ENDED, x1, y);
    velk_host_step(g_host, 1);
}

void BM_SaveToSuccess(benchmark::State& state) {
    auto* scene = GameObject::FindObjectOfType<CustomizeSceneManager>();
    if (!scene) {
        state.SkipWithError("no customise view");
        return;
    }
    // Only the profile: the pictures of the look are not part of the save's answer.
    if (GameObject* recorders = GameObject::Find("Recorders")) recorders->SetActive(false);
    for (auto _ : state) {
        scene->SaveProfile();
        int frames = 0;
        while (scene->saveInProgress() && frames++ < 10000) velk_host_step(g_host, 1);
    }
}

BENCHMARK(BM_OpenDressTab40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodySliderDragFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveToSuccess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    log::ScopedCapture quiet;
    char dir[] = "/tmp/velk-bench-customize-XXXXXX";
    const std::string data = mkdtemp(dir);
    std::vector<std::string> args = {"velk-host", "--data-dir", data, "-q", "-"};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    std::istringstream script(
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 60}
{"wait": 1.0}
{"tap": "stepBtn_Dress"}
{"wait": 0.5}
{"run_benchmarks": true}
)");
    std::ostringstream out, err;
    const int code = host::RunMain(
        static_cast<int>(args.size()), av.data(), script, out, err, [](host::ScriptRunner& r) {
            r.AddStep("run_benchmarks", {},
                      [](const Json&, host::ScriptRunner& runner, std::string&) {
                          g_host = runner.host();
                          benchmark::RunSpecifiedBenchmarks();
                          return host::StepStatus::Ok;
                      });
        });
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    if (code != 0) std::fprintf(stderr, "velk-host: %s", err.str().c_str());
    return code;
}
