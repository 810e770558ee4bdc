/*
 * Puts a C interface over one engine at a time, turning C++ failures into status codes and stored
 * text. Creation clears the engine-wide stores, builds the frame loop, opens the settings, loads
 * scene 0 and only then publishes the handle in g_active. Calls that drive or draw the engine go
 * through Guarded, which checks that handle, the owner thread and callback nesting before running
 * its body. Messages enter through HostChannel towards the bridge and leave through the sink
 * stored on the handle. Touch and key input bypasses Guarded and goes to the Input queue.
 */
#include "velk/host/velk_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "velk/app/content/ABManager.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/BridgeScenes.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/VelkHostBridge.h"
#include "velk/bridge/VelkSDKNativeManager.h"
#include "velk/bridge/VelkServiceSettings.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkRestAPI.h"

#include "CartoonHost.h"
#include "velk/cli/Version.h"
#include "velk/host/HostLoop.h"
#include "velk/input/Input.h"
#include "velk/render/Camera.h"
#include "velk/render/ExternalTarget.h"

struct velk_host {
    std::unique_ptr<velk::FrameLoop> loop;
    // The thread that ran velk_host_create; Guarded turns calls from other threads away.
    std::thread::id owner;
    velk_host_message_fn sink = nullptr;
    // Handed back to the sink untouched and not owned here, so the app must keep it valid while
    // the sink is set.
    void* sinkUser = nullptr;
    std::string settingsFile;
    std::string lastError;
};

namespace {

// Set as the last step of a successful create and cleared by destroy. Handles are compared with it
// before they are dereferenced.
velk_host* g_active = nullptr;
// Why the last velk_host_create on this thread failed.
thread_local std::string t_createError;
// Set while this thread runs the app's message sink or log callback.
thread_local int t_inCallback = 0;

// Counts instead of setting a flag, so nesting works: if the log callback runs while the message
// sink is active, the count goes 1, 2, 1, and the thread still counts as inside a callback when
// the inner one returns.
struct InCallback {
    InCallback() { ++t_inCallback; }
    ~InCallback() { --t_inCallback; }
};

// Stores the text only on the live engine, so callers may use it before the handle has been
// checked; null or another handle just gets the status back.
int Failed(velk_host* host, int status, std::string why) {
    if (host && host == g_active) host->lastError = std::move(why);
    return status;
}

// Creation has no handle to hold an error yet, so the text is kept per thread and read back
// through velk_host_last_error with a null host.
int CreateFailed(int status, std::string why) {
    t_createError = std::move(why);
    return status;
}

constexpr const char* kReentrant =
    "called from inside the message sink or the log callback; only velk_host_version, "
    "velk_host_status_text, velk_host_last_error, velk_host_time and the input calls may be "
    "made there";

// The app's log callback as a log sink: one call per entry, source and escaped text.
class CallbackSink final : public velk::log::Sink {
public:
    CallbackSink(velk_host_log_fn fn, void* user) : _fn(fn), _user(user) {}
    void Write(const velk::log::Line& line) override {
        // The text after the source tag, markup stripped: "(Class): message" or the message.
        velk::log::Line rest = line;
        // The cut is limited to the text's length because substr throws when it starts past the
        // end. With 20 characters and a tag of 5, the remaining 15 are kept.
        rest.text = line.text.substr(std::min(line.tagMarkup, line.text.size()));
        // The markup length shrinks by the same tag and stops at 0: 12 with a tag of 5 gives 7,
        // and 3 with a tag of 5 gives 0.
        rest.markup = line.markup - std::min(line.tagMarkup, line.markup);
        _text.clear();
        velk::log::AppendEscaped(_text, rest.PlainText());
        InCallback inside;
        // Both strings are only lent for the duration of the call: _text is overwritten by the
        // next entry, so the app must copy what it wants to keep.
        _fn(_user, static_cast<int>(line.level), line.source.c_str(), _text.c_str());
    }

private:
    velk_host_log_fn _fn;
    void* _user;
    std::string _text;
};

std::mutex g_callbackMutex;
// Identifier of the installed log sink, 0 when there is none. It belongs to the process and not to
// an engine, so a callback can be set before create and is left in place by destroy.
int g_callbackSink = 0;

// The engine keeps its state in process-wide stores, so it is cleared before a new engine is
// built, when building fails and on destroy. A new store of that kind must be added here, or its
// contents leak into the next engine.
void ResetStores() {
    velk::HostChannel::Reset();
    velk::ResetEngineState();
    velk::Input::Reset();
    velk::ResetBridgeBaseState();
    velk::VelkServiceSettings::Reset();
    velk::VelkSDKNativeManager::SetClock(nullptr);
    VelkSDK::VelkAccessoryServices::Reset();
    VelkSDK::VelkProfileEnvironment::Reset();
    // The upload manager reads the deployment settings when it is made: a new engine's uploads
    // go to its own settings' object store.
    velk::UniOssManager::Reset();
    // Content loads of an engine that ended never call back: the next engine starts with an
    // empty catalogue and no loads in flight, so its first requests are its own.
    velk::bundles::BundleLoader::Reset();
    velk::ABManager::ResetStatics();
}

// Runs body only for the live handle, on its owner thread and outside callbacks. The handle test
// comes first because the later ones read or write through the pointer. Exceptions end here, since
// they must not cross the C boundary; work that body did before throwing is not undone.
template <class F>
int Guarded(velk_host* host, F&& body) {
    if (!host || host != g_active) return VELK_HOST_ERROR_ARGUMENT;
    if (std::this_thread::get_id() != host->owner)
        return Failed(host, VELK_HOST_ERROR_THREAD,
                      "called from a thread other than the main thread");
    if (t_inCallback) return Failed(host, VELK_HOST_ERROR_REENTRANT, kReentrant);
    try {
        return body();
    } catch (const std::exception& e) {
        velk::log::Error(std::string("velk_host: unexpected failure: ") + e.what());
        return Failed(host, VELK_HOST_ERROR_INTERNAL,
                      std::string("unexpected failure: ") + e.what());
    } catch (...) {
        velk::log::Error("velk_host: unexpected failure");
    }
    return Failed(host, VELK_HOST_ERROR_INTERNAL, "unexpected failure");
}

// Searches by name on each call instead of caching, so it follows scene changes. Null when the
// object is absent or carries no bridge component.
velk::VelkHostBridge* Bridge() {
    velk::GameObject* go = velk::GameObject::Find(velk::HostChannel::BridgeObjectName());
    return go ? go->GetComponent<velk::VelkHostBridge>() : nullptr;
}

}  // namespace

