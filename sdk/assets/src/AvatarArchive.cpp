/*
 * Unpacks an avatar zip held in memory and returns the files its kind needs, each tagged with a
 * role. ReadAvatarArchive first passes every entry name through SafeEntryPath, then lets Wanted
 * choose by file name and reads only the chosen entries. Nothing is written to disk here; callers
 * get the bytes with a cleaned relative path.
 */
#include "velk/sdk/assets/AvatarArchive.h"

#include "TextUtil.h"
#include "velk/media/ZipArchive.h"

namespace VelkSDK {

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Sets role only when it returns true. Fixed names must match in case, while the extensions do
// not: "Head.OBJ" is taken but "Attribute.json" is not.
bool Wanted(AvatarArchiveKind kind, std::string_view fileName, ArchiveEntryRole& role) {
    if (fileName == "attribute.json") {
        role = ArchiveEntryRole::Attributes;
        return true;
    }
    // A cartoon archive yields only its attributes and shape parameters; images and meshes in it
    // are passed over.
    if (kind == AvatarArchiveKind::Cartoon) {
        if (fileName == "shape.param") {
            role = ArchiveEntryRole::ShapeParams;
            return true;
        }
        return false;
    }
    if (fileName == "hair_color.txt") {
        role = ArchiveEntryRole::HairColor;
        return true;
    }
    std::string lower = Lower(fileName);
    if (EndsWith(lower, ".jpg") || EndsWith(lower, ".obj")) {
        role = ArchiveEntryRole::Asset;
        return true;
    }
    return false;
}

AssetStatus ArchiveFail(const velk::media::MediaError& error) {
    AssetErrorCode code = AssetErrorCode::ArchiveError;
    // Exceeded limits are reported as TooLarge, apart from archives that cannot be read.
    if (error.code == velk::media::MediaErrorCode::EntryTooLarge ||
        error.code == velk::media::MediaErrorCode::TotalTooLarge ||
        error.code == velk::media::MediaErrorCode::TooManyEntries)
        code = AssetErrorCode::TooLarge;
    return AssetStatus::Fail(code, error.message);
}

}  // namespace

// Accepts a single file or folder name, so both separators are refused along with the two dot
// names.
bool IsSafePathComponent(std::string_view id) {
    if (id.empty() || id.size() > 255 || id == "." || id == "..") return false;
    for (char c : id)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// Looks for '/' only, so backslashes must be converted first, as SafeEntryPath does.
std::string_view EntryFileName(std::string_view entryName) {
    size_t slash = entryName.find_last_of('/');
    return slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
}

// Writes a normalized path to relative: "a//./b\\c.obj" becomes "a/b/c.obj". After a refusal
// relative may hold the parts collected so far, so use it only on success. A name such as "./"
// succeeds with an empty result.
AssetStatus SafeEntryPath(std::string_view entryName, std::string& relative) {
    relative.clear();
    // Entry names come from the archive and may be very long, so messages quote at most 120
    // characters.
    const std::string shown(entryName.substr(0, 120));
    auto refuse = [&](const char* why) {
        return AssetStatus::Fail(AssetErrorCode::UnsafePath,
                                 "archive entry \"" + shown + "\" refused: " + why);
    };
    if (entryName.empty()) return refuse("empty name");
    if (entryName.find('\0') != std::string_view::npos) return refuse("name holds a NUL");
    if (entryName.front() == '/' || entryName.front() == '\\') return refuse("absolute name");
    // A drive prefix such as "C:" also makes a name absolute on Windows.
    if (entryName.size() >= 2 && entryName[1] == ':' &&
        ((entryName[0] >= 'A' && entryName[0] <= 'Z') ||
         (entryName[0] >= 'a' && entryName[0] <= 'z')))
        return refuse("absolute name");
    // Both separators count here, so a name cannot climb out on a system that reads '\' as one.
    std::string normalized(entryName);
    for (char& c : normalized)
        if (c == '\\') c = '/';
    for (std::string_view part : text::Split(normalized, '/')) {
        if (part == "..") return refuse("\"..\" component");
        if (part.empty() || part == ".") continue;
        if (!relative.empty()) relative += '/';
        relative.append(part);
    }
    return AssetStatus::Ok();
}

AssetStatus ReadAvatarArchive(const void* bytes, size_t size, AvatarArchiveKind kind,
                              std::vector<AvatarArchiveFile>& out, AvatarArchiveLimits limits) {
    out.clear();
    velk::media::ZipLimits zipLimits;
    zipLimits.maxEntryBytes = limits.maxEntryBytes;
    zipLimits.maxTotalBytes = limits.maxTotalBytes;
    zipLimits.maxEntries = limits.maxEntries;
    auto archive = velk::media::ZipArchive::Open(bytes, size, zipLimits);
    if (!archive) return ArchiveFail(archive.error());

    // Every name is checked before anything is extracted: a hostile archive is refused whole.
    const auto& entries = archive->Entries();
    // Runs parallel to entries: paths[i] is the cleaned name of entry i.
    std::vector<std::string> paths(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (auto s = SafeEntryPath(entries[i].name, paths[i]); !s) return s;

    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isDirectory || paths[i].empty()) continue;
        ArchiveEntryRole role;
        // Only the last part of the path counts, so files are found at any folder depth.
        if (!Wanted(kind, EntryFileName(paths[i]), role)) continue;
        auto data = archive->Read(i);
        if (!data) {
            // A failed read discards the files already collected, so the caller gets all of them
            // or none.
            out.clear();
            return ArchiveFail(data.error());
        }
        AvatarArchiveFile file;
        file.entryName = entries[i].name;
        file.relativePath = paths[i];
        file.role = role;
        file.bytes.assign(data->begin(), data->end());
        out.push_back(std::move(file));
    }
    return AssetStatus::Ok();
}

}  // namespace VelkSDK
