#pragma once
// Outcome of a media operation: a value, or an error with a code and a message. Expected
// failures of untrusted input (bad archives, bad images, limits exceeded) travel this way.
#include <string>
#include <utility>

#include "velk/result/Result.h"

namespace velk::media {

enum class MediaErrorCode {
    None = 0,
    InvalidArgument,  // a null pointer, an empty name, a bad quality, ...
    NotAnArchive,     // no zip structure at all
    CorruptArchive,   // zip structure present but inconsistent (truncated, bad CRC, ...)
    EntryNotFound,
    EntryTooLarge,  // one entry above the per-entry uncompressed cap
    TotalTooLarge,  // all entries read so far above the total uncompressed cap
    TooManyEntries,
    UnsupportedEntry,  // encrypted or compressed with an unsupported method
    NotAnImage,        // neither PNG nor JPEG
    CorruptImage,
    ImageTooLarge,  // dimensions beyond the decoder's limits
    EncodeFailed,
    EncoderMissing,  // the codec library lacks a needed encoder
    IoError,         // a file could not be opened, written, copied or renamed
    FolderMissing,   // the output folder does not exist
    BadFileName,     // a name with separators, "..", control characters, or empty
    InvalidState,    // started twice, frames after finishing, ...
    Cancelled,       // the encoder went away before the file was finished
};

const char* MediaErrorName(MediaErrorCode code);

struct MediaError {
    MediaErrorCode code = MediaErrorCode::None;
    std::string message;
};

template <class T>
using Result = velk::BasicResult<T, MediaError>;

inline MediaError MakeError(MediaErrorCode code, std::string message) {
    return MediaError{code, std::move(message)};
}

}  // namespace velk::media
