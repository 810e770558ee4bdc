#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "velk/media/ZipArchive.h"

using namespace velk::media;

namespace {

std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Bytes MakeArchive() {
    ZipWriter w;
    w.Add("attribute.json", R"({"hair_bgr":[10,20,30]})");
    w.AddDirectory("sub");
    w.Add("sub/shape.param", "0.5\n-0.25\n\n1\n", false);
    w.Add("empty.txt", "");
    auto r = w.Finish();
    // ASSERT_ macros return from a void function, so a helper that returns a value has to use
    // EXPECT_.
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.value();
}

}  // namespace

TEST(ZipArchive, RoundTripKeepsOrderNamesAndBytes) {
    Bytes zip = MakeArchive();
    auto a = ZipArchive::Open(zip.data(), zip.size());
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a->EntryNames(),
              (std::vector<std::string>{"attribute.json", "sub/", "sub/shape.param", "empty.txt"}));
    EXPECT_TRUE(a->Entries()[1].isDirectory);
    EXPECT_EQ(a->Entries()[2].size, 13u);
    auto attr = a->Read("attribute.json");
    ASSERT_TRUE(attr.ok());
    EXPECT_EQ(AsText(attr.value()), R"({"hair_bgr":[10,20,30]})");
    auto shape = a->Read(2);
    ASSERT_TRUE(shape.ok());
    EXPECT_EQ(AsText(shape.value()), "0.5\n-0.25\n\n1\n");
    auto empty = a->Read("empty.txt");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(a->Read("missing").code(), MediaErrorCode::EntryNotFound);
    EXPECT_EQ(a->Read(99).code(), MediaErrorCode::EntryNotFound);
}

// Archives are build outputs (the content bundles) and service replies: the same entries give
// the same bytes at any time, so every entry's local and central header carries one fixed time.
TEST(ZipArchive, EntriesCarryAFixedTimeSoTheBytesDoNotDependOnTheClock) {
    Bytes zip = MakeArchive();
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(zip[at]) | static_cast<uint32_t>(zip[at + 1]) << 8 |
               static_cast<uint32_t>(zip[at + 2]) << 16 | static_cast<uint32_t>(zip[at + 3]) << 24;
    };
    int local = 0, central = 0;
    for (size_t i = 0; i + 16 <= zip.size(); ++i) {
        uint32_t sig = le32(i);
        // Local headers keep time and date at +10, central directory headers at +12.
        if (sig == 0x04034b50) {
            ++local;
            EXPECT_EQ(le32(i + 10), 0x00210000u) << "local header at " << i;
        } else if (sig == 0x02014b50) {
            ++central;
            EXPECT_EQ(le32(i + 12), 0x00210000u) << "central header at " << i;
        }
    }
    EXPECT_EQ(local, 4);
    EXPECT_EQ(central, 4);
}

TEST(ZipArchive, RejectsInputThatIsNoArchive) {
    std::string junk(100, 'x');
    EXPECT_EQ(ZipArchive::Open(junk).code(), MediaErrorCode::NotAnArchive);
    EXPECT_EQ(ZipArchive::Open("", 0).code(), MediaErrorCode::NotAnArchive);
    // A null pointer with a non-zero length is a caller's mistake and has its own code, apart from
    // empty input.
    EXPECT_EQ(ZipArchive::Open(nullptr, 10).code(), MediaErrorCode::InvalidArgument);
}

// Every prefix of a valid archive either fails to open or fails to read; none crashes (run
// under ASan) and none yields the full content.
TEST(ZipArchive, EveryTruncationFailsCleanly) {
    Bytes zip = MakeArchive();
    for (size_t len = 0; len < zip.size(); ++len) {
        // len stops one byte short of the full size, so the intact archive is not among the cuts.
        Bytes cut(zip.begin(), zip.begin() + static_cast<long>(len));
        auto a = ZipArchive::Open(cut.data(), cut.size());
        if (!a.ok()) {
            EXPECT_TRUE(a.code() == MediaErrorCode::NotAnArchive ||
                        a.code() == MediaErrorCode::CorruptArchive)
                << len << ": " << a.error().message;
            continue;
        }
        bool allRead = true;
        for (size_t i = 0; i < a->Entries().size(); ++i) allRead = allRead && a->Read(i).ok();
        // With no entries allRead stays true, so the count of 4 is needed to tell a complete read
        // from an empty listing.
        EXPECT_FALSE(allRead && a->Entries().size() == 4)
            << "truncated at " << len << " read completely";
    }
}

