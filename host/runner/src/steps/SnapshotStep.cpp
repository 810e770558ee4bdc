// {"snapshot": "NAME.png"}: renders the screen into a PNG file in the --out folder.
#include <cstdint>
#include <filesystem>

#include "velk/log/Log.h"
#include "velk/render/Camera.h"

#include "Steps.h"
#include "velk/host/HostLoop.h"

namespace velk::host {
namespace {

// The largest width or height a script may ask for. The error text in RunSnapshot spells the
// number out, so the two must change together.
constexpr int kMaxSnapshotSide = 4096;

// A plain PNG file name: no folders, nothing hidden, nothing that climbs out of --out.
bool IsSnapshotName(const std::string& name) {
    // The shortest name that passes has one character before the extension, as in "a.png". The
    // minimum length also keeps size() - 4 below from wrapping round.
    if (name.size() < 5 || name.size() > 128 || name[0] == '.') return false;
    // The comparison is case-sensitive, so "A.PNG" is refused.
    if (name.compare(name.size() - 4, 4, ".png") != 0) return false;
    for (char c : name) {
        // Only these ASCII characters pass. Slash, backslash and colon are not among them, so the
        // name stays a single path component.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

StepStatus RunSnapshot(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& name = step["snapshot"];
    if (!name.is_string() || !IsSnapshotName(name.get<std::string>())) {
        error = "\"snapshot\" must be a file name ending in .png (letters, digits, '.', '_', '-')";
        return StepStatus::BadLine;
    }
    // Both sides start at the screen's size and each key replaces only its own: {"width": 512} on
    // a 1080 x 1920 screen gives 512 x 1920, so the aspect ratio is not kept.
    int side[2] = {Camera::screenWidth(), Camera::screenHeight()};
    const char* keys[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        if (!step.contains(keys[i])) continue;
        const Json& v = step[keys[i]];
        // The value is compared as a 64-bit integer before it is narrowed to int, so a huge number
        // is refused rather than wrapped. A fraction, even 512.0, is not an integer to the JSON
        // library.
        if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > kMaxSnapshotSide) {
            error =
                std::string("\"") + keys[i] + "\" must be a whole number of pixels from 1 to 4096";
            return StepStatus::BadLine;
        }
        side[i] = static_cast<int>(v.get<int64_t>());
    }
    // The output folder is needed by this step only, so its absence is reported here, when a
    // snapshot is really asked for.
    if (runner.outDir().empty()) {
        error = "a snapshot needs an output folder (--out DIR)";
        return StepStatus::BadLine;
    }
    const std::string path =
        (std::filesystem::path(runner.outDir()) / name.get<std::string>()).string();
    // This call does the rendering and the writing. A false result carries the reason in its
    // message, which goes into the step's error.
    RenderResult result = SaveMainCameraSnapshot(path, side[0], side[1]);
    if (!result) {
        error = "the snapshot could not be made: " + result.message;
        return StepStatus::BadLine;
    }
    log::Info("velk-host: snapshot " + path);
    return StepStatus::Ok;
}

}  // namespace

StepDef SnapshotStep() {
    return {"snapshot",
            {"width", "height"},
            RunSnapshot,
            nullptr,
            R"(  {"snapshot": "NAME.png", "width": W, "height": H}
                                   render the screen (the main camera with the UI on
                                   top) into --out/NAME.png (default: the screen's size,
                                   --screen; needs --out)
)"};
}

}  // namespace velk::host
