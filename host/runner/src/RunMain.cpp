// The velk-host command: reads the options, checks the folders, starts the engine and the
// local services, plays the script (in a window with --window) and writes the sound it made.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include <unistd.h>

#include "velk/app/record/UniFaceScreenCapture.h"
#include "velk/app/record/UniSamePanel.h"
#include "velk/audio/AudioClip.h"
#include "velk/audio/AudioMixer.h"
#include "velk/cli/CommandLine.h"
#include "velk/core/Core.h"
#include "velk/devserver/Server.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/render/Camera.h"
#include "velk/sdk/service/VelkRestAPI.h"

#include "Options.h"
#include "StepTable.h"
#include "velk/host/HostLoop.h"
#include "velk/host/runner/ScriptRunner.h"

namespace velk::host {

namespace {

// The sample content's layout: what the host needs to build its avatar.
bool LooksLikeContent(const std::string& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(
        std::filesystem::path(dir) / "Presets" / "Generic_Cartoon_Female.json", ec);
}

// The CA bundle the HTTP client trusts: the local services' CA and the --ca-file, together.
std::string CombinedCaFile(const std::string& dataDir, const std::vector<std::string>& files,
                           std::string& error) {
    std::vector<std::string> present;
    for (const auto& f : files)
        if (!f.empty()) present.push_back(f);
    if (present.size() <= 1) return present.empty() ? std::string() : present[0];
    std::string bundle;
    for (const auto& f : present) {
        std::string text;
        if (!ReadFile(f, text, 4u << 20)) {
            error = "cannot read the CA file " + f;
            return {};
        }
        bundle += text;
        if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    }
    const std::string path = (std::filesystem::path(dataDir) / "velk-host-ca.pem").string();
    if (!WriteFileAtomic(path, bundle)) {
        error = "cannot write " + path;
        return {};
    }
    return path;
}
}  // namespace

int RunMain(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
            const RunnerExtension& extend, const WindowFactory& windowFactory) {
    Options o;
    cli::CommandLine cmd("velk-host",
                         "Runs a script of host steps against the engine, as the native host app "
                         "would drive it.");
    cmd.app().footer(StepsText());
    AddOptions(cmd.app(), o);
    const std::vector<std::string> args = JoinWindowSize(argc, argv);
    std::vector<const char*> argp;
    for (const auto& a : args) argp.push_back(a.c_str());
    if (auto code = cmd.Parse(static_cast<int>(argp.size()), argp.data(), out, err)) return *code;
    log::Level level = log::Level::Info;
    log::ParseLevel(o.logLevel, level);
    if (o.quiet) level = log::Level::Warning;
    if (o.verbose) level = log::Level::Debug;
    log::ScopedMinimumLevel scopedLevel(level);

    // Folders are checked before anything starts, so a wrong one never gets to the first frame.
    if (!o.contentDir.empty() && !LooksLikeContent(o.contentDir))
        return cmd.Fail(err,
                        "--content: " + o.contentDir +
                            " holds no sample content (no Presets/Generic_Cartoon_Female.json)");
    {
        std::error_code ec;
        std::filesystem::create_directories(o.dataDir, ec);
        if (!std::filesystem::is_directory(o.dataDir) ||
            ::access(o.dataDir.c_str(), W_OK | X_OK) != 0)
            return cmd.Fail(err, "--data-dir: cannot create or write " + o.dataDir);
    }
    // The window opens first: without a display the run ends at once.
    std::unique_ptr<HostWindow> window;
    if (o.window) {
        window = windowFactory ? windowFactory() : nullptr;
        std::string why = "this build of velk-host has no window support";
        if (!window || !window->Open(o.windowWidth, o.windowHeight, why)) {
            return cmd.Fail(err, "--window: " + why);
        }
    }
    std::ifstream file;
    std::istringstream noScript;
    std::istream* script = &in;
    if (o.window && o.script == "-") script = &noScript;  // a window alone, until it closes
    if (o.script != "-") {
        file.open(o.script, std::ios::binary);
        if (!file) {
            err << "velk-host: cannot open the script " << o.script << "\n";
            return 2;
        }
        script = &file;
    }
    int logSink = 0;
    if (!o.outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outDir, ec);
        if (!std::filesystem::is_directory(o.outDir)) {
            return cmd.Fail(err, "--out: cannot create " + o.outDir);
        }
        logSink = log::AddSink(std::make_shared<log::FileSink>(
            (std::filesystem::path(o.outDir) / "engine.log").string()));
    }

    velk_host_config config;
    velk_host_config_init(&config);
    config.data_dir = o.dataDir.c_str();
    config.content_dir = o.contentDir.empty() ? nullptr : o.contentDir.c_str();
    config.settings_file = o.settingsFile.empty() ? nullptr : o.settingsFile.c_str();
    config.clock = o.clock == "real" || o.window ? VELK_HOST_CLOCK_REAL : VELK_HOST_CLOCK_VIRTUAL;
    if (!o.caFile.empty() && !std::filesystem::is_regular_file(o.caFile)) {
        err << "velk-host: cannot read the CA file " << o.caFile << "\n";
        if (logSink) log::RemoveSink(logSink);
        return 2;
    }
    velk_host* engine = nullptr;
    int status = velk_host_create(&config, &engine);
    if (status != VELK_HOST_OK) {
        err << "velk-host: cannot start the engine: " << velk_host_status_text(status) << "\n";
        if (logSink) log::RemoveSink(logSink);
        return 2;
    }
    velk_host_set_screen(engine, o.screenWidth, o.screenHeight, 1.0f);
    // The local services run on their own threads for the whole script.
    std::unique_ptr<devserver::Server> local;
    const bool useLocal = o.service == "local" && (o.serviceGiven || o.settingsFile.empty());
    if (useLocal) {
        devserver::Options so;
        so.tls = true;
        so.dataDir = (std::filesystem::path(o.dataDir) / "devserver").string();
        so.tokens = {o.localToken};
        so.faultsFile = o.faultsFile;
        // The runner reads back only the latest task reports ("uploaded"); a long script keeps
        // a short log of requests rather than ten thousand of them.
        so.recordCount = 512;
        // Static files (the video tasks' music) come from the content's Music folder.
        const std::string music =
            (std::filesystem::path(AppPaths::ContentDirectory()) / "Music").string();
        if (std::filesystem::is_directory(music)) so.staticDir = music;
        local = std::make_unique<devserver::Server>(so);
        std::string error;
        if (!local->Start(&error)) {
            err << "velk-host: cannot start the local services: " << error << "\n";
            velk_host_destroy(engine);
            if (logSink) log::RemoveSink(logSink);
            return 2;
        }
        log::Info("velk-host: local services at " + local->baseUrl());
    }

