#pragma once
// Fixture of the catalogue tests: a fresh engine, a settings file of its own, and the committed
// configuration tables packed into a bundle folder.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velk/app/content/ABData.h"
#include "velk/app/content/ABManager.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/BundleWriter.h"
#include "velk/core/Core.h"
#include "velk/frame/Engine.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

namespace velk::contenttest {

namespace fs = std::filesystem;

class ContentFixture : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        bundles::BundleLoader::Reset();
        ABManager::ResetStatics();
        tmp.emplace("velk-content");
        root = tmp->str();
        Settings::Open(root + "/settings.json");
    }
    void TearDown() override {
        ResetEngineState();
        ABManager::ResetStatics();
        bundles::BundleLoader::Reset();
        Settings::Reset();
        EngineFixture::TearDown();
        tmp.reset();
    }

public:
    static std::string TablesDir() {
        const char* dir = std::getenv("VELK_SOURCE_DIR");
        return std::string(dir ? dir : VELK_TEST_SOURCE_DIR) + "/content/tables";
    }

protected:
    /// Packs the committed tables (or only those named) into <root>/bundles and points the
    /// manager there.
    void PackTables(std::vector<std::string> names = {"Config_Acc", "Config_Anim", "Config_BG",
                                                      "Config_Anim_Template"}) {
        bundles::PackList list;
        bundles::PackBundle b{"tables", "1", {}, {}};
        for (const auto& n : names) b.assets.push_back({n, n + ".json", "", "", {"tables"}});
        list.bundles.push_back(b);
        auto packed = bundles::PackBundles(list, TablesDir(), root + "/bundles");
        ASSERT_TRUE(packed) << packed.error().message;
        ABManager::SetDefaultSource(
            std::make_shared<bundles::LocalFolderSource>(root + "/bundles"));
    }
    bool Run(const std::function<bool()>& done, double seconds = 10) {
        return loop().RunUntil(done, seconds);
    }
    /// Steps frames until `done()`: for results that a watcher thread delivers, which hold
    /// the virtual clock until they have.
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int maxFrames = 300) {
        return testing::RunUntil(loop(), done, maxFrames);
    }

    std::optional<testing::TempDir> tmp;
    std::string root;
};

}  // namespace velk::contenttest
