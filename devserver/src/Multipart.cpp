// Multipart uploads of the object store: an upload is created, its parts are stored one by one
// (each may be sent again), and completing it joins the listed parts into the object in one
// step, with the ETag of S3's multipart form (MD5 of the parts' MD5s, "-" and the part count).
// Until then the object is untouched; an abort or the sweep of abandoned uploads removes the
// parts. Parts live in dataDir/uploads/<upload id>/<part number>.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "State.h"
#include "velk/storage/Digest.h"
#include "velk/text/Text.h"

namespace velk::devserver {

namespace fs = std::filesystem;

namespace {

// Bounds both the part numbers accepted and the length of the list a completion may send.
constexpr int kMaxParts = 10000;

// Matches what RandomHex(16) yields when an upload is created: 32 lower-case hex digits. Ids
// become folder names, so this also keeps slashes and dots out of paths that are later written to
// or removed.
bool IsUploadId(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A decimal number from 1 to `max` (nullopt for anything else).
std::optional<int64_t> BoundedNumber(const std::string* text, int64_t min, int64_t max) {
    // At most nine digits, so stoll cannot overflow. A missing parameter (null), a sign, blanks or
    // an empty text all give nullopt, and leading zeros count towards the nine.
    if (!text || text->empty() || text->size() > 9 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t value = std::stoll(*text);
    if (value < min || value > max) return std::nullopt;
    return value;
}

// Brings a client's ETag into the form the parts table holds, so that plain string comparison
// works: "\"9ab0\"" with its quotes becomes 9AB0.
std::string UnquotedUpper(std::string_view etag) {
    etag = text::TrimBlanks(etag);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return text::ToUpper(etag);
}

// Turns "4F2A" into the two bytes 0x4F and 0x2A. The input must be hex digits, since stoi throws
// on others; here it is given ETags from the parts table, written by HexUpper.
std::string HexToRaw(const std::string& hex) {
    std::string raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return raw;
}

// The same answer serves a malformed id, an unknown one and one that belongs to another bucket or
// key.
HttpResponse NoSuchUpload(const std::string& id) {
    return OssError(404, "NoSuchUpload",
                    "The specified upload does not exist. The upload ID may be invalid, or the "
                    "upload may have been aborted or completed.",
                    {{"UploadId", id}});
}

// The body goes out as given, so callers must escape the names and keys they put into it.
HttpResponse XmlReply(std::string body) {
    HttpResponse reply = HttpResponse::Text(
        200, "application/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::move(body));
    reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
    return reply;
}

}  // namespace

// Abandoned uploads are swept at most once a minute, by the multipart request that finds the
// last sweep a minute old.
void State::SweepUploadsIfDue() {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    int64_t last = _lastUploadSweep.load();
    // Several requests can find the sweep due at once. The exchange succeeds only for the one that
    // still sees the old time, so the others go on without sweeping.
    if (now - last >= 60 && _lastUploadSweep.compare_exchange_strong(last, now)) SweepUploads();
}

// Chooses the operation by method and uploadId: POST without an id creates, PUT stores a part, GET
// lists parts, DELETE aborts, and POST with an id completes. Steps that change a part's or an
// existing upload's records and files together hold _objectWriteMutex, so that storing, aborting,
// completing and sweeping do not interleave.
HttpResponse State::MultipartUpload(const ObjectRequest& request) {
    SweepUploadsIfDue();
    const std::string& method = request.http.method;
    const fs::path uploads = fs::path(dataDir) / "uploads";

    if (method == "POST" && !request.Query("uploadId")) {
        std::string headers, problem;
        if (!StoredHeaders(request.http, &headers, &problem))
            return OssError(400, "MetadataTooLarge", problem);
        std::string contentType = request.http.Header("Content-Type");
        if (contentType.empty()) contentType = "application/octet-stream";
        const std::string id = storage::RandomHex(16);
        std::error_code ec;
        fs::create_directories(uploads / id, ec);
        // The row is inserted only once the folder exists. If either step fails, the folder is
        // taken away again and the client gets no id.
        if (ec ||
            !store.Exec("INSERT INTO uploads(id, bucket, key, content_type, headers, created, "
                        "initiated) VALUES(?, ?, ?, ?, ?, ?, ?)",
                        {id, request.bucket, request.key, contentType, headers,
                         static_cast<int64_t>(std::time(nullptr)), IsoDate()})) {
            fs::remove_all(uploads / id, ec);
            return OssError(500, "InternalError", "Cannot start the upload.");
        }
        return XmlReply("<InitiateMultipartUploadResult" + XmlNamespace(request.dialect) +
                        ">\n  <Bucket>" + XmlEscape(request.bucket) + "</Bucket>\n  <Key>" +
                        XmlEscape(request.key) + "</Key>\n  <UploadId>" + id +
                        "</UploadId>\n</InitiateMultipartUploadResult>\n");
    }

    // Only a POST may arrive without uploadId; for the other methods its presence is a
    // precondition, as the pointer is dereferenced here.
    const std::string id = *request.Query("uploadId");
    // Called once without the lock and again under it by the steps that write. Bucket and key are
    // part of the condition, so an id works only for the object it was created for. A malformed id
    // gives no rows without a query.
    auto uploadRow = [&] {
        std::vector<Store::Row> rows;
        if (IsUploadId(id))
            store.Exec(
                "SELECT content_type, headers FROM uploads WHERE id = ? AND bucket = ? AND key = ?",
                {id, request.bucket, request.key}, &rows);
        return rows;
    };
    // An early answer that spares the work below; it guarantees nothing later, since the upload
    // can end before the lock is taken.
    if (uploadRow().empty()) return NoSuchUpload(id);
    const fs::path folder = uploads / id;

    if (method == "PUT") {
        auto number = BoundedNumber(request.Query("partNumber"), 1, kMaxParts);
        if (!number)
            return OssError(400, "InvalidArgument",
                            "Part number must be an integer between 1 and 10000, inclusive.",
                            {{"ArgumentName", "partNumber"}});
        const fs::path part = folder / std::to_string(*number);
        // The random suffix gives each send its own file, so two sends of the same part cannot
        // write into each other. Being in the same folder, it can be renamed into place in one
        // step.
        fs::path temp = part;
        temp += "." + storage::RandomHex(6) + ".tmp";
        std::error_code ec;
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
            if (!out) {
                out.close();
                fs::remove(temp, ec);
                return OssError(500, "InternalError", "Cannot store the part.");
            }
        }
        // Writing and hashing are done before the lock is taken, so a large part does not hold up
        // other object writes; only the rename and the record need it.
        const std::string etag = storage::HexUpper(storage::Md5(request.body));
        std::lock_guard lock(_objectWriteMutex);
        if (uploadRow().empty()) {  // aborted or completed meanwhile
            fs::remove(temp, ec);
            return NoSuchUpload(id);
        }
        // Sending a part again replaces both its file and, by INSERT OR REPLACE, its row. A
        // completion takes the same lock and so cannot run between the two.
        fs::rename(temp, part, ec);
        if (ec || !store.Exec(
                      "INSERT OR REPLACE INTO parts(upload_id, number, size, etag, "
                      "modified) VALUES(?, ?, ?, ?, ?)",
                      {id, *number, static_cast<int64_t>(request.body.size()), etag, IsoDate()})) {
            fs::remove(temp, ec);
            return OssError(500, "InternalError", "Cannot store the part.");
        }
        HttpResponse reply;
        reply.status = 200;
        reply.SetHeader("ETag", EtagFor(etag, request.dialect));
        reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
        return reply;
    }

    if (method == "GET") {
        int64_t maxParts = 1000, marker = 0;
        if (request.Query("max-parts")) {
            auto value = BoundedNumber(request.Query("max-parts"), 0, 100000);
            if (!value) return OssError(400, "InvalidArgument", "max-parts must be a number.");
            // Larger values are lowered, not refused: 5000 is answered as 1000, and MaxParts in
            // the reply shows the lowered number.
            maxParts = std::min<int64_t>(*value, 1000);
        }
        if (request.Query("part-number-marker")) {
            auto value = BoundedNumber(request.Query("part-number-marker"), 0, kMaxParts);
            if (!value)
                return OssError(400, "InvalidArgument", "part-number-marker must be a number.");
            marker = *value;
        }
        std::vector<Store::Row> rows;
        // Asks for one row more than the page holds to learn whether more follow: with max-parts 2
        // and three parts left, three rows come back, the list is marked truncated and the third
        // is dropped. The marker itself is excluded.
        store.Exec(
            "SELECT number, size, etag, modified FROM parts WHERE upload_id = ? AND number > ? "
            "ORDER BY number LIMIT ?",
            {id, marker, maxParts + 1}, &rows);
        const bool truncated = static_cast<int64_t>(rows.size()) > maxParts;
        if (truncated) rows.resize(static_cast<size_t>(maxParts));
        std::string parts;
        for (const auto& row : rows)
            parts += "  <Part>\n    <PartNumber>" + *row[0] + "</PartNumber>\n    <LastModified>" +
                     *row[3] + "</LastModified>\n    <ETag>" +
                     XmlEscape(EtagFor(*row[2], request.dialect)) + "</ETag>\n    <Size>" +
                     *row[1] + "</Size>\n  </Part>\n";
        // With max-parts 0, or no parts after the marker, there is no last row, and the request's
        // own marker is returned.
        const std::string next = rows.empty() ? std::to_string(marker) : *rows.back()[0];
        return XmlReply("<ListPartsResult" + XmlNamespace(request.dialect) + ">\n  <Bucket>" +
                        XmlEscape(request.bucket) + "</Bucket>\n  <Key>" + XmlEscape(request.key) +
                        "</Key>\n  <UploadId>" + id + "</UploadId>\n  <PartNumberMarker>" +
                        std::to_string(marker) + "</PartNumberMarker>\n  <NextPartNumberMarker>" +
                        next + "</NextPartNumberMarker>\n  <MaxParts>" + std::to_string(maxParts) +
                        "</MaxParts>\n  <IsTruncated>" + (truncated ? "true" : "false") +
                        "</IsTruncated>\n  <StorageClass>STANDARD</StorageClass>\n" + parts +
                        "</ListPartsResult>\n");
    }

    if (method == "DELETE") {
        // Waits for a completion or a part's rename in progress; a part that gets the lock
        // afterwards finds no upload row and is discarded.
        std::lock_guard lock(_objectWriteMutex);
        // Records go before files. A stop in between leaves a folder without a row, which
        // SweepUploads removes.
        store.Exec("DELETE FROM parts WHERE upload_id = ?", {id});
        store.Exec("DELETE FROM uploads WHERE id = ?", {id});
        std::error_code ec;
        fs::remove_all(folder, ec);
        HttpResponse reply;
        reply.status = 204;
        reply.SetHeader("x-oss-request-id", storage::RandomHex(12));
        return reply;
    }

    if (method != "POST")
        return OssError(405, "MethodNotAllowed",
                        "The specified method is not allowed against this resource.");

    // Complete: the parts listed, in ascending order, each as stored.
    std::vector<std::pair<int64_t, std::string>> listed;
    size_t at = 0;
    // The position in `at` carries over from call to call, so each pass takes the next Part
    // element.
    while (auto part = XmlElement(request.body, "Part", &at)) {
        // Separate positions let PartNumber and ETag come in either order within a part.
        size_t inner = 0, innerTag = 0;
        auto numberText = XmlElement(*part, "PartNumber", &inner);
        auto etag = XmlElement(*part, "ETag", &innerTag);
        std::string trimmed = numberText ? std::string(text::TrimBlanks(*numberText)) : "";
        auto number = BoundedNumber(numberText ? &trimmed : nullptr, 1, kMaxParts);
        // The size test refuses an entry beyond the ten-thousandth before it is added.
        if (!number || !etag || listed.size() == kMaxParts)
            return OssError(400, "MalformedXML",
                            "The XML you provided was not well-formed or did not validate.");
        listed.emplace_back(*number, UnquotedUpper(*etag));
    }
    if (listed.empty())
        return OssError(400, "MalformedXML",
                        "The XML you provided was not well-formed or did not validate.");
    // Equal numbers fail too, so 1, 3, 3 is refused and no part can be joined twice. Gaps such as
    // 1, 3, 7 are fine.
    for (size_t i = 1; i < listed.size(); ++i)
        if (listed[i].first <= listed[i - 1].first)
            return OssError(400, "InvalidPartOrder",
                            "The list of parts was not in ascending order.");

    // Held until the reply is built, so the parts checked below are the ones joined, and no second
    // completion or abort can slip in.
    std::lock_guard lock(_objectWriteMutex);
    // Read again because the upload may have ended while the list was parsed; this row also
    // supplies the content type and headers for the object.
    auto upload = uploadRow();
    if (upload.empty()) return NoSuchUpload(id);
    std::vector<Store::Row> rows;
    store.Exec("SELECT number, size, etag FROM parts WHERE upload_id = ?", {id}, &rows);
    std::map<int64_t, std::pair<int64_t, std::string>> stored;
    // Maps each part number to its size and ETag.
    for (const auto& row : rows) stored[std::stoll(*row[0])] = {std::stoll(*row[1]), *row[2]};
    std::string digests;
    int64_t total = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        auto it = stored.find(listed[i].first);
        // Also catches a part sent again with other content after the client noted its ETag.
        if (it == stored.end() || it->second.second != listed[i].second)
            return OssError(400, "InvalidPart",
                            "One or more of the specified parts could not be found or its entity "
                            "tag did not match.",
                            {{"PartNumber", std::to_string(listed[i].first)}});
        // The last listed part may be of any size: of three parts only the first two are checked,
        // and a single part has no minimum.
        if (i + 1 < listed.size() && static_cast<size_t>(it->second.first) < options.minPartBytes)
            return OssError(400, "EntityTooSmall",
                            "Your proposed upload is smaller than the minimum allowed object size.",
                            {{"PartNumber", std::to_string(listed[i].first)},
                             {"MinSizeAllowed", std::to_string(options.minPartBytes)}});
        // The combined ETag hashes the raw digests in list order, not their hex text: two parts
        // give 32 bytes to hash. Parts stored but not listed do not count.
        digests += HexToRaw(it->second.second);
        total += it->second.first;
    }
    // Join the parts into a file beside the object, then swap it in with its record.
    const std::string file = ObjectPath(request.bucket, request.key);
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    const std::string temp = file + "." + storage::RandomHex(6) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const auto& [number, etag] : listed) {
            std::ifstream in(folder / std::to_string(number), std::ios::binary);
            if (in) out << in.rdbuf();
            if (!in || !out) break;
        }
        // Buffered bytes must reach the file before its size is read. Comparing that size with the
        // recorded total catches a join that came out short, for example when a part file could
        // not be opened and the loop stopped early.
        out.flush();
        if (!out || static_cast<int64_t>(fs::file_size(temp, ec)) != total || ec) {
            out.close();
            fs::remove(temp, ec);
            return OssError(500, "InternalError", "Cannot join the parts.");
        }
    }
    const std::string etag =
        storage::HexUpper(storage::Md5(digests)) + "-" + std::to_string(listed.size());
    // The upload's records and parts are still in place here, so after a failure the client can
    // send the completion again.
    if (!CommitObject(request.bucket, request.key, temp, total, etag, *upload[0][0],
                      upload[0][1].value_or("{}")))
        return OssError(500, "InternalError", "Cannot store the object.");
    // Only after the object is committed. This drops every part of the upload, those the client
    // did not list included.
    store.Exec("DELETE FROM parts WHERE upload_id = ?", {id});
    store.Exec("DELETE FROM uploads WHERE id = ?", {id});
    fs::remove_all(folder, ec);
    return XmlReply(
        "<CompleteMultipartUploadResult" + XmlNamespace(request.dialect) + ">\n  <Location>" +
        XmlEscape(BaseUrl() + "/" + request.bucket + "/" + text::PercentEncode(request.key, true)) +
        "</Location>\n  <Bucket>" + XmlEscape(request.bucket) + "</Bucket>\n  <Key>" +
        XmlEscape(request.key) + "</Key>\n  <ETag>" + XmlEscape(EtagFor(etag, request.dialect)) +
        "</ETag>\n</CompleteMultipartUploadResult>\n");
}

