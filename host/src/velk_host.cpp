#include "velk/host/velk_host.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/bridge/VelkSDKNativeManager.h"
#include "velk/bridge/VelkServiceSettings.h"
#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkRestAPI.h"

#include "CartoonHost.h"
#include "velk/host/HostLoop.h"
#include "velk/input/Input.h"

struct velk_host {
    std::unique_ptr<velk::FrameLoop> loop;
    std::thread::id owner;
    velk_host_message_fn sink = nullptr;
    void* sinkUser = nullptr;
    std::string settingsFile;
};

namespace {

velk_host* g_active = nullptr;

void ResetStores() {
    velk::HostChannel::Reset();
    velk::ResetEngineState();
    velk::Input::Reset();
    velk::ResetBridgeBaseState();
    velk::VelkServiceSettings::Reset();
    velk::VelkSDKNativeManager::SetClock(nullptr);
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkProfileEnvironment::Reset();
}

template <class F>
int Guarded(velk_host* host, F&& body) {
    if (!host || host != g_active) return VELK_HOST_ERROR_ARGUMENT;
    if (std::this_thread::get_id() != host->owner) return VELK_HOST_ERROR_THREAD;
    try {
        return body();
    } catch (const std::exception& e) {
        velk::log::Error(std::string("velk_host: unexpected failure: ") + e.what());
    } catch (...) {
        velk::log::Error("velk_host: unexpected failure");
    }
    return VELK_HOST_ERROR_INTERNAL;
}

velk::VelkHostBridge* Bridge() {
    velk::GameObject* go = velk::GameObject::Find(velk::HostChannel::BridgeObjectName());
    return go ? go->GetComponent<velk::VelkHostBridge>() : nullptr;
}

}  // namespace

namespace velk::host {
FrameLoop* LoopOf(velk_host* host) {
    return host ? host->loop.get() : nullptr;
}
}  // namespace velk::host

