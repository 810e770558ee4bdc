/*
 * Implements the C interface through which an app creates, drives and ends one engine per process.
 * velk_host_create checks the config, resets the process-wide stores, builds the frame loop and
 * first scene, and only then publishes the host in g_active, which later calls compare their
 * handle with. Calls that touch engine state go through Guarded, which admits just the creating
 * thread outside callbacks and turns exceptions into status codes; input, audio and log calls have
 * lighter checks of their own. Status-returning calls leave the reason of a failure in a
 * per-thread buffer that velk_host_last_error reads. Messages enter through velk_host_send_message
 * and leave through the app's sink, while frames advance only when the app steps or runs the loop.
 */
#include "velk/host/velk_host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "velk/app/content/ABManager.h"
#include "velk/app/record/UniOssManager.h"
#include "velk/audio/AudioMixer.h"
#include "velk/audio/AudioOutput.h"
#include "velk/audio/SystemMicrophone.h"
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
#include "velk/media/VideoEncoder.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/sdk/service/VelkRestAPI.h"

#include "CallbackVideoEncoder.h"
#include "CartoonHost.h"
#include "velk/cli/Version.h"
#include "velk/host/HostLoop.h"
#include "velk/input/Input.h"
#include "velk/render/Camera.h"
#include "velk/render/ExternalTarget.h"

// The engine handle given to the app. Its fields are filled before g_active points to it; after
// that the main thread changes only the sink pair, so the audio thread can use audioOut without a
// lock.
struct velk_host {
    std::unique_ptr<velk::FrameLoop> loop;
    // The thread that called velk_host_create. This is what the error texts call the main thread,
    // whether or not it is the process's first thread.
    std::thread::id owner;
    velk_host_message_fn sink = nullptr;
    void* sinkUser = nullptr;
    std::string settingsFile;
    bool appContext = false;  // draws with the app's GL context
    // Atomic because several foreign threads may try to destroy the engine at once; only the first
    // attempt is logged.
    std::atomic<bool> foreignDestroyLogged{false};
    // What the device plays, read on the app's audio thread.
    std::shared_ptr<velk::AudioOutput> audioOut;
};

// Raising the version in one place but not the other stops the build. ReadConfig quotes the
// header's macros as the version of this library, so they have to be true.
static_assert(VELK_HOST_VERSION_MAJOR == VELK_PROJECT_VERSION_MAJOR &&
                  VELK_HOST_VERSION_MINOR == VELK_PROJECT_VERSION_MINOR &&
                  VELK_HOST_VERSION_PATCH == VELK_PROJECT_VERSION_PATCH,
              "velk_host.h's version macros must match the project version");

