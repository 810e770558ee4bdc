/*
 * Packs a small content set into a scratch folder before each test, so that tests run against
 * bundles really written to disk. SetUp writes source files under root/in, parses a pack list and
 * packs it into root/out, and `pack` keeps the result for tests to compare with. A test that loads
 * must first configure a source, then pump the loop through Run until its callback has set a flag.
 */
#pragma once
// Shared fixture of the bundle tests: a scratch folder with a small packed content set.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/BundleWriter.h"
#include "velk/core/Resources.h"
#include "velk/media/Image.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/TempDir.h"

namespace velk::bundles::testsupport {

namespace fs = std::filesystem;

inline void WriteText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // A fatal assertion returns from this helper only, so the caller carries on after a failed
    // write.
    ASSERT_TRUE(WriteFileAtomic(path.string(), text));
}

inline std::string SmallPng() {
    media::Image img;
    img.width = 2;
    img.height = 2;
    img.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto png = media::EncodePng(img);
    return std::string(png->begin(), png->end());
}

/// Engine fixture plus a packed content set:
///   bundle "tables" (version 3): Config_Acc (json), Config_BG (json), Broken (json, not JSON)
///   bundle "icons" (depends on "tables"): icon_bg_01, icon_bg_02 ("Icon_BG"), icon_act_01
///     ("Icon_Anim"), all images; notes (raw text, label "Icon_BG")
class BundleFixture : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The loader is used through static calls, so its state would otherwise carry over from
        // one test to the next.
        BundleLoader::Reset();
        tmp.emplace("velk-bundles");
        root = tmp->str();
        input = root + "/in";
        output = root + "/out";
        WriteText(fs::path(input) / "tables/Config_Acc.json", R"({"list_hair":[{"ID":"10001"}]})");
        WriteText(fs::path(input) / "tables/Config_BG.json", R"({"config_bg":[]})");
        // Packing must accept this text, since PackBundles is asserted to succeed below; the bad
        // JSON is left for loading to find.
        WriteText(fs::path(input) / "tables/Broken.json", "{not json");
        std::string png = SmallPng();
        WriteText(fs::path(input) / "icons/icon_bg_01.png", png);
        WriteText(fs::path(input) / "icons/icon_bg_02.png", png);
        WriteText(fs::path(input) / "icons/icon_act_01.png", png);
        WriteText(fs::path(input) / "icons/notes.txt", "hello");
        auto list = ParsePackList(R"({"bundles":[
          {"name":"tables","version":"3","assets":[
            {"key":"Config_Acc","file":"tables/Config_Acc.json"},
            {"key":"Config_BG","file":"tables/Config_BG.json"},
            {"key":"Broken","file":"tables/Broken.json"}]},
          {"name":"icons","dependencies":["tables"],"assets":[
            {"key":"icon_bg_01","file":"icons/icon_bg_01.png","labels":["Icon_BG","Icon"]},
            {"key":"icon_bg_02","file":"icons/icon_bg_02.png","labels":["Icon_BG","Icon"]},
            {"key":"icon_act_01","file":"icons/icon_act_01.png","labels":["Icon_Anim","Icon"]},
            {"key":"notes","file":"icons/notes.txt","labels":["Icon_BG"]}]}]})");
        ASSERT_TRUE(list) << list.error().message;
        auto packed = PackBundles(list.value(), input, output);
        ASSERT_TRUE(packed) << packed.error().message;
        pack = std::move(packed.value());
    }
    void TearDown() override {
        BundleLoader::Reset();
        EngineFixture::TearDown();
        // The folder goes last, after the loader and the engine that may still use files in it.
        tmp.reset();
    }
    void UseFolder() { BundleLoader::Configure(std::make_shared<LocalFolderSource>(output)); }
    bool Run(const std::function<bool()>& done, double seconds = 10) {
        return loop().RunUntil(done, seconds);
    }
    std::string BundlePath(const std::string& name) const {
        // `name` must be a packed bundle, as the lookup result is dereferenced directly.
        return output + "/" + pack.catalogue.FindBundle(name)->file;
    }

    // Optional, so that SetUp and TearDown decide how long the folder lives.
    std::optional<testing::TempDir> tmp;
    std::string root, input, output;
    PackOutput pack;
};

}  // namespace velk::bundles::testsupport