    if (useLocal || o.service != "local" || !o.caFile.empty()) {
        std::string error;
        const std::string origin = useLocal ? local->baseUrl() : o.service;
        const std::string ca = CombinedCaFile(
            o.dataDir, {useLocal ? local->caFile() : std::string(), o.caFile}, error);
        if (!error.empty()) {
            err << "velk-host: " << error << "\n";
            velk_host_destroy(engine);
            if (logSink) log::RemoveSink(logSink);
            return 2;
        }
        if (useLocal || o.service != "local") {
            auto settings = VelkSDK::DeploymentSettings::ForOrigin(origin, ca);
            if (useLocal) {
                // The in-process object store runs with its development credentials.
                devserver::Options so;
                settings.storageAccessKeyId = so.ossAccessKeyId;
                settings.storageAccessKeySecret = so.ossAccessKeySecret;
                // Speech calls carry the token the local services accept.
                settings.speechToken = o.localToken;
            }
            settings.Apply();
        } else {
            VelkSDK::DeploymentSettings settings = VelkSDK::DeploymentSettings::Current();
            settings.caFile = ca;
            settings.Apply();
        }
        VelkSDK::VelkRestAPI::Reset();
    }

    int code;
    {
        ScriptRunner runner(engine, out);
        runner.SetOutDir(o.outDir);
        if (local) AddLocalServiceSteps(runner, *local);
        // On a desktop the video panel's gallery is a folder in the --out folder.
        if (!o.outDir.empty())
            UniSamePanel::SetGalleryDirectory(
                (std::filesystem::path(o.outDir) / "Gallery").string());
        // The face capture tool's pictures go to a folder in the --out folder too.
        if (!o.outDir.empty())
            UniFaceScreenCapture::SetOutputDirectory(
                (std::filesystem::path(o.outDir) / "FaceCapture").string());
        if (!o.outDir.empty())
            runner.SetMessageCopy((std::filesystem::path(o.outDir) / "messages.jsonl").string());
        if (extend) extend(runner);
        // In a window every frame shows the screen at the window's size, and passes on the
        // window's input; closing it stops the script and ends the run with 0.
        bool closed = false;
        std::vector<uint8_t> frame;
        if (window) {
            // The window is the screen; the window follows its resizes (velk_host_set_screen).
            velk_host_set_screen(engine, o.windowWidth, o.windowHeight, 1.0f);
            LoopOf(engine)->AddSystem(FrameLoop::Phase::Render, [&] {
                if (closed) return;
                Camera* cam = Camera::main();
                const int w = Camera::screenWidth(), h = Camera::screenHeight();
                frame.assign(static_cast<size_t>(w) * h * 4, 0);
                if (cam) cam->RenderScreen(w, h, frame, 1);
                if (!window->Present(engine, frame.data(), w, h)) closed = true;
            });
            runner.SetStopCheck([&] { return closed; });
        }
        // --audio-out: after every frame the samples the mixer made in it, as a device would
        // take them; an empty read first, so the device's lead comes before the first frame.
        std::vector<float> played, buffer;
        uint64_t mixed = AudioMixer::renderedFrames();
        const int channels = AudioMixer::channels(), rate = AudioMixer::sampleRate();
        if (!o.audioOut.empty()) {
            buffer.resize(static_cast<size_t>(channels));
            velk_host_read_audio(engine, buffer.data(), 0, rate, channels);
            LoopOf(engine)->AddSystem(FrameLoop::Phase::EndOfFrame, [&] {
                const uint64_t now = AudioMixer::renderedFrames();
                const auto frames = static_cast<size_t>(now - std::min(now, mixed));
                mixed = now;
                buffer.resize(frames * static_cast<size_t>(channels));
                velk_host_read_audio(engine, buffer.data(), frames, rate, channels);
                played.insert(played.end(), buffer.begin(), buffer.end());
            });
        }
        if (window) window->Attach(engine);
        code = runner.Run(*script, err);
        while (window && code == 0 && !closed) velk_host_step(engine, 1);
        if (window) window->Detach();
        if (!o.audioOut.empty()) {
            AudioClip clip("speakers", channels, rate, std::move(played));
            const auto bytes = EncodeWav16(clip);
            if (!WriteFileAtomic(o.audioOut, std::string(bytes.begin(), bytes.end()))) {
                err << "velk-host: cannot write " << o.audioOut << "\n";
                if (code == 0) code = 2;
            }
        }
    }
    velk_host_destroy(engine);
    if (logSink) log::RemoveSink(logSink);
    return code;
}

}  // namespace velk::host