namespace {

// The one engine that exists, or null. Handles are compared with it before they are dereferenced,
// so a pointer to a destroyed engine is refused by its value without reading its memory.
std::atomic<velk_host*> g_active{nullptr};
// Why the last status-returning call on this thread failed ("" after one that succeeded). A
// fixed buffer, not a std::string: a thread's std::string is destroyed with the thread's other
// locals at exit, before the app's atexit handlers, and an app that ends its engine from one
// would write into freed memory. The text is cut at a character boundary when it is longer.
class ErrorText {
public:
    void clear() { _text[0] = '\0'; }
    bool empty() const { return _text[0] == '\0'; }
    const char* c_str() const { return _text; }
    ErrorText& operator=(std::string_view s) {
        // One byte is kept back for the terminator, so at most 2047 bytes of text fit.
        size_t n = std::min(s.size(), sizeof _text - 1);
        // s[n] is the first byte left out. If it is a UTF-8 continuation byte, the cut falls
        // inside a character, so n moves back to that character's lead byte and drops it whole.
        // For a three-byte character starting at 2046, s[2047] is a continuation byte, n becomes
        // 2046, and bytes 0 to 2045 are kept.
        if (n < s.size())
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        std::memcpy(_text, s.data(), n);
        _text[n] = '\0';
        return *this;
    }

private:
    char _text[2048];
};
// Constant initialisation and a trivial destructor mean nothing runs for this buffer when a thread
// starts or exits. Adding a member with a destructor would undo that.
constinit thread_local ErrorText t_lastError{};

constexpr int kMaxStepFrames = 1000000;
constexpr size_t kMaxAudioFrames = 192000;  // one second at the highest rate, per call
constexpr double kMinFrameTime = 0.001, kMaxFrameTime = 1.0;
// Set while this thread runs the app's message sink or log callback.
thread_local int t_inCallback = 0;

// Marks a callback for the length of a scope, also when the callback throws. It counts rather than
// sets a flag because callbacks can nest: if a message sink's call leads to a log entry, leaving
// the log callback takes the count from 2 to 1, and the thread still counts as inside.
struct InCallback {
    InCallback() { ++t_inCallback; }
    ~InCallback() { --t_inCallback; }
};

// Stores the reason and hands the status back, so that a check can fail in a single return
// statement. It replaces whatever text was there.
int Failed(int status, std::string why) {
    t_lastError = std::move(why);
    return status;
}

// The status of a call: OK clears the last error, a failure without a reason of its own takes
// the status text.
int Done(int status) {
    // The empty test works because Guarded clears the text before the body runs: a text present
    // here was set by this call's own Failed and is more precise than the generic one.
    if (status == VELK_HOST_OK)
        t_lastError.clear();
    else if (t_lastError.empty())
        t_lastError = velk_host_status_text(status);
    return status;
}

constexpr const char* kReentrant =
    "called from inside the message sink or the log callback; only velk_host_version, "
    "velk_host_status_text, velk_host_last_error, velk_host_time and the input calls may be "
    "made there";

// The app's log callback as a log sink: one call per entry, source and escaped text.
class CallbackSink final : public velk::log::Sink {
public:
    // The user pointer is kept as given and passed back with each entry, so it has to stay valid
    // until the callback is replaced or removed.
    CallbackSink(velk_host_log_fn fn, void* user) : _fn(fn), _user(user) {}
    void Write(const velk::log::Line& line) override {
        // The text after the source tag, markup stripped: "(Class): message" or the message.
        velk::log::Line rest = line;
        // substr throws when its start lies past the end, so the tag length is capped at the text
        // length; a text shorter than its tag gives an empty message.
        rest.text = line.text.substr(std::min(line.tagMarkup, line.text.size()));
        // The markup count covers the tag too, so the tag's share is taken off, stopping at zero.
        // With 20 in all and 8 for the tag, 12 remain; with 5 in all, the result is 0 instead of
        // an unsigned wrap-around.
        rest.markup = line.markup - std::min(line.tagMarkup, line.markup);
        _text.clear();
        velk::log::AppendEscaped(_text, rest.PlainText());
        InCallback inside;
        // Both strings belong to the engine, and _text is overwritten by the next entry, so the
        // app has to copy what it wants to keep.
        _fn(_user, static_cast<int>(line.level), line.source.c_str(), _text.c_str());
    }

private:
    velk_host_log_fn _fn;
    void* _user;
    std::string _text;
};

// Guards g_callbackSink, since the log callback can be set from different threads and without an
// engine.
std::mutex g_callbackMutex;
// The id of the installed CallbackSink, with 0 standing for none.
int g_callbackSink = 0;

// Puts the engine's process-wide state back to its start. It runs before a new engine is built,
// after a failed creation and at destruction, so one engine's state does not reach the next. A new
// static store that holds per-engine state needs its reset here.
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
    // An app's video encoder serves the engine it was set on.
    velk::media::SetVideoEncoderFactory({});
}

