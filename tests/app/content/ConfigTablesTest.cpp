/*
 * Checks the configuration tables at two levels. Small inline JSON texts show what the record
 * readers accept, convert or reject, and the committed files under content/tables are then checked
 * against the names the code uses and against each other. Everything goes through Parse and the
 * FromJson function of its table, without engine or bundles, so these are plain tests with no
 * fixture. A failure in the committed part usually means that a table, a name constant or the key
 * list was changed without the others.
 */
#include <set>

#include "ContentTestSupport.h"
#include "velk/app/content/Configuration.h"
#include "velk/app/content/NameTables.h"

namespace velk {
namespace {

// A parse error is recorded together with the text but does not stop the test; the caller goes on
// with a default Json.
Json Parse(const std::string& text) {
    auto j = json::Parse(text);
    EXPECT_TRUE(j) << text;
    return j ? *j : Json();
}

// Reads the source file directly. TablesDir prefers the VELK_SOURCE_DIR environment variable over
// the path built into the test, so the same binary can check another source tree.
Json ReadTable(const std::string& name) {
    std::string text;
    EXPECT_TRUE(ReadFile(contenttest::ContentFixture::TablesDir() + "/" + name + ".json", text))
        << name;
    return Parse(text);
}

TEST(ConfigTablesTest, RecordsReadLenientlyAndRoundTrip) {
    // The values deliberately have mixed types: numbers as text, text as numbers, a boolean as
    // text, and a second row with most fields left out.
    auto t = Config_Acc_Table::FromJson(Parse(R"({
        "list_hair": [{"ID": 10001, "model_name": "hairM0101", "order": "7", "enable": "true", "gender": "FeMale"},
                      {"ID": "10002", "order": 99999999999, "gender": 5}],
        "list_glasses": [{"param1": "a", "param2": 2}]})"));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->list_hair.size(), 2u);
    // IDs are kept as text, so the number 10001 and the string "10002" are both valid input.
    EXPECT_EQ(t->list_hair[0].ID, "10001");
    EXPECT_EQ(t->list_hair[0].order, 7);
    EXPECT_TRUE(t->list_hair[0].enable);
    EXPECT_EQ(t->list_hair[0].gender, Gender::FeMale);
    EXPECT_EQ(t->list_hair[1].order, 2147483647);  // clamped to 32 bits
    // The number 5 matches no gender and falls back to Male instead of failing the table.
    EXPECT_EQ(t->list_hair[1].gender, Gender::Male);
    EXPECT_FALSE(t->list_hair[1].enable);
    EXPECT_EQ(t->list_glasses[0].param2, "2");
    // A list that is absent from the JSON reads as empty; only one of the wrong type is an error.
    EXPECT_TRUE(t->list_shoes.empty());
    // The second output is compared with the first, not with the input, because reading normalises
    // values: "7" is written back as a number and the oversized order as its clamped value.
    auto again = Config_Acc_Table::FromJson(t->ToJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(json::Compact(again->ToJson()), json::Compact(t->ToJson()));

    auto anim = Config_Animation_Table::FromJson(
        Parse(R"({"config_anim":[{"anim_name":"x","gender":"All"},{"gender":2}]})"));
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->config_anim[0].gender, DATA_Anim::Gender::All);
    EXPECT_EQ(anim->config_anim[1].gender, DATA_Anim::Gender::All);
    EXPECT_STREQ(GenderName(DATA_Anim::Gender::All), "All");
    EXPECT_STREQ(GenderName(Gender::FeMale), "FeMale");
}

TEST(ConfigTablesTest, StructuralProblemsAreErrors) {
    // One string serves several failing calls, and the exact comparisons hold only because each
    // call replaces the earlier message.
    std::string error;
    EXPECT_FALSE(Config_Acc_Table::FromJson(Parse("[]"), &error));
    EXPECT_EQ(error, "table is no object");
    EXPECT_FALSE(Config_Acc_Table::FromJson(Parse(R"({"list_tops": {}})"), &error));
    // The message starts with the name of the list at fault, so a broken table can be traced
    // without a debugger.
    EXPECT_EQ(error, "list_tops: not a list");
    EXPECT_FALSE(Config_Background_Table::FromJson(Parse(R"({"config_bg": [1]})"), &error));
    EXPECT_EQ(error, "config_bg: record is no object");
    EXPECT_FALSE(
        Config_Animation_Template_Table::FromJson(Parse(R"({"config_anims": "x"})"), &error));
}

// The committed tables hold every item the catalogue names, with consistent numbers.
TEST(ConfigTablesTest, CommittedAccessoryTableCoversEveryNamedItem) {
    auto acc = Config_Acc_Table::FromJson(ReadTable("Config_Acc"));
    ASSERT_TRUE(acc);
    // These sets are shared by all six lists, so an ID or icon must be unique in the whole table,
    // not just in its own list.
    std::set<std::string> male, female, ids, icons;
    // Checks one list and sorts its model names by gender for the lookups below; whatever is not
    // Male goes into the female set. The assertion on an empty list leaves only this lambda, so
    // the remaining lists are still checked.
    auto add = [&](const auto& list, int kind) {
        ASSERT_FALSE(list.empty());
        for (const auto& r : list) {
            // The ten-thousands digit of an ID gives its list: 40003 / 10000 is 4, which is tops.
            // A new row must stay within the range of its list.
            EXPECT_EQ(std::stoi(r.ID) / 10000, kind) << r.ID;
            EXPECT_TRUE(ids.insert(r.ID).second) << "duplicate ID " << r.ID;
            EXPECT_TRUE(icons.insert(r.icon_name).second) << "duplicate icon " << r.icon_name;
            EXPECT_TRUE(r.enable) << r.model_name;
            (r.gender == Gender::Male ? male : female).insert(r.model_name);
        }
    };
    add(acc->list_hair, 1);
    add(acc->list_glasses, 2);
    add(acc->list_moustache, 3);
    add(acc->list_tops, 4);
    add(acc->list_pants, 5);
    add(acc->list_shoes, 6);

    // The lookup uses the male set alone, so an item that exists but has the wrong gender fails
    // too.
    for (const char* m :
         {Configuration::CONFIG_HAIRM, Configuration::CONFIG_TSHIRTM, Configuration::CONFIG_PANTSM,
          Configuration::CONFIG_SHOESM, Configuration::CONFIG_BEARM, Configuration::CONFIG_GLASSM,
          Configuration::CONFIG_BANGSHAIRM, Configuration::CONFIG_BALDHAIRM,
          Configuration::CONFIG_WAVYHAIRM, Configuration::CONFIG_DEFAULTGLASSM,
          Configuration::CONFIG_DEFAULTCHINM})
        EXPECT_TRUE(male.count(m)) << m;
    for (const char* f :
         {Configuration::CONFIG_HAIRF, Configuration::CONFIG_TSHIRTF, Configuration::CONFIG_PANTSF,
          Configuration::CONFIG_SHOESF, Configuration::CONFIG_BEARF, Configuration::CONFIG_GLASSF,
          Configuration::CONFIG_BANGSHAIRF, Configuration::CONFIG_BALDHAIRF,
          Configuration::CONFIG_WAVYHAIRF, Configuration::CONFIG_DEFAULTGLASSF,
          Configuration::CONFIG_DEFAULTCHINF})
        EXPECT_TRUE(female.count(f)) << f;
    // Only the target of each mapping has to be in the table; the source name is just what callers
    // may pass in.
    for (const auto& [from, to] : names::kMaleGlasses)
        EXPECT_TRUE(male.count(std::string(to))) << to;
    for (const auto& [from, to] : names::kMaleGeneral)
        EXPECT_TRUE(male.count(std::string(to))) << to;
    for (const auto& [from, to] : names::kMaleDefaults)
        EXPECT_TRUE(male.count(std::string(to))) << to;
    for (const auto& [from, to] : names::kFemaleGlasses)
        EXPECT_TRUE(female.count(std::string(to))) << to;
    for (const auto& [from, to] : names::kFemaleGeneral)
        EXPECT_TRUE(female.count(std::string(to))) << to;
    for (const auto& [from, to] : names::kFemaleDefaults)
        EXPECT_TRUE(female.count(std::string(to))) << to;
    // Numbers below 10 are padded to two digits, so 2 gives hairM01_02 and 10 gives hairM01_10.
    for (int n = 2; n <= 15; ++n)
        EXPECT_TRUE(male.count("hairM01_" + std::string(n < 10 ? "0" : "") + std::to_string(n)))
            << n;
    for (int n = 2; n <= 11; ++n)
        EXPECT_TRUE(female.count("hairF01_" + std::string(n < 10 ? "0" : "") + std::to_string(n)))
            << n;
}

TEST(ConfigTablesTest, CommittedAnimationBackgroundAndTemplateTables) {
    auto anim = Config_Animation_Table::FromJson(ReadTable("Config_Anim"));
    ASSERT_TRUE(anim);
    std::set<std::string> clips;
    for (const auto& r : anim->config_anim) {
        clips.insert(r.anim_name);
        EXPECT_EQ(r.icon_name, "icon_" + r.anim_name);
        // The first four characters of a clip name fix its gender: A_M_BlowKiss must be Male,
        // A_F_BlowKiss FeMale, and A_A_dazhaohu, like any other prefix, All.
        auto g = r.anim_name.substr(0, 4);
        EXPECT_EQ(r.gender, g == "A_M_"   ? DATA_Anim::Gender::Male
                            : g == "A_F_" ? DATA_Anim::Gender::FeMale
                                          : DATA_Anim::Gender::All)
            << r.anim_name;
    }
    // The clips the record controller maps the backend's animation ids to.
    for (const char* c :
         {"A_M_twist_male", "A_F_twist_female", "A_M_hiphop_male_1", "A_F_hiphop_female_1",
          "A_M_hiphop_male_3", "A_F_hiphop_female_3", "A_M_hiphop_male_4", "A_F_hiphop_female_4",
          "A_M_waveHiphop_male", "A_F_waveHiphop_female", "A_M_HipHopDancing1",
          "A_F_HipHopDancing1", "A_M_BlowKiss", "A_F_BlowKiss", "A_A_dazhaohu"})
        EXPECT_TRUE(clips.count(c)) << c;

    auto bg = Config_Background_Table::FromJson(ReadTable("Config_BG"));
    ASSERT_TRUE(bg);
    // This is only a lower bound; the manager tests expect the exact number of rows.
    EXPECT_GE(bg->config_bg.size(), 4u);
    for (const auto& r : bg->config_bg) EXPECT_EQ(r.icon_name, "icon_" + r.pic_name);

    auto tmpl = Config_Animation_Template_Table::FromJson(ReadTable("Config_Anim_Template"));
    ASSERT_TRUE(tmpl);
    ASSERT_FALSE(tmpl->config_anims.empty());
    // A template row needs a clip for both genders and a camera clip. Whether those names are
    // known keys is checked in the next test.
    for (const auto& r : tmpl->config_anims) {
        EXPECT_FALSE(r.template_id.empty());
        EXPECT_FALSE(r.anim_Male.empty());
        EXPECT_FALSE(r.anim_Female.empty());
        EXPECT_FALSE(r.anim_Camera.empty());
    }
}

TEST(ConfigTablesTest, KeyListNamesEveryKeyTheTablesReference) {
    Json keys = ReadTable("keys");
    // Collects the key of each entry in keys.json, to be compared with what the tables refer to.
    std::set<std::string> listed;
    for (const auto& k : json::Member(keys, "keys"))
        listed.insert(json::Text(json::Member(k, "key")));
    auto acc = Config_Acc_Table::FromJson(ReadTable("Config_Acc"));
    auto anim = Config_Animation_Table::FromJson(ReadTable("Config_Anim"));
    auto bg = Config_Background_Table::FromJson(ReadTable("Config_BG"));
    auto tmpl = Config_Animation_Template_Table::FromJson(ReadTable("Config_Anim_Template"));
    // All four tables are needed from here on, so the test stops before any of them is
    // dereferenced.
    ASSERT_TRUE(acc && anim && bg && tmpl);
    // The tables are loaded by name like any other asset, so their own names must be listed as
    // well.
    std::vector<std::string> wanted = {"Config_Acc", "Config_Anim", "Config_BG",
                                       "Config_Anim_Template"};
    // Each accessory row refers to two assets, its model and its icon.
    auto base = [&](const auto& list) {
        for (const auto& r : list) {
            wanted.push_back(r.model_name);
            wanted.push_back(r.icon_name);
        }
    };
    base(acc->list_hair), base(acc->list_glasses), base(acc->list_moustache);
    base(acc->list_tops), base(acc->list_pants), base(acc->list_shoes);
    for (const auto& r : anim->config_anim) wanted.insert(wanted.end(), {r.anim_name, r.icon_name});
    for (const auto& r : bg->config_bg) wanted.insert(wanted.end(), {r.pic_name, r.icon_name});
    for (const auto& r : tmpl->config_anims)
        wanted.insert(wanted.end(), {r.anim_Male, r.anim_Female, r.anim_Camera});
    // The check runs one way: a key that no table refers to may stay in the list, but a reference
    // without a key fails and is printed.
    for (const auto& w : wanted) EXPECT_TRUE(listed.count(w)) << w;
}

}  // namespace
}  // namespace velk
