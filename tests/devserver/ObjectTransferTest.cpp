// Object store transfers over loopback HTTP: ranged and conditional reads (objects and static
// files), listings paged to the end, multipart uploads (OSS V1 signatures), stored reply
// headers, bucket creation and the errors the transport answers before a handler runs.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>

#include "Support.h"

namespace velk::devserver::test {
namespace {

// Plays the client of the object store and compares each reply with values worked out here, such
// as digests, page counts and expected entries. Sign builds the authentication headers; Put,
// ListAll and the multipart lambdas send with them, and Element and Elements pull fields out of
// the XML that comes back. CheckReads runs one table of cases against a stored object and a static
// file alike. Two tests also go behind the server: AddKeys inserts rows into its SQLite database
// and the sweep test ages one there, so both depend on its schema. A test that changes options
// does so through Restart and takes a client afterwards.
std::string Base64(const std::string& raw) {
    // Four characters for every three bytes begun: a 20-byte SHA-1 digest gives 4 * 7 = 28.
    // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator,
    // and returns the length without it.
    std::string out(4 * ((raw.size() + 2) / 3), '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()))));
    return out;
}
// Returns the 16 raw bytes, not hex, because a multipart ETag is a digest over the joined raw
// digests of its parts. HexUpper turns the result into ETag text.
std::string Md5(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}
std::string HexUpper(const std::string& raw) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: 0xC4 gives d[12] and d[4], "C4", whereas a negative char would
    // index before the table.
    for (unsigned char c : raw) out += {d[c >> 4], d[c & 15]};
    return out;
}
// The text of the first <tag> element of an XML body.
std::string Element(const std::string& body, const std::string& tag) {
    // Matches only a tag written without attributes. A missing element and an empty one both give
    // "", and entities stay as they are, so an ETag comes back with its &quot; marks. The offset
    // tag.size() + 2 skips the name and its two angle brackets.
    size_t a = body.find("<" + tag + ">"), b = body.find("</" + tag + ">");
    return a == std::string::npos || b == std::string::npos
               ? ""
               : body.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

// Every text between <tag> and </tag> in an XML body, in order.
std::vector<std::string> Elements(const std::string& body, const std::string& tag) {
    std::vector<std::string> out;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    // Each search resumes at the closing tag just found, which cannot match the opening one
    // because of its slash. An element that is never closed ends the loop with what was collected
    // so far.
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
        size_t end = body.find(close, at);
        if (end == std::string::npos) break;
        out.push_back(body.substr(at + open.size(), end - at - open.size()));
        at = end;
    }
    return out;
}

// Adds helpers but no fields: the server, its options and its data folder all come from
// DevserverTest.
class ObjectTransferTest : public DevserverTest {
protected:
    // Adds object records straight to the store's database (the listing reads only those).
    void AddKeys(const std::vector<std::string>& keys) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((options.dataDir + "/devserver.sqlite").c_str(), &db), SQLITE_OK);
        // The server has the same database open, so a lock it holds is waited for up to five
        // seconds instead of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        // One transaction for the whole batch. Committing each of a hundred thousand rows by
        // itself would cost a sync to disk per row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Only the key varies. No content is written for these rows, so the keys are for listing,
        // not for reading back.
        sqlite3_prepare_v2(db,
                           "INSERT INTO objects(bucket, key, size, etag, content_type, modified) "
                           "VALUES('velk-dev', ?, 1, 'C4CA4238A0B923820DCC509A6F75849B', "
                           "'text/plain', '2026-01-01T00:00:00.000Z')",
                           -1, &insert, nullptr);
        for (const auto& key : keys) {
            // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, which holds because
            // `key` refers into the caller's vector until the row is stepped. The reset below is
            // needed before the next bind, since a stepped statement refuses new values.
            sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << key;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The server's own connection sees none of the rows until this commit, so its result is
        // checked as well.
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // What ListAll gathered over all pages. largestPage counts keys and common prefixes together,
    // as max-keys limits their sum.
    struct Listing {
        std::vector<std::string> entries;  // keys and common prefixes, in order
        int pages = 0;
        int largestPage = 0;
    };
    // Pages through a listing (version 2 by continuation token, version 1 by marker).
    Listing ListAll(const std::string& prefix, const std::string& delimiter, int maxKeys, bool v2) {
        auto client = Client();
        Listing out;
        std::string resume;
        // The cap ends a listing whose resume point never moves on. The longest one here, 1016
        // keys at 7 a page, needs 146 pages. Reaching the cap reports nothing by itself; the
        // caller's comparison of entries and pages then fails.
        while (out.pages < 1000) {
            std::string query = "?max-keys=" + std::to_string(maxKeys) +
                                "&prefix=" + httplib::detail::encode_query_param(prefix) +
                                "&delimiter=" + httplib::detail::encode_query_param(delimiter);
            if (v2) query += "&list-type=2";
            // The first request carries no resume point. Later ones send back what the previous
            // page gave, percent-encoded because it may hold slashes or bytes outside ASCII.
            if (!resume.empty())
                query += (v2 ? "&continuation-token=" : "&marker=") +
                         httplib::detail::encode_query_param(resume);
            // The signature covers the bare bucket path without the listing parameters, unlike
            // ?uploads and ?uploadId in the tests below, which are part of the signed resource.
            auto res = client->Get("/velk-dev/" + query, Sign("GET", "/velk-dev/"));
            if (!res || res->status != 200) {
                ADD_FAILURE() << "listing failed: " << (res ? res->body : "no reply");
                break;
            }
            ++out.pages;
            auto page = Elements(res->body, "Key");
            for (const auto& common : Elements(res->body, "CommonPrefixes"))
                page.push_back(Element(common, "Prefix"));
            // Keys and common prefixes arrive in separate elements, so they are merged by sorting
            // within the page. The pages are then joined as they came, without a final sort, so an
            // entry delivered on the wrong page shows up in the caller's comparison.
            std::sort(page.begin(), page.end());
            out.largestPage = std::max(out.largestPage, static_cast<int>(page.size()));
            out.entries.insert(out.entries.end(), page.begin(), page.end());
            if (Element(res->body, "IsTruncated") != "true") break;
            resume =
                v2 ? Element(res->body, "NextContinuationToken") : Element(res->body, "NextMarker");
            // Going on with an empty resume point would fetch the first page again and again until
            // the cap.
            if (resume.empty()) {
                ADD_FAILURE() << "a truncated page without a way on";
                break;
            }
        }
        return out;
    }

    // OSS V1 over `resource` (with its sub-resources), signing x-oss-meta-note.
    httplib::Headers Sign(const std::string& method, const std::string& resource,
                          const std::string& type = "") {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[64];
        // The same text goes into the signed string and the Date header; if they differed by a
        // second the signature would not match.
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        // The lines are method, Content-MD5 (left empty), content type, date, the x-oss- header
        // and the resource. A GET without a type therefore starts "GET", then two empty lines,
        // then the date. The request must carry the same content type and x-oss-meta-note value
        // that are signed here.
        std::string toSign =
            method + "\n\n" + type + "\n" + date + "\nx-oss-meta-note:hi\n" + resource;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        const std::string& key = options.ossAccessKeySecret;
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), out, &n);
        return {{"Date", date},
                {"x-oss-meta-note", "hi"},
                {"Authorization", "OSS " + options.ossAccessKeyId + ":" +
                                      Base64(std::string(reinterpret_cast<char*>(out), n))}};
    }
    // The query is signed together with the path, so sub-resources such as partNumber and uploadId
    // have to be written in the same order in both, which passing one string ensures. The content
    // type also appears twice, once signed and once sent.
    httplib::Result Put(const std::string& resource, const std::string& body,
                        const std::string& query = "") {
        return Client()->Put(resource + query, Sign("PUT", resource + query, "text/plain"), body,
                             "text/plain");
    }

