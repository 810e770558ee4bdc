#pragma once
// A folder held open by descriptor, and the file operations of the avatar cache relative to it.
// Nothing below the folder is ever reached through a symbolic link: names are resolved beneath
// the descriptor with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it,
// else one component at a time with O_NOFOLLOW, and entries are looked at with
// AT_SYMLINK_NOFOLLOW. A link, a device or a FIFO met where a folder or a file should be is
// reported as what it is; removing it removes the link itself, never what it points to.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VelkSDK::download {

class SafeFolder {
public:
    enum class Kind { Missing, Folder, File, Link, Fifo, Device, Socket };

    SafeFolder() = default;
    ~SafeFolder();
    SafeFolder(SafeFolder&& other) noexcept;
    SafeFolder& operator=(SafeFolder&& other) noexcept;
    SafeFolder(const SafeFolder&) = delete;
    SafeFolder& operator=(const SafeFolder&) = delete;

    /// Opens the folder `path` as named (the data folder, or a folder the host names): links in
    /// the path itself are the configuration's and are followed; nothing below it is.
    static SafeFolder Open(const std::string& path, std::string* error = nullptr);

    bool ok() const { return _fd >= 0; }
    const std::string& path() const { return _path; }

    /// Opens the folder at `relative` ('/'-separated, no "." or ".." parts) beneath this one.
    /// Fails (errno ELOOP or ENOTDIR) when any part is a link or not a folder.
    SafeFolder OpenFolder(std::string_view relative, std::string* error = nullptr) const;
    /// What sits at `relative`, without following a link at any part of the path.
    Kind KindOf(std::string_view relative) const;
    /// Reads the regular file at `relative`; false (with `error`) for anything else, a link
    /// included, or a file over `maxBytes`. A FIFO or device is never opened.
    bool ReadFile(std::string_view relative, std::string& out, size_t maxBytes,
                  std::string* error = nullptr) const;
    /// Writes `name` (one component) in this folder atomically: a new temporary file beside it,
    /// flushed, then renamed over it.
    bool WriteFileAtomic(const std::string& name, std::string_view bytes,
                         std::string* error = nullptr) const;
    /// Creates the folder `name` (one component); true when a real folder is there afterwards.
    bool CreateFolder(const std::string& name, std::string* error = nullptr) const;
    /// Renames `name` of this folder to `toName` of `to` (same file system).
    bool Rename(const std::string& name, const SafeFolder& to, const std::string& toName,
                std::string* error = nullptr) const;
    /// Removes whatever is at `name`: a folder with everything in it, a file, a link, a FIFO.
    /// Links are removed themselves; no walk leaves this folder. True when nothing is left.
    bool Remove(const std::string& name) const;
    /// Names in this folder (without "." and "..").
    std::vector<std::string> List() const;
    /// Last modification of `name` (the entry itself, a link not followed).
    std::optional<std::chrono::system_clock::time_point> ModifiedAt(const std::string& name) const;
    /// Flushes the folder's own entries (after renames into it).
    void Sync() const;

    /// Words for a kind, for messages: "a symbolic link", "a FIFO", ...
    static const char* Describe(Kind kind);

private:
    SafeFolder(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}
    int OpenBeneath(std::string_view relative, int flags, std::string* error) const;
    int _fd = -1;
    std::string _path;
};

}  // namespace VelkSDK::download
