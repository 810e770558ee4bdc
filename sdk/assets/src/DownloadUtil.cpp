/*
 * Common steps for turning a finished download into files and values under an avatar's folder.
 * AvatarRoot turns an id into a folder, WriteUnderRoot places one file below it, and the readers
 * and parsers turn stored text into lines, colours and JSON. Failures travel as AssetStatus;
 * GuardedUnpack is the outer frame that also catches exceptions and logs the failure. The
 * functions share no state.
 */
#include "DownloadUtil.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "TextUtil.h"
#include "velk/base/VelkDebug.h"
#include "velk/core/Resources.h"
#include "velk/sdk/assets/AvatarArchive.h"

namespace VelkSDK::download {

namespace fs = std::filesystem;

std::string RequestErrorText(const velk::net::NetError& failure) {
    return failure.text.empty() ? "Network error" : failure.text;
}

AssetStatus GuardedUnpack(const std::function<AssetStatus()>& unpack,
                          const std::function<void()>& onSuccess) {
    using velk::DebugSource;
    using velk::VelkDebug;
    AssetStatus status;
    try {
        status = unpack();
        // onSuccess runs inside the try, so an exception from it turns a finished unpack into a
        // failure; nothing here undoes what unpack has already written.
        if (status) onSuccess();
    } catch (const std::exception& e) {
        status = AssetStatus::Fail(AssetErrorCode::InvalidArgument, e.what());
    }
    if (!status) VelkDebug::Log(status.message, DebugSource::SDK);
    return status;
}

std::string AvatarRoot(const std::string& avatarId) {
    // Names starting with a dot are the cache's own (its staging folder) or hidden files.
    if (!IsSafePathComponent(avatarId) || avatarId.front() == '.') return "";
    return velk::AppPaths::InData(avatarId);
}

AssetStatus WriteUnderRoot(const std::string& root, const std::string& relative,
                           const std::string& data, std::string& fullPath) {
    // Cleared first so that a refused path leaves no stale name. Once the path is accepted,
    // fullPath stays set even if the folder is missing or the write fails.
    fullPath.clear();
    std::string checked;
    if (auto s = SafeEntryPath(relative, checked); !s) return s;
    // AvatarRoot returns "" for an unsafe id; without this test the file would land relative to
    // the working directory.
    if (root.empty() || checked.empty())
        return AssetStatus::Fail(AssetErrorCode::UnsafePath, "no file name to write");
    const fs::path rootPath = fs::path(root).lexically_normal();
    const fs::path target = (rootPath / fs::path(checked)).lexically_normal();
    // The checked name has no ".." components, so this holds by construction; it is the last
    // line of defence should that ever change.
    auto [rootEnd, targetIt] =
        std::mismatch(rootPath.begin(), rootPath.end(), target.begin(), target.end());
    // mismatch stops at the first component that differs. A root with a trailing slash ends in an
    // empty component: for "/data/a1/" and "/data/a1/hair.obj" it stops at "" against "hair.obj",
    // which still counts as inside.
    if (rootEnd != rootPath.end() && !rootEnd->empty())
        return AssetStatus::Fail(AssetErrorCode::UnsafePath,
                                 "\"" + relative + "\" resolves outside the avatar root");
    fullPath = target.string();
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        return AssetStatus::Fail(AssetErrorCode::WriteFailed,
                                 "Could not write " + fullPath + ": its folder does not exist");
    if (!velk::WriteFileAtomic(fullPath, data))
        return AssetStatus::Fail(AssetErrorCode::WriteFailed, "Could not write " + fullPath);
    return AssetStatus::Ok();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports a path that cannot be queried as false instead of throwing;
    // a folder gives false too.
    return fs::is_regular_file(path, ec);
}

AssetStatus ReadSmallText(const std::string& path, std::string& out) {
    if (!velk::ReadFile(path, out, 64u << 20))
        return AssetStatus::Fail(AssetErrorCode::ReadFailed, "Could not read " + path);
    return AssetStatus::Ok();
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // A "\r\n" pair ends one line, and so does a lone "\r" or "\n": "a\r\n\nb\r" gives "a", ""
        // and "b".
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

Color ColorFromBgrArray(const velk::Json& array) {
    // The array is stored blue first: [51, 102, 255] gives r 1.0, g 0.4, b 0.2.
    const float b = static_cast<float>(velk::json::Float(velk::json::Element(array, 0)));
    const float g = static_cast<float>(velk::json::Float(velk::json::Element(array, 1)));
    const float r = static_cast<float>(velk::json::Float(velk::json::Element(array, 2)));
    return Color(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
}

AssetStatus BgrFromLines(const std::vector<std::string>& lines, Color& color) {
    if (lines.size() < 3)
        return AssetStatus::Fail(
            AssetErrorCode::MissingValues,
            "hair_color.txt has " + std::to_string(lines.size()) + " lines, 3 needed");
    float bgr[3];
    for (int i = 0; i < 3; ++i) {
        auto v = text::ParseFloat(text::Trim(lines[static_cast<size_t>(i)]));
        if (!v)
            return AssetStatus::Fail(AssetErrorCode::BadNumber, "hair_color.txt: not a number",
                                     i + 1);
        bgr[i] = *v;
    }
    // color is written only after all three numbers have parsed, so a failure leaves it as it was;
    // its alpha is not touched here.
    color.r = bgr[2] / 255.0f;
    color.g = bgr[1] / 255.0f;
    color.b = bgr[0] / 255.0f;
    return AssetStatus::Ok();
}

AssetStatus ParseAttributes(const std::string& text, velk::Json& out) {
    std::string error;
    auto parsed = velk::json::Parse(text, &error);
    if (!parsed)
        return AssetStatus::Fail(AssetErrorCode::BadJson,
                                 "attribute.json is not valid JSON: " + error);
    // Reached only for valid JSON, so out keeps its old value on failure.
    out = std::move(*parsed);
    return AssetStatus::Ok();
}

}  // namespace VelkSDK::download
