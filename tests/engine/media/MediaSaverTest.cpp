/*
 * Exercises saving into the gallery folder against a real temporary directory. The fixture points
 * the process-wide data directory and settings at that directory and writes a small source file,
 * so the default gallery lies inside it. One test follows successful saves, including name
 * collisions, subfolders and a changed gallery location; the other feeds in unusable names and
 * sources and checks the error codes. Because the state is global, teardown has to put it back
 * before the next test runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "velk/core/Resources.h"
#include "velk/media/MediaSaver.h"
#include "velk/testing/TempDir.h"

using namespace velk;
using namespace velk::media;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MediaSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "data");
        // Read before the override below, or teardown would restore the temporary path instead of
        // the earlier one.
        previousData = AppPaths::DataDirectory();
        AppPaths::SetDataDirectory((root / "data").string());
        Settings::Open((root / "settings.json").string());
        source = root / "clip.mp4";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the tests can read the file.
        std::ofstream(source, std::ios::binary) << "movie bytes";
    }
    void TearDown() override {
        Settings::Reset();
        AppPaths::SetDataDirectory(previousData);
    }
    velk::testing::TempDir tmp{"velk-saver"};
    // Refers to the path held by tmp, so tmp has to be declared first: members are initialised in
    // declaration order.
    const fs::path& root = tmp.path();
    fs::path source;
    std::string previousData;
};

TEST_F(MediaSaverTest, CopiesIntoTheGalleryWithoutOverwriting) {
    EXPECT_EQ(MediaSaver::GalleryDirectory(), (root / "data" / "Gallery").string());
    auto first = MediaSaver::SaveToGallery(source.string());
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first.value(), (root / "data" / "Gallery" / "clip.mp4").string());
    EXPECT_EQ(ReadText(first.value()), "movie bytes");

    // The same source saved again gets a numbered name, and the first copy keeps its content.
    auto second = MediaSaver::SaveToGallery(source.string());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(fs::path(second.value()).filename(), "clip (1).mp4");
    EXPECT_EQ(ReadText(first.value()), "movie bytes");

    // The second argument names a folder inside the gallery, which does not exist yet, and the
    // third replaces the source's file name.
    auto named = MediaSaver::SaveToGallery(source.string(), "Dance", "party.mp4");
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named.value(), (root / "data" / "Gallery" / "Dance" / "party.mp4").string());

    auto bytes = MediaSaver::SaveBytesToGallery("gif bytes", "a.gif");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(ReadText(bytes.value()), "gif bytes");
    // No temporary files remain beside the copies.
    for (auto& e : fs::directory_iterator(root / "data" / "Gallery"))
        EXPECT_EQ(e.path().extension() == ".part", false) << e.path();

    // The new location holds no clip.mp4, so the copy keeps its plain name although the old
    // gallery already has two.
    ASSERT_TRUE(MediaSaver::SetGalleryDirectory((root / "Movies").string()));
    auto moved = MediaSaver::SaveToGallery(source.string());
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.value(), (root / "Movies" / "clip.mp4").string());
    ASSERT_TRUE(MediaSaver::SetGalleryDirectory(""));
    EXPECT_EQ(MediaSaver::GalleryDirectory(), (root / "data" / "Gallery").string());
}

TEST_F(MediaSaverTest, NamesThatLeaveTheGalleryAreRefused) {
    // Covers both kinds of slash, the two dot directories, a drive-style colon and a control
    // character.
    const char* badNames[] = {"../escape.mp4", "a/b.mp4",      "a\\b.mp4", "..", ".",
                              "C:x.mp4",       "new\nline.mp4"};
    for (const char* name : badNames) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MediaSaver::IsPlainName(name));
        EXPECT_EQ(MediaSaver::SaveToGallery(source.string(), "", name).code(),
                  MediaErrorCode::BadFileName);
        EXPECT_EQ(MediaSaver::SaveBytesToGallery("x", name).code(), MediaErrorCode::BadFileName);
        // Here the name is passed as the folder, which must obey the same rule as a file name.
        EXPECT_EQ(MediaSaver::SaveToGallery(source.string(), name).code(),
                  MediaErrorCode::BadFileName);
    }
    EXPECT_FALSE(MediaSaver::IsPlainName(std::string(256, 'a')));
    EXPECT_EQ(MediaSaver::SaveBytesToGallery("x", "").code(), MediaErrorCode::BadFileName);
    // From root/data/Gallery, "../escape.mp4" would land in root/data. Both levels above the
    // gallery are checked, and exists() also notices a folder made under that name.
    EXPECT_FALSE(fs::exists(root / "escape.mp4"));
    EXPECT_FALSE(fs::exists(root / "data" / "escape.mp4"));

    // The requested names are fine here; it is the source that cannot be copied, so the code is
    // IoError and not BadFileName.
    EXPECT_EQ(MediaSaver::SaveToGallery((root / "missing.mp4").string()).code(),
              MediaErrorCode::IoError);
    EXPECT_EQ(MediaSaver::SaveToGallery("").code(), MediaErrorCode::IoError);
    EXPECT_EQ(MediaSaver::SaveToGallery(root.string()).code(),
              MediaErrorCode::IoError);  // a folder
}

}  // namespace