TEST(ZipArchive, CorruptedDataFailsOnRead) {
    ZipWriter w;
    w.Add("data.bin", std::string(4096, 'a') + "tail", false);
    Bytes zip = w.Finish().value();
    // Flip a byte inside the stored data: the CRC check on reading catches it.
    auto pos = std::string(zip.begin(), zip.end()).find("aaaa");
    ASSERT_NE(pos, std::string::npos);
    // pos is the first of 4096 'a' bytes, so pos + 100 lands in the content and leaves the headers
    // intact. That is why Open still succeeds below.
    zip[pos + 100] = 'b';
    auto a = ZipArchive::Open(zip.data(), zip.size());
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a->Read(0).code(), MediaErrorCode::CorruptArchive);
}

TEST(ZipArchive, CapsEntryAndTotalSizes) {
    ZipWriter w;
    w.Add("bomb", std::string(2 << 20, '\0'));  // 2 MiB of zeros, a few KiB compressed
    w.Add("a", std::string(600 << 10, 'a'));
    w.Add("b", std::string(600 << 10, 'b'));
    Bytes zip = w.Finish().value();
    EXPECT_LT(zip.size(), 64u << 10);

    ZipLimits limits;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 1 << 20;
    auto a = ZipArchive::Open(zip.data(), zip.size(), limits);
    ASSERT_TRUE(a.ok());
    // The bomb's 2 MiB exceed the 1 MiB entry cap. "a" and "b" are 614,400 bytes each and pass
    // that cap, but together they reach 1,228,800, over the total of 1,048,576. The order of reads
    // therefore decides which one fails, and BytesRead counts only the successful one.
    EXPECT_EQ(a->Read("bomb").code(), MediaErrorCode::EntryTooLarge);
    EXPECT_TRUE(a->Read("a").ok());
    EXPECT_EQ(a->Read("b").code(), MediaErrorCode::TotalTooLarge);
    EXPECT_EQ(a->BytesRead(), 600u << 10);

    limits.maxEntries = 2;
    EXPECT_EQ(ZipArchive::Open(zip.data(), zip.size(), limits).code(),
              MediaErrorCode::TooManyEntries);
}

// A central directory that understates an entry's size does not get past the cap: the cap
// counts produced bytes.
TEST(ZipArchive, LyingSizeFieldIsCaughtWhileInflating) {
    ZipWriter w;
    w.Add("bomb", std::string(300 << 10, '\0'));
    Bytes zip = w.Finish().value();
    // Patch the uncompressed size (offset 22 of both the local header and the central entry).
    std::string s(zip.begin(), zip.end());
    // Writes 16 as a little-endian 32-bit size. The positions come from s, a copy taken before
    // patching.
    auto patch = [&](size_t headerAt, size_t sizeOffset) {
        zip[headerAt + sizeOffset] = 0x10;
        zip[headerAt + sizeOffset + 1] = zip[headerAt + sizeOffset + 2] =
            zip[headerAt + sizeOffset + 3] = 0;
    };
    patch(s.find("PK\x03\x04"), 22);
    // The central record has two more bytes ahead of this field than the local header, hence 24.
    patch(s.find("PK\x01\x02"), 24);
    ZipLimits limits;
    limits.maxEntryBytes = 100 << 10;
    auto a = ZipArchive::Open(zip.data(), zip.size(), limits);
    // Either stage may notice the false size. If Open accepts it, the read must stop, since 300
    // KiB come out against a stated 16 bytes and a cap of 100 KiB.
    if (!a.ok()) {
        EXPECT_EQ(a.code(), MediaErrorCode::CorruptArchive);
        return;
    }
    EXPECT_EQ(a->Entries()[0].size, 16u);
    auto r = a->Read(0);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.code() == MediaErrorCode::EntryTooLarge ||
                r.code() == MediaErrorCode::CorruptArchive)
        << r.error().message;
}
