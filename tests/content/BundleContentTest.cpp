// The packed sample content: what keys.json promises is in the bundles the build wrote, the
// app's bundle manager reads the tables from its default place, and the tables' clips move the
// avatar.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "velk/anim/AnimationClip.h"
#include "velk/anim/LegacyAnimation.h"
#include "velk/app/content/ABManager.h"
#include "velk/app/content/ConfigTables.h"
#include "velk/bundles/BundleLoader.h"
#include "velk/bundles/BundleSource.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/core/Transform.h"
#include "velk/media/Image.h"
#include "velk/sdk/animation/VelkAnimationComponent.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/templates/Templates.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/Require.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using bundles::BundleLoader;
using bundles::LoadAllResult;
using bundles::LoadResult;
using bundles::MergeMode;

std::string ContentDir() {
    if (const char* d = std::getenv("VELK_CONTENT_DIR")) return d;
    return VELK_GENERATED_CONTENT_DIR;
}
std::string TablesDir() {
    // These are the tables of the source tree, not the copies in the content folder, so the tests
    // can compare what was built with what it was built from.
    const char* d = std::getenv("VELK_SOURCE_DIR");
    return std::string(d ? d : VELK_TEST_SOURCE_DIR) + "/content/tables";
}
// A failed read is recorded but does not stop the test. Text that does not parse gives an empty
// Json, so the sizes taken from it come out as 0.
Json ReadTable(const std::string& name) {
    std::string text;
    EXPECT_TRUE(ReadFile(TablesDir() + "/" + name + ".json", text)) << name;
    return json::Parse(text).value_or(Json());
}

// SetUp mounts the content and registers the decoders, a test then picks its bundle source, and
// Load fetches assets while running the fixture's loop.
class BundleContentTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        if (!fs::exists(ContentDir() + "/bundles/catalog.json"))
            VELK_SKIP_OR_FAIL("content not packed at " + ContentDir());
        // The loader and the manager keep static state that outlives a test, so both are cleared
        // here and again in TearDown. Otherwise one test's source or loaded assets could reach the
        // next.
        BundleLoader::Reset();
        ABManager::ResetStatics();
        templates::BuiltinResources::Mount(ContentDir());
        // The registrations come before any load, since templates, clips and tables are decoded
        // into types that the loader and builder must know by then.
        VelkSDK::RegisterAvatarComponentTypes();
        VelkSDK::BundleAccessorySource::RegisterTemplateDecoder();
        VelkSDK::RegisterClipDecoder();
        RegisterTableDecoders();
    }
    void TearDown() override {
        // The statics are cleared while the engine fixture is still up, before its own tear-down
        // runs.
        BundleLoader::Reset();
        ABManager::ResetStatics();
        EngineFixture::TearDown();
    }
    // Tests that talk to BundleLoader directly call this first. The manager test leaves it out on
    // purpose, because it checks the source the manager picks by itself.
    void UseBundles() {
        BundleLoader::Configure(
            std::make_shared<bundles::LocalFolderSource>(ContentDir() + "/bundles"));
    }
    // Turns the callback load into a plain call by running the loop until the answer comes or 5
    // seconds pass. The result is null when the load fails or times out; the caller's error is
    // written only when an answer arrives.
    template <class T>
    std::shared_ptr<const T> Load(const std::string& key, bundles::BundleError* error = nullptr) {
        std::shared_ptr<const T> out;
        bool done = false;
        BundleLoader::LoadAsset<T>(key, [&](const LoadResult<T>& r) {
            // Set for failures too, so a failed load ends the wait at once instead of using up the
            // 5 seconds.
            done = true;
            out = r.asset;
            if (error) *error = r.error;
        });
        EXPECT_TRUE(loop().RunUntil([&] { return done; }, 5)) << key;
        return out;
    }
};

