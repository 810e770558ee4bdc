/*
 * Tests loading assets by key or label from packed bundles, through to the release of what was
 * loaded. A test points the loader at a folder, makes requests and runs the engine loop, because
 * answers arrive through callbacks in a later frame. The loader is static, and the callbacks write
 * into the test's local variables, so a test either runs the loop until they have come or resets
 * the loader. Several tests rewrite the catalogue or a bundle on disk first, to see which error
 * code comes back. The last one packs a content folder and loads from the result.
 */
#include <fstream>

#include "BundleTestSupport.h"
#include "velk/media/ZipArchive.h"

namespace velk::bundles {
namespace {

using testsupport::BundleFixture;
using testsupport::WriteText;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class BundleLoaderTest : public BundleFixture {};

TEST_F(BundleLoaderTest, LoadsJsonByKeyInALaterFrameWithItsName) {
    UseFolder();
    int calls = 0;
    LoadResult<JsonAsset> got;
    BundleLoader::LoadAsset<JsonAsset>("Config_Acc", [&](const LoadResult<JsonAsset>& r) {
        ++calls;
        got = r;
    });
    EXPECT_EQ(calls, 0);  // never inside the call
    ASSERT_TRUE(Run([&] { return calls > 0; }));
    // Keeps stepping after the answer has come, so that a second callback for the same request
    // would show in the count.
    loop().RunFor(0.5);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(got.ok()) << got.error.message;
    EXPECT_EQ(got.name, "Config_Acc");
    EXPECT_EQ(json::Text(json::Path(got.asset->value, "list_hair")), R"([{"ID":"10001"}])");
    // The handle is what Release takes later, so a successful load must not return 0.
    EXPECT_NE(got.handle, 0u);
    // Its bundle and the dependency-free tables bundle only.
    EXPECT_EQ(BundleLoader::LoadedBundleCount(), 1u);
    // An answered request no longer counts as pending, even though its asset is still held.
    EXPECT_EQ(BundleLoader::PendingCount(), 0u);
}

TEST_F(BundleLoaderTest, EveryRequestForOneKeyGetsItsOwnCallback) {
    UseFolder();
    int first = 0, second = 0, third = 0;
    // Adding ok() counts successes only; a callback with an error would leave the counter at 0 and
    // let the wait below run out. The second request is made before the first has been answered.
    BundleLoader::LoadAsset<JsonAsset>("Config_BG",
                                       [&](const LoadResult<JsonAsset>& r) { first += r.ok(); });
    BundleLoader::LoadAsset<JsonAsset>("Config_BG",
                                       [&](const LoadResult<JsonAsset>& r) { second += r.ok(); });
    ASSERT_TRUE(Run([&] { return first && second; }));
    // A third request served from the cache still answers in a later frame.
    BundleLoader::LoadAsset<JsonAsset>("Config_BG",
                                       [&](const LoadResult<JsonAsset>& r) { third += r.ok(); });
    EXPECT_EQ(third, 0);
    // A full second, so a callback delivered twice to one of the three requests would raise its
    // counter above 1.
    loop().RunFor(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 1);
}

TEST_F(BundleLoaderTest, FailedRequestsReportTheirCodeOnce) {
    UseFolder();
    // Covers a key missing from the catalogue, an existing key asked for as the wrong type in both
    // directions, content that does not decode, and an empty key, which gets a code of its own
    // instead of UnknownKey.
    struct Case {
        const char* key;
        int kind;  // 0 json, 1 image
        BundleErrorCode code;
    } cases[] = {
        {"NoSuchKey", 0, BundleErrorCode::UnknownKey},
        {"icon_bg_01", 0, BundleErrorCode::WrongType},
        {"Config_Acc", 1, BundleErrorCode::WrongType},
        {"Broken", 0, BundleErrorCode::DecodeFailed},
        {"", 0, BundleErrorCode::InvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        int calls = 0;
        BundleError error;
        // Starts as Succeeded so that the check for Failed proves the callback has set it.
        LoadStatus status = LoadStatus::Succeeded;
        // The asset type is a template argument, so it cannot come from the table; kind chooses
        // between the two instantiations.
        if (c.kind == 0)
            BundleLoader::LoadAsset<JsonAsset>(c.key, [&](const LoadResult<JsonAsset>& r) {
                ++calls;
                status = r.status;
                error = r.error;
                EXPECT_EQ(r.asset, nullptr);
            });
        else
            BundleLoader::LoadAsset<media::Image>(c.key, [&](const LoadResult<media::Image>& r) {
                ++calls;
                status = r.status;
                error = r.error;
            });
        loop().RunFor(0.5);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(status, LoadStatus::Failed);
        EXPECT_EQ(error.code, c.code) << error.message;
    }
    EXPECT_EQ(BundleLoader::PendingCount(), 0u);
}

TEST_F(BundleLoaderTest, LabelSetsIntersectAndFollowCatalogueOrder) {
    UseFolder();
    LoadAllResult<media::Image> icons;
    int calls = 0;
    // Only assets that carry both labels match. The results follow the catalogue, not the order in
    // which the labels are given.
    BundleLoader::LoadAssets<media::Image>({"Icon_BG", "Icon"}, MergeMode::Intersection,
                                           [&](const LoadAllResult<media::Image>& r) {
                                               ++calls;
                                               icons = r;
                                           });
    ASSERT_TRUE(Run([&] { return calls > 0; }));
    ASSERT_TRUE(icons.ok()) << icons.error.message;
    ASSERT_EQ(icons.assets.size(), 2u);
    EXPECT_EQ(icons.assets[0].name, "icon_bg_01");
    EXPECT_EQ(icons.assets[1].name, "icon_bg_02");
    EXPECT_EQ(icons.assets[0].asset->width, 2u);
    // The icons bundle brings its dependency along.
    EXPECT_EQ(BundleLoader::LoadedBundleCount(), 2u);

    // Raw bytes take every type: the label alone matches the pictures and the text.
    LoadAllResult<RawAsset> raw;
    // With a single label, union and intersection select the same assets.
    BundleLoader::LoadAssets<RawAsset>({"Icon_BG"}, MergeMode::Union,
                                       [&](const LoadAllResult<RawAsset>& r) { raw = r; });
    // A default result is not ok, so this waits for the real answer.
    ASSERT_TRUE(Run([&] { return raw.ok(); }));
    // One more than the picture request returned: the text comes last, in catalogue order.
    ASSERT_EQ(raw.assets.size(), 3u);
    EXPECT_EQ(std::string(raw.assets[2].asset->bytes.begin(), raw.assets[2].asset->bytes.end()),
              "hello");

    LoadAllResult<media::Image> none;
    calls = 0;
    // Each label exists, but no asset carries both. An empty match is reported as UnknownKey and
    // not as a success with an empty list.
    BundleLoader::LoadAssets<media::Image>({"Icon_BG", "Icon_Anim"}, MergeMode::Intersection,
                                           [&](const LoadAllResult<media::Image>& r) {
                                               ++calls;
                                               none = r;
                                           });
    loop().RunFor(0.5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(none.error.code, BundleErrorCode::UnknownKey);
}

TEST_F(BundleLoaderTest, ReleaseUnloadsBundlesNobodyHolds) {
    UseFolder();
    LoadResult<JsonAsset> a, b;
    BundleLoader::LoadAsset<JsonAsset>("Config_Acc",
                                       [&](const LoadResult<JsonAsset>& r) { a = r; });
    BundleLoader::LoadAsset<JsonAsset>("Config_BG", [&](const LoadResult<JsonAsset>& r) { b = r; });
    // Both results must be in before the count below means anything.
    ASSERT_TRUE(Run([&] { return a.ok() && b.ok(); }));
    EXPECT_EQ(BundleLoader::LoadedBundleCount(), 1u);
    // Both assets come from one bundle. Releasing the first leaves it loaded, because the second
    // handle still holds it; only the second release brings the count to 0.
    BundleLoader::Release(a.handle);
    EXPECT_EQ(BundleLoader::LoadedBundleCount(), 1u);
    BundleLoader::Release(b.handle);
    BundleLoader::Release(b.handle);  // twice is harmless
    EXPECT_EQ(BundleLoader::LoadedBundleCount(), 0u);
    EXPECT_EQ(a.asset->value.size(), 1u);  // values handed out stay valid
}

TEST_F(BundleLoaderTest, DamagedBundleFilesGiveCleanErrors) {
    UseFolder();
    std::string good;
    // The intact bytes are kept both to derive the damaged versions and to repair the file at the
    // end.
    ASSERT_TRUE(ReadFile(BundlePath("tables"), good));
    // The flipped bit sits in the middle and leaves the length unchanged, so the size check passes
    // and only the hash can tell. Wrong lengths are reported as SizeMismatch, whether the file is
    // too short or too long.
    struct Case {
        const char* what;
        std::string bytes;
        BundleErrorCode code;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), BundleErrorCode::SizeMismatch},
        {"grown", good + "x", BundleErrorCode::SizeMismatch},
        {"one byte flipped",
         [&] {
             auto s = good;
             s[s.size() / 2] ^= 0x40;
             return s;
         }(),
         BundleErrorCode::HashMismatch},
    };
    // The same key is requested on each pass. A remembered failure would show in the third one,
    // which must report HashMismatch after two size errors.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(BundlePath("tables"), c.bytes);
        BundleError error;
        int calls = 0;
        BundleLoader::LoadAsset<JsonAsset>("Config_Acc", [&](const LoadResult<JsonAsset>& r) {
            ++calls;
            error = r.error;
        });
        loop().RunFor(0.5);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error.code, c.code) << error.message;
    }
    // A file that is gone has a code of its own, apart from those for damaged content.
    std::remove(BundlePath("tables").c_str());
    BundleError error;
    BundleLoader::LoadAsset<JsonAsset>("Config_Acc",
                                       [&](const LoadResult<JsonAsset>& r) { error = r.error; });
    loop().RunFor(0.5);
    EXPECT_EQ(error.code, BundleErrorCode::IoError);
    // A repaired file loads on the next request: failures are not remembered.
    WriteText(BundlePath("tables"), good);
    bool ok = false;
    BundleLoader::LoadAsset<JsonAsset>("Config_Acc",
                                       [&](const LoadResult<JsonAsset>& r) { ok = r.ok(); });
    EXPECT_TRUE(Run([&] { return ok; }));
}