    // Range and precondition cases against one resource whose bytes are "0123456789".
    void CheckReads(const std::string& url, const httplib::Headers& auth) {
        auto client = Client();
        auto plain = client->Get(url, auth);
        ASSERT_TRUE(plain);
        ASSERT_EQ(plain->status, 200) << plain->body;
        ASSERT_EQ(plain->body, "0123456789");
        EXPECT_EQ(plain->get_header_value("Accept-Ranges"), "bytes");
        // The validators are taken from the resource itself, so the table below fits an object and
        // a static file without knowing how either forms its ETag.
        const std::string etag = plain->get_header_value("ETag"),
                          modified = plain->get_header_value("Last-Modified");
        ASSERT_FALSE(etag.empty());
        ASSERT_FALSE(modified.empty());
        const std::string before = "Mon, 01 Jan 2001 00:00:00 GMT";
        // One request and what must come back. The body is compared for 2xx replies only, and an
        // empty contentRange means that the header must be absent.
        struct Case {
            httplib::Headers headers;
            int status;
            std::string body, contentRange;
        };
        const std::string whole = "0123456789";
        // Both ends of a range are inclusive and count from 0. An end past the last byte is cut,
        // so 5-100 becomes 5-9, and a suffix longer than the content starts at 0 but is still a
        // 206. A start at 10 or a suffix of 0 selects no byte, hence 416. A failed If-Range falls
        // back to the whole content, while a failed If-Match refuses with 412. If-None-Match
        // compares weakly, so W/ before the tag still matches.
        const std::vector<Case> cases = {
            {{{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
            {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
            {{{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
            {{{"Range", "bytes=-30"}}, 206, whole, "bytes 0-9/10"},
            {{{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
            {{{"Range", "bytes=9-9"}}, 206, "9", "bytes 9-9/10"},
            {{{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
            {{{"Range", "bytes=-0"}}, 416, "", "bytes */10"},
            {{{"Range", "bytes=0-1,4-5"}}, 200, whole, ""},  // several ranges: sent whole
            {{{"Range", "bytes=5-2"}}, 200, whole, ""},      // not a valid range: ignored
            {{{"Range", "items=0-1"}}, 200, whole, ""},
            {{{"Range", "bytes=1-2"}, {"If-Range", etag}}, 206, "12", "bytes 1-2/10"},
            {{{"Range", "bytes=1-2"}, {"If-Range", "\"other\""}}, 200, whole, ""},
            {{{"Range", "bytes=1-2"}, {"If-Range", modified}}, 206, "12", "bytes 1-2/10"},
            {{{"Range", "bytes=1-2"}, {"If-Range", before}}, 200, whole, ""},
            {{{"If-Match", etag}}, 200, whole, ""},
            {{{"If-Match", "\"other\", " + etag}}, 200, whole, ""},
            {{{"If-Match", "\"other\""}}, 412, "", ""},
            {{{"If-None-Match", etag}}, 304, "", ""},
            {{{"If-None-Match", "W/" + etag}}, 304, "", ""},
            {{{"If-None-Match", "\"other\""}}, 200, whole, ""},
            {{{"If-Modified-Since", modified}}, 304, "", ""},
            {{{"If-Modified-Since", before}}, 200, whole, ""},
            {{{"If-Unmodified-Since", before}}, 412, "", ""},
            {{{"If-Unmodified-Since", modified}, {"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/10"},
        };
        for (const auto& c : cases) {
            // Each case starts from a copy of the same signed headers. Range and the preconditions
            // are not in the signed string, so adding them leaves the signature valid.
            httplib::Headers headers = auth;
            headers.insert(c.headers.begin(), c.headers.end());
            std::string what = url;
            for (const auto& [k, v] : c.headers) what += " " + k + ": " + v;
            auto res = client->Get(url, headers);
            ASSERT_TRUE(res) << what;
            EXPECT_EQ(res->status, c.status) << what << "\n" << res->body;
            // Refusals may carry an error document, so their bodies are left out of the
            // comparison.
            if (c.status / 100 == 2) {
                EXPECT_EQ(res->body, c.body) << what;
            }
            // Checked for every status: a 200 that sends the whole content must not claim a range.
            EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << what;
            // A 304 has no body but must still name the ETag, so that the client knows which
            // stored copy it may go on using.
            if (c.status == 304) {
                EXPECT_TRUE(res->body.empty()) << what;
                EXPECT_EQ(res->get_header_value("ETag"), etag) << what;
            }
        }
    }
};

TEST_F(ObjectTransferTest, RangedAndConditionalReads) {
    ASSERT_EQ(Put("/velk-dev/r/digits.txt", "0123456789")->status, 200);
    CheckReads("/velk-dev/r/digits.txt", Sign("GET", "/velk-dev/r/digits.txt"));
    CheckReads("/velk-dev/r/digits.txt", {});  // anonymous, through the public prefix

    TempDir root("velk-static-range");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server is restarted over it.
    std::ofstream(root.path() / "digits.txt") << "0123456789";
    Restart([&](Options& o) { o.staticDir = root.path().string(); });
    CheckReads("/static/digits.txt", {});
}

// What a listing must give: each key under the prefix, or the common prefix that stands for it,
// once, in key order.
std::vector<std::string> Expected(const std::set<std::string>& keys, const std::string& prefix,
                                  const std::string& delimiter) {
    // The set is in byte order, so all keys that fold into one common prefix are neighbours and
    // comparing with the last entry is enough to drop repeats.
    std::vector<std::string> out;
    for (const auto& key : keys) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        // The search starts behind the prefix, so the slash of "dir/" itself does not count. With
        // prefix "dir/" and delimiter "sub", the keys "dir/sub/x" and "dir/sub/y" both become
        // "dir/sub", while "dir/1" stays a key.
        size_t at = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
        std::string entry = at == std::string::npos ? key : key.substr(0, at + delimiter.size());
        if (out.empty() || out.back() != entry) out.push_back(entry);
    }
    return out;
}

TEST_F(ObjectTransferTest, ListingsPageToTheEndWithEveryEntryOnce) {
    // The names surround the places where paging can slip. '0' is the byte right after '/', so
    // "dir0" directly follows everything in "dir/" and must not be skipped when a page resumes
    // behind that folder; "dir~" sorts later still. The last name holds bytes above ASCII, which
    // must sort and survive encoding as a resume point.
    std::set<std::string> keys = {"a",         "dir/1",  "dir/2",      "dir/3", "dir/sub/x",
                                  "dir/sub/y", "dir0",   "dir~",       "e/f/g", "e/f/h",
                                  "e/i",       "z/last", "caf\xc3\xa9"};
    for (int i = 0; i < 1003; ++i) {  // a folder larger than a page
        char name[32];
        std::snprintf(name, sizeof name, "big/%04d", i);
        keys.insert(name);
    }
    AddKeys({keys.begin(), keys.end()});
    struct Case {
        std::string prefix, delimiter;
        int maxKeys;
    };
    // Small page sizes put a page break after almost every entry, including right after a folded
    // folder. With no prefix and delimiter "/" there are eight entries (a, big/, the non-ASCII
    // name, dir/, dir0, dir~, e/, z/), so max-keys 1 takes eight pages. The prefix "dir" without
    // its slash gives three: dir/, dir0 and dir~.
    const Case cases[] = {
        {"", "", 250},      {"", "", 7},          {"", "", 1000},     {"", "/", 1},
        {"", "/", 2},       {"", "/", 1000},      {"dir/", "/", 1},   {"dir/", "/", 3},
        {"dir", "/", 1},    {"e/", "/", 1},       {"big/", "", 1000}, {"big/", "/", 10},
        {"dir/", "sub", 1}, {"nothing/", "/", 5}, {"", "i", 3},
    };
    for (const auto& c : cases)
        for (bool v2 : {true, false}) {
            const std::string what = "prefix \"" + c.prefix + "\" delimiter \"" + c.delimiter +
                                     "\" max-keys " + std::to_string(c.maxKeys) +
                                     (v2 ? " (v2)" : " (v1)");
            const auto expected = Expected(keys, c.prefix, c.delimiter);
            Listing got = ListAll(c.prefix, c.delimiter, c.maxKeys, v2);
            EXPECT_EQ(got.entries, expected) << what;
            EXPECT_LE(got.largestPage, c.maxKeys) << what;
            // Rounds up, with at least one page since an empty listing still takes a request: 1016
            // keys at 250 a page make 5, and "nothing/" makes 1. When the entries fill the last
            // page exactly, no empty page may follow it.
            const int pages =
                std::max<int>(1, static_cast<int>((expected.size() + c.maxKeys - 1) / c.maxKeys));
            EXPECT_EQ(got.pages, pages) << what;
        }
}

TEST_F(ObjectTransferTest, ListingsAreCompletePastAHundredThousandKeys) {
    std::vector<std::string> keys;
    for (int i = 0; i <= 100000; ++i) {
        char name[32];
        // Six digits keep the order of creation equal to byte order, "a/099999" before "a/100000",
        // so the vector can be compared with the listing as it stands.
        std::snprintf(name, sizeof name, "a/%06d", i);
        keys.push_back(name);
    }
    keys.push_back("b.txt");
    keys.push_back("c/1");
    AddKeys(keys);
    // All 100001 keys below "a/" fold into one entry, and the two names after them must still be
    // reached although they lie beyond that many rows.
    auto folders = ListAll("", "/", 1000, true);
    EXPECT_EQ(folders.entries, (std::vector<std::string>{"a/", "b.txt", "c/"}));
    auto all = ListAll("", "", 1000, true);
    EXPECT_EQ(all.entries.size(), 100003u);
    // 100003 entries at 1000 a page: 100 full pages and one of three.
    EXPECT_EQ(all.pages, 101);
    EXPECT_EQ(all.entries, keys);
}

TEST_F(ObjectTransferTest, MultipartUploadAppearsWholeWhenCompleted) {
    // With a minimum of 8 bytes, the 16-byte strings below are large enough as parts and "tiny",
    // with 4, is not.
    Restart([](Options& o) { o.minPartBytes = 8; });
    auto client = Client();
    const std::string resource = "/velk-dev/mp/video.mp4";
    ASSERT_EQ(Put(resource, "original")->status, 200);
    // Reads through the public URL without a signature, so it shows what any reader of the object
    // would get at that moment.
    auto readBack = [&] { return GetUrl(server->publicUrlPrefix() + "mp/video.mp4"); };

    // The content type and these two headers are given when the upload is started, and it is the
    // finished object that must send them back. Cache-Control and Content-Disposition are not in
    // the signed string, so they can be added after signing.
    httplib::Headers create = Sign("POST", resource + "?uploads", "video/mp4");
    create.emplace("Cache-Control", "max-age=60");
    create.emplace("Content-Disposition", "attachment; filename=\"v.mp4\"");
    auto started = client->Post(resource + "?uploads", create, "", "video/mp4");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const std::string id = Element(started->body, "UploadId");
    ASSERT_EQ(id.size(), 32u) << started->body;
    const std::string folder = options.dataDir + "/uploads/" + id;
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // Parts out of order, one sent twice (the second copy counts); the object is unchanged.
    const std::string part1 = "first part bytes", part2 = "tiny", part3 = "third part bytes";
    auto part = [&](int number, const std::string& bytes) {
        const std::string query = "?partNumber=" + std::to_string(number) + "&uploadId=" + id;
        return Put(resource, bytes, query);
    };
    ASSERT_EQ(part(3, part3)->status, 200);
    ASSERT_EQ(part(1, "stale copy of part one")->status, 200);
    auto one = part(1, part1);
    ASSERT_EQ(one->status, 200) << one->body;
    // A part's ETag is the quoted upper-case MD5 of its bytes; here it must belong to the second
    // copy of part 1.
    EXPECT_EQ(one->get_header_value("ETag"), "\"" + HexUpper(Md5(part1)) + "\"");
    ASSERT_EQ(part(2, part2)->status, 200);
    // Part numbers run from 1 to 10000, so the values just outside both ends are refused.
    EXPECT_EQ(part(0, "x")->status, 400);
    EXPECT_EQ(part(10001, "x")->status, 400);
    EXPECT_EQ(readBack()->body, "original");

    auto listed =
        client->Get(resource + "?uploadId=" + id, Sign("GET", resource + "?uploadId=" + id));
    ASSERT_EQ(listed->status, 200) << listed->body;
    // Element returns the first match, so this also checks that parts are listed by number,
    // although part 3 was sent first.
    EXPECT_EQ(Element(listed->body, "PartNumber"), "1");
    EXPECT_NE(listed->body.find("<Size>" + std::to_string(part1.size()) + "</Size>"),
              std::string::npos);
    EXPECT_NE(listed->body.find("<PartNumber>3</PartNumber>"), std::string::npos);
    auto anonymous = client->Get(resource + "?uploadId=" + id);
    EXPECT_EQ(anonymous->status, 403) << "the parts of a public bucket's upload are not public";

    // The ETags are computed from the bytes passed in, not taken from the server's replies, so a
    // caller can name a part with content that was never sent. The quotes are written as entities,
    // as XML allows.
    auto complete = [&](const std::vector<std::pair<int, std::string>>& parts) {
        std::string xml = "<CompleteMultipartUpload>";
        for (const auto& [n, bytes] : parts)
            xml += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>&quot;" +
                   HexUpper(Md5(bytes)) + "&quot;</ETag></Part>";
        xml += "</CompleteMultipartUpload>";
        return client->Post(resource + "?uploadId=" + id,
                            Sign("POST", resource + "?uploadId=" + id, "application/xml"), xml,
                            "application/xml");
    };
    struct Refusal {
        std::vector<std::pair<int, std::string>> parts;
        const char* code;
    };
    // In turn: part 3 named before part 1, an ETag that does not match the stored part, a part
    // number that was never uploaded, a part below the minimum that is not the last, and an empty
    // list. None of them may use up the upload, since the same id is completed afterwards.
    const Refusal refusals[] = {
        {{{3, part3}, {1, part1}}, "InvalidPartOrder"},
        {{{1, part1}, {3, "not what was sent"}}, "InvalidPart"},
        {{{1, part1}, {4, part3}}, "InvalidPart"},
        {{{1, part1}, {2, part2}, {3, part3}}, "EntityTooSmall"},  // part 2 is under 8 bytes
        {{}, "MalformedXML"},
    };
    for (const auto& r : refusals) {
        auto res = complete(r.parts);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << r.code << "\n" << res->body;
        EXPECT_EQ(Element(res->body, "Code"), r.code);
    }
    EXPECT_EQ(readBack()->body, "original");

    // Parts 1 and 3 (part 2 left out): the object, its multipart ETag and its stored headers.
    auto done = complete({{1, part1}, {3, part3}});
    ASSERT_EQ(done->status, 200) << done->body;
    // The MD5 of the two raw digests joined, 32 bytes in all, followed by the number of parts. It
    // is not the MD5 of the content, so it cannot be checked against the object's bytes directly.
    const std::string etag = "\"" + HexUpper(Md5(Md5(part1) + Md5(part3))) + "-2\"";
    // Element leaves entities alone, so the plain quotes are cut off and put back in their escaped
    // form.
    EXPECT_EQ(Element(done->body, "ETag"), "&quot;" + etag.substr(1, etag.size() - 2) + "&quot;");
    auto got = readBack();
    EXPECT_EQ(got->body, part1 + part3);
    EXPECT_EQ(got->get_header_value("ETag"), etag);
    EXPECT_EQ(got->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(got->get_header_value("Cache-Control"), "max-age=60");
    EXPECT_EQ(got->get_header_value("Content-Disposition"), "attachment; filename=\"v.mp4\"");
    EXPECT_EQ(got->get_header_value("x-oss-meta-note"), "hi");
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Completing consumes the upload: its folder is gone and the id is unknown from then on, even
    // for an identical request.
    auto again = complete({{1, part1}, {3, part3}});
    EXPECT_EQ(again->status, 404);
    EXPECT_EQ(Element(again->body, "Code"), "NoSuchUpload");

    // An aborted upload leaves nothing behind.
    auto second = client->Post(resource + "?uploads",
                               Sign("POST", resource + "?uploads", "application/octet-stream"), "",
                               "application/octet-stream");
    const std::string id2 = Element(second->body, "UploadId");
    ASSERT_EQ(Put(resource, "abandoned", "?partNumber=1&uploadId=" + id2)->status, 200);
    auto aborted = client->Delete(resource + "?uploadId=" + id2,
                                  Sign("DELETE", resource + "?uploadId=" + id2));
    EXPECT_EQ(aborted->status, 204);
    EXPECT_FALSE(std::filesystem::exists(options.dataDir + "/uploads/" + id2));
    // A part that arrives after the abort must not bring the upload back.
    EXPECT_EQ(Put(resource, "late", "?partNumber=2&uploadId=" + id2)->status, 404);
    EXPECT_EQ(readBack()->body, part1 + part3);
}

TEST_F(ObjectTransferTest, AbandonedUploadsAreSweptAtStart) {
    auto client = Client();
    const std::string resource = "/velk-dev/mp/old.bin";
    auto start = [&] {
        auto res = client->Post(resource + "?uploads",
                                Sign("POST", resource + "?uploads", "application/octet-stream"), "",
                                "application/octet-stream");
        return Element(res->body, "UploadId");
    };
    // Two uploads to the same key are open side by side, each with its own id, so that the sweep
    // has one to remove and one to keep.
    const std::string old = start(), fresh = start();
    ASSERT_EQ(Put(resource, "part", "?partNumber=1&uploadId=" + old)->status, 200);
    ASSERT_EQ(Put(resource, "part", "?partNumber=1&uploadId=" + fresh)->status, 200);
    // A folder shaped like an upload's, with a 32-character name, but without a row in the
    // database.
    const std::string stray = options.dataDir + "/uploads/" + std::string(32, 'a');
    std::filesystem::create_directories(stray);
    // Age one upload by two days, as if the client had gone away then.
    Restart([&](Options&) {
        // This callback runs before the new server starts, as it could otherwise set no options
        // for it, so the changed time is in place when the sweep looks at it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((options.dataDir + "/devserver.sqlite").c_str(), &db), SQLITE_OK);
        // 172800 is 2 * 24 * 3600, so `created` counts seconds.
        const std::string sql =
            "UPDATE uploads SET created = created - 172800 WHERE id = '" + old + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    });
    // The earlier client was made for the server that Restart replaced.
    client = Client();
    EXPECT_FALSE(std::filesystem::exists(options.dataDir + "/uploads/" + old));
    EXPECT_FALSE(std::filesystem::exists(stray));
    // Each part is a file named by its number inside the upload's folder; the upload that was not
    // aged must keep it.
    EXPECT_TRUE(std::filesystem::exists(options.dataDir + "/uploads/" + fresh + "/1"));
    auto parts = [&](const std::string& id) {
        return client->Get(resource + "?uploadId=" + id, Sign("GET", resource + "?uploadId=" + id))
            ->status;
    };
    // The row must be gone along with the folder, otherwise the old id would still answer.
    EXPECT_EQ(parts(old), 404);
    EXPECT_EQ(parts(fresh), 200);
    auto uploads = client->Get("/velk-dev/?uploads", Sign("GET", "/velk-dev/?uploads"));
    EXPECT_EQ(uploads->status, 200) << uploads->body;
    EXPECT_NE(uploads->body.find("<UploadId>" + fresh + "</UploadId>"), std::string::npos);
    EXPECT_EQ(uploads->body.find(old), std::string::npos);
}

TEST_F(ObjectTransferTest, BucketPutAndOversizedRequests) {
    Restart([](Options& o) { o.maxBodyBytes = 4096; });
    auto client = Client();
    // The other tests use this bucket without creating it, so this is a PUT on a bucket that is
    // already there, and it has to succeed.
    auto bucket =
        client->Put("/velk-dev/", Sign("PUT", "/velk-dev/", "text/plain"), "", "text/plain");
    ASSERT_TRUE(bucket);
    EXPECT_EQ(bucket->status, 200) << bucket->body;

    // Twice the limit set above. The refusal must still be an XML error that a storage client can
    // read, as must the one for the 70000-byte header below.
    auto big = Put("/velk-dev/big.bin", std::string(8192, 'x'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(Element(big->body, "Code"), "EntityTooLarge") << big->body;
    auto header = client->Get("/velk-dev/a.txt", {{"X-Padding", std::string(70000, 'p')}});
    ASSERT_TRUE(header) << "the connection was dropped instead of answered";
    EXPECT_EQ(header->status, 431);
    EXPECT_EQ(Element(header->body, "Code"), "RequestHeaderSectionTooLarge");
    // The other services keep their JSON errors.
    auto api = client->Post("/api1/Task/saveForm", std::string(8192, 'x'), "application/json");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 413);
    EXPECT_EQ(api->body.front(), '{');
}

}  // namespace
}  // namespace velk::devserver::test