// Runs `body` (which returns a status and sets the reason of a failure) for a call on `host`
// from the main thread, outside the engine's callbacks.
template <class F>
int Guarded(velk_host* host, F&& body) {
    // Cleared first so that Done can tell a reason set by this call from one left by an earlier
    // call.
    t_lastError.clear();
    // This has to come before the owner check, which reads through the pointer: a handle that is
    // not the active engine may already be freed.
    if (!host || host != g_active.load())
        return Failed(VELK_HOST_ERROR_ARGUMENT,
                      host ? "host is not the engine that exists" : "host is NULL");
    if (std::this_thread::get_id() != host->owner)
        return Failed(VELK_HOST_ERROR_THREAD, "called from a thread other than the main thread");
    if (t_inCallback) return Failed(VELK_HOST_ERROR_REENTRANT, kReentrant);
    try {
        // Exceptions must not cross into the C caller, so the body and Done both run inside the
        // try.
        return Done(body());
    } catch (const std::exception& e) {
        velk::log::Error(std::string("velk_host: unexpected failure: ") + e.what());
        return Failed(VELK_HOST_ERROR_INTERNAL, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        velk::log::Error("velk_host: unexpected failure");
    }
    return Failed(VELK_HOST_ERROR_INTERNAL, "unexpected failure");
}

// The app's config over the defaults: the fields its struct_size covers, the defaults for the
// fields its header did not have yet.
int ReadConfig(const velk_host_config& app, velk_host_config& out) {
    // Zeroing first makes each pointer the app's struct does not cover read as NULL, which
    // velk_host_create treats as not given.
    std::memset(&out, 0, sizeof out);
    out.struct_size = sizeof out;
    out.clock = VELK_HOST_CLOCK_VIRTUAL;
    out.frame_time = 1.0 / 30.0;
    const size_t size = app.struct_size;
    // data_dir is the one field that has no default, so a config has to reach at least to its end.
    constexpr size_t kSmallest = offsetof(velk_host_config, data_dir) + sizeof(const char*);
    if (size < kSmallest)
        return Failed(VELK_HOST_ERROR_ARGUMENT,
                      "config.struct_size is " + std::to_string(size) + ", less than the " +
                          std::to_string(kSmallest) +
                          " bytes of the smallest config (set it with velk_host_config_init)");
    // A larger struct may carry settings this library cannot honour, so it is refused rather than
    // cut short without a word.
    if (size > sizeof(velk_host_config))
        return Failed(VELK_HOST_ERROR_VERSION,
                      "config.struct_size is " + std::to_string(size) + " bytes, more than the " +
                          std::to_string(sizeof(velk_host_config)) + " this library (" +
                          std::to_string(VELK_HOST_VERSION_MAJOR) + "." +
                          std::to_string(VELK_HOST_VERSION_MINOR) + "." +
                          std::to_string(VELK_HOST_VERSION_PATCH) +
                          ") knows: the app was built against a newer velk_host.h");
// A field is copied only when the app's struct contains all of it. An 8-byte field at offset 32 is
// read when struct_size is 40 or more; at 36 the default stays and nothing is read past the app's
// memory.
#define VELK_CONFIG_FIELD(field) \
    if (size >= offsetof(velk_host_config, field) + sizeof(app.field)) out.field = app.field
    VELK_CONFIG_FIELD(data_dir);
    VELK_CONFIG_FIELD(content_dir);
    VELK_CONFIG_FIELD(settings_file);
    VELK_CONFIG_FIELD(clock);
    VELK_CONFIG_FIELD(frame_time);
    VELK_CONFIG_FIELD(bridge_object_name);
    VELK_CONFIG_FIELD(gl_context);
#undef VELK_CONFIG_FIELD
    // A field added to velk_host_config needs its line above; then name it here instead.
    constexpr size_t kLastEnd = offsetof(velk_host_config, gl_context) + sizeof(int);
    // A struct's size is the end of its last field rounded up to its alignment: an end of 60 with
    // alignment 8 gives 67 / 8 * 8 = 64.
    constexpr size_t kAlign = alignof(velk_host_config);
    static_assert(sizeof(velk_host_config) == (kLastEnd + kAlign - 1) / kAlign * kAlign,
                  "velk_host_config has a field ReadConfig does not copy");
    return VELK_HOST_OK;
}

// Looks the bridge up by its current name on each call instead of caching it, so no pointer
// outlives a scene change. The result is null when either the object or its component is missing,
// and callers have to check.
velk::VelkHostBridge* Bridge() {
    velk::GameObject* go = velk::GameObject::Find(velk::HostChannel::BridgeObjectName());
    return go ? go->GetComponent<velk::VelkHostBridge>() : nullptr;
}

}  // namespace

namespace velk::host {
// The loop stays owned by the host, so the pointer is good only until velk_host_destroy.
FrameLoop* LoopOf(velk_host* host) {
    return host ? host->loop.get() : nullptr;
}
}  // namespace velk::host