TEST_F(BundleLoaderTest, BundleThatMatchesItsRecordButIsNoArchive) {
    // A catalogue whose record describes garbage bytes exactly, and an entry that is missing.
    std::string garbage = "this is not a zip archive at all";
    // The record built below takes its size and hash from these very bytes, so both checks pass
    // and the failure can only come from opening the archive.
    WriteText(output + "/junk.velk", garbage);
    // A valid archive with one entry, under a different name from the one the catalogue gives for
    // asset b.
    auto zip = [] {
        media::ZipWriter w;
        w.Add("present.json", "{}");
        return w.Finish().value();
    }();
    WriteText(output + "/thin.velk", std::string(zip.begin(), zip.end()));
    // Bundle records come first, then asset records. Asset a points into the garbage file and
    // asset b at the entry that the small archive lacks.
    auto cat = Catalogue::Build(
        {{"junk", "junk.velk", garbage.size(), Sha256Hex(garbage.data(), garbage.size()), "", {}},
         {"thin", "thin.velk", zip.size(), Sha256Hex(zip.data(), zip.size()), "", {}}},
        {{"a", "", "json", "junk", "a.json", {}}, {"b", "", "json", "thin", "missing.json", {}}});
    ASSERT_TRUE(cat) << cat.error().message;
    WriteText(output + "/catalog.json", cat->ToJson());
    // Comes after the new catalogue has been written over the fixture's own, so the requests below
    // are looked up in the new one.
    UseFolder();
    BundleError ea, eb;
    BundleLoader::LoadAsset<JsonAsset>("a", [&](const LoadResult<JsonAsset>& r) { ea = r.error; });
    BundleLoader::LoadAsset<JsonAsset>("b", [&](const LoadResult<JsonAsset>& r) { eb = r.error; });
    loop().RunFor(0.5);
    EXPECT_EQ(ea.code, BundleErrorCode::BadBundle) << ea.message;
    EXPECT_EQ(eb.code, BundleErrorCode::EntryNotFound) << eb.message;
    // The second archive did open, yet a bundle whose only request failed does not stay loaded.
    EXPECT_EQ(BundleLoader::LoadedBundleCount(), 0u);
}

