/*
 * Checks which entries of an in-memory zip an avatar needs, and which archives are refused.
 * Archives are built with ZipWriter and read by ReadAvatarArchive under a kind and size limits;
 * the tests then inspect the returned status and the file list. A refused archive must leave that
 * list empty, so a caller cannot act on half an archive. The name rules are tested on their own
 * first, then through whole archives.
 */
#include <gtest/gtest.h>

#include "velk/media/ZipArchive.h"
#include "velk/sdk/assets/AvatarArchive.h"

using namespace VelkSDK;
using velk::media::ZipWriter;

namespace {

velk::media::Bytes Zip(std::initializer_list<std::pair<std::string, std::string>> entries) {
    ZipWriter w;
    for (const auto& [name, bytes] : entries) w.Add(name, bytes);
    return w.Finish().value();
}

AssetStatus Read(const velk::media::Bytes& zip, AvatarArchiveKind kind,
                 std::vector<AvatarArchiveFile>& files, AvatarArchiveLimits limits = {}) {
    return ReadAvatarArchive(zip.data(), zip.size(), kind, files, limits);
}

}  // namespace

TEST(AvatarArchive, SafeNames) {
    EXPECT_TRUE(IsSafePathComponent("a1b2-c3_d4.e5"));
    for (const char* id : {"", ".", "..", "a/b", "a\\b", "../x"})
        EXPECT_FALSE(IsSafePathComponent(id)) << id;
    EXPECT_FALSE(IsSafePathComponent(std::string(256, 'a')));
    // The explicit length 3 keeps the NUL inside the string. Built from the plain literal it would
    // stop at "a", an ordinary name.
    EXPECT_FALSE(IsSafePathComponent(std::string("a\0b", 3)));

    std::string rel;
    // Empty and "." components are dropped, while ".." is refused rather than resolved.
    ASSERT_TRUE(SafeEntryPath("sub/./x//attribute.json", rel));
    EXPECT_EQ(rel, "sub/x/attribute.json");
    // Two dots matter only when they form a whole component, so this name passes unchanged.
    ASSERT_TRUE(SafeEntryPath("file..name.jpg", rel));
    EXPECT_EQ(rel, "file..name.jpg");
    for (const char* name : {"../attribute.json", "a/../../b", "/etc/passwd", "\\share\\x",
                             "C:/x.obj", "a\\..\\..\\b", ".."})
        EXPECT_EQ(SafeEntryPath(name, rel).code, AssetErrorCode::UnsafePath) << name;
}

TEST(AvatarArchive, PicksTheEntriesEachKindNeeds) {
    auto zip = Zip({{"attribute.json", "{}"},
                    {"shape.param", "1\n"},
                    {"hair_color.txt", "1\n2\n3\n"},
                    {"bs0701_Male/head.obj", "v 0 0 0\n"},
                    {"bs0701_Male/TEX.JPG", "jpg"},
                    {"notes.md", "x"},
                    {"sub/attribute.json", "{\"a\":1}"}});
    std::vector<AvatarArchiveFile> files;
    ASSERT_TRUE(Read(zip, AvatarArchiveKind::Cartoon, files));
    // Three of the seven entries match. The last component decides, so sub/attribute.json counts
    // too and keeps its folder in relativePath.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].role, ArchiveEntryRole::Attributes);
    EXPECT_EQ(files[1].role, ArchiveEntryRole::ShapeParams);
    EXPECT_EQ(files[1].bytes, "1\n");
    EXPECT_EQ(files[2].relativePath, "sub/attribute.json");

    // The same vector is passed again, and the exact list below shows that the earlier results are
    // replaced, not appended to. TEX.JPG shows that the extension's case does not matter.
    ASSERT_TRUE(Read(zip, AvatarArchiveKind::Realistic, files));
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.relativePath);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"attribute.json", "hair_color.txt", "bs0701_Male/head.obj",
                                        "bs0701_Male/TEX.JPG", "sub/attribute.json"}));
}

TEST(AvatarArchive, RefusesSlipAndBombArchivesWhole) {
    std::vector<AvatarArchiveFile> files;
    // The hostile entry comes last, so nothing of the archive may have been handed out.
    auto slip = Zip({{"attribute.json", "{}"}, {"../../shape.param", "1\n"}});
    auto s = Read(slip, AvatarArchiveKind::Cartoon, files);
    EXPECT_EQ(s.code, AssetErrorCode::UnsafePath);
    EXPECT_NE(s.message.find("../../shape.param"), std::string::npos);
    EXPECT_TRUE(files.empty());
    // Ignored entries are checked too.
    EXPECT_EQ(Read(Zip({{"/abs/readme.txt", ""}}), AvatarArchiveKind::Realistic, files).code,
              AssetErrorCode::UnsafePath);

    AvatarArchiveLimits limits;
    limits.maxEntryBytes = 1 << 20;
    // 3 << 19 is 1572864 bytes, one and a half times the entry limit. Two entries of 1048576 bytes
    // each pass the entry limit but reach 2097152 together.
    limits.maxTotalBytes = 3 << 19;
    auto bomb = Zip({{"attribute.json", std::string(2 << 20, ' ')}});
    EXPECT_EQ(Read(bomb, AvatarArchiveKind::Cartoon, files, limits).code, AssetErrorCode::TooLarge);
    auto total = Zip({{"a.obj", std::string(1 << 20, 'a')}, {"b.obj", std::string(1 << 20, 'b')}});
    EXPECT_EQ(Read(total, AvatarArchiveKind::Realistic, files, limits).code,
              AssetErrorCode::TooLarge);
    EXPECT_TRUE(files.empty());
    // Entries the avatar does not need are not extracted, so they cannot exhaust the caps.
    auto ignored = Zip({{"video.mp4", std::string(2 << 20, 'v')}, {"shape.param", "1\n"}});
    ASSERT_TRUE(Read(ignored, AvatarArchiveKind::Cartoon, files, limits));
    EXPECT_EQ(files.size(), 1u);
}

TEST(AvatarArchive, EveryTruncationFails) {
    auto zip = Zip({{"attribute.json", R"({"hair_bgr":[1,2,3]})"}, {"shape.param", "0.5\n-1\n"}});
    // Stops one short of the full size, which would be a valid archive. A zip ends with the record
    // that locates its directory, so losing even the last byte damages it.
    for (size_t len = 0; len < zip.size(); ++len) {
        std::vector<AvatarArchiveFile> files;
        auto s = ReadAvatarArchive(zip.data(), len, AvatarArchiveKind::Cartoon, files);
        EXPECT_EQ(s.code, AssetErrorCode::ArchiveError) << len;
        EXPECT_TRUE(files.empty());
    }
}