namespace velk::host {
// Checks for null only, unlike Guarded, so the caller must pass a handle that is still alive.
FrameLoop* LoopOf(velk_host* host) {
    return host ? host->loop.get() : nullptr;
}
}  // namespace velk::host

extern "C" {

void velk_host_config_init(velk_host_config* config) {
    if (!config) return;
    *config = velk_host_config{};
    // Create compares this size with its own, which lets it reject a structure that was not
    // initialised or that is shorter than it expects.
    config->struct_size = sizeof(velk_host_config);
    config->clock = VELK_HOST_CLOCK_VIRTUAL;
    config->frame_time = 1.0 / 30.0;
}

// The checks run from cheapest to most lasting: no store is touched until the arguments are valid,
// no other engine exists and the data directory is there. The new handle is owned by a unique_ptr
// until the end, so early returns and exceptions free it.
int velk_host_create(const velk_host_config* config, velk_host** out) {
    if (t_inCallback) return CreateFailed(VELK_HOST_ERROR_REENTRANT, kReentrant);
    if (!config || !out) return CreateFailed(VELK_HOST_ERROR_ARGUMENT, "config or out is NULL");
    // Only a smaller structure is refused; a larger one passes and its extra fields are ignored.
    if (config->struct_size < sizeof(velk_host_config))
        return CreateFailed(VELK_HOST_ERROR_ARGUMENT,
                            "config.struct_size is too small (call velk_host_config_init)");
    if (!config->data_dir || !*config->data_dir)
        return CreateFailed(VELK_HOST_ERROR_ARGUMENT, "config.data_dir is missing");
    *out = nullptr;
    // From here on a failed create leaves the caller's handle null.
    if (config->clock != VELK_HOST_CLOCK_REAL && config->clock != VELK_HOST_CLOCK_VIRTUAL)
        return CreateFailed(VELK_HOST_ERROR_ARGUMENT, "config.clock is neither real nor virtual");
    if (g_active) return CreateFailed(VELK_HOST_ERROR_BUSY, "another engine exists");
    t_createError.clear();
    try {
        std::error_code ec;
        // The error code is not examined, because the next test decides: an existing directory
        // passes, while a plain file of that name ends in the I/O status.
        std::filesystem::create_directories(config->data_dir, ec);
        if (!std::filesystem::is_directory(config->data_dir))
            return CreateFailed(
                VELK_HOST_ERROR_IO,
                std::string("cannot create the data directory ") + config->data_dir);

        ResetStores();
        auto host = std::make_unique<velk_host>();
        host->owner = std::this_thread::get_id();
        // Zero, negative and NaN frame times fail the comparison and fall back to 1/30 s.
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
                // Logged as well as stored, so the reason also reaches an installed log callback.
                // The paths and settings opened above are reset before returning.
                velk::log::Error("velk_host_create: " + error);
                ResetStores();
                return CreateFailed(VELK_HOST_ERROR_ARGUMENT, "settings file: " + error);
            }
            settings->Apply();
            VelkSDK::VelkRestAPI::Reset();
        }
        if (config->bridge_object_name && *config->bridge_object_name)
            velk::HostChannel::SetBridgeObjectName(config->bridge_object_name);

        velk_host* raw = host.get();
        // The lambda holds the raw pointer, which stays the same when the unique_ptr releases it.
        // The sink is still null while scene 0 loads, because it can only be set on a published
        // handle, so messages sent during create are dropped.
        velk::HostChannel::SetSink([raw](std::string_view message) {
            if (!raw->sink) return;
            std::string text(message);  // NUL-terminated copy for the C side
            InCallback inside;
            raw->sink(raw->sinkUser, text.c_str(), text.size());
        });
        velk::RegisterBridgeTemplates();
        velk::RegisterBridgeScenes();
        velk::host::RegisterCartoonHost(config->content_dir ? config->content_dir : "");
        velk::SceneManager::LoadScene(0);
        // Published only after the scene has loaded, so a failure above leaves no engine
        // registered and create can be tried again.
        g_active = host.release();
        *out = raw;
        return VELK_HOST_OK;
    } catch (const std::exception& e) {
        velk::log::Error(std::string("velk_host_create: ") + e.what());
        t_createError = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        t_createError = "unexpected failure";
    }
    // Reached only after an exception; unwinding has already deleted the handle, and the
    // half-built stores are cleared here.
    ResetStores();
    return VELK_HOST_ERROR_INTERNAL;
}

