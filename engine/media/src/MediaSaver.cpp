/*
 * Saves a file, or bytes in memory, into the gallery folder under a name that is free there. Both
 * save calls take the same path: check the names, find or create the folder, pick a free name, let
 * a callback fill a temporary file, then rename it. The callback is where they differ. The folder
 * comes from a stored setting, or a default under the app's data, and is looked up afresh for each
 * save.
 */
#include "velk/media/MediaSaver.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "velk/core/Resources.h"

namespace fs = std::filesystem;

namespace velk::media {

namespace {

constexpr int kMaxNumberedCopies = 1000;

// An empty album is fine and means the gallery folder itself; an empty file name fails
// IsPlainName. This must run before TargetFolder and WriteInto, which join the names to paths
// unchecked.
MediaError CheckNames(std::string_view album, std::string_view fileName) {
    if (!MediaSaver::IsPlainName(fileName))
        return MakeError(MediaErrorCode::BadFileName,
                         "not a plain file name: \"" + std::string(fileName) + "\"");
    if (!album.empty() && !MediaSaver::IsPlainName(album))
        return MakeError(MediaErrorCode::BadFileName,
                         "not a plain album name: \"" + std::string(album) + "\"");
    return {};
}

// The gallery folder (with the album), created when missing.
Result<fs::path> TargetFolder(std::string_view album) {
    fs::path dir = MediaSaver::GalleryDirectory();
    if (!album.empty()) dir /= fs::path(std::string(album));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        return MakeError(MediaErrorCode::FolderMissing,
                         "cannot create the gallery folder " + dir.string());
    return dir;
}

// `name`, or "stem (n).ext" for the first n that is free.
fs::path FreeName(const fs::path& dir, std::string_view name) {
    fs::path first = dir / fs::path(std::string(name));
    std::error_code ec;
    if (!fs::exists(first, ec)) return first;
    const fs::path plain{std::string(name)};
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar (1).gz".
    const std::string stem = plain.stem().string();
    const std::string ext = plain.extension().string();
    for (int n = 1; n < kMaxNumberedCopies; ++n) {
        fs::path candidate = dir / fs::path(stem + " (" + std::to_string(n) + ")" + ext);
        if (!fs::exists(candidate, ec)) return candidate;
    }
    // Numbers 1 to 999 were all taken; WriteInto reads the empty path as failure.
    return {};
}

// Writes through a temporary file in the same folder so a copy appears complete or not at all.
template <class WriteBody>
Result<std::string> WriteInto(const fs::path& dir, std::string_view name, WriteBody&& body) {
    fs::path target = FreeName(dir, name);
    if (target.empty())
        return MakeError(MediaErrorCode::IoError, "too many copies named " + std::string(name));
    // Built from the chosen name, as in ".cat (1).png.part". Staying in the same folder keeps the
    // rename on one file system, where it needs no copying.
    fs::path temp = dir / fs::path("." + target.filename().string() + ".part");
    std::error_code ec;
    if (MediaError e = body(temp); e.code != MediaErrorCode::None) {
        fs::remove(temp, ec);
        return e;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return MakeError(MediaErrorCode::IoError, "cannot move the copy into " + target.string());
    }
    return target.string();
}

}  // namespace

std::string MediaSaver::GalleryDirectory() {
    std::string dir = Settings::GetString(kGallerySettingKey);
    if (!dir.empty()) return dir;
    return AppPaths::InData("Gallery");
}

// An empty dir removes the setting, which brings back the default folder. Clearing a setting that
// was never stored also counts as success, since the key is absent afterwards.
bool MediaSaver::SetGalleryDirectory(std::string_view dir) {
    if (dir.empty())
        return Settings::DeleteKey(kGallerySettingKey) || !Settings::HasKey(kGallerySettingKey);
    return Settings::SetString(kGallerySettingKey, dir);
}

// Keeps a name to one path component. The limit of 255 counts bytes, not letters, and the loop
// reads unsigned char so that UTF-8 bytes from 0x80 up are not taken for negative values below
// 0x20.
bool MediaSaver::IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

Result<std::string> MediaSaver::SaveToGallery(const std::string& sourcePath, std::string_view album,
                                              std::string_view fileName) {
    std::error_code ec;
    if (sourcePath.empty() || !fs::is_regular_file(sourcePath, ec))
        return MakeError(MediaErrorCode::IoError, "no file to save at \"" + sourcePath + "\"");
    // name may be a view into derived, so derived has to live until the save is done. A name taken
    // from the source path is checked like a given one.
    const std::string derived = fs::path(sourcePath).filename().string();
    const std::string_view name = fileName.empty() ? std::string_view(derived) : fileName;
    if (MediaError e = CheckNames(album, name); e.code != MediaErrorCode::None) return e;
    auto dir = TargetFolder(album);
    if (!dir) return dir.error();
    return WriteInto(dir.value(), name, [&](const fs::path& temp) -> MediaError {
        std::error_code cec;
        fs::copy_file(sourcePath, temp, fs::copy_options::overwrite_existing, cec);
        if (cec)
            return MakeError(MediaErrorCode::IoError,
                             "cannot copy " + sourcePath + ": " + cec.message());
        return {};
    });
}

// Takes fileName before album, the reverse of SaveToGallery; both are string views, so swapped
// arguments still compile.
Result<std::string> MediaSaver::SaveBytesToGallery(std::string_view bytes,
                                                   std::string_view fileName,
                                                   std::string_view album) {
    if (MediaError e = CheckNames(album, fileName); e.code != MediaErrorCode::None) return e;
    auto dir = TargetFolder(album);
    if (!dir) return dir.error();
    return WriteInto(dir.value(), fileName, [&](const fs::path& temp) -> MediaError {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing first flushes the buffer, so the test below sees a late write error as well as a
        // failed open.
        out.close();
        if (!out) return MakeError(MediaErrorCode::IoError, "cannot write " + temp.string());
        return {};
    });
}

}  // namespace velk::media
