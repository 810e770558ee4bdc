#include "velk/host/runner/ScriptRunner.h"

#include <algorithm>
#include <cmath>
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
#include "velk/bridge/HostChannel.h"
#include "velk/cli/CommandLine.h"
#include "velk/core/Core.h"
#include "velk/devserver/Server.h"
#include "velk/frame/FrameLoop.h"
#include "velk/log/Log.h"
#include "velk/render/Camera.h"
#include "velk/sdk/service/VelkRestAPI.h"

#include "ScreenTargets.h"
#include "velk/host/HostLoop.h"

namespace velk::host {

namespace {
constexpr size_t kMaxLineBytes = kMaxHostMessageBytes + 4096;
constexpr int kMaxStepDepth = kMaxHostMessageDepth + 1;
constexpr double kMaxStepSeconds = 86400.0;
constexpr double kDefaultUntilTimeout = 10.0;

bool IsNumber(const Json& v) {
    return v.is_number() && std::isfinite(v.get<double>());
}

StepStatus HostStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& value = step["host"];
    std::string text;
    if (value.is_object()) {
        text = json::Compact(value);
    } else if (value.is_string()) {
        text = value.get<std::string>();  // raw text, delivered as it is
    } else {
        error = "\"host\" must be an object (or a string of raw text)";
        return StepStatus::BadLine;
    }
    int status = velk_host_send_message(runner.host(), text.data(), text.size());
    // Raw text the bridge drops (not JSON, too large, too deep) is a step like any other: the
    // bridge's log line says why, and the script goes on.
    if (status != VELK_HOST_OK && status != VELK_HOST_ERROR_MESSAGE) {
        error = std::string("the message could not be delivered: ") + velk_host_status_text(status);
        return StepStatus::BadLine;
    }
    return StepStatus::Ok;
}

StepStatus WaitStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& value = step["wait"];
    if (!IsNumber(value) || value.get<double>() < 0 || value.get<double>() > kMaxStepSeconds) {
        error = "\"wait\" must be a number of seconds from 0 to 86400";
        return StepStatus::BadLine;
    }
    if (!runner.hasStopCheck()) {
        velk_host_run_for(runner.host(), value.get<double>());
        return StepStatus::Ok;
    }
    const double end = velk_host_time(runner.host()) + value.get<double>();
    while (!runner.stopped() && velk_host_time(runner.host()) + 1e-9 < end)
        velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

StepStatus UntilStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& type = step["until"];
    if (!type.is_string() || type.get_ref<const std::string&>().empty()) {
        error = "\"until\" must name a message type";
        return StepStatus::BadLine;
    }
    double timeout = kDefaultUntilTimeout;
    if (step.contains("timeout")) {
        const Json& t = step["timeout"];
        if (!IsNumber(t) || t.get<double>() < 0 || t.get<double>() > kMaxStepSeconds) {
            error = "\"timeout\" must be a number of seconds from 0 to 86400";
            return StepStatus::BadLine;
        }
        timeout = t.get<double>();
    }
    const std::string& wanted = type.get_ref<const std::string&>();
    const double start = velk_host_time(runner.host());
    while (!runner.TakeMessage(wanted)) {
        if (runner.stopped()) return StepStatus::Ok;
        if (velk_host_time(runner.host()) - start + 1e-9 >= timeout) {
            std::ostringstream why;
            why << "no \"" << wanted << "\" message within " << timeout << " s";
            error = why.str();
            return StepStatus::Timeout;
        }
        velk_host_step(runner.host(), 1);
    }
    return StepStatus::Ok;
}

StepStatus BackgroundStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& value = step["background"];
    if (!value.is_boolean()) {
        error = "\"background\" must be true or false";
        return StepStatus::BadLine;
    }
    int status = velk_host_set_background(runner.host(), value.get<bool>() ? 1 : 0);
    if (status != VELK_HOST_OK) {
        error = velk_host_status_text(status);
        return StepStatus::BadLine;
    }
    return StepStatus::Ok;
}