extern "C" {

// Works in two stages. The checks up to the data directory leave a running engine untouched; from
// the first ResetStores on, process-wide state changes, and each failure path resets it again. The
// handle is written to out only on success; once both pointers are known to be there, a failure
// leaves NULL in it.
int velk_host_create(const velk_host_config* appConfig, velk_host** out) {
    t_lastError.clear();
    if (t_inCallback) return Failed(VELK_HOST_ERROR_REENTRANT, kReentrant);
    if (!appConfig || !out) return Failed(VELK_HOST_ERROR_ARGUMENT, "config or out is NULL");
    *out = nullptr;
    velk_host_config config;
    if (int status = ReadConfig(*appConfig, config); status != VELK_HOST_OK) return status;
    if (!config.data_dir || !*config.data_dir)
        return Failed(VELK_HOST_ERROR_ARGUMENT, "config.data_dir is missing");
    if (config.clock != VELK_HOST_CLOCK_REAL && config.clock != VELK_HOST_CLOCK_VIRTUAL)
        return Failed(VELK_HOST_ERROR_ARGUMENT, "config.clock is neither real nor virtual");
    // The finite test is needed because NaN compares false with both limits and would slip through
    // them.
    if (!std::isfinite(config.frame_time) || config.frame_time < kMinFrameTime ||
        config.frame_time > kMaxFrameTime)
        return Failed(VELK_HOST_ERROR_ARGUMENT, "config.frame_time must be from 0.001 to 1 second");
    if (config.gl_context != VELK_HOST_GL_ENGINE_CONTEXT &&
        config.gl_context != VELK_HOST_GL_APP_CONTEXT)
        return Failed(VELK_HOST_ERROR_ARGUMENT,
                      "config.gl_context is neither VELK_HOST_GL_ENGINE_CONTEXT nor "
                      "VELK_HOST_GL_APP_CONTEXT");
    // Must stay ahead of ResetStores, which would otherwise wipe the state of the engine that is
    // running.
    if (g_active.load()) return Failed(VELK_HOST_ERROR_BUSY, "another engine exists");
    try {
        std::error_code ec;
        if (config.content_dir && *config.content_dir &&
            !std::filesystem::is_directory(config.content_dir, ec))
            return Failed(
                VELK_HOST_ERROR_ARGUMENT,
                std::string("config.content_dir is not a directory: ") + config.content_dir);
        // The error code is not examined, because what counts is whether the directory exists
        // afterwards; the next test also accepts one that was there before.
        std::filesystem::create_directories(config.data_dir, ec);
        if (!std::filesystem::is_directory(config.data_dir, ec))
            return Failed(VELK_HOST_ERROR_IO,
                          std::string("cannot create the data directory ") + config.data_dir);

        ResetStores();
        auto host = std::make_unique<velk_host>();
        host->owner = std::this_thread::get_id();
        host->appContext = config.gl_context == VELK_HOST_GL_APP_CONTEXT;
        host->loop = std::make_unique<velk::FrameLoop>(config.clock == VELK_HOST_CLOCK_REAL
                                                           ? velk::FrameLoop::Clock::Real
                                                           : velk::FrameLoop::Clock::Virtual,
                                                       static_cast<float>(config.frame_time));
        // Follows the construction of the loop because it attaches to the current one.
        velk::Input::AttachToCurrentLoop();
        velk::AppPaths::SetDataDirectory(config.data_dir);
        velk::AppPaths::SetContentDirectory(config.content_dir ? config.content_dir : "");
        velk::Settings::Open((std::filesystem::path(config.data_dir) / "prefs.json").string());
        if (config.settings_file && *config.settings_file) {
            host->settingsFile = config.settings_file;
            std::string error;
            auto settings = VelkSDK::DeploymentSettings::Load(host->settingsFile, &error);
            if (!settings) {
                // Logged as well as returned. Returning here frees the half-built host, and
                // g_active was never set, so the app can correct the file and call
                // velk_host_create again.
                velk::log::Error("velk_host_create: " + error);
                ResetStores();
                return Failed(VELK_HOST_ERROR_ARGUMENT, "settings file: " + error);
            }
            settings->Apply();
            VelkSDK::VelkRestAPI::Reset();
        }
        if (config.bridge_object_name && *config.bridge_object_name)
            velk::HostChannel::SetBridgeObjectName(config.bridge_object_name);

        // The sink below needs a plain pointer, since the unique_ptr gives up the host at the end.
        // ResetStores has to drop the sink before the host is deleted.
        velk_host* raw = host.get();
        velk::HostChannel::SetSink([raw](std::string_view message) {
            // The app's function is looked up for each message, so a change made by
            // velk_host_set_message_sink counts from the next message on. Messages sent while none
            // is set, including those during creation, are dropped.
            if (!raw->sink) return;
            std::string text(message);  // NUL-terminated copy for the C side
            InCallback inside;
            raw->sink(raw->sinkUser, text.c_str(), text.size());
        });
        velk::UseAppGlContext(host->appContext);
        // Each engine starts on the default screen, whatever an earlier one was set to.
        velk::Camera::SetScreenSize(720, 1280);
        velk::Camera::SetScreenScale(1.0f);
        velk::RegisterBridgeTemplates();
        velk::RegisterBridgeScenes();
        velk::host::RegisterCartoonHost(config.content_dir ? config.content_dir : "");
        // Shared between the host and the mixer, in the mixer's own format; the app's requested
        // rate and channel count are given later, with each read.
        host->audioOut = std::make_shared<velk::AudioOutput>(velk::AudioMixer::channels(),
                                                             velk::AudioMixer::sampleRate());
        velk::AudioMixer::AddOutput(host->audioOut);
        // Comes after the templates, scenes and avatar are registered, so that the first scene can
        // be built from them.
        velk::SceneManager::LoadScene(0);
        // The engine becomes visible to other calls only now, fully built. Nothing that can fail
        // should be added after the release, since the unique_ptr no longer frees the host.
        g_active = host.release();
        *out = raw;
        t_lastError.clear();
        return VELK_HOST_OK;
    } catch (const std::exception& e) {
        velk::log::Error(std::string("velk_host_create: ") + e.what());
        t_lastError = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        t_lastError = "unexpected failure";
    }
    // Both handlers end up here. The host was freed during unwinding and g_active is still null,
    // so clearing the stores and the context choice leaves room for a new attempt.
    ResetStores();
    velk::UseAppGlContext(false);
    return VELK_HOST_ERROR_INTERNAL;
}

// Returns nothing, so a refusal shows only in velk_host_last_error. NULL or a handle that is not
// the active engine is ignored, which makes a second destroy with the same pointer do nothing.
void velk_host_destroy(velk_host* host) {
    if (!host || host != g_active.load()) return;
    if (std::this_thread::get_id() != host->owner) {
        // The engine's objects belong to the main thread: ending them here would race its frame.
        t_lastError = "velk_host_destroy called from a thread other than the main thread";
        // exchange returns the earlier value, so only the first foreign thread sees false and
        // logs, even when several arrive together.
        if (!host->foreignDestroyLogged.exchange(true))
            velk::log::Error(std::string(t_lastError.c_str()) + "; the engine stays");
        return;
    }
    if (t_inCallback) {
        // Ending the engine from inside its own call would pull the frame from under it.
        t_lastError = kReentrant;
        return;
    }
    t_lastError.clear();
    try {
        // Runs while the host is still alive, because the stores hold callbacks that point to it.
        // An exception is swallowed so that the rest of the shutdown still happens.
        ResetStores();
    } catch (...) {
    }
    // The app's context keeps what was made in it; the next engine starts without it.
    if (host->appContext) velk::UseAppGlContext(false);
    // Cleared before the delete, so calls that start from here on are turned away by the handle
    // check.
    g_active = nullptr;
    // The app has stopped pushing (its capture thread ends before the engine does).
    velk::MicrophoneFeed::Instance().Reset();
    delete host;
}

// A NULL function turns delivery off. The function and its user pointer change together on the
// main thread, outside callbacks.
int velk_host_set_message_sink(velk_host* host, velk_host_message_fn fn, void* user_data) {
    return Guarded(host, [&] {
        host->sink = fn;
        host->sinkUser = user_data;
        return VELK_HOST_OK;
    });
}

int velk_host_send_message(velk_host* host, const char* json, size_t length) {
    return Guarded(host, [&] {
        // NULL with length 0 is passed on as an empty text, leaving the verdict to the channel;
        // NULL with a length is a caller's mistake and is refused here.
        if (!json && length > 0)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "json is NULL but length is not 0");
        std::string_view text(json ? json : "", json ? length : 0);
        velk::HostChannel::Result r = velk::HostChannel::SendToBridge(text);
        switch (r.delivery) {
            case velk::HostChannel::Delivery::Delivered:
                return VELK_HOST_OK;
            case velk::HostChannel::Delivery::NoBridge:
                return Failed(VELK_HOST_ERROR_NO_BRIDGE, r.reason);
            case velk::HostChannel::Delivery::Refused:
                // Refused leaves the switch for the shared return below it, so the lambda returns
                // a status whatever value comes back.
                break;
        }
        return Failed(VELK_HOST_ERROR_MESSAGE, "dropped " + r.reason);
    });
}