// Pages through one bucket's uploads ordered by key, then id. Several uploads can exist for the
// same key, so a position in the list takes both markers.
HttpResponse State::ListUploads(const ObjectRequest& request) {
    SweepUploadsIfDue();
    const std::string* prefixParam = request.Query("prefix");
    const std::string prefix = prefixParam ? *prefixParam : "";
    const std::string keyMarker = request.Query("key-marker") ? *request.Query("key-marker") : "";
    const std::string idMarker =
        request.Query("upload-id-marker") ? *request.Query("upload-id-marker") : "";
    int64_t maxUploads = 1000;
    if (request.Query("max-uploads")) {
        // The minimum is 1, unlike for max-parts, so a truncated page has a last row to take the
        // next markers from.
        auto value = BoundedNumber(request.Query("max-uploads"), 1, 100000);
        if (!value) return OssError(400, "InvalidArgument", "max-uploads must be a number.");
        maxUploads = std::min<int64_t>(*value, 1000);
    }
    std::vector<Store::Row> rows;
    // Continues after the marker pair: first the same key with greater ids, then greater keys. The
    // prefix is compared as bytes because prefix.size() counts bytes, while substr on text would
    // count characters; it also needs no escaping, as a LIKE pattern would.
    store.Exec(
        "SELECT key, id, initiated FROM uploads WHERE bucket = ? AND (key > ? OR (key = ? AND "
        "id > ?)) AND substr(CAST(key AS BLOB), 1, ?) = CAST(? AS BLOB) ORDER BY key, id LIMIT ?",
        {request.bucket, keyMarker, keyMarker, idMarker, static_cast<int64_t>(prefix.size()),
         prefix, maxUploads + 1},
        &rows);
    const bool truncated = static_cast<int64_t>(rows.size()) > maxUploads;
    if (truncated) rows.resize(static_cast<size_t>(maxUploads));
    std::string body = "<ListMultipartUploadsResult" + XmlNamespace(request.dialect) +
                       ">\n  <Bucket>" + XmlEscape(request.bucket) + "</Bucket>\n  <KeyMarker>" +
                       XmlEscape(keyMarker) + "</KeyMarker>\n  <UploadIdMarker>" +
                       XmlEscape(idMarker) + "</UploadIdMarker>\n";
    if (truncated)
        body += "  <NextKeyMarker>" + XmlEscape(*rows.back()[0]) +
                "</NextKeyMarker>\n  <NextUploadIdMarker>" + *rows.back()[1] +
                "</NextUploadIdMarker>\n";
    body += "  <Prefix>" + XmlEscape(prefix) + "</Prefix>\n  <MaxUploads>" +
            std::to_string(maxUploads) + "</MaxUploads>\n  <IsTruncated>" +
            (truncated ? "true" : "false") + "</IsTruncated>\n";
    for (const auto& row : rows)
        body += "  <Upload>\n    <Key>" + XmlEscape(*row[0]) + "</Key>\n    <UploadId>" + *row[1] +
                "</UploadId>\n    <Initiated>" + *row[2] +
                "</Initiated>\n    <StorageClass>STANDARD</StorageClass>\n  </Upload>\n";
    return XmlReply(body + "</ListMultipartUploadsResult>\n");
}

