/*
 * Reads and writes zip archives in memory through libzip, reporting its failures as MediaError.
 * Open copies the bytes and records names and declared sizes once; lookups use that list, while
 * Read unpacks one entry and charges its size to a total shared by the archive's reads. ZipWriter
 * queues items in Add and AddDirectory, and Finish builds the whole archive from the queue.
 */
#include "velk/media/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace velk::media {

// With no default case, a compiler can warn about an enumerator left out; values outside the enum
// give "unknown".
const char* MediaErrorName(MediaErrorCode code) {
    switch (code) {
        case MediaErrorCode::None:
            return "none";
        case MediaErrorCode::InvalidArgument:
            return "invalid argument";
        case MediaErrorCode::NotAnArchive:
            return "not a zip archive";
        case MediaErrorCode::CorruptArchive:
            return "corrupt zip archive";
        case MediaErrorCode::EntryNotFound:
            return "entry not found";
        case MediaErrorCode::EntryTooLarge:
            return "entry too large";
        case MediaErrorCode::TotalTooLarge:
            return "archive too large";
        case MediaErrorCode::TooManyEntries:
            return "too many entries";
        case MediaErrorCode::UnsupportedEntry:
            return "unsupported entry";
        case MediaErrorCode::NotAnImage:
            return "not an image";
        case MediaErrorCode::CorruptImage:
            return "corrupt image";
        case MediaErrorCode::ImageTooLarge:
            return "image too large";
        case MediaErrorCode::EncodeFailed:
            return "encode failed";
        case MediaErrorCode::EncoderMissing:
            return "encoder missing";
        case MediaErrorCode::IoError:
            return "io error";
        case MediaErrorCode::FolderMissing:
            return "folder missing";
        case MediaErrorCode::BadFileName:
            return "bad file name";
        case MediaErrorCode::InvalidState:
            return "invalid state";
        case MediaErrorCode::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

namespace {

// The smallest zip file: an end-of-central-directory record alone.
constexpr size_t kMinArchiveSize = 22;
constexpr size_t kChunk = 64 * 1024;

// Copies the text because libzip owns it: the error must still be alive here, so callers take the
// text before zip_error_fini, zip_error_clear or zip_discard.
std::string ZipErrorText(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown zip error";
}

// Password and method errors stay apart from damage, since such an entry may be sound. Unlisted
// codes count as corruption.
MediaErrorCode CodeOfZipError(int ze) {
    switch (ze) {
        case ZIP_ER_NOZIP:
            return MediaErrorCode::NotAnArchive;
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_COMPNOTSUPP:
            return MediaErrorCode::UnsupportedEntry;
        case ZIP_ER_NOENT:
            return MediaErrorCode::EntryNotFound;
        case ZIP_ER_MEMORY:
            return MediaErrorCode::TotalTooLarge;
        default:
            return MediaErrorCode::CorruptArchive;
    }
}

}  // namespace

struct ZipArchive::Impl {
    std::vector<uint8_t> data;  // libzip reads from here for the archive's whole life
    zip_t* archive = nullptr;
    ZipLimits limits;
    std::vector<ZipEntryInfo> entries;
    // Bytes returned by successful reads. Nothing locks it, so reads of one archive must not
    // overlap.
    uint64_t bytesRead = 0;

    // The body runs before the members are destroyed, so libzip lets go of the buffer and its
    // source while `data` still exists.
    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

// Moves hand over the Impl pointer alone, so libzip's pointers into `data` stay valid. A
// moved-from archive must not be used.
ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::Open(const void* data, size_t size, ZipLimits limits) {
    if (!data && size != 0) return MakeError(MediaErrorCode::InvalidArgument, "null archive data");
    if (size < kMinArchiveSize)
        return MakeError(MediaErrorCode::NotAnArchive,
                         "archive too short (" + std::to_string(size) + " bytes)");

    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    const auto* bytes = static_cast<const uint8_t*>(data);
    impl->data.assign(bytes, bytes + size);

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which remains the vector's; `data` must not be
    // resized or reassigned from here on.
    zip_source_t* source =
        zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &error);
    if (!source) {
        std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        return MakeError(MediaErrorCode::CorruptArchive, text);
    }
    // On success the archive takes over the source; on failure it is still ours, hence the
    // zip_source_free below. ZIP_CHECKCONS adds stricter consistency checks.
    impl->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!impl->archive) {
        MediaErrorCode code = CodeOfZipError(zip_error_code_zip(&error));
        std::string text = ZipErrorText(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        // Opening reports just two kinds of libzip failure: even ZIP_ER_MEMORY, mapped to
        // TotalTooLarge above, comes out as CorruptArchive with libzip's text.
        if (code != MediaErrorCode::NotAnArchive) code = MediaErrorCode::CorruptArchive;
        return MakeError(code, text);
    }
    zip_error_fini(&error);

    zip_int64_t count = zip_get_num_entries(impl->archive, 0);
    if (count < 0) return MakeError(MediaErrorCode::CorruptArchive, "unreadable entry count");
    // Checked before the reserve, so the limit also bounds the memory spent on the list.
    if (static_cast<uint64_t>(count) > limits.maxEntries)
        return MakeError(MediaErrorCode::TooManyEntries,
                         "archive has " + std::to_string(count) + " entries (limit " +
                             std::to_string(limits.maxEntries) + ")");
    impl->entries.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip marks in st.valid which fields it filled in. A nameless entry fails the whole
        // open, since dropping it would shift the indexes that Read passes to libzip.
        if (zip_stat_index(impl->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !st.name)
            return MakeError(MediaErrorCode::CorruptArchive,
                             "unreadable entry " + std::to_string(i));
        ZipEntryInfo info;
        info.name = st.name;
        // An unknown size is recorded as 0, which passes the early checks in Read and leaves the
        // limits to its loop.
        info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        info.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        info.isDirectory = !info.name.empty() && info.name.back() == '/';
        impl->entries.push_back(std::move(info));
    }
    return ZipArchive(std::move(impl));
}

const std::vector<ZipEntryInfo>& ZipArchive::Entries() const {
    return _impl->entries;
}

std::vector<std::string> ZipArchive::EntryNames() const {
    std::vector<std::string> names;
    names.reserve(_impl->entries.size());
    for (const auto& e : _impl->entries) names.push_back(e.name);
    return names;
}

// Exact, case-sensitive linear search. With duplicate names the first wins; later ones can be
// reached by index alone.
long ZipArchive::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < _impl->entries.size(); ++i)
        if (_impl->entries[i].name == name) return static_cast<long>(i);
    return -1;
}