int velk_host_step(velk_host* host, int frames) {
    return Guarded(host, [&] {
        if (frames < 0 || frames > kMaxStepFrames)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "frames must be from 0 to 1000000");
        // Zero frames is a valid call that does nothing. If a frame throws, Guarded reports the
        // failure, and the frames already stepped are not undone.
        for (int i = 0; i < frames; ++i) host->loop->Step();
        return VELK_HOST_OK;
    });
}

int velk_host_run_for(velk_host* host, double seconds) {
    return Guarded(host, [&] {
        // Written as a negated comparison so that NaN is refused too. The upper limit is 604800
        // seconds, which also rules out infinity.
        if (!(seconds >= 0) || seconds > 7 * 86400.0)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "seconds must be from 0 to a week");
        host->loop->RunFor(seconds);
        return VELK_HOST_OK;
    });
}

// Skips Guarded so that it can be called inside callbacks, and leaves the last error alone. A
// result of 0 can mean either the start of time or a handle that is not the active engine.
double velk_host_time(const velk_host* host) {
    if (!host || host != g_active.load()) return 0;
    return velk::Time::time();
}

// The call goes straight to the bridge component, so it takes effect before returning. Any
// non-zero value means background.
int velk_host_set_background(velk_host* host, int background) {
    return Guarded(host, [&] {
        velk::VelkHostBridge* bridge = Bridge();
        if (!bridge) return Failed(VELK_HOST_ERROR_NO_BRIDGE, "no bridge in the scene");
        bridge->OnApplicationPause(background != 0);
        return VELK_HOST_OK;
    });
}

