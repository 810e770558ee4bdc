// Background commands through the undo history: what undo of a picture, a colour and a clear
// puts back, and that a repeated clear is performed but recorded once.
#include <gtest/gtest.h>

#include <memory>

#include "velk/app/customize/CommandBackground.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/UniBackgroundManager.h"
#include "velk/testing/EngineFixture.h"

namespace velk::customize_test {
namespace {

const glm::vec4 kSetup{0.2f, 0.3f, 0.4f, 1.0f};
const glm::vec4 kRed{1.0f, 0.0f, 0.0f, 1.0f};
const glm::vec4 kBlue{0.0f, 0.0f, 1.0f, 1.0f};
const glm::vec4 kWhite{1.0f};

class CommandBackgroundTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        CommandManager::Instance()->Clear();
        bg = MakeManager();
        a = Texture2D::Create(2, 2);
        b = Texture2D::Create(4, 2);
    }
    // The scene's background manager, its on-screen image in the set-up colour.
    static UniBackgroundManager* MakeManager() {
        GameObject* root = GameObject::Create("Background");
        root->SetActive(false);
        auto* manager = root->AddComponent<UniBackgroundManager>();
        GameObject* main = GameObject::Create("MainBackground", root->transform());
        manager->mainImage = main->AddComponent<RawImage>();
        manager->mainImage->color = kSetup;
        manager->recordImage =
            GameObject::Create("RecordBackground", root->transform())->AddComponent<RawImage>();
        root->SetActive(true);
        return manager;
    }
    void TearDown() override {
        CommandManager::Instance()->Clear();
        EngineFixture::TearDown();
    }

    template <class... Args>
    void Run(Args&&... args) {
        CommandManager::Instance()->Execute(
            std::make_unique<CommandBackground>(std::forward<Args>(args)...));
    }
    void Undo() { CommandManager::Instance()->Undo(); }
    UniBackgroundManager::Background Now() const { return bg->GetBackground(); }

    UniBackgroundManager* bg = nullptr;
    std::shared_ptr<Texture2D> a, b;
};

TEST_F(CommandBackgroundTest, UndoPutsBackWhatEachKindReplaced) {
    Run(std::shared_ptr<Texture>(a), std::optional<std::string>("bg_a"));
    Run(std::shared_ptr<Texture>(b), std::optional<std::string>("bg_b"));
    Run(kRed);
    Run(kBlue);
    EXPECT_EQ(Now().color, kBlue);

    Undo();  // colour → previous colour, no picture
    EXPECT_EQ(Now().texture, nullptr);
    EXPECT_EQ(Now().color, kRed);
    Undo();  // colour → the colour it replaced: white, and the picture stays gone
    EXPECT_EQ(Now().texture, nullptr);
    EXPECT_EQ(Now().color, kWhite);
    Undo();  // picture → the old picture under the undone command's name
    EXPECT_EQ(Now().texture, a);
    EXPECT_EQ(bg->bgName, "bg_b");

    CommandManager::Instance()->Redo();
    EXPECT_EQ(Now().texture, b);
    Run();  // clear → the scene's look
    EXPECT_EQ(Now().texture, nullptr);
    EXPECT_EQ(Now().color, kSetup);
    Undo();  // clear → the old picture, white, no name
    EXPECT_EQ(Now().texture, b);
    EXPECT_EQ(Now().color, kWhite);
    EXPECT_EQ(bg->bgName, std::nullopt);
}

TEST_F(CommandBackgroundTest, IdentifiersAndRepeatedClear) {
    EXPECT_EQ(CommandBackground(kRed).GetIdentifier(), CommandBackground(kRed).GetIdentifier());
    EXPECT_NE(CommandBackground(kRed).GetIdentifier(), CommandBackground(kBlue).GetIdentifier());
    const std::string pic = CommandBackground(a, "bg_a").GetIdentifier();
    EXPECT_EQ(pic.rfind("COMMAND_BACKGROUND_TEXTURE_", 0), 0u) << pic;
    EXPECT_EQ(pic.substr(pic.size() - 5), "_bg_a");
    EXPECT_EQ(CommandBackground().GetName(), "COMMAND_BACKGROUND");

    Run(kRed);
    Run();
    Run();   // still in the undo list: performed, not recorded
    Undo();  // the clear gives back the picture it replaced (none) in white
    EXPECT_EQ(Now().texture, nullptr);
    EXPECT_EQ(Now().color, kWhite);
    EXPECT_TRUE(CommandManager::Instance()->CanUndo());
    Undo();
    EXPECT_FALSE(CommandManager::Instance()->CanUndo());
}

// Commands look the manager up when they run: one made before its manager went away changes
// nothing and stays in the history; one made while there was none changes the manager that is
// there when it runs.
TEST_F(CommandBackgroundTest, TheManagerIsLookedUpWhenACommandRuns) {
    auto early = std::make_unique<CommandBackground>(kRed);
    GameObject::DestroyImmediate(bg->gameObject());
    ASSERT_EQ(UniBackgroundManager::Instance(), nullptr);
    CommandManager::Instance()->Execute(std::move(early));
    EXPECT_TRUE(CommandManager::Instance()->CanUndo());
    Undo();
    EXPECT_TRUE(CommandManager::Instance()->CanRedo());
    CommandManager::Instance()->Redo();

    auto late = std::make_unique<CommandBackground>(kBlue);
    bg = MakeManager();
    ASSERT_EQ(UniBackgroundManager::Instance(), bg);
    EXPECT_EQ(Now().color, kSetup);
    CommandManager::Instance()->Execute(std::move(late));
    EXPECT_EQ(Now().color, kBlue);
}

}  // namespace
}  // namespace velk::customize_test
