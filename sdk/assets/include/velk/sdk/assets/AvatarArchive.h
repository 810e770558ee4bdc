#pragma once
// Unpacking of the avatar service's asset archives, separated from the download: which entries
// an avatar needs, where under the avatar root each one goes, and the checks that keep an
// untrusted archive inside that root (no absolute names, no ".." components, nothing resolving
// outside) and within its size caps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velk/sdk/assets/AssetStatus.h"

namespace VelkSDK {

enum class AvatarArchiveKind { Cartoon, Realistic };

/// What one archive entry is to the avatar.
enum class ArchiveEntryRole { Attributes, ShapeParams, HairColor, Asset };

struct AvatarArchiveFile {
    std::string entryName;     // full name inside the archive
    std::string relativePath;  // checked path below the avatar root ('/'-separated)
    ArchiveEntryRole role = ArchiveEntryRole::Asset;
    std::string bytes;
};

struct AvatarArchiveLimits {
    uint64_t maxEntryBytes = 64ull << 20;
    uint64_t maxTotalBytes = 256ull << 20;
    size_t maxEntries = 4096;
};

/// True when `id` can serve as one folder name: non-empty, at most 255 bytes, not "." or "..",
/// and free of '/', '\\' and NUL.
bool IsSafePathComponent(std::string_view id);

/// Checks an archive entry name and returns its relative path below the root: refused when
/// empty, absolute (leading '/', '\\' or a drive letter), holding a NUL or a ".." component.
/// "." and empty components are dropped. `relative` ends up empty for a pure directory entry.
AssetStatus SafeEntryPath(std::string_view entryName, std::string& relative);

/// The last path component of an entry name.
std::string_view EntryFileName(std::string_view entryName);

/// Opens the archive, checks every entry name and extracts the entries the avatar kind needs,
/// in archive order: cartoon keeps "attribute.json" and "shape.param" (by last component);
/// realistic keeps "attribute.json", "hair_color.txt" and every ".jpg" and ".obj". Other entries
/// are not extracted. Any unsafe name, corrupt entry or exceeded cap fails the whole archive.
AssetStatus ReadAvatarArchive(const void* bytes, size_t size, AvatarArchiveKind kind,
                              std::vector<AvatarArchiveFile>& out, AvatarArchiveLimits limits = {});

}  // namespace VelkSDK
