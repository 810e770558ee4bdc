// The background manager's two images: what pictures and colours reach the on-screen and the
// recording image in the customisation and the record scene, and what a clear restores.
#include <gtest/gtest.h>

#include <memory>

#include "velk/app/customize/CommandBackground.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeProfileEnvironment.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"
#include "velk/testing/EngineFixture.h"

namespace velk::customize_test {
namespace {

// Builds a background manager by hand from two image objects and checks their textures, colours,
// enabled flags and aspect ratios after each call. The colours all differ, so a test can tell a
// setup value from an explicit colour and from the white that a picture brings. The scene type
// held by the avatar manager decides whether the record image follows the main one, so tests set
// it before they call the background manager.
const glm::vec4 kMainSetup{0.2f, 0.3f, 0.4f, 1.0f};
const glm::vec4 kRecordSetup{0.5f, 0.6f, 0.7f, 0.8f};
const glm::vec4 kRed{1.0f, 0.0f, 0.0f, 1.0f};
const glm::vec4 kWhite{1.0f};

class UniBackgroundManagerTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        avatars = GameObject::Create("UniAvatarManager")->AddComponent<UniAvatarManager>();
        GameObject* root = GameObject::Create("Background");
        // The root stays inactive while images and fitters are assigned, because the manager notes
        // the images' colours and disables them as it comes alive. Activated earlier, it would not
        // have them yet.
        root->SetActive(false);
        bg = root->AddComponent<UniBackgroundManager>();
        GameObject* main = GameObject::Create("MainBackground", root->transform());
        bg->mainImage = main->AddComponent<RawImage>();
        bg->mainImage->color = kMainSetup;
        bg->mainFitter = main->AddComponent<AspectRatioFitter>();
        GameObject* record = GameObject::Create("RecordBackground", root->transform());
        bg->recordImage = record->AddComponent<RawImage>();
        bg->recordImage->color = kRecordSetup;
        bg->recordFitter = record->AddComponent<AspectRatioFitter>();
        root->SetActive(true);
        // The two sizes give clearly different ratios, 400 / 100 = 4 and 100 / 200 = 0.5, so a
        // fitter that was not updated is noticed.
        wide = Texture2D::Create(400, 100);
        tall = Texture2D::Create(100, 200);
    }

    RawImage& main() { return *bg->mainImage.get(); }
    RawImage& record() { return *bg->recordImage.get(); }

    UniAvatarManager* avatars = nullptr;
    UniBackgroundManager* bg = nullptr;
    std::shared_ptr<Texture2D> wide, tall;
};

// No background call is made here, so everything checked comes from activating the root in SetUp.
TEST_F(UniBackgroundManagerTest, CreationDisablesBothImagesAndKeepsTheirColours) {
    EXPECT_EQ(UniBackgroundManager::Instance(), bg);
    EXPECT_FALSE(main().enabled());
    EXPECT_FALSE(record().enabled());
    EXPECT_EQ(bg->oldMainImageColor, kMainSetup);
    EXPECT_EQ(bg->oldRecordImageColor, kRecordSetup);
}

