// Pictures of the packed sample bundles arrive as textures named after their key; a key
// without a picture answers null, once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CustomizeCoreFixture.h"
#include "velk/app/content/ABManager.h"
#include "velk/app/customize/CustomizeTextures.h"
#include "velk/bundles/BundleLoader.h"

namespace velk::customize_test {
namespace {

// Points the bundle manager at the sample bundles in the content directory and checks what texture
// loads hand to their callbacks. The base setup runs first, and its skip or fatal failure has to
// be tested here because returning from it does not end this method. Bundle state is static, so it
// is reset before the source is set and again before the base teardown.
class CustomizeTexturesTest : public CustomizeCoreTest {
protected:
    void SetUp() override {
        CustomizeCoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bundles::BundleLoader::Reset();
        ABManager::ResetStatics();
        ABManager::SetDefaultSource(
            std::make_shared<bundles::LocalFolderSource>(ContentDir() + "/bundles"));
    }
    void TearDown() override {
        ABManager::ResetStatics();
        bundles::BundleLoader::Reset();
        CustomizeCoreTest::TearDown();
    }
};

TEST_F(CustomizeTexturesTest, IconsBecomeTexturesAndMissingKeysNull) {
    std::vector<std::shared_ptr<Texture2D>> got;
    int calls = 0;
    for (const char* key : {"icon_hairM0101", "no_such_icon", "Config_BG"})
        CustomizeTextures::Load(key, [&](std::shared_ptr<Texture2D> t) {
            ++calls;
            got.push_back(std::move(t));
        });
    ASSERT_TRUE(RunUntil([&] { return calls == 3; }, 600));
    // One more step after the third answer gives a repeated callback the chance to push the count
    // past 3.
    loop().Step();
    EXPECT_EQ(calls, 3);
    int textures = 0;
    for (const auto& t : got) {
        if (!t) continue;
        ++textures;
        // Answers are told apart by name and not by position, so the test does not depend on the
        // order in which loads finish.
        EXPECT_EQ(t->name(), "icon_hairM0101");
        EXPECT_GT(t->width(), 0);
        EXPECT_EQ(t->pixels().size(), static_cast<size_t>(t->width()) * t->height() * 4);
    }
    EXPECT_EQ(textures, 1);  // the table is no picture
}

}  // namespace
}  // namespace velk::customize_test
