/*
 * Ties file operations to a folder descriptor that the object owns and closes. Open supplies the
 * first one; OpenFolder and ReadFile reach deeper entries through OpenBeneath, which takes only
 * relative names that pass SafeParts. Writing goes through a temporary file and a rename, and
 * removal walks down by descriptor rather than by path text. A default-made or moved-from object
 * holds -1 instead of a descriptor. Failures come back as a return value, with a text where the
 * caller passed a string to fill.
 */
#include "SafeFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace VelkSDK::download {

namespace {

// Folders nested deeper than this are not walked into (a removal gives up there).
constexpr int kMaxDepth = 32;

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string ErrnoText(int code) {
    return std::strerror(code);
}

// Splits "a/b/c" into "a/b" and "c".
std::pair<std::string_view, std::string_view> SplitParent(std::string_view relative) {
    const size_t slash = relative.find_last_of('/');
    // A name without a slash sits directly in the folder, so its parent is empty and KindOf needs
    // no further descriptor.
    if (slash == std::string_view::npos) return {std::string_view(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// Accepts parts joined by single slashes. A leading, doubled or trailing slash yields an empty
// part, so "/a", "a//b" and "a/" are refused. An embedded NUL is refused too, because c_str()
// would end the name there.
bool SafeParts(std::string_view relative) {
    if (relative.empty()) return false;
    size_t start = 0;
    // The comparison includes the size itself so that a trailing slash is noticed: for "a/" the
    // second round starts at 2, equal to the size, and finds an empty part.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

SafeFolder::Kind KindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return SafeFolder::Kind::Folder;
    if (S_ISREG(mode)) return SafeFolder::Kind::File;
    if (S_ISLNK(mode)) return SafeFolder::Kind::Link;
    if (S_ISFIFO(mode)) return SafeFolder::Kind::Fifo;
    if (S_ISSOCK(mode)) return SafeFolder::Kind::Socket;
    // Character and block devices have no test of their own and end up here.
    return SafeFolder::Kind::Device;
}

#if defined(__linux__) && defined(SYS_openat2)
// Set once openat2 has been refused, so later calls in the process go straight to the component
// walk. Relaxed order is enough: a thread that still reads false only makes one more refused call.
std::atomic<bool> g_openat2Missing{false};
#endif

}  // namespace

SafeFolder::~SafeFolder() {
    if (_fd >= 0) ::close(_fd);
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept
    : _fd(other._fd), _path(std::move(other._path)) {
    // Gives up ownership; without this both destructors would close the same descriptor number.
    other._fd = -1;
}

SafeFolder& SafeFolder::operator=(SafeFolder&& other) noexcept {
    // A self-move would otherwise close the descriptor and leave the object at -1.
    if (this != &other) {
        if (_fd >= 0) ::close(_fd);
        _fd = other._fd;
        _path = std::move(other._path);
        other._fd = -1;
    }
    return *this;
}

SafeFolder SafeFolder::Open(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, path + ": " + ErrnoText(errno));
        return SafeFolder();
    }
    return SafeFolder(fd, path);
}

// Returns a new descriptor that the caller must close, or -1. The flags apply to the last part
// only; O_NOFOLLOW and O_CLOEXEC are added here, so callers need not pass them.
int SafeFolder::OpenBeneath(std::string_view relative, int flags, std::string* error) const {
    if (_fd < 0) {
        SetError(error, "the folder is not open");
        errno = EBADF;
        return -1;
    }
    if (!SafeParts(relative)) {
        SetError(error, "\"" + std::string(relative.substr(0, 120)) + "\" is not a plain path");
        errno = EINVAL;
        return -1;
    }
    const std::string path(relative);
#if defined(__linux__) && defined(SYS_openat2)
#if defined(VELK_TEST_HOOKS)
    // Test builds take the walk that kernels without openat2 get when VELK_TEST_NO_OPENAT2 is
    // set.
    const bool walkOnly = std::getenv("VELK_TEST_NO_OPENAT2") != nullptr;
#else
    const bool walkOnly = false;
#endif
    if (!walkOnly && !g_openat2Missing.load(std::memory_order_relaxed)) {
        struct open_how how;
        // The kernel wants mode to be 0 when nothing is created, so the struct is cleared before
        // the two used fields are set.
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, _fd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Kernels before 5.6 (or a filter that refuses the call) get the component walk.
        if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
            SetError(error, _path + "/" + path + ": " + ErrnoText(errno));
            return -1;
        }
        g_openat2Missing.store(true, std::memory_order_relaxed);
    }
#endif
    // Walks one part at a time. For "male/a.obj" it opens "male" beneath _fd as a folder, then
    // "a.obj" beneath that with the caller's flags. O_NOFOLLOW covers just the final part of a
    // name, which is why the whole path cannot go to a single openat.
    int current = _fd;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string part = path.substr(start, last ? std::string::npos : slash - start);
        const int next =
            ::openat(current, part.c_str(),
                     (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC, 0644);
        // close may change errno, so the result of openat is kept first. Intermediate folders are
        // closed once the next part is open; _fd belongs to the object and stays open.
        const int saved = errno;
        if (current != _fd) ::close(current);
        if (next < 0) {
            errno = saved;
            SetError(error, _path + "/" + path + ": " + ErrnoText(saved));
            return -1;
        }
        if (last) return next;
        current = next;
        start = slash + 1;
    }
}

SafeFolder SafeFolder::OpenFolder(std::string_view relative, std::string* error) const {
    const int fd = OpenBeneath(relative, O_RDONLY | O_DIRECTORY, error);
    if (fd < 0) return SafeFolder();
    return SafeFolder(fd, _path + "/" + std::string(relative));
}

// Opens the parent folder without following links, then looks at the last part. The holder keeps
// the parent's descriptor open until after fstatat. Any failure to look counts as Missing.
SafeFolder::Kind SafeFolder::KindOf(std::string_view relative) const {
    auto [parent, leaf] = SplitParent(relative);
    if (!SafeParts(relative)) return Kind::Missing;
    SafeFolder holder;
    int dir = _fd;
    if (!parent.empty()) {
        holder = OpenFolder(parent);
        if (!holder.ok()) {
            // Something on the way that is not a folder (a link, a file) is what sits there.
            const Kind inTheWay = KindOf(parent);
            // With "male" being a link, "male/x" is reported as Link. If the parent turns out to
            // be a folder that could not be opened, the entry counts as Missing. The recursion
            // ends because each parent is shorter.
            return inTheWay == Kind::Folder ? Kind::Missing : inTheWay;
        }
        dir = holder._fd;
    }
    struct stat st;
    if (::fstatat(dir, std::string(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Missing;
    return KindOfMode(st.st_mode);
}

bool SafeFolder::ReadFile(std::string_view relative, std::string& out, size_t maxBytes,
                          std::string* error) const {
    out.clear();
    const std::string shown = _path + "/" + std::string(relative);
    const Kind kind = KindOf(relative);
    if (kind != Kind::File) {
        SetError(error, kind == Kind::Missing
                            ? shown + " is missing"
                            : shown + " is " + Describe(kind) + ", not a regular file");
        return false;
    }
    // O_NONBLOCK: should a FIFO be swapped in after the look above, opening it does not wait.
    const int fd = OpenBeneath(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (fd < 0) return false;
    struct stat st;
    // KindOf judged the name, while fstat judges the file actually opened, which may have been
    // swapped in between.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) SetError(error, shown + " is not a regular file");
    // Checked before the buffer is sized, so an oversized file costs no memory. A file of exactly
    // maxBytes is accepted.
    if (ok && static_cast<uint64_t>(st.st_size) > maxBytes) {
        SetError(error, shown + " is larger than " + std::to_string(maxBytes) + " bytes");
        ok = false;
    }
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
        // One more read must return 0, the end of the file. A file that shrank leaves done short
        // of st_size, and one that grew yields another byte; either way the content is dropped.
        char extra;
        if (done != static_cast<size_t>(st.st_size) || ::read(fd, &extra, 1) != 0) {
            SetError(error, shown + " changed while it was read");
            ok = false;
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

bool SafeFolder::WriteFileAtomic(const std::string& name, std::string_view bytes,
                                 std::string* error) const {
    static std::atomic<unsigned> counter{0};
    if (!SafeParts(name) || name.find('/') != std::string::npos) {
        SetError(error, "\"" + name.substr(0, 120) + "\" is not a file name");
        return false;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // For "attribute.json", process 412 and counter 3 this gives ".attribute.json.tmp-412-3".
        // Cutting the name at 200 bytes leaves room for the suffix within the usual limit of 255.
        temp = "." + name.substr(0, 200) + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
        fd =
            ::openat(_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name already taken is worth another try with the next counter value; other errors
        // would repeat.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetError(error, _path + "/" + name + ": " + ErrnoText(errno));
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    int saved = ok ? 0 : errno;
    // The data is flushed before the rename, so that after a crash the final name does not point
    // to content that never reached the disk. Sync covers the folder entry itself.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        saved = errno;
    }
    ::close(fd);
    // Readers of the name see either the old file or the complete new one. Both names are in the
    // same folder, so the rename does not cross file systems.
    if (ok && ::renameat(_fd, temp.c_str(), _fd, name.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlinkat(_fd, temp.c_str(), 0);
        SetError(error, _path + "/" + name + ": " + ErrnoText(saved));
    }
    return ok;
}

bool SafeFolder::CreateFolder(const std::string& name, std::string* error) const {
    if (!SafeParts(name) || name.find('/') != std::string::npos) {
        SetError(error, "\"" + name.substr(0, 120) + "\" is not a folder name");
        return false;
    }
    // An entry that exists already is no error yet, but mkdirat says the same for a file or a
    // link, so KindOf decides below.
    if (::mkdirat(_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        SetError(error, _path + "/" + name + ": " + ErrnoText(errno));
        return false;
    }
    const Kind kind = KindOf(name);
    if (kind != Kind::Folder) {
        SetError(error, _path + "/" + name + " is " + Describe(kind) + ", not a folder");
        return false;
    }
    return true;
}

bool SafeFolder::Rename(const std::string& name, const SafeFolder& to, const std::string& toName,
                        std::string* error) const {
    // An existing file at the target is replaced; an existing folder is replaced only when it is
    // empty.
    if (::renameat(_fd, name.c_str(), to._fd, toName.c_str()) != 0) {
        SetError(error, _path + "/" + name + ": " + ErrnoText(errno));
        return false;
    }
    return true;
}

namespace {

// Removes depth first and counts an entry that is already gone as success. Each level works
// relative to the descriptor of its parent folder, so renaming a folder higher up does not
// redirect the walk.
bool RemoveAt(int dir, const std::string& name, int depth) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    // Remove starts at depth 0, so folders at depths 0 to 31 are entered and one at depth 32 makes
    // the removal fail.
    if (depth >= kMaxDepth) return false;
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        // Replaced by a link or a file since the look above: remove that instead.
        if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dir, name.c_str(), 0) == 0;
        return false;
    }
    // On success the listing owns sub and closedir closes it; only when fdopendir fails must sub
    // be closed by hand.
    DIR* listing = ::fdopendir(sub);
    if (!listing) {
        ::close(sub);
        return false;
    }
    // Names are collected before the first removal, since deleting entries while readdir is
    // running can make it skip some.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(listing)) {
        const std::string child = e->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    bool ok = true;
    // The call stands before "&& ok" so that the remaining entries are still removed after one has
    // failed.
    for (const auto& child : names) ok = RemoveAt(::dirfd(listing), child, depth + 1) && ok;
    ::closedir(listing);
    return ok && (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

bool SafeFolder::Remove(const std::string& name) const {
    if (_fd < 0 || !SafeParts(name) || name.find('/') != std::string::npos) return false;
    return RemoveAt(_fd, name, 0);
}

std::vector<std::string> SafeFolder::List() const {
    std::vector<std::string> names;
    if (_fd < 0) return names;
    // Opening "." gives the listing a descriptor and read position of its own. Handing _fd to
    // fdopendir would let closedir close the folder this object still uses.
    const int fd = ::openat(_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return names;
    }
    while (dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // An empty result means an empty folder or one that could not be read. The order is whatever
    // readdir gives.
    return names;
}

std::optional<std::chrono::system_clock::time_point> SafeFolder::ModifiedAt(
    const std::string& name) const {
    struct stat st;
    if (_fd < 0 || ::fstatat(_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Whole seconds only; the finer part of the time stamp is dropped.
    return std::chrono::system_clock::from_time_t(st.st_mtime);
}

void SafeFolder::Sync() const {
    if (_fd >= 0) ::fsync(_fd);
}

const char* SafeFolder::Describe(Kind kind) {
    switch (kind) {
        case Kind::Missing:
            return "missing";
        case Kind::Folder:
            return "a folder";
        case Kind::File:
            return "a regular file";
        case Kind::Link:
            return "a symbolic link";
        case Kind::Fifo:
            return "a FIFO";
        case Kind::Device:
            return "a device";
        case Kind::Socket:
            return "a socket";
    }
    // Reached only for a value outside the enum; without a default case the compiler can warn when
    // a new Kind is not handled.
    return "something else";
}

}  // namespace VelkSDK::download