TEST_F(UniBackgroundManagerTest, PictureAndColourReachTheRecordImageOutsideTheRecordScene) {
    struct Case {
        SceneType scene;
        bool recordFollows;
    };
    for (const Case& c : {Case{SceneType::COUSTOM, true}, Case{SceneType::RECORD, false}}) {
        SCOPED_TRACE(static_cast<int>(c.scene));
        // Outside the record scene the picture reaches both images, so each round starts with the
        // tall one in the record image. That is the texture the RECORD case must still find there
        // after the next picture.
        avatars->sceneType = SceneType::NONE;
        bg->SetBackground(tall, "old");
        avatars->sceneType = c.scene;

        bg->SetBackground(wide, "bg_02");
        EXPECT_EQ(main().texture, wide);
        EXPECT_EQ(main().color, kWhite);
        EXPECT_EQ(record().texture, c.recordFollows ? wide : tall);
        EXPECT_EQ(record().color, kRecordSetup);  // a picture leaves the record colour alone
        EXPECT_FLOAT_EQ(bg->mainFitter->aspectRatio, 4.0f);
        // The record fitter moves from 0.5 to 4 in the RECORD case as well, although its image
        // still shows the tall picture there.
        EXPECT_FLOAT_EQ(bg->recordFitter->aspectRatio, 4.0f);
        EXPECT_TRUE(main().enabled() && record().enabled());
        EXPECT_EQ(bg->bgName, "bg_02");
        EXPECT_EQ(bg->GetBackground().texture, wide);
        EXPECT_EQ(bg->GetBackground().color, kWhite);

        bg->SetBackgroundColor(kRed);
        EXPECT_EQ(main().texture, nullptr);
        EXPECT_EQ(record().texture, nullptr);  // both lose their picture in every scene
        EXPECT_EQ(main().color, kRed);
        EXPECT_EQ(record().color, c.recordFollows ? kRed : kRecordSetup);
        EXPECT_TRUE(main().enabled() && record().enabled());
        // The name stays that of the last picture even though a colour has replaced it;
        // GetBackground is what tells that no picture is shown.
        EXPECT_EQ(bg->bgName, "bg_02");
        EXPECT_EQ(bg->GetBackground().texture, nullptr);
        EXPECT_EQ(bg->GetBackground().color, kRed);
        // The first case has turned the record image red. Without this the second round would fail
        // its check that a picture leaves the setup colour alone.
        record().color = kRecordSetup;
    }
}

TEST_F(UniBackgroundManagerTest, NoPictureKeepsTheRatiosAndClearRestoresTheSceneLook) {
    bg->SetBackground(wide, "bg_02");
    bg->SetBackgroundColor(kRed);
    // A null picture has no size to compute a ratio from, so both fitters keep the 4 of the wide
    // one. It still enables the images and replaces the red with white.
    bg->SetBackground(nullptr, "none");
    EXPECT_TRUE(main().enabled() && record().enabled());
    EXPECT_EQ(main().color, kWhite);
    EXPECT_FLOAT_EQ(bg->mainFitter->aspectRatio, 4.0f);
    EXPECT_FLOAT_EQ(bg->recordFitter->aspectRatio, 4.0f);

    bg->SetBackground(tall, "bg_03");
    // The colours that come back are those noted at creation, not those in place before the last
    // picture. The name survives the clear as it does a colour change.
    bg->ClearBackground();
    EXPECT_FALSE(main().enabled() || record().enabled());
    EXPECT_EQ(main().texture, nullptr);
    EXPECT_EQ(record().texture, nullptr);
    EXPECT_EQ(main().color, kMainSetup);
    EXPECT_EQ(record().color, kRecordSetup);
    EXPECT_EQ(bg->bgName, "bg_03");
}

// The key is absent both before the first picture and once a colour is shown, although the
// manager's own name field keeps "bg_02" in the second case. The colour is set through the
// environment here, so the test covers writing as well as reading.
TEST_F(UniBackgroundManagerTest, ProfileReadsTheShownPictureKeyAndColour) {
    InstallCustomizeProfileEnvironment();
    using Env = VelkSDK::VelkProfileEnvironment;
    EXPECT_EQ(Env::backgroundKey(), std::nullopt);
    bg->SetBackground(wide, "bg_02");
    EXPECT_EQ(Env::backgroundKey(), "bg_02");
    Env::setBackgroundColor(kRed);
    EXPECT_EQ(Env::backgroundKey(), std::nullopt);
    EXPECT_EQ(Env::backgroundColor(), kRed);
    // The installed environment is static and this fixture has no teardown of its own, so the test
    // undoes it. A failed EXPECT does not end the test, so this line is still reached then.
    Env::Reset();
}

}  // namespace
}  // namespace velk::customize_test