constexpr int kMaxSnapshotSide = 4096;

// A plain PNG file name: no folders, nothing hidden, nothing that climbs out of --out.
bool IsSnapshotName(const std::string& name) {
    if (name.size() < 5 || name.size() > 128 || name[0] == '.') return false;
    if (name.compare(name.size() - 4, 4, ".png") != 0) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

StepStatus SnapshotStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& name = step["snapshot"];
    if (!name.is_string() || !IsSnapshotName(name.get<std::string>())) {
        error = "\"snapshot\" must be a file name ending in .png (letters, digits, '.', '_', '-')";
        return StepStatus::BadLine;
    }
    int side[2] = {Camera::screenWidth(), Camera::screenHeight()};
    const char* keys[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        if (!step.contains(keys[i])) continue;
        const Json& v = step[keys[i]];
        if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > kMaxSnapshotSide) {
            error =
                std::string("\"") + keys[i] + "\" must be a whole number of pixels from 1 to 4096";
            return StepStatus::BadLine;
        }
        side[i] = static_cast<int>(v.get<int64_t>());
    }
    if (runner.outDir().empty()) {
        error = "a snapshot needs an output folder (--out DIR)";
        return StepStatus::BadLine;
    }
    const std::string path =
        (std::filesystem::path(runner.outDir()) / name.get<std::string>()).string();
    RenderResult result = SaveMainCameraSnapshot(path, side[0], side[1]);
    if (!result) {
        error = "the snapshot could not be made: " + result.message;
        return StepStatus::BadLine;
    }
    log::Info("velk-host: snapshot " + path);
    return StepStatus::Ok;
}

// [x, y] in screen pixels (origin bottom left).
bool ReadPoint(const Json& v, double& x, double& y) {
    if (!v.is_array() || v.size() != 2 || !IsNumber(v[0]) || !IsNumber(v[1])) return false;
    x = v[0].get<double>();
    y = v[1].get<double>();
    return std::abs(x) <= 1e6 && std::abs(y) <= 1e6;
}

// A point: [x, y] in screen pixels, or the name or path of what to touch (its centre).
StepStatus ReadTarget(const Json& v, double& x, double& y, const char* what, std::string& error) {
    if (v.is_string()) {
        if (FindScreenPoint(v.get<std::string>(), x, y, error) == TargetOutcome::Found)
            return StepStatus::Ok;
        return StepStatus::BadLine;
    }
    if (ReadPoint(v, x, y)) return StepStatus::Ok;
    error = std::string(what) + " must be [x, y] in screen pixels or the name of an element";
    return StepStatus::BadLine;
}

StepStatus TapStep(const Json& step, ScriptRunner& runner, std::string& error) {
    double x = 0, y = 0;
    if (ReadTarget(step["tap"], x, y, "\"tap\"", error) != StepStatus::Ok)
        return StepStatus::BadLine;
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_BEGAN, x, y);
    velk_host_step(runner.host(), 1);
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_ENDED, x, y);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

bool ReadFrames(const Json& d, int& n, int fallback) {
    n = fallback;
    if (!d.contains("frames")) return true;
    const Json& frames = d["frames"];
    if (!frames.is_number_integer() || frames.get<long long>() < 1 ||
        frames.get<long long>() > 3600)
        return false;
    n = static_cast<int>(frames.get<long long>());
    return true;
}

StepStatus DragStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& d = step["drag"];
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int n = 10;
    const char* shape =
        "\"drag\" must be {\"from\": [x, y] or NAME, \"to\": [x, y], \"frames\": 1..3600}";
    if (!d.is_object() || !ReadFrames(d, n, 10) || !ReadPoint(json::Member(d, "to"), x1, y1)) {
        error = shape;
        return StepStatus::BadLine;
    }
    if (ReadTarget(json::Member(d, "from"), x0, y0, "\"from\"", error) != StepStatus::Ok)
        return StepStatus::BadLine;
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_BEGAN, x0, y0);
    velk_host_step(runner.host(), 1);
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_MOVED, x0 + (x1 - x0) * t,
                               y0 + (y1 - y0) * t);
        velk_host_step(runner.host(), 1);
    }
    velk_host_inject_touch(runner.host(), 0, VELK_HOST_TOUCH_ENDED, x1, y1);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

