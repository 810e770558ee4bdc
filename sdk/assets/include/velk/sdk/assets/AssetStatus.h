#pragma once
// Outcome of an asset load or parse: ok, or a code with a message (and the 1-based line of a
// text format where it applies).
#include <string>
#include <utility>

namespace VelkSDK {

enum class AssetErrorCode {
    None = 0,
    InvalidArgument,
    FileNotFound,
    ReadFailed,
    WriteFailed,
    TooLarge,
    BadNumber,         // a token that is not a (finite) number
    MissingValues,     // fewer values on a line than the format asks for
    BadHeader,         // viseme table: bad frame rate or channel token
    BadFace,           // OBJ: a face corner without all three indices, or an index out of range
    DuplicateKey,      // face-tracking record: a key met twice
    MalformedItem,     // face-tracking record: an item that is not type:key:value
    InconsistentMesh,  // OBJ: the file does not fit the mesh
    UnsafePath,        // archive entry or avatar id that would leave the avatar root
    ArchiveError,      // the archive could not be read (corrupt, too large, ...)
    BadJson,           // a JSON file that does not parse
    NetworkError,      // a request failed or answered an HTTP error status
    InvalidAvatarId,   // an avatar id that is not one safe folder name
    MissingLocalAssets,
    DamagedCache,  // a cached entry whose files do not match the record written with them
};

struct AssetStatus {
    AssetErrorCode code = AssetErrorCode::None;
    std::string message;
    int line = 0;

    bool ok() const { return code == AssetErrorCode::None; }
    explicit operator bool() const { return ok(); }

    static AssetStatus Ok() { return {}; }
    static AssetStatus Fail(AssetErrorCode code, std::string message, int line = 0) {
        AssetStatus s;
        s.code = code;
        s.message = line > 0 ? "line " + std::to_string(line) + ": " + message : std::move(message);
        s.line = line;
        return s;
    }
};

}  // namespace VelkSDK