TEST_F(BundleContentTest, EveryKeyOfTheKeyListLoadsWithItsType) {
    UseBundles();
    std::string text;
    ASSERT_TRUE(ReadFile(TablesDir() + "/keys.json", text));
    const Json keys = json::Parse(text).value_or(Json());
    ASSERT_TRUE(json::Member(keys, "keys").is_array());
    // Initialisation answers through a callback, so the catalogue is fetched only after the loop
    // has delivered it.
    bool ready = false;
    BundleLoader::Initialize([&](const bundles::InitResult& r) {
        ready = true;
        EXPECT_TRUE(r.ok()) << r.error.message;
    });
    ASSERT_TRUE(loop().RunUntil([&] { return ready; }, 5));
    const bundles::Catalogue* cat = BundleLoader::GetCatalogue();
    ASSERT_NE(cat, nullptr);
    // Equal counts, together with the lookup of each listed key below, leave no room for an
    // unlisted asset as long as the list names each key once.
    EXPECT_EQ(cat->assets().size(), json::Member(keys, "keys").size())
        << "the bundles hold exactly the listed keys";

    // Counts how many listed keys carry each label. The totals are later held against the tables
    // and against what loading by label returns.
    std::map<std::string, int> perLabel;
    for (const auto& k : json::Member(keys, "keys")) {
        const std::string key = json::Text(json::Member(k, "key")),
                          type = json::Text(json::Member(k, "type"));
        SCOPED_TRACE(key);
        const bundles::AssetRecord* rec = cat->FindAsset(key);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->type, type);
        EXPECT_EQ(rec->bundle, json::Text(json::Member(k, "bundle")));
        std::vector<std::string> labels;
        for (const auto& l : json::Member(k, "labels"))
            labels.push_back(json::Text(l)), ++perLabel[json::Text(l)];
        // Comparing the vectors checks the order of the labels as well as their names.
        EXPECT_EQ(rec->labels, labels);
        bundles::BundleError err;
        // The listed type decides which asset class is asked for, so each branch also proves that
        // the matching decoder works on the packed bytes.
        if (type == "json") {
            auto a = Load<bundles::JsonAsset>(key, &err);
            ASSERT_TRUE(a) << err.message;
            EXPECT_TRUE(a->value.is_object());
        } else if (type == "template") {
            auto a = Load<bundles::TemplateAsset>(key, &err);
            ASSERT_TRUE(a && a->root) << err.message;
            EXPECT_EQ(a->root->name(), key);
            const bool empty = key.find("_undo") != std::string::npos;
            // Both sides are bools, so this fails either way round: an "_undo" template with
            // children, or any other template without them.
            EXPECT_EQ(a->root->transform()->childCount() == 0, empty)
                << "only the empty choices have no parts";
        } else if (type == "image") {
            auto a = Load<media::Image>(key, &err);
            ASSERT_TRUE(a) << err.message;
            EXPECT_GT(a->width, 0u);
            EXPECT_GT(a->height, 0u);
        } else if (type == "clip") {
            auto a = Load<AnimationClip>(key, &err);
            ASSERT_TRUE(a) << err.message;
            EXPECT_EQ(a->name(), key);
            EXPECT_GT(a->length(), 1.0f);
            EXPECT_FALSE(a->curves().empty());
        } else {
            // A new type in the key list has to get its own branch above; until then its keys fail
            // here rather than pass unchecked.
            ADD_FAILURE() << "unexpected type " << type;
        }
    }
    // The panels load their icons by label: every action icon and every background icon.
    EXPECT_EQ(perLabel["Icon_Anim"],
              static_cast<int>(json::Member(ReadTable("Config_Anim"), "config_anim").size()));
    // Indexing the map with a label no key carries yields 0, so a missing label shows up as a
    // wrong count.
    EXPECT_EQ(perLabel["Icon_BG"],
              static_cast<int>(json::Member(ReadTable("Config_BG"), "config_bg").size()));
    // Here the count comes from the loader, not the key list. "BG" has no comparison with a table
    // above, so this is the one check of its total.
    for (const char* label : {"Icon_Anim", "Icon_BG", "BG"}) {
        size_t count = 0;
        bool done = false;
        BundleLoader::LoadAssets<media::Image>({label}, MergeMode::Union,
                                               [&](const LoadAllResult<media::Image>& r) {
                                                   done = true;
                                                   EXPECT_TRUE(r.ok()) << r.error.message;
                                                   count = r.assets.size();
                                               });
        ASSERT_TRUE(loop().RunUntil([&] { return done; }, 5));
        EXPECT_EQ(count, static_cast<size_t>(perLabel[label])) << label;
    }
}

