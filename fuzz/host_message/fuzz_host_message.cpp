// Feeds host messages to VelkHostBridge::HandleMessageFromNative in the built-in main scene.
// Each input is split at newlines into up to 8 messages; frames run after each so the tasks
// they start (stand-in loads, selfie reads, generation replies) run as well.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/bridge/VelkSDKNativeManager.h"
#include "velk/bridge/VelkServiceSettings.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"

namespace {

velk::FrameLoop* g_loop = nullptr;
velk::log::ScopedCapture* g_quiet = nullptr;
double g_clock = 0;
size_t g_runs = 0;
size_t g_sent = 0;

void Fresh() {
    velk::HostChannel::Reset();
    velk::ResetEngineState();
    velk::ResetBridgeBaseState();
    velk::VelkServiceSettings::Reset();
    // Two seconds pass between messages, so scene switches are not all held back.
    velk::VelkSDKNativeManager::SetClock([] { return g_clock; });
    velk::HostChannel::SetSink([](std::string_view m) { g_sent += m.size(); });
    velk::RegisterBridgeTemplates();
    velk::RegisterBridgeScenes();
    velk::SceneManager::LoadScene(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_quiet = new velk::log::ScopedCapture(true);
    g_loop = new velk::FrameLoop(velk::FrameLoop::Clock::Virtual, 1.0f / 30.0f);
    Fresh();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Start over now and then so objects made by messages do not pile up.
    if (++g_runs % 256 == 0) Fresh();
    g_quiet->sink().Clear();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 8 && !input.empty(); ++i) {
        size_t end = input.find('\n');
        std::string_view message = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        g_clock += 2.0;
        if (auto* bridge = velk::VelkHostBridge::Find()) bridge->HandleMessageFromNative(message);
        g_loop->Step();
        g_loop->Step();
    }
    return 0;
}
