/*
 * Checks that ABManager stays a single instance, preloads tables when it starts, and answers each
 * load or size request through its callback or the log. Tests that need content call PackTables
 * before the manager exists, so that it already has the temporary bundle folder as its default
 * source. They then make their requests and run the loop for one second, and only afterwards
 * compare the counters that the callbacks changed by reference.
 */
#include "ContentTestSupport.h"
#include "velk/app/content/ConfigTables.h"

namespace velk {
namespace {

class ABManagerTest : public contenttest::ContentFixture {};

TEST_F(ABManagerTest, InstanceCreatesOneObjectAndLaterManagersRemoveThemselves) {
    ABManager* first = ABManager::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->gameObject()->name(), "ABManager");
    EXPECT_EQ(ABManager::Instance(), first);
    EXPECT_EQ(GameObject::FindObjectsOfType<ABManager>().size(), 1u);

    GameObject* later = GameObject::Create("SceneManagers");
    later->AddComponent<ABManager>();
    // The extra manager is looked for only after a full frame, so its removal need not happen
    // inside AddComponent.
    loop().Step();
    EXPECT_EQ(ABManager::Instance(), first);
    EXPECT_EQ(later->GetComponent<ABManager>(), nullptr);  // the component went
    EXPECT_EQ(GameObject::Find("SceneManagers"), later);   // its object stayed
    EXPECT_EQ(GameObject::FindObjectsOfType<ABManager>().size(), 1u);

    // The first manager survives a scene change.
    SceneManager::RegisterScene("Next", [](Scene&) {});
    SceneManager::LoadScene("Next");
    loop().Step();
    EXPECT_EQ(ABManager::Instance(), first);
}

TEST_F(ABManagerTest, StartPreloadsTheThreePanelTables) {
    PackTables();
    ABManager::Instance();
    loop().RunFor(1);
    EXPECT_TRUE(logs().Contains("pre-load:Config_Anim  17")) << logs().Joined();
    // The number is the record count: the next test reads the same 8 from config_bg, so adding a
    // background row to the committed table changes both expectations.
    EXPECT_TRUE(logs().Contains("pre-load:Config_BG  8"));
    EXPECT_TRUE(logs().Contains("pre-load:Config_Anim_Template  3"));
    // Config_Acc is packed with the others, so its absence from the log means it was not
    // preloaded, not that it could not be found.
    EXPECT_FALSE(logs().Contains("pre-load:Config_Acc"));
}

TEST_F(ABManagerTest, EveryLoadObjGetsExactlyOneCallbackWithItsStatus) {
    PackTables();
    ABManager* m = ABManager::Instance();
    int okCalls = 0, failCalls = 0, wrongType = 0;
    // The same key is requested twice before the loop runs, and each request must still get its
    // own callback.
    for (int i = 0; i < 2; ++i)
        m->LoadObj<Config_Background_Table>(
            "Config_BG",
            [&](std::shared_ptr<const Config_Background_Table> t, ABManager::ABStatus s) {
                EXPECT_EQ(s, ABManager::ABStatus::success);
                // A failed assertion here leaves only the lambda, so okCalls stays short and the
                // count at the end fails as well.
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(t->config_bg.size(), 8u);
                ++okCalls;
            });
    m->LoadObj<Config_Background_Table>(
        "NoSuchTable",
        [&](std::shared_ptr<const Config_Background_Table> t, ABManager::ABStatus s) {
            EXPECT_EQ(s, ABManager::ABStatus::error);
            EXPECT_EQ(t, nullptr);
            ++failCalls;
        });
    // A table is no picture: a clean error, not a crash.
    m->LoadObj<media::Image>("Config_BG",
                             [&](std::shared_ptr<const media::Image> t, ABManager::ABStatus s) {
                                 EXPECT_EQ(s, ABManager::ABStatus::error);
                                 EXPECT_EQ(t, nullptr);
                                 ++wrongType;
                             });
    m->LoadObj<Config_Background_Table>("Config_BG", nullptr);  // no callback is fine
    loop().RunFor(1);
    EXPECT_EQ(okCalls, 2);
    EXPECT_EQ(failCalls, 1);
    EXPECT_EQ(wrongType, 1);
}

TEST_F(ABManagerTest, LoadObjsLogsCountAndStatus) {
    PackTables();
    ABManager* m = ABManager::Instance();
    // Keys narrow each other down: the label "tables" is on all four packed assets, but only one
    // of them is also Config_BG, so the logged count is 1.
    m->LoadObjs<bundles::JsonAsset>({"tables", "Config_BG"});
    m->LoadObjs<bundles::JsonAsset>({"nothing"});
    loop().RunFor(1);
    EXPECT_TRUE(logs().Contains("pre-load:1  Succeeded")) << logs().Joined();
    EXPECT_TRUE(logs().Contains("pre-load:0  Failed"));
}

TEST_F(ABManagerTest, DownloadSizeCallsTheMatchingCallback) {
    PackTables();
    ABManager* m = ABManager::Instance();
    // Starts at -1 so that a reported size of 0 can be told from a callback that never ran.
    int64_t size = -1;
    int failed = 0;
    m->GetDownLoadSize(
        "Config_Acc", [&](int64_t n) { size = n; }, [&] { ++failed; });
    m->GetDownLoadSize(
        "unknown", [&](int64_t) { ADD_FAILURE(); }, [&] { ++failed; });
    m->GetDownLoadSize(
        "unknown", [&](int64_t) {}, nullptr);
    loop().RunFor(1);
    EXPECT_EQ(size, 0);  // a local folder needs no download
    // Only the second request adds to this, as the third passes no failure callback.
    EXPECT_EQ(failed, 1);
}

TEST_F(ABManagerTest, FullBundleNameFromTheVersionList) {
    VelkSDK::VelkBundleVerions versions;
    versions.versionInfos = {{"acc", "3"}, {"bg", "12"}};
    EXPECT_EQ(ABManager::GetFullAbName(versions, "acc"), "acc_3.velk");
    EXPECT_EQ(ABManager::GetFullAbName(versions, "bg"), "bg_12.velk");
    // A bundle missing from the version list keeps its bare name, without version or extension.
    EXPECT_EQ(ABManager::GetFullAbName(versions, "icons"), "icons");
}

}  // namespace
}  // namespace velk