int velk_host_set_screen(velk_host* host, int width, int height, float scale) {
    return Guarded(host, [&] {
        if (width < 1 || height < 1 || width > 4096 || height > 4096)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "width and height must be 1 to 4096");
        if (!std::isfinite(scale) || scale < 0.1f || scale > 16.0f)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "scale must be from 0.1 to 16");
        // These are process-wide settings of Camera, not of one camera, which is why
        // velk_host_create puts them back to 720 by 1280 at scale 1.
        velk::Camera::SetScreenSize(width, height);
        velk::Camera::SetScreenScale(scale);
        return VELK_HOST_OK;
    });
}

// Stays outside Guarded, so it may come from other threads and from inside callbacks. Everything
// is checked before the event is queued, so a refused call leaves no partial input behind.
int velk_host_inject_touch(velk_host* host, int finger_id, int phase, double x, double y) {
    // No engine-thread check: the queue is thread-safe and applies on the main thread.
    t_lastError.clear();
    if (!host) return Failed(VELK_HOST_ERROR_ARGUMENT, "host is NULL");
    if (!std::isfinite(x) || !std::isfinite(y))
        return Failed(VELK_HOST_ERROR_ARGUMENT, "x and y must be finite");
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
            return Failed(VELK_HOST_ERROR_ARGUMENT, "phase is not a VELK_HOST_TOUCH_* value");
    }
    velk::Input::InjectTouch(finger_id, p, glm::vec2(static_cast<float>(x), static_cast<float>(y)));
    return VELK_HOST_OK;
}

int velk_host_inject_key(velk_host* host, const char* key, int down) {
    t_lastError.clear();
    if (!host || !key) return Failed(VELK_HOST_ERROR_ARGUMENT, "host or key is NULL");
    // The name is resolved at once rather than when the event is applied, so the caller learns of
    // an unknown key from this call.
    auto code = velk::Input::KeyFromName(key);
    if (!code) return Failed(VELK_HOST_ERROR_ARGUMENT, std::string("no key named ") + key);
    velk::Input::InjectKey(*code, down != 0);
    return VELK_HOST_OK;
}

// Returns string literals, which the caller may keep and must not free. Done falls back on these
// texts, so a new status code needs a case here or it reads as unknown.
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
        case VELK_HOST_ERROR_MESSAGE:
            return "the message is not a JSON object, too large or nested too deep";
        case VELK_HOST_ERROR_VERSION:
            return "the app was built against a newer velk_host.h than this library";
    }
    return "unknown status";
}

const char* velk_host_version(void) {
    return velk::cli::VersionText().c_str();
}

unsigned int velk_host_version_number(void) {
    return VELK_HOST_VERSION_NUMBER;
}

// The handle is ignored because the text belongs to the calling thread; it can be read after a
// failed create, when there is no handle. The pointer leads into that thread's buffer, so its text
// changes with a later call there.
const char* velk_host_last_error(const velk_host* /*host*/) {
    return t_lastError.c_str();
}