// Two fingers on a horizontal line through `at`, D1 apart, move to D2 apart over N frames.
StepStatus PinchStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& d = step["pinch"];
    double x = 0, y = 0;
    int n = 10;
    const Json& from = json::Member(d, "from");
    const Json& to = json::Member(d, "to");
    const bool distances = IsNumber(from) && IsNumber(to) && from.get<double>() >= 0 &&
                           to.get<double>() >= 0 && from.get<double>() <= 1e5 &&
                           to.get<double>() <= 1e5;
    if (!d.is_object() || !distances || !ReadFrames(d, n, 10)) {
        error =
            "\"pinch\" must be {\"at\": [x, y] or NAME, \"from\": D1, \"to\": D2, \"frames\": "
            "1..3600} "
            "(distances in pixels)";
        return StepStatus::BadLine;
    }
    if (ReadTarget(json::Member(d, "at"), x, y, "\"at\"", error) != StepStatus::Ok)
        return StepStatus::BadLine;
    const double d0 = from.get<double>(), d1 = to.get<double>();
    auto fingers = [&](int phase, double dist) {
        velk_host_inject_touch(runner.host(), 0, phase, x - dist / 2, y);
        velk_host_inject_touch(runner.host(), 1, phase, x + dist / 2, y);
    };
    fingers(VELK_HOST_TOUCH_BEGAN, d0);
    velk_host_step(runner.host(), 1);
    for (int i = 1; i <= n; ++i) {
        fingers(VELK_HOST_TOUCH_MOVED, d0 + (d1 - d0) * static_cast<double>(i) / n);
        velk_host_step(runner.host(), 1);
    }
    fingers(VELK_HOST_TOUCH_ENDED, d1);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

StepStatus KeyStep(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& k = step["key"];
    if (!k.is_string() ||
        velk_host_inject_key(runner.host(), k.get_ref<const std::string&>().c_str(), 1) !=
            VELK_HOST_OK) {
        error =
            "\"key\" must name a key (\"A\"..\"Z\", \"0\"..\"9\", \"Space\", \"Return\", "
            "\"Escape\", ...)";
        return StepStatus::BadLine;
    }
    velk_host_step(runner.host(), 1);
    velk_host_inject_key(runner.host(), k.get_ref<const std::string&>().c_str(), 0);
    velk_host_step(runner.host(), 1);
    return StepStatus::Ok;
}

}  // namespace

ScriptRunner::ScriptRunner(velk_host* host, std::ostream& out) : _host(host), _out(out) {
    velk_host_set_message_sink(_host, &ScriptRunner::Sink, this);
    AddStep("host", {}, HostStep);
    AddStep("wait", {}, WaitStep);
    AddStep("until", {"timeout"}, UntilStep);
    AddStep("background", {}, BackgroundStep);
    AddStep("snapshot", {"width", "height"}, SnapshotStep);
    AddStep("tap", {}, TapStep);
    AddStep("drag", {}, DragStep);
    AddStep("pinch", {}, PinchStep);
    AddStep("key", {}, KeyStep);
}

ScriptRunner::~ScriptRunner() {
    velk_host_set_message_sink(_host, nullptr, nullptr);
    if (_copy) std::fclose(_copy);
}

void ScriptRunner::AddStep(std::string name, std::vector<std::string> params, StepHandler handler) {
    _steps[std::move(name)] = Step{std::move(params), std::move(handler)};
}

void ScriptRunner::SetMessageCopy(const std::string& path) {
    if (_copy) std::fclose(_copy);
    _copy = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!path.empty() && !_copy) log::Warning("Cannot write the message copy " + path);
}