uint64_t ZipArchive::BytesRead() const {
    return _impl->bytesRead;
}

Result<Bytes> ZipArchive::Read(std::string_view name) {
    long index = IndexOf(name);
    if (index < 0)
        return MakeError(MediaErrorCode::EntryNotFound,
                         "no entry named \"" + std::string(name) + "\"");
    return Read(static_cast<size_t>(index));
}

// Unpacks one entry under two caps, per entry and per archive. Both are tested on the declared
// size and again on the real output, because the declared size may be absent or untrue.
Result<Bytes> ZipArchive::Read(size_t index) {
    if (index >= _impl->entries.size())
        return MakeError(MediaErrorCode::EntryNotFound, "no entry " + std::to_string(index));
    const ZipEntryInfo& info = _impl->entries[index];
    const ZipLimits& limits = _impl->limits;
    // Stops at 0 instead of wrapping round the unsigned subtraction. With maxTotalBytes 100 and 70
    // read, 30 are left: an entry of 30 passes, one of 31 is refused.
    uint64_t totalLeft =
        limits.maxTotalBytes > _impl->bytesRead ? limits.maxTotalBytes - _impl->bytesRead : 0;
    // Refuse early on the declared size; the loop below enforces the caps on what is produced.
    if (info.size > limits.maxEntryBytes)
        return MakeError(MediaErrorCode::EntryTooLarge,
                         "entry \"" + info.name + "\" is " + std::to_string(info.size) +
                             " bytes (limit " + std::to_string(limits.maxEntryBytes) + ")");
    if (info.size > totalLeft)
        return MakeError(
            MediaErrorCode::TotalTooLarge,
            "archive content exceeds " + std::to_string(limits.maxTotalBytes) + " bytes");

    zip_file_t* file = zip_fopen_index(_impl->archive, index, 0);
    if (!file) {
        zip_error_t* error = zip_get_error(_impl->archive);
        MediaErrorCode code = CodeOfZipError(zip_error_code_zip(error));
        std::string text = "entry \"" + info.name + "\": " + ZipErrorText(error);
        zip_error_clear(_impl->archive);
        // The index came from the archive's own list, so a missing entry here means damage, not a
        // wrong request.
        return MakeError(
            code == MediaErrorCode::EntryNotFound ? MediaErrorCode::CorruptArchive : code, text);
    }

    Bytes out;
    // The declared size is a hint: at most 1 MiB (16 steps of 64 KiB) is set aside up front, and
    // larger entries grow as data arrives.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(info.size, kChunk * 16)));
    uint8_t buffer[kChunk];
    MediaError failure;
    for (;;) {
        // A negative count can come as late as the end of the entry, where libzip compares the
        // checksum, so the gathered bytes are complete once 0 comes back.
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            failure =
                MakeError(MediaErrorCode::CorruptArchive,
                          "entry \"" + info.name + "\": " + ZipErrorText(zip_file_get_error(file)));
            break;
        }
        if (n == 0) break;
        uint64_t produced = out.size() + static_cast<uint64_t>(n);
        // Tested before the insert, so `out` never grows past a cap. With a limit of 100,000 bytes
        // and full steps, 65,536 are kept and the second step, reaching 131,072, ends the loop.
        if (produced > limits.maxEntryBytes) {
            failure = MakeError(MediaErrorCode::EntryTooLarge,
                                "entry \"" + info.name + "\" expands beyond " +
                                    std::to_string(limits.maxEntryBytes) + " bytes");
            break;
        }
        if (produced > totalLeft) {
            failure = MakeError(
                MediaErrorCode::TotalTooLarge,
                "archive content exceeds " + std::to_string(limits.maxTotalBytes) + " bytes");
            break;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    zip_fclose(file);
    if (failure.code != MediaErrorCode::None) return failure;
    // Failed reads are not charged; reading the same entry twice is charged twice.
    _impl->bytesRead += out.size();
    return out;
}

ZipWriter::ZipWriter() = default;
ZipWriter::~ZipWriter() = default;

// Copies the bytes, so the view may die after the call. Names are not compared here: a duplicate
// fails in Finish, because zip_file_add is not told to overwrite.
void ZipWriter::Add(std::string name, std::string_view bytes, bool compress) {
    _items.push_back(Item{std::move(name), std::string(bytes), compress, false});
}

void ZipWriter::AddDirectory(std::string name) {
    // zip_dir_add appends the slash itself, so "img/" and "img" both end up as "img/".
    if (!name.empty() && name.back() == '/') name.pop_back();
    _items.push_back(Item{std::move(name), {}, false, true});
}

namespace {
// MS-DOS date and time fields of 1980-01-01 00:00:00.
constexpr zip_uint16_t kZipDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kZipTime = 0;
}  // namespace

Result<Bytes> ZipWriter::Finish() const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        zip_error_fini(&error);
        return MakeError(MediaErrorCode::EncodeFailed, "cannot create archive buffer");
    }
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) {
        std::string text = ZipErrorText(&error);
        zip_source_free(target);
        zip_error_fini(&error);
        return MakeError(MediaErrorCode::EncodeFailed, text);
    }
    zip_error_fini(&error);
    zip_source_keep(target);  // the finished bytes are read back after zip_close

    // Text first, since zip_discard destroys the error it comes from. Then both references to the
    // target go: the archive's, and the one from zip_source_keep.
    auto fail = [&](const std::string& what) -> MediaError {
        std::string text = what + ": " + ZipErrorText(zip_get_error(archive));
        zip_discard(archive);
        zip_source_free(target);
        return MakeError(MediaErrorCode::EncodeFailed, text);
    };
    // Every entry carries the same fixed time (the first day the format can express), so one set
    // of entries gives the same bytes on every run and machine, whatever the clock or time zone.
    auto stamp = [&](zip_int64_t index) {
        return zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), kZipTime, kZipDate,
                                    0) == 0;
    };
    for (const Item& item : _items) {
        if (item.directory) {
            zip_int64_t index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
            if (index < 0) return fail("add directory " + item.name);
            if (!stamp(index)) return fail("time of " + item.name);
            continue;
        }
        // Item bytes outlive zip_close (they belong to *this), so no copy is needed.
        zip_source_t* s = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
        if (!s) return fail("buffer " + item.name);
        zip_int64_t index = zip_file_add(archive, item.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        // The archive owns `s` from a successful add onward, so it is freed by hand in this branch
        // alone; the failures further down leave it to zip_discard.
        if (index < 0) {
            zip_source_free(s);
            return fail("add " + item.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     item.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
            return fail("compression " + item.name);
        if (!stamp(index)) return fail("time of " + item.name);
    }
    // libzip reads the item buffers, compresses them and writes the target here, not in the loop.
    // If this fails the archive is still open and `fail` may discard it; if it succeeds the handle
    // is gone, so the code below must free the target alone and not call `fail`.
    if (zip_close(archive) != 0) return fail("close");

    Bytes out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(target, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        zip_source_open(target) != 0) {
        zip_source_free(target);
        return MakeError(MediaErrorCode::EncodeFailed, "cannot read finished archive");
    }
    out.resize(static_cast<size_t>(st.size));
    zip_int64_t n = out.empty() ? 0 : zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    if (n < 0 || static_cast<size_t>(n) != out.size())
        return MakeError(MediaErrorCode::EncodeFailed, "short read of finished archive");
    return out;
}

}  // namespace velk::media
