/*
 * Checks the catalogue text format, the version and manifest lists, and the packer that produces
 * all three. The catalogue tests build JSON from string pieces, swap one piece for a bad one and
 * compare the error code that Parse returns. The writer tests take the fixture's finished pack as
 * their subject, then call PackBundles again with lists it must refuse. Serialised forms are
 * compared as text, so a change in ToJson output shows up here.
 */
#include <gtest/gtest.h>

#include "BundleTestSupport.h"
#include "velk/bundles/Catalogue.h"
#include "velk/bundles/VelkBundleVersion.h"

namespace velk::bundles {
namespace {

// A hash of valid form, 64 lowercase hex digits; the tests below show that a shorter one or one in
// capitals is rejected.
const std::string kHash(64, 'a');

// The arguments are pasted in as raw JSON, so a case can pass a value of the wrong type, such as
// "{}" where an array belongs.
std::string Catalog(const std::string& bundles, const std::string& assets,
                    const std::string& format = "1") {
    return R"({"format":)" + format + R"(,"bundles":)" + bundles + R"(,"assets":)" + assets + "}";
}
// `size` and `deps` go in without quotes while the other values get them, so "-1" becomes a number
// and "\"10\"" a JSON string.
std::string OneBundle(const std::string& name = "t", const std::string& file = "t.velk",
                      const std::string& size = "10",
                      const std::string& hash = std::string(64, 'a'),
                      const std::string& deps = "[]") {
    return R"([{"name":")" + name + R"(","file":")" + file + R"(","size":)" + size +
           R"(,"sha256":")" + hash + R"(","dependencies":)" + deps + "}]";
}

TEST(CatalogueTest, ParsesAndRoundTripsWithDefaults) {
    auto cat = Catalogue::Parse(
        Catalog(OneBundle(), R"([{"key":"k","bundle":"t","entry":"dir/k.png","labels":["L"]}])"));
    ASSERT_TRUE(cat) << cat.error().message;
    const AssetRecord* a = cat->FindAsset("k");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "k");  // the entry's stem
    // Parse does not derive the type from the .png ending; a record without a type is raw.
    EXPECT_EQ(a->type, "raw");
    EXPECT_EQ(cat->Match({"L"}, MergeMode::Union).size(), 1u);
    EXPECT_EQ(cat->FindBundle("t")->size, 10u);

    // Parsing the output and writing it again must give the same text, with the filled-in defaults
    // included.
    auto again = Catalogue::Parse(cat->ToJson());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->ToJson(), cat->ToJson());
}