TEST_F(BundleLoaderTest, CatalogueProblemsFailEveryWaitingRequestAndAreRetried) {
    std::string good;
    ASSERT_TRUE(ReadFile(output + "/catalog.json", good));
    // Dropping the last three characters leaves JSON that cannot be parsed.
    WriteText(output + "/catalog.json", good.substr(0, good.size() - 3));
    UseFolder();
    std::vector<BundleErrorCode> codes;
    InitResult init;
    // Three kinds of request wait for the same catalogue, and its failure must reach each of them
    // with the same code.
    BundleLoader::Initialize([&](const InitResult& r) { init = r; });
    BundleLoader::LoadAsset<JsonAsset>(
        "Config_Acc", [&](const LoadResult<JsonAsset>& r) { codes.push_back(r.error.code); });
    BundleLoader::GetDownloadSize("Config_Acc",
                                  [&](const SizeResult& r) { codes.push_back(r.error.code); });
    loop().RunFor(0.5);
    EXPECT_EQ(init.error.code, BundleErrorCode::BadCatalogue);
    EXPECT_EQ(codes, (std::vector<BundleErrorCode>{BundleErrorCode::BadCatalogue,
                                                   BundleErrorCode::BadCatalogue}));
    // A failed attempt does not count as initialised, which leaves the way open for the retry
    // below.
    EXPECT_FALSE(BundleLoader::IsInitialized());

    WriteText(output + "/catalog.json", good);
    SizeResult size;
    // Neither Initialize nor UseFolder is called again: this request alone makes the loader read
    // the repaired catalogue.
    BundleLoader::GetDownloadSize("Icon_BG", [&](const SizeResult& r) { size = r; });
    ASSERT_TRUE(Run([&] { return size.ok(); }));
    EXPECT_EQ(size.bytes, 0u);  // a local folder needs no download
    EXPECT_TRUE(BundleLoader::IsInitialized());
}

