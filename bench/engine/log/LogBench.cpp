// The engine log's cost per call: an entry below the minimum level (dropped before anything is
// formatted) and an entry written to a file (rendered plain and flushed, as engine.log is).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "velk/log/Log.h"

namespace {

// An SDK-shaped entry: rich-text header, then a message of typical length.
const std::string kHeader =
    "<b><color=blue>[VeLK-SDK]</color> </b><i><color=grey>(Bench)</color></i>: ";
const std::string kText =
    kHeader + "https://127.0.0.1:8443/api/v1/jobs/getResult?biz_id=1003 {\"msg\":\"in progress\"}";

void BM_LogFilteredOut(benchmark::State& state) {
    velk::log::ResetSinks();
    velk::log::SetMinimumLevel(velk::log::Level::Info);
    for (auto _ : state) {
        velk::log::Write(velk::log::Level::Debug, kText, kHeader.size(), 38, "VeLK-SDK");
    }
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogWrittenToFile(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "velk_bench_engine.log";
    std::filesystem::remove(path);
    velk::log::ResetSinks();
    velk::log::SetTerminalMuted(true);  // only the file
    const int id = velk::log::AddSink(std::make_shared<velk::log::FileSink>(path.string()));
    velk::log::SetFrameTime(12.5);
    for (auto _ : state) {
        velk::log::Write(velk::log::Level::Info, kText, kHeader.size(), 38, "VeLK-SDK");
    }
    velk::log::RemoveSink(id);
    velk::log::ResetSinks();
    std::filesystem::remove(path);
}
BENCHMARK(BM_LogWrittenToFile);

}  // namespace