void ScriptRunner::Sink(void* self, const char* message, size_t length) {
    auto* runner = static_cast<ScriptRunner*>(self);
    runner->_out.write(message, static_cast<std::streamsize>(length));
    runner->_out.put('\n');
    runner->_out.flush();
    if (runner->_copy) {
        std::fwrite(message, 1, length, runner->_copy);
        std::fputc('\n', runner->_copy);
        std::fflush(runner->_copy);
    }
    auto parsed = json::Parse(std::string_view(message, length));
    std::string type = parsed ? json::Text(json::Member(*parsed, "type")) : std::string();
    if (runner->_received.size() >= kMaxMessageTypes && !runner->_received.count(type))
        type.clear();
    ++runner->_received[type];
}

size_t ScriptRunner::ReceivedCount(std::string_view type) const {
    auto it = _received.find(type);
    return it == _received.end() ? 0 : it->second;
}

bool ScriptRunner::TakeMessage(const std::string& type) {
    if (ReceivedCount(type) <= (_taken.count(type) ? _taken.find(type)->second : 0)) return false;
    ++_taken[type];
    return true;
}

StepStatus ScriptRunner::ParseStep(const std::string& line, Json& step, std::string& error) const {
    if (line.size() > kMaxLineBytes) {
        error = "line too long";
        return StepStatus::BadLine;
    }
    // A step wraps its host message in one more level.
    if (json::ExceedsDepth(line, kMaxStepDepth)) {
        error = "nested deeper than " + std::to_string(kMaxStepDepth) +
                " levels (a host message may nest " + std::to_string(kMaxHostMessageDepth) + ")";
        return StepStatus::BadLine;
    }
    std::optional<Json> parsed = json::Parse(line, nullptr, kMaxStepDepth);
    if (!parsed) {
        error = "not valid JSON";
        return StepStatus::BadLine;
    }
    if (!parsed->is_object() || parsed->empty()) {
        error = "a step must be a JSON object";
        return StepStatus::BadLine;
    }
    const std::string& name = parsed->begin().key();
    auto it = _steps.find(name);
    if (it == _steps.end()) {
        error = "unknown step \"" + name + "\"";
        return StepStatus::BadLine;
    }
    for (auto member = std::next(parsed->begin()); member != parsed->end(); ++member) {
        const auto& params = it->second.params;
        if (std::find(params.begin(), params.end(), member.key()) == params.end()) {
            error = "unexpected key \"" + member.key() + "\" in a \"" + name + "\" step";
            return StepStatus::BadLine;
        }
    }
    step = std::move(*parsed);
    return StepStatus::Ok;
}

StepStatus ScriptRunner::RunStep(const Json& step, std::string& error) {
    auto it = step.is_object() && !step.empty() ? _steps.find(step.begin().key()) : _steps.end();
    if (it == _steps.end()) {
        error = "not a step";
        return StepStatus::BadLine;
    }
    return it->second.handler(step, *this, error);
}

bool ScriptRunner::IsBlankOrComment(const std::string& line) {
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        return c == '#';
    }
    return true;
}

int ScriptRunner::Run(std::istream& script, std::ostream& err) {
    std::string line;
    size_t number = 0;
    while (std::getline(script, line)) {
        ++number;
        if (stopped()) return 0;
        if (IsBlankOrComment(line)) continue;
        std::string error;
        Json step;
        StepStatus status = ParseStep(line, step, error);
        if (status == StepStatus::Ok) status = RunStep(step, error);
        if (status != StepStatus::Ok) {
            err << "velk-host: line " << number << ": " << error << "\n";
            return status == StepStatus::Timeout ? 3 : 2;
        }
    }
    if (script.bad()) {
        err << "velk-host: the script could not be read\n";
        return 2;
    }
    return 0;
}