void velk_host_destroy(velk_host* host) {
    if (!host || host != g_active) return;
    if (t_inCallback) {
        // Ending the engine from inside its own call would pull the frame from under it.
        host->lastError = kReentrant;
        return;
    }
    try {
        // The stores are cleared while the frame loop still exists. A failure in clearing is
        // swallowed, as there is no status to return, and the handle is deleted all the same.
        ResetStores();
    } catch (...) {
    }
    g_active = nullptr;
    delete host;
}

// A null function is allowed and makes outgoing messages disappear silently.
int velk_host_set_message_sink(velk_host* host, velk_host_message_fn fn, void* user_data) {
    return Guarded(host, [&] {
        host->sink = fn;
        host->sinkUser = user_data;
        return VELK_HOST_OK;
    });
}

int velk_host_send_message(velk_host* host, const char* json, size_t length) {
    if (!json && length > 0)
        return Failed(host, VELK_HOST_ERROR_ARGUMENT, "json is NULL but length is not 0");
    return Guarded(host, [&] {
        // The length decides where the text ends, so no terminating NUL is needed. Null with
        // length 0 is sent as an empty message.
        std::string_view text(json ? json : "", json ? length : 0);
        return velk::HostChannel::SendToBridge(text)
                   ? VELK_HOST_OK
                   : Failed(host, VELK_HOST_ERROR_NO_BRIDGE,
                            "no scene object named " + velk::HostChannel::BridgeObjectName() +
                                " with a bridge");
    });
}

int velk_host_step(velk_host* host, int frames) {
    if (frames < 0) return Failed(host, VELK_HOST_ERROR_ARGUMENT, "frames is negative");
    return Guarded(host, [&] {
        // Zero frames succeed without doing anything. If a frame throws, the ones before it stay
        // applied and the rest are not run.
        for (int i = 0; i < frames; ++i) host->loop->Step();
        return VELK_HOST_OK;
    });
}

int velk_host_run_for(velk_host* host, double seconds) {
    // Written as a negated comparison so that NaN is refused along with negative values. The upper
    // limit is 7 * 86400 = 604800 seconds.
    if (!(seconds >= 0) || seconds > 7 * 86400.0)
        return Failed(host, VELK_HOST_ERROR_ARGUMENT, "seconds must be from 0 to a week");
    return Guarded(host, [&] {
        host->loop->RunFor(seconds);
        return VELK_HOST_OK;
    });
}

double velk_host_time(const velk_host* host) {
    // Goes around Guarded so that it also works inside callbacks; a handle that is not the live
    // one reads as 0.
    if (!host || host != g_active) return 0;
    return velk::Time::time();
}

int velk_host_set_background(velk_host* host, int background) {
    return Guarded(host, [&] {
        velk::VelkHostBridge* bridge = Bridge();
        if (!bridge) return Failed(host, VELK_HOST_ERROR_NO_BRIDGE, "no bridge in the scene");
        bridge->OnApplicationPause(background != 0);
        return VELK_HOST_OK;
    });
}

