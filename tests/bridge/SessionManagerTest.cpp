#include "BridgeFixture.h"
#include "velk/base/Messenger.h"

namespace velk {
namespace {

class SessionTest : public testing::BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        // Counts broadcasts, which shows whether a switch really ran even when the view and scene
        // type stay the same.
        Messenger::AddListener(MessengerEvents::SWITCHSCENE, [this] { ++switches; });
    }
    // The arguments are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    void Token(const std::string& scene, const std::string& id = "7",
               const std::string& gender = "female", const std::string& token = "t1") {
        Host(R"({"type":"to_unity_send_token","content":{"token":")" + token + R"(","gender":")" +
             gender + R"(","scene":")" + scene + R"(","avatar_id":")" + id + "\"}}");
    }
    // More than the one-second window.
    void Later() { loop().RunFor(1.1); }
    int switches = 0;
};

TEST_F(SessionTest, FirstSwitchPassesAndCustomizeOpensViewZero) {
    Token("customize", "7", "female");
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(ViewActive(0));
    EXPECT_FALSE(ViewActive(1));
    EXPECT_FALSE(ViewActive(2));
    EXPECT_EQ(sceneType(), SceneType::COUSTOM);
    auto* custom = OnView<StandInCustomizeScene>(0);
    EXPECT_EQ(custom->calls, std::vector<std::string>{"Init(7,female)"});
    EXPECT_EQ(custom->custom, "customize");
    EXPECT_EQ(VelkServiceSettings::avatarToken(), "t1");
    // An accepted switch uses up the gender; it does not stay for the next one.
    EXPECT_FALSE(manager->hasInitialGender());
    // The stand-in scene reports its avatar as shown.
    ASSERT_TRUE(loop().RunUntil([&] { return !sent.empty(); }, 2.0));
    EXPECT_EQ(sent, std::vector<std::string>{R"({"type":"from_unity_load_complete"})"});
}

TEST_F(SessionTest, SecondTokenWithinASecondStoresTokenAndGenderButDoesNotSwitch) {
    Token("customize", "7", "female", "t1");
    loop().RunFor(0.5);
    Token("record", "8", "male", "t2");
    EXPECT_TRUE(logs().Contains("return"));
    // Token and gender are stored before the window is checked, so a refused message still updates
    // both.
    EXPECT_EQ(VelkServiceSettings::avatarToken(), "t2");
    EXPECT_EQ(manager->initialGender(), "male");
    EXPECT_TRUE(manager->hasInitialGender());
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(ViewActive(0));
    EXPECT_EQ(sceneType(), SceneType::COUSTOM);
    // The window runs from the accepted switch, not from the refused one.
    loop().RunFor(0.6);
    // Now 1.1 s have passed since the accepted switch but only 0.6 s since the refused one, so
    // this passes only if a refusal does not renew the window.
    Token("init", "9", "", "t3");
    EXPECT_EQ(sceneType(), SceneType::INIT);
    EXPECT_EQ(OnView<StandInCreateAvatar>(2)->calls, std::vector<std::string>{"Init(9,)"});
}

TEST_F(SessionTest, StoredGenderReachesTheNextAcceptedSwitch) {
    Token("customize");
    Token("none", "x", "male");  // refused, gender kept
    Later();
    // Written out by hand because Token() includes a gender member in its message, even when the
    // value is empty.
    Host(R"({"type":"to_unity_send_token","content":{"scene":"customize","avatar_id":"5"}})");
    // This message had no gender: the text of the absent member is empty.
    EXPECT_EQ(OnView<StandInCustomizeScene>(0)->calls.back(), "Init(5,)");
}

TEST_F(SessionTest, RecordVideoAndInitAreGuardedPerSceneAndCustomizeAlwaysRuns) {
    Token("record", "11");
    EXPECT_EQ(sceneType(), SceneType::RECORD);
    EXPECT_TRUE(ViewActive(1));
    EXPECT_EQ(AvatarSession::AvatarID(), "11");
    auto* record = OnView<StandInRecordController>(1);
    EXPECT_EQ(record->calls, std::vector<std::string>{"InitRecord"});
    Later();
    Token("record", "12");
    // The window is over, so it is the scene type that stops this one. The avatar ID stays at 11
    // too, since a skipped switch leaves the session untouched.
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(record->calls.size(), 1u);
    EXPECT_EQ(AvatarSession::AvatarID(), "11");

    Later();
    Token("video", "13");
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(sceneType(), SceneType::OTHER);
    // Video uses the same controller as record but has its own scene type, OTHER, so the guard
    // lets it through after RECORD.
    EXPECT_EQ(record->calls.back(), "InitSamePanel");
    Later();
    Token("video", "14");
    EXPECT_EQ(switches, 2);

    Later();
    Token("init", "15");
    EXPECT_EQ(switches, 3);
    EXPECT_TRUE(ViewActive(2));
    EXPECT_FALSE(ViewActive(1));
    EXPECT_EQ(AvatarSession::AvatarID(), "15");
    Later();
    Token("init", "16");
    EXPECT_EQ(switches, 3);

    Later();
    Token("customizenull", "17");
    Later();
    Token("customize", "18");
    // Both customize messages count, 3 + 2, although the second finds COUSTOM already set: this
    // kind has no guard.
    EXPECT_EQ(switches, 5);
    auto* custom = OnView<StandInCustomizeScene>(0);
    EXPECT_EQ(custom->calls, (std::vector<std::string>{"Init(17,female)", "Init(18,female)"}));
    EXPECT_EQ(custom->custom, "customize");
}

