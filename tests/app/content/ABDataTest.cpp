/*
 * Exercises the accessory catalogue, ABData, from loading its table through number lookups and
 * name translation to the stored record of downloads. The loading tests pack tables into bundles,
 * while the others start from a catalogue whose load found nothing, and several of those hand it a
 * table through SetAccTable. Lookups answer later, through a result object or a callback, so the
 * tests step the engine loop and choose when the table arrives. That timing decides whether a
 * lookup answers, waits, times out or ends with its scene. Two outcomes must stay apart
 * throughout: an empty string for an unknown kind of number, and none when no record could be
 * given.
 */
#include "ContentTestSupport.h"
#include "velk/app/content/Configuration.h"
#include "velk/base/Messenger.h"

namespace velk {
namespace {

class ABDataTest : public contenttest::ContentFixture {
protected:
    // A catalogue whose table is set by hand (no bundles).
    ABData* Bare() {
        // The source must be set before EnsureInstance, because creating the catalogue starts its
        // table load. The folder named here is not created, so that load finds nothing and cannot
        // later overwrite a table set by hand.
        ABManager::SetDefaultSource(std::make_shared<bundles::LocalFolderSource>(root + "/none"));
        ABData* d = ABData::EnsureInstance();
        loop().RunFor(0.2);  // its own table load fails: no bundles there
        return d;
    }
    // Builds a small table with deliberate traps: the tops are out of order, "a" and "b" tie at
    // order 1, and ID 40003 occurs twice, as "a" (order 1) and "z" (order 9). Lists that are not
    // filled here, such as shoes, stay empty.
    static std::shared_ptr<Config_Acc_Table> Table() {
        auto t = std::make_shared<Config_Acc_Table>();
        auto top = [](std::string id, std::string name, int order) {
            DATA_Tops r;
            r.ID = std::move(id);
            r.model_name = std::move(name);
            r.order = order;
            return r;
        };
        t->list_tops = {top("40001", "c", 3), top("40003", "a", 1), top("40002", "b", 1),
                        top("40003", "z", 9)};
        DATA_Hair h;
        h.ID = "10001";
        h.model_name = "hairM0101";
        t->list_hair = {h};
        return t;
    }
    // Runs the loop until the lookup ends, for up to 60 seconds of loop time. A lookup still open
    // yields "<pending>", so it cannot be mistaken for none or for the empty string, both of which
    // are real answers.
    std::optional<std::string> Name(ABData* d, int32_t id) {
        auto r = d->IdToName(id);
        EXPECT_TRUE(Run([&] { return r->isDone(); }, 60)) << id;
        return r->isDone() ? r->value() : std::optional<std::string>("<pending>");
    }
};

TEST_F(ABDataTest, LoadsTheAccessoryTableOnCreation) {
    PackTables();
    ABData* d = ABData::EnsureInstance();
    // No frame has run since creation, so the load cannot have delivered yet. The getter reports
    // none here, which differs from an empty list.
    EXPECT_EQ(d->GetAcc_Hair(), std::nullopt);  // not yet
    ASSERT_TRUE(Run([&] { return d->config_Acc() != nullptr; }));
    EXPECT_EQ(d->config_Acc()->name, "Config_Acc");
    EXPECT_EQ(d->standShader, ABData::kStandardShader);
    EXPECT_EQ(Name(d, 40003), "tShirtM01_03");
    EXPECT_EQ(Name(d, 10102), "hairF01_01");
    EXPECT_EQ(Name(d, 1042), "");
}

TEST_F(ABDataTest, MissingTableIsLoggedAndListsStayNone) {
    // Packs a valid bundle that lacks Config_Acc, so the source itself works and the missing asset
    // is what fails.
    PackTables({"Config_BG"});
    ABData* d = ABData::EnsureInstance();
    loop().RunFor(1);
    EXPECT_TRUE(logs().Contains("get Acc config failed"));
    EXPECT_EQ(d->config_Acc(), nullptr);
    EXPECT_EQ(d->GetAcc_Tops(), std::nullopt);
}

TEST_F(ABDataTest, SecondCatalogueDestroysItsOwnObject) {
    ABData* first = Bare();
    GameObject* other = GameObject::Create("Other");
    auto* second = other->AddComponent<ABData>();
    // The duplicate is recognised as soon as the component is added, but its object goes during
    // the next step. The whole GameObject is removed, not just the component, and the first
    // instance stays current.
    EXPECT_TRUE(second->IsDuplicate());
    loop().Step();
    EXPECT_EQ(ABData::Instance(), first);
    EXPECT_EQ(GameObject::Find("Other"), nullptr);
}

TEST_F(ABDataTest, ListingsSortStablyAndLeaveTheTableAlone) {
    ABData* d = Bare();
    d->SetAccTable(Table());
    auto tops = d->GetAcc_Tops();
    ASSERT_TRUE(tops);
    std::vector<std::string> names;
    for (const auto& r : *tops) names.push_back(r.model_name);
    // Sorting by order gives a(1), b(1), c(3), z(9). The tie keeps table order, where "a" stands
    // before "b"; an unstable sort could swap them.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "z"}));
    // The stored table still begins with "c", so the getter must sort a copy and not the list
    // itself.
    EXPECT_EQ(d->config_Acc()->list_tops[0].model_name, "c");
    auto shoes = d->GetAcc_Shoes();
    ASSERT_TRUE(shoes);  // an empty list, not none
    EXPECT_TRUE(shoes->empty());
}

TEST_F(ABDataTest, NumbersToNames) {
    ABData* d = Bare();
    d->SetAccTable(Table());
    EXPECT_EQ(Name(d, 40003), "a");  // first in display order
    EXPECT_EQ(Name(d, 40002), "b");
    EXPECT_EQ(Name(d, 10001), "hairM0101");
    EXPECT_EQ(Name(d, 40009), std::nullopt);  // known kind, no record
    EXPECT_EQ(Name(d, 60001), std::nullopt);  // empty list
    EXPECT_EQ(Name(d, 70001), "");            // unknown kind
    EXPECT_EQ(Name(d, 5), "");
    // The sign counts: -40003 is an unknown kind and does not fall back to 40003.
    EXPECT_EQ(Name(d, -40003), "");
    // With the table present from the start, no watcher is left waiting after these lookups.
    EXPECT_FALSE(d->IsWaiterRunning());
}

TEST_F(ABDataTest, IdToNameWaitsWithoutBlockingAndThenAnswers) {
    ABData* d = Bare();
    // No table exists yet, so this lookup has to stay open through the 60 frames that follow.
    auto r = d->IdToName(40003);
    // The main thread keeps running frames while the watcher waits.
    for (int i = 0; i < 60; ++i) loop().Step();
    EXPECT_FALSE(r->isDone());
    EXPECT_TRUE(d->IsWaiterRunning());
    std::vector<std::optional<std::string>> heard;
    // The callback form runs beside the pending result above. Its number is of an unknown kind, so
    // it must hear an empty string and not none, even though the table was absent when it asked.
    d->IdToName(70001, [&](const std::optional<std::string>& name) { heard.push_back(name); });
    d->SetAccTable(Table());
    ASSERT_TRUE(Run([&] { return r->isDone(); }));
    EXPECT_EQ(r->value(), "a");
    EXPECT_EQ(
        heard,
        (std::vector<std::optional<std::string>>{std::string()}));  // once, on the main thread
    EXPECT_FALSE(d->IsWaiterRunning());
}

TEST_F(ABDataTest, IdToNameGivesUpAfterItsTimeOut) {
    ABData* d = Bare();
    // With a limit of 4 seconds, the lookup is still open after 3.5 and has ended by 4.5. The time
    // Bare spent beforehand does not count, since the wait starts with the request.
    d->idToNameTimeout = 4.0f;
    auto r = d->IdToName(40003);
    loop().RunFor(3.5);
    EXPECT_FALSE(r->isDone());
    loop().RunFor(1.0);
    ASSERT_TRUE(r->isDone());
    EXPECT_EQ(r->value(), std::nullopt);
    EXPECT_TRUE(logs().Contains("did not arrive in time"));
    // A table arriving later serves the next request.
    d->SetAccTable(Table());
    EXPECT_EQ(Name(d, 40003), "a");
}

TEST_F(ABDataTest, WaitLoadReplacesItsWaiterButEveryResultCompletes) {
    ABData* d = Bare();
    // The second call takes over the waiting from the first, yet the first result must still
    // complete; otherwise its holder would wait for good.
    auto a = d->WaitLoad();
    auto b = d->WaitLoad();
    loop().RunFor(0.5);
    EXPECT_FALSE(a->isDone());
    EXPECT_FALSE(b->isDone());
    d->SetAccTable(Table());
    // Steps frames instead of running for a set time, because a watcher thread delivers these
    // results.
    ASSERT_TRUE(RunUntil([&] { return a->isDone() && b->isDone(); }));
    EXPECT_EQ(a->value(), 2);
    EXPECT_EQ(b->value(), 2);
}

TEST_F(ABDataTest, DestroyingTheCatalogueAnswersPendingLookupsWithNone) {
    ABData* d = Bare();
    auto r = d->IdToName(10001);
    int calls = 0;
    // Starts with a marker text, so that a callback delivering none can be told from one that did
    // not run.
    std::optional<std::string> heard = "<unset>";
    d->IdToName(10001, [&](const std::optional<std::string>& name) {
        ++calls;
        heard = name;
    });
    auto w = d->WaitLoad();
    // No frame runs between this call and the checks, so pending lookups must be answered during
    // the destruction itself. WaitLoad differs: its result is left open.
    GameObject::DestroyImmediate(d->gameObject());
    ASSERT_TRUE(r->isDone());
    EXPECT_EQ(r->value(), std::nullopt);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heard, std::nullopt);
    EXPECT_FALSE(w->isDone());
}

TEST_F(ABDataTest, LookupsAndTheirWatcherEndWhenTheirSceneGoes) {
    ABData* d = Bare();
    for (const char* how : {"view switch", "scene load"}) {
        SCOPED_TRACE(how);
        int calls = 0;
        std::optional<std::string> heard = "<unset>";
        // The callback refers to variables of this loop pass, so its task must be finished before
        // the pass ends. The checks below wait for that.
        d->IdToName(10001, [&](const std::optional<std::string>& name) {
            ++calls;
            heard = name;
        });
        auto r = d->IdToName(40003);
        loop().RunFor(0.2);
        EXPECT_TRUE(d->IsWaiterRunning());
        if (std::string(how) == "view switch") {
            // The broadcast needs no frame to take effect, whereas the scene load in the other
            // branch is carried out by a step. The same catalogue outlives both and serves the
            // next pass.
            Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
        } else {
            SceneManager::RegisterScene("next", [](Scene&) {});
            SceneManager::LoadScene("next");
            loop().Step();
        }
        // Answered with none at once; the watcher thread is asked to stop and goes.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(heard, std::nullopt);
        ASSERT_TRUE(r->isDone());
        EXPECT_EQ(r->value(), std::nullopt);
        // Answering the lookup and ending its thread are separate: the answer is already there,
        // but the thread may need some more frames to notice the request to stop.
        ASSERT_TRUE(RunUntil([&] { return !d->IsWaiterRunning(); }));
        loop().RunFor(0.5);
        EXPECT_EQ(calls, 1);  // the ended task says nothing more
    }
    // Lookups of the next scene are served when the table comes.
    auto later = d->IdToName(40003);
    d->SetAccTable(Table());
    ASSERT_TRUE(Run([&] { return later->isDone(); }, 10));
    EXPECT_EQ(later->value(), "a");
    // Lookups ended by a scene change must not also run into their time-out and log it.
    EXPECT_FALSE(logs().Contains("did not arrive in time"));
}

TEST_F(ABDataTest, OlderNamesTranslate) {
    ABData* d = Bare();
    // Each row gives a stored name, the gender and location in force, and the name expected. Hair
    // follows a numeric pattern within limits: hairM0201 becomes hairM01_02 and hairM1501 becomes
    // hairM01_15, but hairM1601 is past the range and stays. Surrounding blanks are ignored for
    // matching, yet an unmatched name comes back with them intact. Beard names depend on location:
    // beardM0101 turns into glasses at MISC and stays a beard at CHIN.
    struct Case {
        const char* in;
        ItemGender gender;
        ItemLocation location;
        const char* out;
    } cases[] = {
        {"  hairM1001  ", ItemGender::FEMALE, ItemLocation::HEAD, "hairM01_10"},
        {"hairM0201", ItemGender::MALE, ItemLocation::CHIN, "hairM01_02"},
        {"hairM1501", ItemGender::MALE, ItemLocation::HEAD, "hairM01_15"},
        {"hairM1601", ItemGender::MALE, ItemLocation::HEAD, "hairM1601"},
        {"hairF1101", ItemGender::MALE, ItemLocation::HEAD, "hairF01_11"},
        {"hairF1201", ItemGender::FEMALE, ItemLocation::HEAD, "hairF1201"},
        {"hairM0101", ItemGender::MALE, ItemLocation::HEAD, "hairM0101"},
        {"unknown ", ItemGender::MALE, ItemLocation::HEAD, "unknown "},
        {"beardM0101", ItemGender::MALE, ItemLocation::MISC, "glassesM01_01"},
        {"beardM0101", ItemGender::MALE, ItemLocation::CHIN, "beardM0101"},
        {"beardM0102", ItemGender::FEMALE, ItemLocation::MISC, "beardM0102"},
        {"beardM0109", ItemGender::MALE, ItemLocation::CHIN, "moustacheM01_08"},
        {"beardM0109", ItemGender::FEMALE, ItemLocation::CHIN, "moustacheF_undo"},
        {"beardM0109", ItemGender::UNISEX, ItemLocation::MISC, "glassesF_undo"},
        {"shoes4", ItemGender::FEMALE, ItemLocation::FEET, "shoesF01_03"},
        {"shoes3", ItemGender::FEMALE, ItemLocation::FEET, "shoesF01_03"},
        {" shoesM01_06\t", ItemGender::MALE, ItemLocation::FEET, "shoesM01_06"},
        {"High heel", ItemGender::FEMALE, ItemLocation::FEET, "shoesF01_07"},
        {"Me+", ItemGender::FEMALE, ItemLocation::TORSO, "tShirtF01_10"},
        {"TShirt05", ItemGender::MALE, ItemLocation::TORSO, "tShirtM01_04"},
        {"tshirt05", ItemGender::MALE, ItemLocation::TORSO, "tshirt05"},
        {"kuzi", ItemGender::MALE, ItemLocation::LEGS, "kuzi"},
    };
    for (const auto& c : cases) {
        // GetName takes no location argument; it reads this field, so it has to be set before each
        // call.
        d->currentLocation = c.location;
        EXPECT_EQ(d->GetName(c.in, c.gender), c.out) << '"' << c.in << '"';
    }
}

TEST_F(ABDataTest, DefaultAndFallbackNames) {
    ABData* d = Bare();
    EXPECT_EQ(d->GetDefaultName("Jean", ItemGender::FEMALE), "pantsF01_01");
    // UNISEX takes the female name here, as it does in the torso fallback below.
    EXPECT_EQ(d->GetDefaultName("Sneaker", ItemGender::UNISEX), "shoesF0101");
    EXPECT_EQ(d->GetDefaultName("Sneaker", ItemGender::MALE), "shoesM0101");
    EXPECT_EQ(d->GetDefaultName("TShirt02", ItemGender::MALE), "tShirtM01_01");
    EXPECT_EQ(d->GetDefaultName("TShirt02", ItemGender::FEMALE), "TShirt02");
    EXPECT_EQ(d->GetDefaultName(" Jean", ItemGender::FEMALE), " Jean");  // no trimming

    EXPECT_EQ(d->GetNameIFNULL(ItemLocation::HEAD, ItemGender::MALE), "hairM0101");
    EXPECT_EQ(d->GetNameIFNULL(ItemLocation::TORSO, ItemGender::UNISEX), "tShirtF01_01");
    EXPECT_EQ(d->GetNameIFNULL(ItemLocation::LEGS, ItemGender::FEMALE), "pantsF01_01");
    EXPECT_EQ(d->GetNameIFNULL(ItemLocation::FEET, ItemGender::MALE), "shoesM0101");
    // CHIN and MISC have no fallback, so the answer is none and not an empty name.
    EXPECT_EQ(d->GetNameIFNULL(ItemLocation::CHIN, ItemGender::MALE), std::nullopt);
    EXPECT_EQ(d->GetNameIFNULL(ItemLocation::MISC, ItemGender::FEMALE), std::nullopt);
}

TEST_F(ABDataTest, DownloadedRecordsPersistInTheSettingsStore) {
    ABData* d = Bare();
    d->RecordDownloadedAcc(Configuration::SAVE_ACC, "hairM01_1");
    // "hairM01_1" is a prefix of "hairM01_10", so the record must be compared by whole entries; a
    // comparison by prefix would confuse the two.
    EXPECT_FALSE(d->IsDownloaded(Configuration::SAVE_ACC, "hairM01_10"));
    EXPECT_TRUE(d->IsDownloaded(Configuration::SAVE_ACC, "hairM01_1"));
    d->RecordDownloadedAcc(Configuration::SAVE_ACC, "hairM01_10");
    d->RecordDownloadedAcc(Configuration::SAVE_ACC, "hairM01_10");
    d->RecordDownloadedAcc(Configuration::SAVE_BG, "bg_city");
    // Entries are joined with "@". While the record is short, a repeat is appended again, which is
    // why hairM01_10 stands there twice.
    EXPECT_EQ(Settings::GetString("AAACC"), "hairM01_1@hairM01_10@hairM01_10");
    EXPECT_FALSE(d->IsDownloaded(Configuration::SAVE_BG, "hairM01_10"));
    EXPECT_FALSE(d->IsDownloaded("nothing", "hairM01_10"));

    // Across a restart of the store.
    Settings::Reset();
    // Reopening the same file after the reset shows that the records were written to disk and not
    // just held in memory.
    Settings::Open(root + "/settings.json");
    EXPECT_TRUE(d->IsDownloaded(Configuration::SAVE_ACC, "hairM01_10"));
    EXPECT_TRUE(d->IsDownloaded(Configuration::SAVE_BG, "bg_city"));

    // Every avatar build records its items again: a long record stops taking repeats, and
    // still takes a name it does not hold.
    while (Settings::GetString("AAACC").size() < ABData::kMaxRecordRepeatBytes)
        d->RecordDownloadedAcc(Configuration::SAVE_ACC, "hairM01_10");
    // Each repeat added 11 bytes, the separator plus ten characters, until the limit was reached.
    // From here the text must stay the same when known names are recorded.
    const std::string full = Settings::GetString("AAACC");
    for (int i = 0; i < 100; ++i) d->RecordDownloadedAcc(Configuration::SAVE_ACC, "hairM01_1");
    EXPECT_EQ(Settings::GetString("AAACC"), full);
    d->RecordDownloadedAcc(Configuration::SAVE_ACC, "glassM01");
    EXPECT_EQ(Settings::GetString("AAACC"), full + "@glassM01");
    // The new name was accepted past the limit, but it is now held too, so recording it again adds
    // nothing.
    d->RecordDownloadedAcc(Configuration::SAVE_ACC, "glassM01");
    EXPECT_EQ(Settings::GetString("AAACC"), full + "@glassM01");
}

}  // namespace
}  // namespace velk
