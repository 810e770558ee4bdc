#pragma once
// Puts finished recordings into the app's gallery folder. The folder is a setting (key
// "media.galleryDirectory"), by default "Gallery" under the app data directory. Names are
// checked (one plain file name, an optional album as one plain folder name), so nothing is
// ever written outside the gallery; an existing file of the same name is kept and the copy
// gets a numbered name instead. Copies appear atomically (temporary file, then rename).
#include <string>
#include <string_view>

#include "velk/media/MediaResult.h"

namespace velk::media {

class MediaSaver {
public:
    static constexpr const char* kGallerySettingKey = "media.galleryDirectory";

    /// The gallery folder: the setting, or the app data directory joined with "Gallery".
    static std::string GalleryDirectory();
    /// Stores the gallery folder in the settings (empty goes back to the default).
    static bool SetGalleryDirectory(std::string_view dir);

    /// Whether `name` is one plain file or folder name (no separators, not "." or "..", no
    /// control characters, at most 255 bytes).
    static bool IsPlainName(std::string_view name);

    /// Copies the file at `sourcePath` into the gallery (into `album` under it when given),
    /// named `fileName` or, when that is empty, after the source's last path component.
    /// Returns the copy's path.
    static Result<std::string> SaveToGallery(const std::string& sourcePath,
                                             std::string_view album = {},
                                             std::string_view fileName = {});
    /// Writes `bytes` into the gallery as `fileName`.
    static Result<std::string> SaveBytesToGallery(std::string_view bytes, std::string_view fileName,
                                                  std::string_view album = {});
};

}  // namespace velk::media
