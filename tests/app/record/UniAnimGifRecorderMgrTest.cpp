// The GIF list file: creation, replacement of a name's GIF (the old file goes, but only from
// the GIF folder), unreadable files, and the look check of IsGifAlreadyExist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RecordFixture.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/app/record/UniAnimGifRecorderMgr.h"
#include "velk/app/record/UniGifRecorder.h"
#include "velk/json/Json.h"

namespace velk::record_test {
namespace {

namespace fs = std::filesystem;

// Needs only the base fixture's empty data folder, so each test starts without a list file and
// without any GIFs.
class UniAnimGifRecorderMgrTest : public RecordDataTest {
protected:
    // Writes just the six signature bytes, because these tests look at whether a GIF exists and
    // not at its pictures. The folder is created first, since an ofstream does not create
    // directories.
    std::string Gif(const std::string& name) {
        fs::create_directories(UniGifRecorder::GifDirectory());
        const std::string path = UniGifRecorder::GifDirectory() + "/" + name + ".gif";
        std::ofstream(path) << "GIF89a";
        return path;
    }
    // Reads the file itself and not through the manager. Text that does not parse becomes a
    // default Json, so the caller's own checks fail.
    static Json ListFile() {
        std::string text;
        EXPECT_TRUE(ReadFile(UniAnimGifRecorderMgr::GetJsonPath(), text));
        return json::Parse(text).value_or(Json());
    }
};

TEST_F(UniAnimGifRecorderMgrTest, SavingKeepsOneEntryPerNameAndReplacesOldGifs) {
    // A missing list file gives no value at all, while an unreadable one gives an empty
    // dictionary.
    EXPECT_FALSE(UniAnimGifRecorderMgr::GetJsonDic().has_value());
    const std::string first = Gif("AAAA_Wave");
    UniAnimGifRecorderMgr::SaveToJson(first, "Wave", "AAAA");
    Json list = ListFile();
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(json::Compact(list[0]),
              json::Compact(Json{{"AnimName", "Wave"}, {"GifPath", first}, {"md5", "AAAA"}}));

    const std::string clap = Gif("AAAA_Clap");
    UniAnimGifRecorderMgr::SaveToJson(clap, "Clap", "");
    // The same path again changes nothing; a new path replaces the entry and deletes the old GIF.
    UniAnimGifRecorderMgr::SaveToJson(first, "Wave", "OTHER");
    // The path is already the one stored for Wave, so the new md5 OTHER is ignored and AAAA stays.
    EXPECT_EQ(json::Text(ListFile()[0]["md5"]), "AAAA");
    const std::string second = Gif("BBBB_Wave");
    UniAnimGifRecorderMgr::SaveToJson(second, "Wave", "BBBB");
    list = ListFile();
    // Three GIFs were saved under two names: Wave was replaced in place at index 0, and Clap keeps
    // index 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(json::Text(list[0]["AnimName"]), "Wave");  // file order is kept
    EXPECT_EQ(json::Text(list[0]["GifPath"]), second);
    EXPECT_EQ(json::Text(list[0]["md5"]), "BBBB");
    EXPECT_EQ(json::Text(list[1]["md5"]), "");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(clap));
}

TEST_F(UniAnimGifRecorderMgrTest, AnEntryPointingOutsideTheGifFolderIsNeverDeleted) {
    const std::string outside = dataDir + "/keep.txt";
    std::ofstream(outside) << "precious";
    fs::create_directories(UniGifRecorder::GifDirectory());
    // The entry is written straight into the list file, so that the old path of Wave lies outside
    // the GIF folder.
    const Json planted =
        Json::array({Json{{"AnimName", "Wave"}, {"GifPath", outside}, {"md5", "X"}}});
    ASSERT_TRUE(WriteFileAtomic(UniAnimGifRecorderMgr::GetJsonPath(), json::Pretty(planted)));
    // Replacing Wave would normally delete the old file. Here the entry must still change to CCCC
    // while the file stays.
    UniAnimGifRecorderMgr::SaveToJson(Gif("CCCC_Wave"), "Wave", "CCCC");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(json::Text(ListFile()[0]["md5"]), "CCCC");
}

TEST_F(UniAnimGifRecorderMgrTest, UnreadableListsCountAsEmptyAndAreRewritten) {
    // The three texts are broken JSON, valid JSON that is an object and not a list, and a file of
    // no bytes.
    for (const char* text : {"{not json", R"({"AnimName":"Wave"})", ""}) {
        SCOPED_TRACE(text);
        fs::create_directories(UniGifRecorder::GifDirectory());
        ASSERT_TRUE(WriteFileAtomic(UniAnimGifRecorderMgr::GetJsonPath(), text));
        auto dic = UniAnimGifRecorderMgr::GetJsonDic();
        ASSERT_TRUE(dic.has_value());
        EXPECT_TRUE(dic->empty());
        EXPECT_FALSE(UniAnimGifRecorderMgr::IsGifAlreadyExist("Wave"));
        UniAnimGifRecorderMgr::SaveToJson(Gif("DDDD_Clap"), "Clap", "DDDD");
        // The save starts a new list holding only Clap; nothing of the unreadable text is kept.
        EXPECT_EQ(ListFile().size(), 1u);
    }
}

TEST_F(UniAnimGifRecorderMgrTest, AGifCountsOnlyForTheCurrentLookAndWhileItsFileExists) {
    const std::string look = UniAnimGifRecorderMgr::GetProfileMd5();
    // The hash has 16 characters, so the sixteen zeros saved for Clap below differ from it in
    // value and not in length.
    ASSERT_EQ(look.size(), 16u);
    const std::string gif = Gif(look + "_Wave");
    UniAnimGifRecorderMgr::SaveToJson(gif, "Wave", look);
    UniAnimGifRecorderMgr::SaveToJson(Gif("OLD_Clap"), "Clap", "0000000000000000");
    EXPECT_TRUE(UniAnimGifRecorderMgr::IsGifAlreadyExist("Wave"));
    EXPECT_FALSE(UniAnimGifRecorderMgr::IsGifAlreadyExist("Clap"));  // another look
    EXPECT_FALSE(UniAnimGifRecorderMgr::IsGifAlreadyExist("Bow"));   // never recorded
    // Only the file goes. The list still has its entry with the current look, so the answer now
    // depends on the file alone.
    fs::remove(gif);
    EXPECT_FALSE(UniAnimGifRecorderMgr::IsGifAlreadyExist("Wave"));
    EXPECT_TRUE(logs().Contains("isExists:False"));
}

TEST_F(UniAnimGifRecorderMgrTest, TheLookHashFollowsTheRecordBackgroundPicture) {
    const std::string plain = UniAnimGifRecorderMgr::GetProfileMd5();
    GameObject* root = GameObject::Create("Background");
    // The object stays inactive until both image fields are set, so that the component is complete
    // when it becomes active.
    root->SetActive(false);
    auto* bg = root->AddComponent<UniBackgroundManager>();
    bg->mainImage =
        GameObject::Create("MainBackground", root->transform())->AddComponent<RawImage>();
    bg->recordImage =
        GameObject::Create("RecordBackground", root->transform())->AddComponent<RawImage>();
    root->SetActive(true);

    bg->SetBackgroundColor({1.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(UniAnimGifRecorderMgr::GetProfileMd5(), plain);  // a colour is no picture
    bg->SetBackground(Texture2D::Create(2, 2), "bg_02");
    const std::string withPicture = UniAnimGifRecorderMgr::GetProfileMd5();
    EXPECT_NE(withPicture, plain);
    // Both pictures are 2 by 2, so a changed hash cannot come from their size.
    bg->SetBackground(Texture2D::Create(2, 2), "bg_03");
    EXPECT_NE(UniAnimGifRecorderMgr::GetProfileMd5(), withPicture);
    bg->ClearBackground();  // the name stays, the picture goes
    EXPECT_EQ(UniAnimGifRecorderMgr::GetProfileMd5(), plain);
}

}  // namespace
}  // namespace velk::record_test