int velk_host_set_log_callback(velk_host_log_fn fn, void* user_data) {
    if (t_inCallback) return Failed(VELK_HOST_ERROR_REENTRANT, kReentrant);
    t_lastError.clear();
    std::lock_guard lock(g_callbackMutex);
    // The old sink goes before the new one is added, so no entry is delivered to both.
    if (g_callbackSink) velk::log::RemoveSink(g_callbackSink);
    g_callbackSink = fn ? velk::log::AddSink(std::make_shared<CallbackSink>(fn, user_data)) : 0;
    // The terminal is silent only while the app has a callback; passing NULL brings its output
    // back.
    velk::log::SetTerminalMuted(fn != nullptr);
    return VELK_HOST_OK;
}

int velk_host_set_log_level(int level) {
    if (t_inCallback) return Failed(VELK_HOST_ERROR_REENTRANT, kReentrant);
    // The range test and the cast below rely on the VELK_HOST_LOG_* values being consecutive and
    // numbered like velk::log::Level. CallbackSink relies on the same numbering in the other
    // direction.
    if (level < VELK_HOST_LOG_DEBUG || level > VELK_HOST_LOG_ERROR)
        return Failed(VELK_HOST_ERROR_ARGUMENT, "level is not a VELK_HOST_LOG_* value");
    t_lastError.clear();
    velk::log::SetMinimumLevel(static_cast<velk::log::Level>(level));
    return VELK_HOST_OK;
}

int velk_host_read_pixels(velk_host* host, int width, int height, unsigned char* rgba,
                          size_t size) {
    return Guarded(host, [&] {
        if (width < 1 || height < 1 || width > 4096 || height > 4096)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "width and height must be 1 to 4096");
        // Widened before multiplying so the product is computed in size_t. 720 by 1280 needs
        // 3686400 bytes, and the largest allowed picture, 4096 by 4096, needs 67108864.
        const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        if (!rgba || size < needed)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "rgba must hold width * height * 4 = " +
                                                        std::to_string(needed) + " bytes");
        velk::Camera* camera = velk::Camera::main();
        if (!camera) return Failed(VELK_HOST_ERROR_RENDER, "no main camera in the scene");
        std::vector<uint8_t> pixels;
        velk::RenderResult r =
            camera->RenderScreen(width, height, pixels, std::max(4, camera->antiAliasing));
        // The size is checked along with the result because the copy below reads that many bytes.
        // Up to here the app's buffer is untouched, so a failure leaves its contents as they were.
        if (!r || pixels.size() < needed)
            return Failed(VELK_HOST_ERROR_RENDER, "cannot draw: " + r.message);
        std::memcpy(rgba, pixels.data(), needed);
        for (size_t i = 3; i < needed; i += 4) rgba[i] = 255;  // a picture, not a mask
        return VELK_HOST_OK;
    });
}

int velk_host_draw_to_framebuffer(velk_host* host, unsigned int framebuffer, int width,
                                  int height) {
    return Guarded(host, [&] {
        if (width < 1 || height < 1 || width > 4096 || height > 4096)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "width and height must be 1 to 4096");
        velk::Camera* camera = velk::Camera::main();
        if (!camera) return Failed(VELK_HOST_ERROR_RENDER, "no main camera in the scene");
        velk::RenderResult r = velk::DrawToCurrentContext(*camera, framebuffer, width, height);
        if (!r) return Failed(VELK_HOST_ERROR_RENDER, "cannot draw: " + r.message);
        return VELK_HOST_OK;
    });
}

int velk_host_render(velk_host* host, unsigned int framebuffer, int width, int height) {
    // Engines not set to the app's context take the other drawing path, which does its own Guarded
    // checks. The handle is compared before appContext is read; a wrong handle falls through to
    // Guarded below, which reports it.
    if (host && host == g_active.load() && !host->appContext)
        return velk_host_draw_to_framebuffer(host, framebuffer, width, height);
    return Guarded(host, [&] {
        if (width < 1 || height < 1 || width > 4096 || height > 4096)
            return Failed(VELK_HOST_ERROR_ARGUMENT, "width and height must be 1 to 4096");
        velk::Camera* camera = velk::Camera::main();
        if (!camera) return Failed(VELK_HOST_ERROR_RENDER, "no main camera in the scene");
        velk::RenderResult r = velk::DrawInAppContext(*camera, framebuffer, width, height);
        if (!r) return Failed(VELK_HOST_ERROR_RENDER, "cannot draw: " + r.message);
        return VELK_HOST_OK;
    });
}

int velk_host_gl_context_lost(velk_host* host) {
    return Guarded(host, [&] {
        velk::GlContextLost();
        return VELK_HOST_OK;
    });
}