std::string StepsText() {
    return R"(SCRIPT is a JSON Lines file, or - for standard input. Blank lines and lines starting
with # are skipped. Each other line is one step, a JSON object named by its first key:

  {"host": {...}}                  deliver that object, as compact text, to the bridge
                                   (a string instead of an object is delivered as raw text)
  {"wait": S}                      run the frame loop for S seconds of frame time
  {"until": "TYPE", "timeout": S}  run frames until the host has received a message of type
                                   TYPE (default timeout 10 s); each until step takes the
                                   oldest such message not taken by an earlier until step
  {"background": true|false}       the app goes to the background / comes back
  {"snapshot": "NAME.png", "width": W, "height": H}
                                   render the screen (the main camera with the UI on
                                   top) into --out/NAME.png (default: the screen's size,
                                   --screen; needs --out)
  {"tap": [X, Y]}                  a finger presses and lifts at screen pixel X, Y (origin
                                   bottom left), one frame each
  {"tap": "NAME"}                  the same at the centre of the active UI element or scene
                                   object named NAME, or whose path ends in NAME ("A/B/C");
                                   none or several such objects are an error
  {"drag": {"from": [X, Y] or "NAME", "to": [X, Y], "frames": N}}
                                   a finger presses, moves over N frames (default 10), lifts
  {"pinch": {"at": [X, Y] or "NAME", "from": D1, "to": D2, "frames": N}}
                                   two fingers D1 pixels apart across the point move to D2
                                   apart over N frames (default 10), then lift
  {"key": "A"}                     a key goes down for one frame, then up
  {"task": {"avatar_id": N, "kind": "single|persons|video|none", "bgm": URL, "task_id": T}}
                                   the local services' task backend answers avatar N's task
                                   fetch with a task of that kind; a "bgm" path names a file
                                   of the local services ("/static/bgm.mp3", the content's
                                   music) (local services only)
  {"uploaded": "PREFIX"}           logs each upload the task backend was told of whose object
                                   key starts with PREFIX: its address in the local object
                                   store and the file that holds it (local services only)
  {"network": "down", "seconds": S}
                                   the local services stop answering for S seconds of wall
                                   time, as a partitioned link would (without "seconds":
                                   until an "up" step); requests sent meanwhile are answered
                                   once it is over, unless they timed out first (a request
                                   in flight holds the virtual clock, so its time-out counts
                                   the outage as on the real clock) (local services only)
  {"network": "up"}                the local services answer again (local services only)

Standard output carries exactly the messages the host receives, one per line, byte for byte
as sent, and nothing else. The engine log goes to standard error (colours on a terminal unless
NO_COLOR is set; a progress line while work runs) and, with --out, to DIR/engine.log.

Exit status: 0 success, 2 bad option or script line (the message names the line),
3 an until step timed out.
)";
}

namespace {
struct Options {
    std::string dataDir = "velk-data";
    std::string contentDir;
    std::string settingsFile;
    std::string service = "local";
    bool serviceGiven = false;
    std::string localToken = "demo-token-0123456789abcdef";
    std::string caFile;
    std::string faultsFile;
    std::string clock = "virtual";
    std::string outDir;
    std::string logLevel = "info";
    bool quiet = false;
    bool verbose = false;
    std::string script;
    bool window = false;
    int windowWidth = 360, windowHeight = 640;
    std::string audioOut;
    int screenWidth = 720, screenHeight = 1280;
};

// "WxH" with each side 64..4096.
bool ReadWindowSize(const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 9) return false;
    if (text.find_first_not_of("0123456789x") != std::string::npos ||
        text.find('x', x + 1) != std::string::npos)
        return false;
    w = std::stoi(text.substr(0, x));
    h = std::stoi(text.substr(x + 1));
    return w >= 64 && h >= 64 && w <= 4096 && h <= 4096;
}