TEST_F(SessionTest, CustomizeNullIsStoredInTheManagersCustomField) {
    Token("customizenull");
    EXPECT_EQ(sceneType(), SceneType::COUSTOM);
    // The scene type is the same as for customize, so this text is what tells the two apart.
    EXPECT_EQ(OnView<StandInCustomizeScene>(0)->custom, "customizenull");
}

TEST_F(SessionTest, SceneCloseResetLetsTheSameKindOpenAgain) {
    Token("record");
    UniAvatarManager::Instance()->sceneType = SceneType::NONE;  // the recording scene closed
    Later();
    Token("record");
    EXPECT_EQ(switches, 2);
}

TEST_F(SessionTest, LoadingMakesTheInitObjectWithoutSwitching) {
    Token("loading");
    EXPECT_EQ(switches, 0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ViewActive(i));
    EXPECT_NE(GameObject::Find("InitGameObject(Clone)"), nullptr);
    // Its loading panel hands the screen back to the host when it starts, then goes.
    Frames(2);
    EXPECT_EQ(sent, std::vector<std::string>{R"({"type":"from_unity_close_scene"})"});
    EXPECT_EQ(GameObject::Find("InitGameObject(Clone)"), nullptr);
    // It counts as a switch for the window.
    Token("customize");
    // Only two frames, about 0.07 s, lie between the two tokens.
    EXPECT_EQ(switches, 0);
}

TEST_F(SessionTest, UnknownSceneOnlyRenewsTheWindowAndClearsTheGender) {
    Token("somewhere", "1", "male");
    EXPECT_EQ(switches, 0);
    EXPECT_FALSE(manager->hasInitialGender());
    // The virtual clock has not moved since the message, so the stored time equals the current one
    // exactly.
    EXPECT_DOUBLE_EQ(manager->currentDate(), VelkSDKNativeManager::Now());
}

TEST_F(SessionTest, LoadViewsIgnoresIndicesOutsideTheList) {
    Token("record");
    // The list has indices 0 to 2. One past the end and -1 must both leave the current view
    // showing, and not hide it first.
    manager->LoadViews(3);
    manager->LoadViews(-1);
    EXPECT_TRUE(ViewActive(1));
    EXPECT_FALSE(ViewActive(0));
    manager->LoadViews(2);
    EXPECT_TRUE(ViewActive(2));
    EXPECT_FALSE(ViewActive(1));
}

TEST_F(SessionTest, SwitchRemovesThePreviousAvatars) {
    Host(R"({"type":"to_unity_init_realistic_avatar"})");
    Ref<Component> avatar(manager->avatarBehavior()->AsComponent());
    Ref<GameObject> recordAvatar = GameObject::Create("PersonAvatar(Clone)");
    ASSERT_TRUE(avatar);
    Token("customize");
    EXPECT_FALSE(avatar);
    EXPECT_FALSE(recordAvatar);
    // The manager must not hand out the destroyed avatar, or the command below would call into it.
    EXPECT_EQ(manager->avatarBehavior(), nullptr);
    // Generation commands now find no avatar and do nothing.
    Host(R"({"type":"to_unity_generate_avatar_with_id","content":{"id":"1"}})");
    Frames(20);
    EXPECT_EQ(sent, std::vector<std::string>{R"({"type":"from_unity_load_complete"})"});
}

TEST_F(SessionTest, DelayedVariantSwitchesAfterThreeTenthsAndIsBusyMeanwhile) {
    Json content = {{"scene", "record"}, {"avatar_id", "3"}};
    manager->ShowIos(content, bridge->CurrentViews);
    // Marks the delayed switch as pending; further calls are ignored until it clears.
    EXPECT_TRUE(manager->stop());
    manager->ShowIos(Json{{"scene", "init"}}, bridge->CurrentViews);  // ignored while busy
    // Eight frames are 0.27 s, just short of the delay; the two after that make 0.33 s.
    Frames(8);
    EXPECT_EQ(switches, 0);
    Frames(2);
    EXPECT_FALSE(manager->stop());
    EXPECT_EQ(switches, 1);
    // RECORD and a single broadcast show that the init request made meanwhile was dropped and not
    // queued.
    EXPECT_EQ(sceneType(), SceneType::RECORD);
    // With the guard failing, the record view is still shown first.
    manager->LoadViews(0);
    manager->ShowIos(content, bridge->CurrentViews);
    Frames(10);
    // The scene type is still RECORD, so no second broadcast follows, yet view 1 replaces view 0.
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(ViewActive(1));
}

}  // namespace
}  // namespace velk