void State::SweepUploads() {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Set here as well as in SweepUploadsIfDue, so a direct call also puts off the next due sweep.
    _lastUploadSweep = now;
    std::lock_guard lock(_objectWriteMutex);
    std::vector<Store::Row> rows;
    // A negative age counts as 0. With 3600, uploads created more than an hour ago are removed;
    // with 0, those from the current second still stay.
    store.Exec("SELECT id FROM uploads WHERE created < ?",
               {now - std::max<int64_t>(0, options.abandonedUploadSeconds)}, &rows);
    const fs::path uploads = fs::path(dataDir) / "uploads";
    std::error_code ec;
    for (const auto& row : rows) {
        store.Exec("DELETE FROM parts WHERE upload_id = ?", {*row[0]});
        store.Exec("DELETE FROM uploads WHERE id = ?", {*row[0]});
        // The id is checked before it becomes part of a path to delete; a row with any other form
        // loses its records only.
        if (IsUploadId(*row[0])) fs::remove_all(uploads / *row[0], ec);
    }
    // Part folders no upload owns (left by a stop between removing the records and the files);
    // remove_all takes a link away, never what it points to.
    for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Removes stray entries of any other name as well. The lock is still held, so no
        // completion or abort changes the rows between this query and the removal.
        if (!IsUploadId(name) || !store.Scalar("SELECT 1 FROM uploads WHERE id = ?", {name})) {
            // A separate error code, because the loop runs on `ec`: one entry that cannot be
            // removed must not end the pass over the rest.
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

}  // namespace velk::devserver
