// Applying a profile to the avatar empties the undo history once the hooks are installed.
#include <gtest/gtest.h>

#include <memory>

#include "CustomizeCoreFixture.h"
#include "velk/app/customize/CommandDress.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/CustomizeProfileEnvironment.h"
#include "velk/sdk/cartoon/VelkAvatarProfileUtil.h"

namespace velk::customize_test {
namespace {

using VelkSDK::ItemLocation;

class CustomizeProfileEnvironmentTest : public CustomizeCoreTest {};

TEST_F(CustomizeProfileEnvironmentTest, ApplyingAProfileClearsTheHistory) {
    // Installed after SetUp, because SetUp resets VelkProfileEnvironment; TearDown resets it again
    // for the next test.
    InstallCustomizeProfileEnvironment();
    auto* avatar = NewAvatar();
    CommandManager* m = CommandManager::Instance();
    m->Execute(std::make_unique<CommandDress>(ItemLocation::HEAD, "", "hairF01_02"));
    m->Execute(std::make_unique<CommandDress>(ItemLocation::HEAD, "hairF01_02", "hairF01_03"));
    // One undo of two commands leaves hairF01_02 in the undo list and hairF01_03 in the redo list,
    // so the final checks cover the emptying of both.
    m->Undo();
    ASSERT_TRUE(m->CanUndo());
    ASSERT_TRUE(m->CanRedo());
    ASSERT_TRUE(VelkSDK::VelkAvatarProfileUtil::ApplyProfile(
        avatar, R"({"gender":"female","head":"hairF01_05"})", false));
    // Neither command sets hairF01_05, so finding it here shows that the profile itself was
    // applied, not just that the history was cleared.
    EXPECT_EQ(avatar->GetCurrentAccName(ItemLocation::HEAD), "hairF01_05");
    EXPECT_FALSE(m->CanUndo());
    EXPECT_FALSE(m->CanRedo());
}

}  // namespace
}  // namespace velk::customize_test
