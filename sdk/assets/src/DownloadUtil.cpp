/*
 * Helpers for fetching and unpacking avatar archives: request options, the avatar root path, and
 * parsers for the colour and attribute files. The parsers that can fail return an AssetStatus, and
 * GuardedUnpack turns exceptions into one too, so callers have a single kind of failure to handle.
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

velk::net::ResumableGetOptions ArchiveFetchOptions() {
    velk::net::ResumableGetOptions options;
    options.timeoutSeconds = 60;
    options.tries = 3;
    return options;
}

namespace fs = std::filesystem;

std::string RequestErrorText(const velk::net::NetError& failure) {
    return failure.text.empty() ? "Network error" : failure.text;
}

// onSuccess runs inside the try as well: if it throws a std::exception, the result is a failure
// although the unpacking worked. Failures are logged here and also returned.
AssetStatus GuardedUnpack(const std::function<AssetStatus()>& unpack,
                          const std::function<void()>& onSuccess) {
    using velk::DebugSource;
    using velk::VelkDebug;
    AssetStatus status;
    try {
        status = unpack();
        if (status) onSuccess();
    } catch (const std::exception& e) {
        status = AssetStatus::Fail(AssetErrorCode::InvalidArgument, e.what());
    }
    if (!status) VelkDebug::Log(status.message, DebugSource::SDK);
    return status;
}

// StagedEntry::Begin answers an empty root with InvalidAvatarId.
std::string AvatarRoot(const std::string& avatarId) {
    // Names starting with a dot are the cache's own (its staging folder) or hidden files.
    if (!IsSafePathComponent(avatarId) || avatarId.front() == '.') return "";
    return velk::AppPaths::InData(avatarId);
}

// Takes "\n", "\r" and "\r\n" as one line end each: "a\r\n\nb" gives "a", "", "b". A line end at
// the very end adds no empty line.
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
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

// The array is in blue, green, red order: [0, 128, 255] gives red 1, green about 0.5, blue 0.
Color ColorFromBgrArray(const velk::Json& array) {
    const float b = static_cast<float>(velk::json::Float(velk::json::Element(array, 0)));
    const float g = static_cast<float>(velk::json::Float(velk::json::Element(array, 1)));
    const float r = static_cast<float>(velk::json::Float(velk::json::Element(array, 2)));
    return Color(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
}

// Lines "51", "102", "255" give blue 0.2, green 0.4, red 1. The colour is set only after all three
// parse, so a failure leaves it unchanged; alpha is not touched.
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
    color.r = bgr[2] / 255.0f;
    color.g = bgr[1] / 255.0f;
    color.b = bgr[0] / 255.0f;
    return AssetStatus::Ok();
}

// On a parse error `out` keeps its earlier value.
AssetStatus ParseAttributes(const std::string& text, velk::Json& out) {
    std::string error;
    auto parsed = velk::json::Parse(text, &error);
    if (!parsed)
        return AssetStatus::Fail(AssetErrorCode::BadJson,
                                 "attribute.json is not valid JSON: " + error);
    out = std::move(*parsed);
    return AssetStatus::Ok();
}

}  // namespace VelkSDK::download
