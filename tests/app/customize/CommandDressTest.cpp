// Dress commands on a live avatar built from the sample content, through the undo history.
#include <gtest/gtest.h>

#include <memory>

#include "CustomizeCoreFixture.h"
#include "velk/app/customize/CommandDress.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/bridge/UniAvatarManager.h"

namespace velk::customize_test {
namespace {

using VelkSDK::ItemLocation;

class CommandDressTest : public CustomizeCoreTest {};

TEST(CommandDressNameTest, IdentifierNamesLocationAndNewItem) {
    CommandDress c(ItemLocation::HEAD, "hairM0101", "hairM01_10");
    EXPECT_EQ(c.GetName(), "COMMAND_DRESS");
    EXPECT_EQ(c.GetIdentifier(), "COMMAND_DRESS_HEAD_hairM01_10");
    EXPECT_EQ(CommandDress(ItemLocation::MISC, "", "glassesF01_02").GetIdentifier(),
              "COMMAND_DRESS_MISC_glassesF01_02");
}

TEST_F(CommandDressTest, PickingAnEarlierHairAgainIsPerformedButNotRecorded) {
    auto* avatar = NewAvatar();
    avatar->ChangeAccessory(ItemLocation::HEAD, "hairF01_01");
    ASSERT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_01");
    CommandManager* m = CommandManager::Instance();
    auto pick = [&](const char* item) {
        m->Execute(std::make_unique<CommandDress>(
            ItemLocation::HEAD, avatar->GetCurrentAccName(ItemLocation::HEAD), item));
        return avatar->GetCurrentAccName(ItemLocation::HEAD);
    };
    EXPECT_EQ(pick("hairF01_02"), "hairF01_02");
    EXPECT_EQ(pick("hairF01_03"), "hairF01_03");
    EXPECT_EQ(pick("hairF01_02"), "hairF01_02");
    EXPECT_EQ(m->undoCommands().size(), 2u);

    m->Undo();  // undoes the second pick: back to its old item
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_02");
    m->Undo();
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_01");
    EXPECT_FALSE(m->CanUndo());
    m->Redo();
    m->Redo();
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_03");
    // Other locations are untouched by hair commands.
    m->Execute(
        std::make_unique<CommandDress>(ItemLocation::MISC, "glassesF_undo", "glassesF01_02"));
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::MISC), "glassesF01_02");
    m->Undo();
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_03");
}

TEST_F(CommandDressTest, WithoutAnAvatarNothingHappens) {
    CommandManager* m = CommandManager::Instance();
    // No avatar manager at all, then a manager without an avatar.
    m->Execute(std::make_unique<CommandDress>(ItemLocation::HEAD, "hairF01_01", "hairF01_02"));
    GameObject::Create("UniAvatarManager")->AddComponent<UniAvatarManager>();
    m->Execute(std::make_unique<CommandDress>(ItemLocation::HEAD, "hairF01_02", "hairF01_03"));
    m->Undo();
    m->Undo();
    EXPECT_EQ(m->redoCommands().size(), 2u);
    // The avatar appears later: a redo now acts on it.
    auto* avatar = NewAvatar();
    m->Redo();
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_02");
}

}  // namespace
}  // namespace velk::customize_test