TEST_F(BundleContentTest, ManagerReadsTheFourTablesFromTheContentFolder) {
    // This has to be set before the manager's first load, which is when the tables are looked for.
    AppPaths::SetContentDirectory(ContentDir());  // the manager's default source: <content>/bundles
    ABManager* m = ABManager::Instance();
    std::map<std::string, size_t> counts;
    int answers = 0;
    // Every answer is counted, whatever its status, so the wait for four answers also ends when a
    // table fails. A null table is passed on as 0 entries and then misses its expected count.
    auto count = [&](const std::string& key, size_t n, ABManager::ABStatus s) {
        ++answers;
        EXPECT_EQ(s, ABManager::ABStatus::success) << key;
        counts[key] = n;
    };
    m->LoadObj<Config_Acc_Table>(
        "Config_Acc", [&](std::shared_ptr<const Config_Acc_Table> t, ABManager::ABStatus s) {
            count("Config_Acc",
                  t ? t->list_hair.size() + t->list_glasses.size() + t->list_moustache.size() +
                          t->list_tops.size() + t->list_pants.size() + t->list_shoes.size()
                    : 0,
                  s);
            // The sum over six lists would not notice an item that landed in the wrong list, so
            // the shoes are also counted alone.
            if (t) counts["list_shoes"] = t->list_shoes.size();
        });
    m->LoadObj<Config_Animation_Table>(
        "Config_Anim", [&](std::shared_ptr<const Config_Animation_Table> t, ABManager::ABStatus s) {
            count("Config_Anim", t ? t->config_anim.size() : 0, s);
        });
    m->LoadObj<Config_Background_Table>(
        "Config_BG", [&](std::shared_ptr<const Config_Background_Table> t, ABManager::ABStatus s) {
            count("Config_BG", t ? t->config_bg.size() : 0, s);
        });
    m->LoadObj<Config_Animation_Template_Table>(
        "Config_Anim_Template",
        [&](std::shared_ptr<const Config_Animation_Template_Table> t, ABManager::ABStatus s) {
            count("Config_Anim_Template", t ? t->config_anims.size() : 0, s);
        });
    // The callbacks write into locals of this test, and the comparisons below need all four
    // results, so nothing is read before the last answer.
    ASSERT_TRUE(loop().RunUntil([&] { return answers == 4; }, 5));

    const Json acc = ReadTable("Config_Acc");
    // The expected sum is built from the source table with the same six lists that the callback
    // added up.
    size_t items = 0;
    for (const char* list :
         {"list_hair", "list_glasses", "list_moustache", "list_tops", "list_pants", "list_shoes"})
        items += json::Member(acc, list).size();
    EXPECT_EQ(counts["Config_Acc"], items);
    EXPECT_EQ(counts["list_shoes"], json::Member(acc, "list_shoes").size());
    EXPECT_EQ(counts["Config_Anim"], json::Member(ReadTable("Config_Anim"), "config_anim").size());
    EXPECT_EQ(counts["Config_BG"], json::Member(ReadTable("Config_BG"), "config_bg").size());
    EXPECT_EQ(counts["Config_Anim_Template"],
              json::Member(ReadTable("Config_Anim_Template"), "config_anims").size());
    // The generated folder carries the same tables byte for byte.
    for (const char* t : {"Config_Acc", "Config_Anim", "Config_BG", "Config_Anim_Template"}) {
        // Comparing raw text is stricter than comparing parsed values: even a change of spacing or
        // key order counts as a difference.
        std::string committed, generated;
        ASSERT_TRUE(ReadFile(TablesDir() + "/" + t + ".json", committed));
        ASSERT_TRUE(ReadFile(ContentDir() + "/Tables/" + t + ".json", generated));
        EXPECT_EQ(committed, generated) << t;
    }
}

// World positions of a few joints, to see a clip move the body.
std::vector<glm::vec3> JointPositions(GameObject* avatar) {
    std::vector<glm::vec3> out;
    // The paths start below the avatar's root, and their order fixes the index of each joint, so
    // two results can be compared entry by entry.
    for (const char* j : {"Hips", "Hips/Spine/Chest/Neck/Head",
                          "Hips/Spine/Chest/RightShoulder/RightUpperArm/RightLowerArm/RightHand",
                          "Hips/Spine/Chest/LeftShoulder/LeftUpperArm/LeftLowerArm/LeftHand",
                          "Hips/LeftUpperLeg/LeftLowerLeg/LeftFoot"}) {
        Transform* t = avatar->transform()->Find(j);
        EXPECT_NE(t, nullptr) << j;
        // A missing joint still takes up a slot, which keeps the later indices lined up between
        // calls.
        out.push_back(t ? t->position() : glm::vec3(0.0f));
    }
    return out;
}

// Returns the largest distance any one joint moved, not a sum. A joint shifted by (0.03, 0.04, 0)
// gives 0.05 even if the others stay still. Empty input gives 0, and surplus entries of the longer
// vector are ignored.
float MaxMove(const std::vector<glm::vec3>& a, const std::vector<glm::vec3>& b) {
    float m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, glm::length(a[i] - b[i]));
    return m;
}