TEST(CatalogueTest, RejectsBadCataloguesByCode) {
    // This asset is valid, so in the cases that use it only the bundle part or the format can
    // cause the error.
    const std::string asset = R"([{"key":"k","bundle":"t","entry":"k.json"}])";
    // Each case breaks one rule. Most give BadCatalogue, but a well-formed size beyond the limit,
    // such as 99999999999999, gives TooLarge, while -1 is simply malformed.
    struct Case {
        const char* what;
        std::string text;
        BundleErrorCode code;
    } cases[] = {
        {"not json", "{", BundleErrorCode::BadCatalogue},
        {"array", "[]", BundleErrorCode::BadCatalogue},
        {"format 2", Catalog(OneBundle(), asset, "2"), BundleErrorCode::BadCatalogue},
        {"no format", R"({"bundles":[],"assets":[]})", BundleErrorCode::BadCatalogue},
        {"bundles not array", Catalog("{}", asset), BundleErrorCode::BadCatalogue},
        {"path in file", Catalog(OneBundle("t", "../t.velk"), asset),
         BundleErrorCode::BadCatalogue},
        {"slash in file", Catalog(OneBundle("t", "a/t.velk"), asset),
         BundleErrorCode::BadCatalogue},
        {"hidden file", Catalog(OneBundle("t", ".t"), asset), BundleErrorCode::BadCatalogue},
        {"negative size", Catalog(OneBundle("t", "t.velk", "-1"), asset),
         BundleErrorCode::BadCatalogue},
        {"size as text", Catalog(OneBundle("t", "t.velk", "\"10\""), asset),
         BundleErrorCode::BadCatalogue},
        {"huge size", Catalog(OneBundle("t", "t.velk", "99999999999999"), asset),
         BundleErrorCode::TooLarge},
        {"short hash", Catalog(OneBundle("t", "t.velk", "10", "abc"), asset),
         BundleErrorCode::BadCatalogue},
        {"upper hash", Catalog(OneBundle("t", "t.velk", "10", std::string(64, 'A')), asset),
         BundleErrorCode::BadCatalogue},
        {"unknown dependency", Catalog(OneBundle("t", "t.velk", "10", kHash, R"(["x"])"), asset),
         BundleErrorCode::BadCatalogue},
        {"unknown bundle", Catalog(OneBundle(), R"([{"key":"k","bundle":"x","entry":"k"}])"),
         BundleErrorCode::BadCatalogue},
        {"duplicate key",
         Catalog(OneBundle(),
                 R"([{"key":"k","bundle":"t","entry":"a"},{"key":"k","bundle":"t","entry":"b"}])"),
         BundleErrorCode::BadCatalogue},
        {"empty key", Catalog(OneBundle(), R"([{"key":"","bundle":"t","entry":"a"}])"),
         BundleErrorCode::BadCatalogue},
        {"control char in key",
         Catalog(OneBundle(), R"([{"key":"a\nb","bundle":"t","entry":"a"}])"),
         BundleErrorCode::BadCatalogue},
        {"label not text",
         Catalog(OneBundle(), R"([{"key":"k","bundle":"t","entry":"a","labels":[1]}])"),
         BundleErrorCode::BadCatalogue},
        {"missing entry", Catalog(OneBundle(), R"([{"key":"k","bundle":"t"}])"),
         BundleErrorCode::BadCatalogue},
    };
    // Non-fatal checks let the remaining cases run after a failure, and `what` names the one that
    // failed.
    for (const auto& c : cases) {
        auto r = Catalogue::Parse(c.text);
        EXPECT_FALSE(r) << c.what;
        EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.error().message;
    }
    CatalogueLimits small;
    small.maxTextBytes = 10;
    EXPECT_EQ(Catalogue::Parse(Catalog(OneBundle(), asset), small).code(),
              BundleErrorCode::TooLarge);
    // Restores the default limits so that only the asset count is in play. One asset against a
    // limit of 0 gives BadCatalogue, unlike the text limit above, which gives TooLarge.
    small = {};
    small.maxAssets = 0;
    EXPECT_EQ(Catalogue::Parse(Catalog(OneBundle(), asset), small).code(),
              BundleErrorCode::BadCatalogue);
}

TEST(CatalogueTest, EveryTruncationIsACleanError) {
    std::string text =
        Catalog(OneBundle(), R"([{"key":"k","bundle":"t","entry":"k.json","labels":["a","b"]}])");
    // The whole text must parse first, or the errors below would prove nothing about the cuts.
    ASSERT_TRUE(Catalogue::Parse(text));
    // Runs from the empty string to the text without its last brace. No such prefix is complete
    // JSON, so the code is the same at each length.
    for (size_t n = 0; n < text.size(); ++n) {
        auto r = Catalogue::Parse(std::string_view(text).substr(0, n));
        EXPECT_EQ(r.code(), BundleErrorCode::BadCatalogue) << n;
    }
}

TEST(CatalogueTest, DependencyCyclesAreCut) {
    // The bundle a needs b, while b needs both a and itself, so this holds a loop of two and a
    // self-reference.
    auto cat = Catalogue::Build(
        {{"a", "a.velk", 1, kHash, "", {"b"}}, {"b", "b.velk", 1, kHash, "", {"a", "b"}}}, {});
    ASSERT_TRUE(cat) << cat.error().message;
    // The walk starts with a, then takes b; both of b's dependencies have been seen by then, which
    // leaves two records with the requested bundle first.
    auto deps = cat->WithDependencies("a");
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0]->name, "a");
    EXPECT_EQ(deps[1]->name, "b");
    // An unknown name gives an empty list, not a null entry.
    EXPECT_TRUE(cat->WithDependencies("zzz").empty());
}