// --window takes an optional size: "--window WxH" when the next word is a size, else the
// default. It becomes "--window=WxH", so the parser never takes the SCRIPT for a size.
std::vector<std::string> JoinWindowSize(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (i > 0 && arg == "--window") {
            int w = 0, h = 0;
            if (i + 1 < argc && ReadWindowSize(argv[i + 1], w, h)) {
                arg += "=" + std::string(argv[++i]);
            } else {
                arg += "=360x640";
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// An origin only: scheme, host and optional port (a trailing slash is dropped).
std::string CheckService(std::string& value) {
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

void AddOptions(CLI::App& app, Options& o) {
    app.add_option("--data-dir", o.dataDir, "app data directory, created when missing")
        ->type_name("DIR")
        ->check(cli::CreatableDirectory());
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
    app.add_option("--ca-file", o.caFile, "extra trusted CA certificates (PEM) for the services")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_option("--faults", o.faultsFile,
                   "fault table of the local services (JSON, as velk-devserver --faults): "
                   "delays, drops and error answers per path, for trying failures")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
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
    quiet->excludes(verbose)->excludes(level);
    verbose->excludes(level);
    app.add_option_function<std::string>(
           "--window",
           [&o](const std::string& size) {
               o.window = true;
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
                const auto dir = std::filesystem::path(v).parent_path();
                std::error_code ec;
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
    app.add_option("SCRIPT", o.script, "the script (- for standard input)")
        ->type_name("")
        ->required();
}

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

namespace {

// Steps that speak to the local services run in process: a task for an avatar, and where the
// recordings reported to the task backend lie in the object store.
void AddLocalServiceSteps(ScriptRunner& runner, devserver::Server& local) {
    runner.AddStep("task", {}, [&local](const Json& step, ScriptRunner&, std::string& error) {
        const Json& t = step["task"];
        const Json& id = json::Member(t, "avatar_id");
        if (!t.is_object() || !id.is_number_integer() || id.get<int64_t>() < 0) {
            error = "\"task\" must be an object with a non-negative integer \"avatar_id\"";
            return StepStatus::BadLine;
        }
        devserver::TaskConfig config;
        config.kind = json::Text(json::Member(t, "kind"));
        if (config.kind.empty()) config.kind = "single";
        config.bgm = json::Text(json::Member(t, "bgm"));
        // A path ("/static/bgm.mp3") is a file of the local services themselves.
        if (config.bgm.rfind('/', 0) == 0) config.bgm = local.baseUrl() + config.bgm;
        config.taskId = json::Text(json::Member(t, "task_id"));
        local.SetTask(id.get<int64_t>(), config);
        return StepStatus::Ok;
    });
    runner.AddStep(
        "network", {"seconds"}, [&local](const Json& step, ScriptRunner&, std::string& error) {
            const std::string state = json::Text(step["network"]);
            const Json& seconds = json::Member(step, "seconds");
            if (state == "up" && seconds.is_null()) {
                local.EndOutage();
                return StepStatus::Ok;
            }
            if (state != "down" ||
                !(seconds.is_null() || (seconds.is_number() && seconds.get<double>() > 0 &&
                                        seconds.get<double>() <= 3600))) {
                error = "\"network\" must be \"down\" (with \"seconds\" from 0 to 3600) or \"up\"";
                return StepStatus::BadLine;
            }
            local.SetOutage(seconds.is_null() ? 0.0 : seconds.get<double>());
            return StepStatus::Ok;
        });
    runner.AddStep("uploaded", {}, [&local](const Json& step, ScriptRunner&, std::string& error) {
        const Json& prefix = step["uploaded"];
        if (!prefix.is_string()) {
            error = "\"uploaded\" must be the object key prefix to list";
            return StepStatus::BadLine;
        }
        for (const devserver::Report& report : local.Reports()) {
            auto body = json::Parse(report.fieldsJson);
            const std::string key = body ? json::Text(json::Member(*body, "url")) : std::string();
            if (key.empty() || key.rfind(prefix.get<std::string>(), 0) != 0) continue;
            // Standard output carries host messages only: the answer goes to the log.
            log::Info("velk-host: " + report.kind + " reported " + key +
                      ", in the local object store at " + local.publicUrlPrefix() + key +
                      " (file " + local.ObjectFile("velk-dev", key) + ")");
        }
        return StepStatus::Ok;
    });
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
