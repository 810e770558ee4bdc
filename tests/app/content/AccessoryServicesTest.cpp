/*
 * Installs the app's accessory services into the SDK and uses them only through the SDK's own
 * accessors, so the tests cover the link between the two. Catalogue calls end up in ABData, whose
 * state is read back directly, while template requests go to the bundles chosen as ABManager's
 * default source. Names and templates arrive through callbacks, so each test runs the loop until
 * all answers are in.
 */
#include <map>

#include "ContentTestSupport.h"
#include "velk/app/content/AccessoryServices.h"
#include "velk/sdk/avatar/VelkAccessory.h"

namespace velk {
namespace {

class AccessoryServicesTest : public contenttest::ContentFixture {
protected:
    void SetUp() override {
        ContentFixture::SetUp();
        InstallAccessoryServices();
    }
    void TearDown() override {
        // The services are removed before the base fixture takes down the engine and manager state
        // they work on.
        VelkSDK::VelkAccessoryServices::Reset();
        ContentFixture::TearDown();
    }
};

TEST_F(AccessoryServicesTest, CatalogueAnswersThroughABData) {
    PackTables();
    auto& catalog = VelkSDK::VelkAccessoryServices::Catalog();
    std::vector<std::optional<std::string>> names;
    catalog.IdToName(40003, [&](const std::optional<std::string>& n) { names.push_back(n); });
    catalog.IdToName(5, [&](const std::optional<std::string>& n) { names.push_back(n); });
    // Both answers must be in before names[1] is read.
    ASSERT_TRUE(Run([&] { return names.size() == 2; }));
    EXPECT_EQ(names[0], "tShirtM01_03");
    // An unknown id gives a present but empty string; an empty optional would not compare equal to
    // "".
    EXPECT_EQ(names[1], "");

    catalog.SetCurrentLocation(ItemLocation::MISC);
    EXPECT_EQ(ABData::Instance()->currentLocation, ItemLocation::MISC);
    // The current location decides the result: under MISC this beard name maps to a pair of
    // glasses, under CHIN it stays as it is. The location must therefore be set before each
    // lookup.
    EXPECT_EQ(catalog.GetName("beardM0101", ItemGender::MALE), "glassesM01_01");
    catalog.SetCurrentLocation(ItemLocation::CHIN);
    EXPECT_EQ(catalog.GetName("beardM0101", ItemGender::MALE), "beardM0101");
    EXPECT_EQ(catalog.GetDefaultName("Sneaker", ItemGender::MALE), "shoesM0101");
    EXPECT_EQ(catalog.GetNameIFNULL(ItemLocation::LEGS, ItemGender::FEMALE), "pantsF01_01");
    catalog.RecordDownloadedAcc("AAACC", "hairM01_10");
    EXPECT_TRUE(ABData::Instance()->IsDownloaded("AAACC", "hairM01_10"));
}

TEST_F(AccessoryServicesTest, TemplatesComeFromTheBundles) {
    // A stand-in model decoder: one detached object named after the entry's text.
    bundles::BundleLoader::RegisterDecoder<bundles::TemplateAsset>(
        {"model"}, [](const uint8_t* d, size_t n, const bundles::AssetRecord&) {
            bundles::Decoded<bundles::TemplateAsset> out;
            out.value = std::make_shared<bundles::TemplateAsset>();
            out.value->root = GameObject::CreateDetached(std::string(d, d + n));
            return out;
        });
    contenttest::fs::create_directories(root + "/in");
    ASSERT_TRUE(WriteFileAtomic(root + "/in/hairM01_10.txt", "hairM01_10"));
    // The type "model" leads this entry to the decoder registered above, and the text in its file
    // becomes the name of the root object.
    bundles::PackList list{{{"acc", "", {}, {{"hairM01_10", "hairM01_10.txt", "model", "", {}}}}}};
    ASSERT_TRUE(bundles::PackBundles(list, root + "/in", root + "/bundles"));
    ABManager::SetDefaultSource(std::make_shared<bundles::LocalFolderSource>(root + "/bundles"));

    auto* source = VelkSDK::VelkAccessoryServices::TemplateSource();
    ASSERT_NE(source, nullptr);
    std::map<std::string, VelkSDK::AccessoryTemplate> got;
    for (const char* key : {"hairM01_10", "noSuchItem"})
        source->LoadTemplate(key,
                             [&got, key](const VelkSDK::AccessoryTemplate& t) { got[key] = t; });
    // Waiting for two map entries also proves that the missing key gets a callback; a load that
    // failed silently would time out here.
    ASSERT_TRUE(Run([&] { return got.size() == 2; }));
    ASSERT_TRUE(got["hairM01_10"]);
    EXPECT_EQ(got["hairM01_10"].root->name(), "hairM01_10");
    EXPECT_NE(got["hairM01_10"].keepAlive, nullptr);
    // A failed load delivers a template that tests as false.
    EXPECT_FALSE(got["noSuchItem"]);
}

}  // namespace
}  // namespace velk