TEST_F(BundleLoaderTest, WithoutSourceEveryRequestFailsAsNotConfigured) {
    BundleError load, size, init;
    // UseFolder is left out on purpose. The requests are still accepted, and the error arrives
    // through the callback as for other failures.
    BundleLoader::LoadAsset<RawAsset>("x", [&](const LoadResult<RawAsset>& r) { load = r.error; });
    BundleLoader::GetDownloadSize("x", [&](const SizeResult& r) { size = r.error; });
    BundleLoader::Initialize([&](const InitResult& r) { init = r.error; });
    // A single step is enough, since there is no catalogue or file to wait for.
    loop().Step();
    EXPECT_EQ(load.code, BundleErrorCode::NotConfigured);
    EXPECT_EQ(size.code, BundleErrorCode::NotConfigured);
    EXPECT_EQ(init.code, BundleErrorCode::NotConfigured);
}

TEST_F(BundleLoaderTest, ResetDropsPendingRequestsWithoutCallbacks) {
    UseFolder();
    int calls = 0;
    BundleLoader::LoadAsset<JsonAsset>("Config_Acc",
                                       [&](const LoadResult<JsonAsset>&) { ++calls; });
    // Called before the loop has run, so the request has not been answered yet.
    BundleLoader::Reset();
    // With a source configured again, the half second would be long enough for a load to finish.
    // The count stays at 0 because the request was dropped, not because the loader had nowhere to
    // read from.
    UseFolder();
    loop().RunFor(0.5);
    EXPECT_EQ(calls, 0);
}

TEST_F(BundleLoaderTest, CustomDecodersServeTheirTypes) {
    struct Greeting {
        std::string text;
    };
    // The list names the catalogue types this decoder accepts; the template argument is the C++
    // type that callers ask for. It is registered before the source is configured and is still in
    // place afterwards.
    BundleLoader::RegisterDecoder<Greeting>(
        {"raw"}, [](const uint8_t* d, size_t n, const AssetRecord& a) {
            Decoded<Greeting> out;
            // A decoder reports failure by filling in error and leaving value empty.
            if (n == 0) {
                out.error = "empty";
                return out;
            }
            // The bytes come with a length, so the string is built from the range. The record adds
            // the key, which gives "notes:hello" for this asset.
            out.value = std::make_shared<Greeting>(Greeting{a.key + ":" + std::string(d, d + n)});
            return out;
        });
    UseFolder();
    LoadResult<Greeting> got;
    BundleLoader::LoadAsset<Greeting>("notes", [&](const LoadResult<Greeting>& r) { got = r; });
    ASSERT_TRUE(Run([&] { return got.ok(); }));
    EXPECT_EQ(got.asset->text, "notes:hello");
}

}  // namespace
}  // namespace velk::bundles

