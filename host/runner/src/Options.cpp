/*
 * Turns the command line into an Options value in two stages. JoinWindowSize first rewrites the
 * raw arguments, then the parser that AddOptions has filled reads the rewritten list and stores
 * each value straight into the Options object, which therefore has to outlive the parse.
 * Validators run before the callbacks, so a callback can convert its text without checking it
 * again. ReadWindowSize is the one definition of a size, shared by the rewriting step, the
 * validators and the callbacks.
 */
#include "Options.h"

#include <filesystem>

#include "velk/cli/CommandLine.h"

namespace velk::host {
namespace {

// "WxH" with each side 64..4096.
bool ReadWindowSize(const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    // Both sides must be non-empty, so "x640" and "360x" fail here. Nine characters is the length
    // of the longest valid size, "4096x4096".
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 9) return false;
    // With only digits and a single x left, std::stoi can neither throw on a bad character nor
    // overflow: nine characters leave at most seven digits a side.
    if (text.find_first_not_of("0123456789x") != std::string::npos ||
        text.find('x', x + 1) != std::string::npos)
        return false;
    w = std::stoi(text.substr(0, x));
    h = std::stoi(text.substr(x + 1));
    // The range is tested after both outputs are written, so "32x640" returns false with w = 32
    // and h = 640. Callers that keep their values on failure must pass temporaries.
    return w >= 64 && h >= 64 && w <= 4096 && h <= 4096;
}

// An origin only: scheme, host and optional port (a trailing slash is dropped).
std::string CheckService(std::string& value) {
    // For a CLI11 validator an empty string means the value is accepted; other text is the error
    // message.
    if (value == "local") return {};
    std::string rest;
    if (value.rfind("http://", 0) == 0) rest = value.substr(7);
    if (value.rfind("https://", 0) == 0) rest = value.substr(8);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const bool ok = !rest.empty() && rest.size() < 256 &&
                    rest.find_first_not_of(
                        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:[]") ==
                        std::string::npos;
    if (!ok) return "must be local or an http:// or https:// origin (scheme, host, optional port)";
    return {};
}

}  // namespace

std::vector<std::string> JoinWindowSize(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Index 0 is the program name and is copied as it is. An argument already written as
        // "--window=800x600" does not match either, and goes on unchanged for the validator to
        // judge.
        if (i > 0 && arg == "--window") {
            int w = 0, h = 0;
            // "--window 800x600 a.jsonl" becomes "--window=800x600", "a.jsonl", while "--window
            // a.jsonl" becomes "--window=360x640", "a.jsonl".
            if (i + 1 < argc && ReadWindowSize(argv[i + 1], w, h)) {
                // The increment consumes the size word, which would otherwise be copied again as a
                // separate argument.
                arg += "=" + std::string(argv[++i]);
            } else {
                // Keep this equal to the windowWidth and windowHeight defaults in Options and to
                // the help text of --window.
                arg += "=360x640";
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

void AddOptions(CLI::App& app, Options& o) {
    app.add_option("--data-dir", o.dataDir, "app data directory, created when missing")
        ->type_name("DIR")
        ->check(cli::CreatableDirectory());
    // The check here only asks that the directory exists; RunMain then looks for a preset file
    // inside it.
    app.add_option("--content", o.contentDir,
                   "content directory (the sample content's layout: Presets/, Models/, bundles/)")
        ->type_name("DIR")
        ->default_str("the sample content beside velk-host, or this build's")
        ->check(CLI::ExistingDirectory);
    app.add_option("--settings", o.settingsFile,
                   "deployment settings file (service hosts, status channel, CA file)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_option_function<std::string>(
           "--service",
           [&o](const std::string& v) {
               o.service = v;
               // Tells an explicit "--service local" from the default of the same value. With
               // --settings, RunMain starts the local services only in the explicit case.
               o.serviceGiven = true;
           },
           "local: start the local services in process on a free 127.0.0.1 port over TLS "
           "(state and CA in DATA-DIR/devserver) and point every service setting at them; "
           "URL: one origin serving the avatar service, job server, task backend and status "
           "channel")
        ->type_name("local|URL")
        ->default_str("local, unless --settings is given")
        ->check(CLI::Validator(CheckService, ""));
    app.add_option("--local-token", o.localToken, "access token the local services accept")
        ->type_name("TOKEN")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                return v.empty() || v.size() > 256 ? "must be 1 to 256 characters" : "";
            },
            ""));
    // When the local services run as well, RunMain joins this file with their CA into one bundle
    // in the data directory.
    app.add_option("--ca-file", o.caFile, "extra trusted CA certificates (PEM) for the services")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    // Read only when the local services are started; with a remote origin the value has no effect.
    app.add_option("--faults", o.faultsFile,
                   "fault table of the local services (JSON, as velk-devserver --faults): "
                   "delays, drops and error answers per path, for trying failures")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    // RunMain uses the real clock whenever --window is given, whatever is chosen here.
    app.add_option("--clock", o.clock,
                   "virtual: fixed 1/30 s frames, as fast as possible, so runs are repeatable; "
                   "real: frames paced by wall time")
        ->type_name("virtual|real")
        ->check(CLI::IsMember({"virtual", "real"}));
    app.add_option("--out", o.outDir,
                   "output folder: messages.jsonl (a copy of standard output) and engine.log "
                   "(the engine log, plain text); created when missing")
        ->type_name("DIR")
        ->check(cli::CreatableDirectory());
    auto* level = app.add_option("--log-level", o.logLevel,
                                 "lowest level of the log written: error, warn, info or debug")
                      ->type_name("LEVEL")
                      ->check(CLI::IsMember({"error", "warn", "info", "debug"}));
    auto* quiet =
        app.add_flag("-q,--quiet", o.quiet, "warnings and errors only (--log-level warn)");
    auto* verbose = app.add_flag("-v,--verbose", o.verbose, "everything (--log-level debug)");
    // excludes works in both directions and returns the option it is called on, so these two lines
    // cover all three pairs. At most one of the three can then set the level, and the order in
    // which RunMain applies them does not matter.
    quiet->excludes(verbose)->excludes(level);
    verbose->excludes(level);
    app.add_option_function<std::string>(
           "--window",
           [&o](const std::string& size) {
               o.window = true;
               // The result can be ignored because the validator below has already accepted the
               // same text.
               ReadWindowSize(size, o.windowWidth, o.windowHeight);
           },
           "show the frame loop in a desktop window of W x H pixels, in real time (mouse as a "
           "finger, wheel and Ctrl+drag pinch, keys); closing it ends the run with 0; SCRIPT - "
           "without a script on standard input runs the window alone")
        ->type_name("[WxH]")
        ->default_str("off; 360x640 when given without a size")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                int w = 0, h = 0;
                return ReadWindowSize(v, w, h) ? "" : "takes a size WxH (64 to 4096 pixels a side)";
            },
            ""));
    app.add_option("--audio-out", o.audioOut,
                   "write what the speakers play to FILE (16-bit WAV at the mixer's rate and "
                   "channels), read after every frame as a sound device would")
        ->type_name("FILE.wav")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                // A bare name such as "out.wav" has an empty parent path, which stands for the
                // current directory and is accepted below.
                const auto dir = std::filesystem::path(v).parent_path();
                std::error_code ec;
                // The error_code overload reports a missing path as false instead of throwing, so
                // a file that does not exist yet passes.
                if (v.empty() || std::filesystem::is_directory(v, ec)) return "must be a file";
                return dir.empty() || std::filesystem::is_directory(dir, ec)
                           ? ""
                           : "its folder does not exist";
            },
            ""));
    app.add_option_function<std::string>(
           "--screen",
           [&o](const std::string& size) { ReadWindowSize(size, o.screenWidth, o.screenHeight); },
           "the phone's screen the UI is laid out for, in pixels (snapshots default to it); "
           "with --window the window's size, followed as it is resized")
        ->type_name("WxH")
        ->default_str("720x1280")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                int w = 0, h = 0;
                return ReadWindowSize(v, w, h) ? "" : "takes a size WxH (64 to 4096 pixels a side)";
            },
            ""));
    // Required even for a window alone, where "-" makes RunMain play an empty script instead of
    // reading standard input.
    app.add_option("SCRIPT", o.script, "the script (- for standard input)")
        ->type_name("")
        ->required();
}

}  // namespace velk::host