TEST_F(BundleContentTest, TableClipsMoveTheAvatarsBonesAndLoopsAreMarked) {
    UseBundles();
    GameObject* avatar = Resources::Instantiate("Models/Avatar_Cartoon_Male_11");
    ASSERT_NE(avatar, nullptr);
    auto* player = avatar->AddComponent<LegacyAnimation>();
    const Json anims = ReadTable("Config_Anim");
    // A dance of the male list, and the greeting offered to both.
    for (const char* name : {"A_M_hiphop_male_1", "A_A_dazhaohu"}) {
        SCOPED_TRACE(name);
        // Confirms the name is really in the table, so the test cannot go on with a clip the table
        // no longer offers.
        bool listed = false;
        for (const auto& rec : json::Member(anims, "config_anim"))
            listed |= json::Text(json::Member(rec, "anim_name")) == name;
        ASSERT_TRUE(listed);
        auto clip = Load<AnimationClip>(name);
        ASSERT_TRUE(clip);
        player->Stop();
        // Load hands out a pointer to const, so the player is given its own copy of the clip.
        player->AddClip(std::make_shared<AnimationClip>(*clip), name);
        // Taken after Stop and before Play, this is the pose the body has when the clip begins; in
        // the second round it need not be the pose of a fresh avatar.
        const auto rest = JointPositions(avatar);
        ASSERT_TRUE(player->Play(name));
        // The poses are read about 0.4 and 0.9 seconds into the clip. The first shows that the
        // clip changes the pose at all, the second that it is not one frozen pose.
        loop().RunFor(0.4);
        const auto a = JointPositions(avatar);
        loop().RunFor(0.5);
        const auto b = JointPositions(avatar);
        EXPECT_GT(MaxMove(rest, a), 0.03f) << "the clip poses the body";
        EXPECT_GT(MaxMove(a, b), 0.03f) << "and keeps moving it";
    }
    // Dances repeat; gestures and camera moves play once.
    for (const auto& [name, loops] :
         std::vector<std::pair<std::string, bool>>{{"A_F_twist_female", true},
                                                   {"A_M_couple_waltz", true},
                                                   {"A_F_BlowKiss", false},
                                                   {"A_C_couple_wave", false}}) {
        auto clip = Load<AnimationClip>(name);
        ASSERT_TRUE(clip) << name;
        // Checked in both directions: a gesture marked as looping fails just like a dance that is
        // not.
        EXPECT_EQ(clip->isLooping(), loops) << name;
    }
    // Camera moves animate the camera object they are played on.
    auto camera = Load<AnimationClip>("A_C_couple_waltz");
    ASSERT_TRUE(camera);
    ASSERT_FALSE(camera->curves().empty());
    for (const auto& c : camera->curves()) EXPECT_EQ(c.path, "");
}

TEST_F(BundleContentTest, DancesAreDistinctMotions) {
    UseBundles();
    // Each dance of the male list puts the right hand and the hips somewhere of its own.
    const Json anims = ReadTable("Config_Anim");
    std::vector<std::pair<std::string, std::vector<float>>> seen;
    for (const auto& rec : json::Member(anims, "config_anim")) {
        const std::string name = json::Text(json::Member(rec, "anim_name"));
        // rfind with position 0 only matches at the start of the name, so this keeps names
        // beginning with "A_M_" and passes over the rest.
        if (name.rfind("A_M_", 0) != 0) continue;
        auto clip = Load<AnimationClip>(name);
        ASSERT_TRUE(clip) << name;
        // A signature: every curve sampled at a few times.
        std::vector<float> sig;
        // Each curve adds its component count at three times, so a curve of 3 components adds 9
        // numbers. They follow the clip's curve order, which the comparison below relies on.
        for (const auto& c : clip->curves())
            for (float t : {0.3f, 0.9f, 1.7f}) {
                float v[4] = {};
                SampleCurve(c, t, v);
                sig.insert(sig.end(), v, v + c.components());
            }
        // Each clip is compared with all those before it, so every pair is met once. Two clips
        // count as the same only if their signatures have equal length and each sample differs by
        // less than 0.001; a single larger difference tells them apart.
        for (const auto& [other, s] : seen) {
            bool same = s.size() == sig.size();
            for (size_t i = 0; same && i < s.size(); ++i) same = std::fabs(s[i] - sig[i]) < 1e-3f;
            EXPECT_FALSE(same) << name << " moves like " << other;
        }
        seen.emplace_back(name, std::move(sig));
    }
    // Without a minimum the test would pass on an empty list, having compared nothing.
    EXPECT_GE(seen.size(), 8u);
}

TEST_F(BundleContentTest, SampleSelfieIsASmallPicture) {
    std::string bytes;
    ASSERT_TRUE(ReadFile(ContentDir() + "/Samples/selfie.jpg", bytes));
    // The limit is 32768 bytes, measured on the encoded file before it is decoded.
    EXPECT_LT(bytes.size(), 32u * 1024);
    auto img = media::DecodeJpeg(bytes.data(), bytes.size());
    ASSERT_TRUE(img.ok());
    EXPECT_GE(img.value().width, 200u);
    EXPECT_GE(img.value().height, 200u);
}

}  // namespace
}  // namespace velk