// Unlike the loss call, this one can fail for a reason of its own: the GPU objects have to be made
// again, and the status tells the app whether that worked.
int velk_host_gl_context_restored(velk_host* host) {
    return Guarded(host, [&] {
        velk::RenderResult r = velk::GlContextRestored();
        if (!r) return Failed(VELK_HOST_ERROR_RENDER, "cannot make the GPU objects: " + r.message);
        return VELK_HOST_OK;
    });
}

int velk_host_set_video_encoder(velk_host* host, const velk_video_encoder* encoder) {
    return Guarded(host, [&] {
        // NULL takes the app's encoder away again, leaving the same empty factory that ResetStores
        // sets.
        if (!encoder) {
            velk::media::SetVideoEncoderFactory({});
            return VELK_HOST_OK;
        }
        const size_t size = encoder->struct_size;
        // All callbacks up to and including close must be covered, as no default exists for a
        // missing one.
        constexpr size_t kNeeded = offsetof(velk_video_encoder, close) + sizeof(encoder->close);
        if (size < kNeeded)
            return Failed(VELK_HOST_ERROR_ARGUMENT,
                          "encoder.struct_size is " + std::to_string(size) + ", less than the " +
                              std::to_string(kNeeded) +
                              " bytes of the encoder struct (set it with velk_video_encoder_init)");
        if (size > sizeof(velk_video_encoder))
            return Failed(VELK_HOST_ERROR_VERSION,
                          "encoder.struct_size is " + std::to_string(size) +
                              " bytes, more than the " +
                              std::to_string(sizeof(velk_video_encoder)) +
                              " this library knows: the app was built against a newer velk_host.h");
        velk_video_encoder callbacks{};
        // Only the bytes the app declared are copied, and the size test above keeps them within
        // the local struct; anything beyond them stays zero.
        std::memcpy(&callbacks, encoder, size);
        if (!callbacks.open || !callbacks.encode || !callbacks.flush || !callbacks.close)
            return Failed(VELK_HOST_ERROR_ARGUMENT,
                          "the encoder needs all of open, encode, flush and close");
        // The struct is captured by value, so the app's own copy may go away after this call. Each
        // encoder the factory makes gets its own copy of the callbacks.
        velk::media::SetVideoEncoderFactory(
            [callbacks] { return std::make_unique<velk::host::CallbackVideoEncoder>(callbacks); });
        return VELK_HOST_OK;
    });
}

}  // extern "C"

// The acquire load pairs with the store in velk_host_create, so a thread that sees the handle also
// sees audioOut set. The check does not keep the host alive: the app has to end its audio thread's
// calls before velk_host_destroy.
int velk_host_read_audio(velk_host* host, float* interleaved, size_t frames, int sample_rate,
                         int channels) {
    // The app's audio thread: no engine-thread check, no lock, no allocation on success.
    if (!host || host != g_active.load(std::memory_order_acquire))
        return Failed(VELK_HOST_ERROR_ARGUMENT, "no engine (host is NULL or was destroyed)");
    if (!interleaved || frames > kMaxAudioFrames || sample_rate < 8000 || sample_rate > 192000 ||
        channels < 1 || channels > 8)
        return Failed(VELK_HOST_ERROR_ARGUMENT,
                      "read_audio takes a buffer, up to 192000 frames, 8000 to 192000 Hz and 1 to "
                      "8 channels");
    host->audioOut->Read(interleaved, frames, sample_rate, channels);
    t_lastError.clear();
    return VELK_HOST_OK;
}

int velk_host_push_microphone(velk_host* host, const float* samples, size_t frames, int rate,
                              int channels) {
    // The app's capture thread, like velk_host_read_audio.
    if (!host || host != g_active.load(std::memory_order_acquire))
        return Failed(VELK_HOST_ERROR_ARGUMENT, "no engine (host is NULL or was destroyed)");
    if (!samples || frames > kMaxAudioFrames || rate < 8000 || rate > 192000 || channels < 1 ||
        channels > 8)
        return Failed(VELK_HOST_ERROR_ARGUMENT,
                      "push_microphone takes samples, up to 192000 frames, 8000 to 192000 Hz and "
                      "1 to 8 channels");
    // The samples go to a process-wide feed, not into the host, so the handle serves only as proof
    // that an engine exists. velk_host_destroy empties the feed for the next one.
    velk::MicrophoneFeed::Instance().Push(samples, frames, rate, channels);
    t_lastError.clear();
    return VELK_HOST_OK;
}