int velk_host_inject_touch(velk_host* host, int finger_id, int phase, double x, double y) {
    // No engine-thread check: the queue is thread-safe and applies on the main thread.
    if (!host || !std::isfinite(x) || !std::isfinite(y)) return VELK_HOST_ERROR_ARGUMENT;
    velk::TouchPhase p;
    // Mapped case by case instead of cast, so an unknown number is refused and does not reach the
    // queue. Failures here return a status without storing text.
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
    // Empty when the name is not a known key, which is reported as an argument error.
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
        case VELK_HOST_ERROR_REENTRANT:
            return "called from inside a message sink or log callback";
        case VELK_HOST_ERROR_RENDER:
            return "nothing could be drawn";
    }
    return "unknown status";
}

const char* velk_host_version(void) {
    return velk::cli::VersionText().c_str();
}

const char* velk_host_last_error(const velk_host* host) {
    // A null host asks for this thread's creation error. Successful calls do not clear an engine's
    // text, so it is meaningful only right after a failure, and the pointer must not be kept
    // across later calls.
    if (!host) return t_createError.c_str();
    return host == g_active ? host->lastError.c_str() : "";
}

int velk_host_set_log_callback(velk_host_log_fn fn, void* user_data) {
    if (t_inCallback) return VELK_HOST_ERROR_REENTRANT;
    std::lock_guard lock(g_callbackMutex);
    // The old sink goes before the new one is added, so an entry is not delivered to both. The
    // terminal is muted exactly while a callback is installed.
    if (g_callbackSink) velk::log::RemoveSink(g_callbackSink);
    g_callbackSink = fn ? velk::log::AddSink(std::make_shared<CallbackSink>(fn, user_data)) : 0;
    velk::log::SetTerminalMuted(fn != nullptr);
    return VELK_HOST_OK;
}

int velk_host_set_log_level(int level) {
    if (t_inCallback) return VELK_HOST_ERROR_REENTRANT;
    // The cast below relies on the public constants and the engine's levels sharing the same
    // numbers, hence the range check first.
    if (level < VELK_HOST_LOG_DEBUG || level > VELK_HOST_LOG_ERROR) return VELK_HOST_ERROR_ARGUMENT;
    velk::log::SetMinimumLevel(static_cast<velk::log::Level>(level));
    return VELK_HOST_OK;
}

int velk_host_read_pixels(velk_host* host, int width, int height, unsigned char* rgba,
                          size_t size) {
    return Guarded(host, [&] {
        if (width < 1 || height < 1 || width > 4096 || height > 4096)
            return Failed(host, VELK_HOST_ERROR_ARGUMENT, "width and height must be 1 to 4096");
        // Widened before multiplying. 640 by 480 needs 1228800 bytes; the largest size, 4096 by
        // 4096, needs 67108864.
        const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        if (!rgba || size < needed)
            return Failed(
                host, VELK_HOST_ERROR_ARGUMENT,
                "rgba must hold width * height * 4 = " + std::to_string(needed) + " bytes");
        velk::Camera* camera = velk::Camera::main();
        if (!camera) return Failed(host, VELK_HOST_ERROR_RENDER, "no main camera in the scene");
        std::vector<uint8_t> pixels;
        // Asks for at least 4 samples: a camera set to 2 is drawn with 4, one set to 8 keeps 8.
        velk::RenderResult r =
            camera->RenderScreen(width, height, pixels, std::max(4, camera->antiAliasing));
        // The size is checked again because the copy below reads that many bytes. The caller's
        // buffer stays untouched on failure.
        if (!r || pixels.size() < needed)
            return Failed(host, VELK_HOST_ERROR_RENDER, "cannot draw: " + r.message);
        std::memcpy(rgba, pixels.data(), needed);
        // Starts at the fourth byte and steps by pixel, so only alpha is overwritten.
        for (size_t i = 3; i < needed; i += 4) rgba[i] = 255;  // a picture, not a mask
        return VELK_HOST_OK;
    });
}

int velk_host_draw_to_framebuffer(velk_host* host, unsigned int framebuffer, int width,
                                  int height) {
    return Guarded(host, [&] {
        if (width < 1 || height < 1 || width > 4096 || height > 4096)
            return Failed(host, VELK_HOST_ERROR_ARGUMENT, "width and height must be 1 to 4096");
        velk::Camera* camera = velk::Camera::main();
        if (!camera) return Failed(host, VELK_HOST_ERROR_RENDER, "no main camera in the scene");
        // Draws straight into the caller's framebuffer, so unlike velk_host_read_pixels no pixel
        // buffer is needed.
        velk::RenderResult r = velk::DrawToCurrentContext(*camera, framebuffer, width, height);
        if (!r) return Failed(host, VELK_HOST_ERROR_RENDER, "cannot draw: " + r.message);
        return VELK_HOST_OK;
    });
}

}  // extern "C"
