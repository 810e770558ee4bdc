#pragma once
// Outcome of a bundle operation: a value, or an error with a code and a message. Bad
// catalogues, bad bundles, network failures and unknown keys travel this way; nothing throws.
#include <string>
#include <utility>

#include "velk/result/Result.h"

namespace velk::bundles {

enum class BundleErrorCode {
    None = 0,
    InvalidArgument,  // empty key list, bad option, ...
    NotConfigured,    // no source was set before the first request
    UnknownKey,       // no asset carries that key (or no asset carries every label asked for)
    WrongType,        // the asset's type cannot be decoded as the requested type
    BadCatalogue,     // the catalogue is not valid JSON, breaks a limit or contradicts itself
    BadBundle,        // the bundle is no readable archive
    SizeMismatch,     // bundle bytes differ in length from the catalogue's record
    HashMismatch,     // bundle bytes differ in hash from the catalogue's record
    EntryNotFound,    // the bundle has no entry of the asset's name
    TooLarge,         // a size limit was exceeded
    DecodeFailed,     // the entry's bytes could not be turned into the asset
    NetworkError,     // the exchange failed below HTTP
    HttpError,        // the server answered with a status other than 200
    IoError,          // a local file could not be read or written
};

const char* BundleErrorName(BundleErrorCode code);

struct BundleError {
    BundleErrorCode code = BundleErrorCode::None;
    std::string message;
};

inline BundleError MakeError(BundleErrorCode code, std::string message) {
    return BundleError{code, std::move(message)};
}

template <class T>
using Result = velk::BasicResult<T, BundleError>;

}  // namespace velk::bundles
