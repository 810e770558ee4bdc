#pragma once
// Output of an encoder: a temporary file beside the destination that is renamed into place on
// Commit (so a half-written file never carries the final name), or a memory buffer.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"
#include "velk/media/MediaResult.h"

namespace velk::media {

/// Queues an encoder's outcome to the main thread: the finished file's `path`, or `error`.
/// Nothing is queued without a completion. `hold` (the encoder's pending-work token, taken when
/// it was finished) goes with the outcome, so the virtual clock holds until the completion ran.
template <typename Completion>
void PostOutcome(Completion completion, const MediaError& error, const std::string& path,
                 PendingWork::Token hold) {
    if (!completion) return;
    if (error.code == MediaErrorCode::None)
        Dispatcher::Post([completion = std::move(completion), path, hold = std::move(hold)] {
            completion(path);
        });
    else
        Dispatcher::Post([completion = std::move(completion), error, hold = std::move(hold)] {
            completion(error);
        });
}

/// Checks that `path` names a file in an existing folder.
inline MediaError CheckOutputPath(const std::string& path) {
    if (path.empty()) return MakeError(MediaErrorCode::InvalidArgument, "output path is empty");
    std::filesystem::path p(path);
    if (!p.has_filename())
        return MakeError(MediaErrorCode::InvalidArgument, "output path names no file: " + path);
    std::filesystem::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return MakeError(MediaErrorCode::FolderMissing,
                         "output folder does not exist: " + dir.string());
    if (std::filesystem::is_directory(p, ec))
        return MakeError(MediaErrorCode::InvalidArgument, "output path is a folder: " + path);
    return {};
}

/// The temporary name an output is written under until it is complete.
inline std::string TemporaryPathFor(const std::string& path) {
    return path + ".part";
}

class FileOutput {
public:
    ~FileOutput() { Abort(); }

    MediaError OpenFile(const std::string& path) {
        Abort();
        if (MediaError e = CheckOutputPath(path); e.code != MediaErrorCode::None) return e;
        _path = path;
        _temp = TemporaryPathFor(path);
        _file = std::fopen(_temp.c_str(), "wb");
        if (!_file) return MakeError(MediaErrorCode::IoError, "cannot create " + _temp);
        _memory = false;
        return {};
    }
    void OpenMemory() {
        Abort();
        _memory = true;
        _bytes.clear();
    }
    bool inMemory() const { return _memory; }

    bool Write(const void* data, size_t size) {
        if (_memory) {
            const auto* b = static_cast<const uint8_t*>(data);
            _bytes.insert(_bytes.end(), b, b + size);
            return true;
        }
        if (!_file) return false;
        if (std::fwrite(data, 1, size, _file) != size) _failed = true;
        return !_failed;
    }

    /// Closes the temporary file and renames it to the destination, or to `renameTo` when that
    /// is not empty (a name settled only once the output is complete).
    MediaError Commit(const std::string& renameTo = {}) {
        if (!_file) return MakeError(MediaErrorCode::InvalidState, "no file open");
        if (!renameTo.empty()) {
            if (MediaError e = CheckOutputPath(renameTo); e.code != MediaErrorCode::None) {
                Abort();
                return e;
            }
            _path = renameTo;
        }
        bool ok = !_failed && std::fflush(_file) == 0;
        ok = std::fclose(_file) == 0 && ok;
        _file = nullptr;
        std::error_code ec;
        if (!ok) {
            std::filesystem::remove(_temp, ec);
            return MakeError(MediaErrorCode::IoError, "cannot write " + _temp);
        }
        std::filesystem::rename(_temp, _path, ec);
        if (ec) {
            std::filesystem::remove(_temp, ec);
            return MakeError(MediaErrorCode::IoError, "cannot rename into " + _path);
        }
        _temp.clear();
        return {};
    }

    std::vector<uint8_t> TakeMemory() { return std::move(_bytes); }

    /// Closes and removes an uncommitted temporary file.
    void Abort() {
        if (_file) {
            std::fclose(_file);
            _file = nullptr;
            std::error_code ec;
            std::filesystem::remove(_temp, ec);
        }
        _temp.clear();
        _failed = false;
    }

private:
    std::string _path;
    std::string _temp;
    std::FILE* _file = nullptr;
    bool _memory = false;
    bool _failed = false;
    std::vector<uint8_t> _bytes;
};

}  // namespace velk::media
