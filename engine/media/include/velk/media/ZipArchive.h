#pragma once
// Zip archives held in memory. The reader lists entries in archive order and extracts them with
// caps on each entry's and on the summed uncompressed size, counting the bytes actually produced
// (a lying size field does not get past the caps). The writer builds archives in memory (tests,
// fixtures, content tools).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

struct ZipLimits {
    uint64_t maxEntryBytes = 64ull << 20;   // per entry, uncompressed
    uint64_t maxTotalBytes = 256ull << 20;  // every entry read from one archive, uncompressed
    size_t maxEntries = 10000;
};

struct ZipEntryInfo {
    std::string name;   // full name inside the archive
    uint64_t size = 0;  // uncompressed size as declared by the archive
    uint64_t compressedSize = 0;
    bool isDirectory = false;  // name ends with '/'
};

using Bytes = std::vector<uint8_t>;

class ZipArchive {
public:
    /// Opens an archive from `size` bytes at `data` (copied; the caller's buffer may go away).
    static Result<ZipArchive> Open(const void* data, size_t size, ZipLimits limits = {});
    static Result<ZipArchive> Open(std::string_view bytes, ZipLimits limits = {}) {
        return Open(bytes.data(), bytes.size(), limits);
    }

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    /// Entries in archive order.
    const std::vector<ZipEntryInfo>& Entries() const;
    std::vector<std::string> EntryNames() const;
    /// Index of the first entry with exactly that name, or -1.
    long IndexOf(std::string_view name) const;

    /// Extracts one entry. The bytes count against the archive's total cap.
    Result<Bytes> Read(size_t index);
    Result<Bytes> Read(std::string_view name);
    /// Uncompressed bytes handed out so far.
    uint64_t BytesRead() const;

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds an entry (names are stored as given, so tests can build hostile archives).
    void Add(std::string name, std::string_view bytes, bool compress = true);
    /// Adds a directory entry ("name/").
    void AddDirectory(std::string name);
    /// The finished archive.
    Result<Bytes> Finish() const;

private:
    struct Item {
        std::string name;
        std::string bytes;
        bool compress = true;
        bool directory = false;
    };
    std::vector<Item> _items;
};

}  // namespace velk::media