namespace velk::bundles {
namespace {

// A generated content folder described by a folder catalogue packs into one bundle; assets
// refer to other files of the bundle, which decoders read as sibling entries.
TEST_F(BundleLoaderTest, FolderCataloguePacksIntoOneBundleWithItsReferencedFiles) {
    const std::string folder = root + "/generated";
    // Paths are relative to the folder. The model file is not listed here; only the template's
    // JSON mentions it.
    WriteText(folder + "/catalog.json", R"({"version": 7, "assets": [
        {"key": "hairM01_10", "type": "template", "path": "DefaultAcc/hairM01_10.json", "labels": ["acc", "HEAD"]},
        {"key": "icon_hairM01_10", "type": "texture", "path": "Icons/icon_hairM01_10.png", "labels": ["icon"]},
        {"key": "Config_BG", "type": "table", "path": "Tables/Config_BG.json", "labels": ["config"]}]})");
    WriteText(folder + "/DefaultAcc/hairM01_10.json",
              R"({"model": "Models/Items/hairM01_10.glb"})");
    WriteText(folder + "/Models/Items/hairM01_10.glb", "GLB-BYTES");
    WriteText(folder + "/Icons/icon_hairM01_10.png", testsupport::SmallPng());
    WriteText(folder + "/Tables/Config_BG.json", R"({"config_bg": []})");
    std::string text;
    ASSERT_TRUE(ReadFile(folder + "/catalog.json", text));
    // Takes the catalogue's text and the folder, where it finds the files that the listed assets
    // refer to.
    auto list = PackListFromFolderCatalogue(text, folder);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->bundles.size(), 1u);
    EXPECT_EQ(list->bundles[0].version, "7");
    // Only the file reached through the template's "model" field is listed here; the three
    // catalogued assets are not repeated.
    EXPECT_EQ(list->bundles[0].files, std::vector<std::string>{"Models/Items/hairM01_10.glb"});
    auto packed = PackBundles(list.value(), folder, root + "/gen_out");
    ASSERT_TRUE(packed) << packed.error().message;
    // The file name joins the bundle's name and the catalogue's version, here 7.
    EXPECT_EQ(packed->catalogue.FindBundle("content")->file, "content_7.velk");

    struct Model {
        std::string bytes;
    };
    // Decodes in two steps: it reads the path from the template's JSON, then fetches that entry
    // from the bundle being decoded. A missing entry becomes the decoder's own error message.
    BundleLoader::RegisterDecoder<Model>(
        {"template"}, [](const uint8_t* d, size_t n, const AssetRecord&) {
            Decoded<Model> out;
            // The view takes its length from n, as the bytes need not end in a zero.
            auto ref = json::Parse(std::string_view(reinterpret_cast<const char*>(d), n));
            auto model = BundleLoader::ReadSiblingEntry(json::Text(json::Member(*ref, "model")));
            if (!model) {
                out.error = model.error().message;
                return out;
            }
            // The entry's bytes are copied into the model, which therefore does not depend on the
            // bundle staying loaded.
            out.value = std::make_shared<Model>(Model{std::string(model->begin(), model->end())});
            return out;
        });
    // Outside a decoder there is no current bundle to read from, so the call is refused.
    EXPECT_EQ(BundleLoader::ReadSiblingEntry("x").code(), BundleErrorCode::InvalidArgument);
    // Used in place of UseFolder because the packed result lies in a different folder from the
    // fixture's bundles.
    BundleLoader::Configure(std::make_shared<LocalFolderSource>(root + "/gen_out"));
    LoadResult<Model> model;
    LoadResult<media::Image> icon;
    LoadResult<JsonAsset> table;
    BundleLoader::LoadAsset<Model>("hairM01_10", [&](const LoadResult<Model>& r) { model = r; });
    BundleLoader::LoadAsset<media::Image>("icon_hairM01_10",
                                          [&](const LoadResult<media::Image>& r) { icon = r; });
    BundleLoader::LoadAsset<JsonAsset>("Config_BG",
                                       [&](const LoadResult<JsonAsset>& r) { table = r; });
    // Waits for all three types from the one bundle. If one of them fails, the wait runs out and
    // the messages show which it was.
    ASSERT_TRUE(Run([&] { return model.ok() && icon.ok() && table.ok(); }))
        << model.error.message << icon.error.message << table.error.message;
    EXPECT_EQ(model.asset->bytes, "GLB-BYTES");
    EXPECT_EQ(icon.asset->width, 2u);
    // The referenced model file is an entry, not an asset.
    EXPECT_EQ(BundleLoader::GetCatalogue()->FindAsset("Models/Items/hairM01_10.glb"), nullptr);
}

}  // namespace
}  // namespace velk::bundles