TEST(BundleVersionTest, FullNameFromTheFirstMatchingEntry) {
    // Versions may be numbers or text, and the stray 5 is skipped, so four items give three
    // entries. The name "acc" occurs twice and the first one counts, hence acc_3 and not acc_9.
    auto list = VelkSDK::VelkBundleVerions::FromJson(*json::Parse(
        R"({"versionInfos":[{"bundleName":"acc","version":3},{"bundleName":"bg","version":"7"},{"bundleName":"acc","version":"9"},5]})"));
    ASSERT_EQ(list.versionInfos.size(), 3u);
    EXPECT_EQ(list.GetFullAbName("acc"), "acc_3.velk");
    EXPECT_EQ(list.GetFullAbName("bg"), "bg_7.velk");
    // A name without an entry comes back unchanged, with neither version nor extension added.
    EXPECT_EQ(list.GetFullAbName("icons"), "icons");
    EXPECT_EQ(list.GetFullAbName(""), "");
    // Writing turns the number 3 into the text "3" and keeps the repeated "acc" entry.
    EXPECT_EQ(
        json::Compact(list.ToJson()),
        R"({"versionInfos":[{"bundleName":"acc","version":"3"},{"bundleName":"bg","version":"7"},{"bundleName":"acc","version":"9"}]})");
    EXPECT_TRUE(VelkSDK::VelkBundleVerions::FromJson(*json::Parse("[]")).versionInfos.empty());

    VelkSDK::VelkAbManifest manifest;
    manifest.bundleInfos.push_back({"acc", {"hairM0101", "tShirtM01_01"}, {"shared"}});
    auto back = VelkSDK::VelkAbManifest::FromJson(manifest.ToJson());
    ASSERT_NE(back.Find("acc"), nullptr);
    EXPECT_EQ(back.Find("acc")->assets, manifest.bundleInfos[0].assets);
    EXPECT_EQ(back.Find("acc")->dependencies, manifest.bundleInfos[0].dependencies);
    EXPECT_EQ(back.Find("x"), nullptr);
}

class BundleWriterTest : public testsupport::BundleFixture {};

TEST_F(BundleWriterTest, WritesBundlesCatalogueVersionsAndManifest) {
    // The fixture packed two bundles: "tables" has version 3, "icons" none.
    EXPECT_EQ(pack.catalogue.FindBundle("tables")->file, "tables_3.velk");
    EXPECT_EQ(pack.catalogue.FindBundle("icons")->file, "icons.velk");
    // The version list must build the same file name that the catalogue records.
    EXPECT_EQ(pack.versions.GetFullAbName("tables"), "tables_3.velk");
    ASSERT_NE(pack.manifest.Find("icons"), nullptr);
    EXPECT_EQ(pack.manifest.Find("icons")->dependencies, std::vector<std::string>{"tables"});
    // The pack list gives no types, so the packer chose these itself for a .png and a .txt file.
    EXPECT_EQ(pack.catalogue.FindAsset("icon_bg_01")->type, "image");
    EXPECT_EQ(pack.catalogue.FindAsset("notes")->type, "raw");
    for (const char* f :
         {"catalog.json", "versions.json", "manifest.json", "tables_3.velk", "icons.velk"})
        EXPECT_TRUE(testsupport::fs::exists(output + "/" + f)) << f;
    std::string text;
    ASSERT_TRUE(ReadFile(output + "/catalog.json", text));
    auto cat = Catalogue::Parse(text);
    ASSERT_TRUE(cat);
    // The catalogue on disk must match the one returned in memory, or loading would disagree with
    // what the tests look up in `pack`.
    EXPECT_EQ(cat->ToJson(), pack.catalogue.ToJson());
}

TEST_F(BundleWriterTest, RefusesUnsafePathsAndMissingFiles) {
    // These cover a climb to the parent, an absolute path, an empty segment, a dot segment, a
    // backslash and a drive prefix. InvalidArgument instead of IoError shows that the path was
    // refused for its form, not because the file is missing.
    for (const char* file : {"../x.json", "/etc/passwd", "a//b", "./a", "a\\b", "C:x"}) {
        PackList list{{{"b", "", {}, {{"k", file, "", "", {}}}}}};
        EXPECT_EQ(PackBundles(list, input, root + "/o2").code(), BundleErrorCode::InvalidArgument)
            << file;
    }
    PackList missing{{{"b", "", {}, {{"k", "nope.json", "", "", {}}}}}};
    EXPECT_EQ(PackBundles(missing, input, root + "/o2").code(), BundleErrorCode::IoError);
    // The asset file exists here, so only the space in the bundle name can be at fault.
    PackList badName{{{"a b", "", {}, {{"k", "tables/Config_BG.json", "", "", {}}}}}};
    EXPECT_EQ(PackBundles(badName, input, root + "/o2").code(), BundleErrorCode::InvalidArgument);
    // Valid JSON is not enough: a pack list without bundles is refused.
    EXPECT_EQ(ParsePackList("{}").code(), BundleErrorCode::InvalidArgument);
}

}  // namespace
}  // namespace velk::bundles