extern "C" {

void velk_host_config_init(velk_host_config* config) {
    if (!config) return;
    *config = velk_host_config{};
    config->struct_size = sizeof(velk_host_config);
    config->clock = VELK_HOST_CLOCK_VIRTUAL;
    config->frame_time = 1.0 / 30.0;
}

int velk_host_create(const velk_host_config* config, velk_host** out) {
    if (!config || !out || config->struct_size < sizeof(velk_host_config) || !config->data_dir ||
        !*config->data_dir)
        return VELK_HOST_ERROR_ARGUMENT;
    *out = nullptr;
    if (config->clock != VELK_HOST_CLOCK_REAL && config->clock != VELK_HOST_CLOCK_VIRTUAL)
        return VELK_HOST_ERROR_ARGUMENT;
    if (g_active) return VELK_HOST_ERROR_BUSY;
    try {
        std::error_code ec;
        std::filesystem::create_directories(config->data_dir, ec);
        if (!std::filesystem::is_directory(config->data_dir)) return VELK_HOST_ERROR_IO;

        ResetStores();
        auto host = std::make_unique<velk_host>();
        host->owner = std::this_thread::get_id();
        const float frameTime =
            config->frame_time > 0 ? static_cast<float>(config->frame_time) : 1.0f / 30.0f;
        host->loop = std::make_unique<velk::FrameLoop>(config->clock == VELK_HOST_CLOCK_REAL
                                                           ? velk::FrameLoop::Clock::Real
                                                           : velk::FrameLoop::Clock::Virtual,
                                                       frameTime);
        velk::Input::AttachToCurrentLoop();
        velk::AppPaths::SetDataDirectory(config->data_dir);
        velk::AppPaths::SetContentDirectory(config->content_dir ? config->content_dir : "");
        velk::Settings::Open((std::filesystem::path(config->data_dir) / "prefs.json").string());
        if (config->settings_file && *config->settings_file) {
            host->settingsFile = config->settings_file;
            std::string error;
            auto settings = VelkSDK::DeploymentSettings::Load(host->settingsFile, &error);
            if (!settings) {
                velk::log::Error("velk_host_create: " + error);
                ResetStores();
                return VELK_HOST_ERROR_ARGUMENT;
            }
            settings->Apply();
            VelkSDK::VelkRestAPI::Reset();
        }
        if (config->bridge_object_name && *config->bridge_object_name)
            velk::HostChannel::SetBridgeObjectName(config->bridge_object_name);

        velk_host* raw = host.get();
        velk::HostChannel::SetSink([raw](std::string_view message) {
            if (!raw->sink) return;
            std::string text(message);  // NUL-terminated copy for the C side
            raw->sink(raw->sinkUser, text.c_str(), text.size());
        });
        velk::RegisterBridgeTemplates();
        velk::RegisterBridgeScenes();
        velk::host::RegisterCartoonHost(config->content_dir ? config->content_dir : "");
        velk::SceneManager::LoadScene(0);
        g_active = host.release();
        *out = raw;
        return VELK_HOST_OK;
    } catch (const std::exception& e) {
        velk::log::Error(std::string("velk_host_create: ") + e.what());
    } catch (...) {
    }
    ResetStores();
    return VELK_HOST_ERROR_INTERNAL;
}

void velk_host_destroy(velk_host* host) {
    if (!host || host != g_active) return;
    try {
        ResetStores();
    } catch (...) {
    }
    g_active = nullptr;
    delete host;
}

int velk_host_set_message_sink(velk_host* host, velk_host_message_fn fn, void* user_data) {
    return Guarded(host, [&] {
        host->sink = fn;
        host->sinkUser = user_data;
        return VELK_HOST_OK;
    });
}

int velk_host_send_message(velk_host* host, const char* json, size_t length) {
    if (!json && length > 0) return VELK_HOST_ERROR_ARGUMENT;
    return Guarded(host, [&] {
        std::string_view text(json ? json : "", json ? length : 0);
        return velk::HostChannel::SendToBridge(text) ? VELK_HOST_OK : VELK_HOST_ERROR_NO_BRIDGE;
    });
}

int velk_host_step(velk_host* host, int frames) {
    if (frames < 0) return VELK_HOST_ERROR_ARGUMENT;
    return Guarded(host, [&] {
        for (int i = 0; i < frames; ++i) host->loop->Step();
        return VELK_HOST_OK;
    });
}

int velk_host_run_for(velk_host* host, double seconds) {
    if (!(seconds >= 0) || seconds > 7 * 86400.0) return VELK_HOST_ERROR_ARGUMENT;
    return Guarded(host, [&] {
        host->loop->RunFor(seconds);
        return VELK_HOST_OK;
    });
}

double velk_host_time(const velk_host* host) {
    if (!host || host != g_active) return 0;
    return velk::Time::time();
}

int velk_host_set_background(velk_host* host, int background) {
    return Guarded(host, [&] {
        velk::VelkHostBridge* bridge = Bridge();
        if (!bridge) return VELK_HOST_ERROR_NO_BRIDGE;
        bridge->OnApplicationPause(background != 0);
        return VELK_HOST_OK;
    });
}

int velk_host_inject_touch(velk_host* host, int finger_id, int phase, double x, double y) {
    // No engine-thread check: the queue is thread-safe and applies on the main thread.
    if (!host || !std::isfinite(x) || !std::isfinite(y)) return VELK_HOST_ERROR_ARGUMENT;
    velk::TouchPhase p;
    switch (phase) {
        case VELK_HOST_TOUCH_BEGAN:
            p = velk::TouchPhase::Began;
            break;
        case VELK_HOST_TOUCH_MOVED:
            p = velk::TouchPhase::Moved;
            break;
        case VELK_HOST_TOUCH_ENDED:
            p = velk::TouchPhase::Ended;
            break;
        case VELK_HOST_TOUCH_CANCELED:
            p = velk::TouchPhase::Canceled;
            break;
        default:
            return VELK_HOST_ERROR_ARGUMENT;
    }
    velk::Input::InjectTouch(finger_id, p, glm::vec2(static_cast<float>(x), static_cast<float>(y)));
    return VELK_HOST_OK;
}

int velk_host_inject_key(velk_host* host, const char* key, int down) {
    if (!host || !key) return VELK_HOST_ERROR_ARGUMENT;
    auto code = velk::Input::KeyFromName(key);
    if (!code) return VELK_HOST_ERROR_ARGUMENT;
    velk::Input::InjectKey(*code, down != 0);
    return VELK_HOST_OK;
}

const char* velk_host_status_text(int status) {
    switch (status) {
        case VELK_HOST_OK:
            return "ok";
        case VELK_HOST_ERROR_ARGUMENT:
            return "missing or invalid argument";
        case VELK_HOST_ERROR_BUSY:
            return "another engine exists";
        case VELK_HOST_ERROR_IO:
            return "the data directory cannot be created";
        case VELK_HOST_ERROR_NO_BRIDGE:
            return "no bridge in the scene";
        case VELK_HOST_ERROR_THREAD:
            return "called from a thread other than the main thread";
        case VELK_HOST_ERROR_INTERNAL:
            return "unexpected failure inside the engine";
    }
    return "unknown status";
}

}  // extern "C"
