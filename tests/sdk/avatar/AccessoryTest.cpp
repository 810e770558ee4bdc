/*
 * Dresses a test avatar and checks which item ends up at each location, how it is bound and when
 * the avatar becomes visible. A change starts from a name or a number, passes through the
 * catalogue, takes a built-in template or asks the bundle source, and then binds a copy under the
 * avatar's root and removes the previous one. The catalogue and the bundle source are fakes that
 * can hold back their answers; a test releases an answer and then steps the loop so that the
 * waiting change resumes. Messenger and the accessory services are shared state, so the fixture
 * resets them around each test. MakeDressedAvatar has to run before anything is equipped.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "AvatarFixture.h"
#include "velk/base/Messenger.h"
#include "velk/sdk/avatar/VelkAccessory.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkBindingPostProcess.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"

namespace velk::avatar_test {
namespace {

using namespace VelkSDK;

/// Catalogue stand-in: numbers answered from a table (at once or when released), names
/// mapped through small tables, and every call recorded.
class FakeCatalog final : public VelkAccessoryCatalog {
public:
    // A number without an entry is answered with no value, which differs from an entry holding an
    // empty string.
    std::map<int32_t, std::optional<std::string>> ids;
    std::map<std::string, std::string> defaults, names;
    std::map<ItemLocation, std::string> fallbacks;
    // While this is set, answers wait in pending until the test calls them; otherwise IdToName
    // answers before it returns.
    bool deferIds = false;
    std::deque<std::function<void()>> pending;
    std::vector<std::string> calls;
    std::vector<std::string> recorded;
    ItemLocation current = ItemLocation::MAX;

    void SetCurrentLocation(ItemLocation l) override { current = l; }
    void IdToName(int32_t id,
                  std::function<void(const std::optional<std::string>&)> done) override {
        calls.push_back("IdToName " + std::to_string(id));
        auto it = ids.find(id);
        // The answer is fixed at the time of the call, so later edits to ids do not alter one that
        // is already queued.
        std::optional<std::string> answer = it == ids.end() ? std::nullopt : it->second;
        if (deferIds) {
            pending.push_back([done, answer] { done(answer); });
        } else {
            done(answer);
        }
    }
    std::string GetDefaultName(const std::string& n, ItemGender) override {
        calls.push_back("GetDefaultName " + n);
        auto it = defaults.find(n);
        // A name without a mapping passes through unchanged, so tests list only the names they
        // want translated.
        return it == defaults.end() ? n : it->second;
    }
    std::string GetName(const std::string& n, ItemGender) override {
        calls.push_back("GetName " + n);
        auto it = names.find(n);
        return it == names.end() ? n : it->second;
    }
    // This lookup is not added to calls, so the exact call sequences compared below leave it out.
    std::optional<std::string> GetNameIFNULL(ItemLocation l, ItemGender) override {
        auto it = fallbacks.find(l);
        return it == fallbacks.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void RecordDownloadedAcc(const std::string& type, const std::string& n) override {
        recorded.push_back(type + ":" + n);
    }
};

/// Bundle stand-in: templates by key, delivered when the test releases them.
class FakeSource final : public VelkAccessoryTemplateSource {
public:
    std::map<std::string, GameObject*> templates;
    std::deque<std::function<void()>> pending;
    std::vector<std::string> requested;
    void LoadTemplate(const std::string& key,
                      std::function<void(const AccessoryTemplate&)> done) override {
        requested.push_back(key);
        auto it = templates.find(key);
        AccessoryTemplate t;
        // An unknown key still queues an answer, with the root left at its default. Without one,
        // the change waiting for it would never finish.
        if (it != templates.end()) t.root = it->second;
        pending.push_back([done, t] { done(t); });
    }
    void DeliverAll() {
        while (!pending.empty()) {
            auto f = pending.front();
            // The entry leaves the queue before it runs, because a callback may request another
            // template and append to the same queue. The loop then delivers that one too.
            pending.pop_front();
            f();
        }
    }
};

// Type and location are separate: a dress has type DRESS but sits at TORSO, the same location as a
// top. The defaults let a plain item be written with three values.
struct ItemSpec {
    std::string name;
    ItemType type;
    ItemLocation location;
    std::vector<std::string> shapes{};
    bool empty = false;   // no children: stands for "nothing here"
    bool noMesh = false;  // children but no skinned mesh
    bool beard = false;   // carries the beard post-process
};

/// An item template: root with preview, a skeleton copy (Hips/Spine/Head plus an own bone)
/// and a skinned mesh bound to it.
GameObject* BuildItem(const ItemSpec& s) {
    GameObject* root = Resources::NewTemplateObject(s.name);
    auto* p = root->AddComponent<VelkAccessoryPreview>();
    p->VelkAccessory = {s.name, s.type, s.location, ItemGender::FEMALE};
    if (s.beard) root->AddComponent<VelkBeardPostProcess>();
    // Leaves before the skeleton and mesh are made, so the root has its preview component but no
    // children.
    if (s.empty) return root;
    auto* hips = GameObject::Create("Hips", root->transform());
    auto* spine = GameObject::Create("Spine", hips->transform());
    auto* head = GameObject::Create("Head", spine->transform());
    // This bone's name includes the item's name and has no match on the avatar, so binding should
    // leave it inside the copy.
    auto* own = GameObject::Create(s.name + "_bone", hips->transform());
    auto* meshObject = GameObject::Create("mesh", root->transform());
    // The mesh object exists but gets no renderer, which makes binding fail although the root has
    // children.
    if (s.noMesh) return root;
    auto* r = AddSkin(meshObject, MakeMesh(s.shapes, 4));
    // The bone order is fixed as hips, spine, head, own bone; the binding test relies on these
    // four indices.
    r->set_bones({hips->transform(), spine->transform(), head->transform(), own->transform()});
    return root;
}

class AccessoryTest : public AvatarTest {
protected:
    void SetUp() override {
        AvatarTest::SetUp();
        // Listeners and services outlive a single test, so leftovers are cleared before the fakes
        // are installed.
        Messenger::Reset();
        VelkAccessoryServices::Reset();
        catalog = std::make_shared<FakeCatalog>();
        source = std::make_shared<FakeSource>();
        VelkAccessoryServices::SetCatalog(catalog);
        VelkAccessoryServices::SetTemplateSource(source);
        // Must follow the reset, which would remove it. It notes whether the root is active at the
        // moment of the broadcast, so a test can tell the order of showing and announcing.
        Messenger::AddListener(MessengerEvents::ACC_LOADED, [this] {
            ++loadedEvents;
            visibleAtEvent = t.root->activeSelf();
        });
    }
    void TearDown() override {
        // The listener captures this fixture, so it has to go before the fixture does.
        Messenger::Reset();
        VelkAccessoryServices::Reset();
        AvatarTest::TearDown();
    }

    GameObject* Register(const ItemSpec& s) {
        const std::string path = std::string(kDefaultAccFolder) + s.name;
        // The spec is captured by value because the factory runs when the template is loaded,
        // after the caller's temporary may be gone.
        Resources::RegisterTemplate(path, [s] { return BuildItem(s); });
        return Resources::Load(path);
    }

    /// Avatar with blend shapes, lists for the six locations holding the default items.
    void MakeDressedAvatar() {
        // The order of the shapes matters to later tests, which use indices: on the head mouthOpen
        // is 2 and jawOpen is 3, and on the body pos_bs_001 is 0 and the heel shape is 1.
        t = MakeAvatar(
            {.headShapes = {"head.bs0101_pos_bs_001", "head.bs0102_neg_bs_001",
                            "head.bs0201_mouthOpen", "head.bs0202_jawOpen", "head.bs0203_eyeWide"},
             .bodyShapes = {"body.bs0101_pos_bs_001",
                            "ARKitBlendBodyShapeLocation.bs_highHeelFit"}});
        std::map<ItemLocation, std::vector<GameObject*>> builtIn;
        auto add = [&](const ItemSpec& s) { builtIn[s.location].push_back(Register(s)); };
        add({"hairF0101", ItemType::HAIR, ItemLocation::HEAD, {"hair.bs0101_pos_bs_001"}});
        add({"hairF01_02", ItemType::HAIR, ItemLocation::HEAD});
        add({"tShirtF01_01", ItemType::CLOTH, ItemLocation::TORSO, {"top.bs0101_pos_bs_001"}});
        add({"tShirtF01_02", ItemType::CLOTH, ItemLocation::TORSO});
        add({"dressF01_01", ItemType::DRESS, ItemLocation::TORSO});
        add({"pantsF01_01", ItemType::PANTS, ItemLocation::LEGS});
        add({"pantsF01_02", ItemType::PANTS, ItemLocation::LEGS});
        add({"shoesF0101", ItemType::SHOES, ItemLocation::FEET});
        add({"moustacheF01_01",
             ItemType::CHIN,
             ItemLocation::CHIN,
             {"moustache.bs0201_mouthOpen", "moustache.bs0202_jawOpen", "beard.bs0301_other"},
             false,
             false,
             true});
        add({"moustacheF_undo", ItemType::CHIN, ItemLocation::CHIN, {}, true});
        add({"glassesF01_01", ItemType::MISC, ItemLocation::MISC});
        add({"glassesF_broken", ItemType::MISC, ItemLocation::MISC, {}, false, true});
        for (auto& [location, items] : builtIn) {
            // The lists hang below the generic body rather than the avatar's root, so they are not
            // mixed up with equipped copies, which become children of the root.
            auto* go = GameObject::Create("list" + std::to_string(static_cast<int>(location)),
                                          t.genericBody->transform());
            auto* list = go->AddComponent<VelkAccessoryList>();
            list->location = location;
            list->genType = ItemGender::FEMALE;
            for (auto* item : items) list->accList.emplace_back(item);
        }
        bs = t.avatar->AddVelkComponent<VelkBlendShapeComponent>();
        acc = t.avatar->AddVelkComponent<VelkAccessoryComponent>();
        // Lists and components must be in place by now, since initialising the avatar indexes the
        // lists and hides the root.
        t.avatar->Init();
    }

    // The returned handle is dropped. A change to a built-in item is complete when this returns,
    // so tests can check the result without stepping the loop.
    void Equip(ItemLocation l, const std::string& name) { acc->ChangeAccessory(l, name); }
    // The trousers go on before the top, so the top has no need to bring the default pair and
    // pantsF01_02 stays.
    void Outfit() {
        Equip(ItemLocation::HEAD, "hairF0101");
        Equip(ItemLocation::LEGS, "pantsF01_02");
        Equip(ItemLocation::TORSO, "tShirtF01_02");
        Equip(ItemLocation::FEET, "shoesF0101");
    }

    std::shared_ptr<FakeCatalog> catalog;
    std::shared_ptr<FakeSource> source;
    TestAvatar t;
    VelkBlendShapeComponent* bs = nullptr;
    VelkAccessoryComponent* acc = nullptr;
    int loadedEvents = 0;
    bool visibleAtEvent = false;
};

TEST_F(AccessoryTest, InitIndexesListsAndHidesTheAvatar) {
    MakeDressedAvatar();
    EXPECT_FALSE(t.root->activeSelf());
    ASSERT_EQ(acc->accLists().size(), 6u);
    auto* heads = acc->GetAccListByLocation(ItemLocation::HEAD);
    ASSERT_NE(heads, nullptr);
    EXPECT_EQ(heads->GetAccessoryNames(), (std::vector<std::string>{"hairF0101", "hairF01_02"}));
    EXPECT_EQ(heads->accRoot.get(), t.root);
    // Initialising already reports the built-in items to the catalogue, before anything is
    // equipped.
    EXPECT_EQ(catalog->recorded.front(), "AAACC:hairF0101");
    // MAX has no list, and asking for it gives null rather than an error.
    EXPECT_EQ(acc->GetAccListByLocation(ItemLocation::MAX), nullptr);
}

TEST_F(AccessoryTest, FullOutfitShowsTheAvatarAtTheFourthItem) {
    MakeDressedAvatar();
    // A top without trousers brings the default trousers, which count as well.
    Equip(ItemLocation::FEET, "shoesF0101");
    Equip(ItemLocation::HEAD, "hairF0101");
    EXPECT_EQ(loadedEvents, 0);
    EXPECT_FALSE(t.root->activeSelf());
    // Shoes and hair make two. The top and the default trousers it brings raise the count to four
    // within this one call.
    Equip(ItemLocation::TORSO, "tShirtF01_02");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::LEGS), "pantsF01_01");
    EXPECT_EQ(acc->acc_loaded, 4);
    EXPECT_EQ(loadedEvents, 1);
    // The root is activated before the broadcast, so a listener already finds the avatar showing.
    EXPECT_TRUE(visibleAtEvent);
    EXPECT_TRUE(t.root->activeSelf());
    // Beard and glasses do not count; later items at the four body slots broadcast again.
    Equip(ItemLocation::CHIN, "moustacheF01_01");
    EXPECT_EQ(loadedEvents, 1);
    Equip(ItemLocation::LEGS, "pantsF01_02");
    EXPECT_EQ(loadedEvents, 2);
}

TEST_F(AccessoryTest, DressOutfitNeedsThreeItems) {
    MakeDressedAvatar();
    Equip(ItemLocation::HEAD, "hairF0101");
    Equip(ItemLocation::TORSO, "dressF01_01");
    EXPECT_EQ(loadedEvents, 0);
    Equip(ItemLocation::FEET, "shoesF0101");
    // A dress covers torso and legs with one item, so the number needed falls from four to three:
    // hair, dress and shoes.
    EXPECT_EQ(acc->acc_loaded_min, 3);
    EXPECT_EQ(loadedEvents, 1);
    EXPECT_TRUE(t.root->activeSelf());
}

TEST_F(AccessoryTest, ParentHiddenKeepsTheAvatarHidden) {
    MakeDressedAvatar();
    t.genericBody->SetActive(false);
    Outfit();
    // The count is reached and broadcast even though the avatar stays hidden, so the event alone
    // does not mean that it is visible.
    EXPECT_EQ(loadedEvents, 1);
    EXPECT_FALSE(t.root->activeSelf());
}

TEST_F(AccessoryTest, TopsDressesAndTrousersStayConsistent) {
    MakeDressedAvatar();
    Outfit();
    // A dress removes the trousers.
    Equip(ItemLocation::TORSO, "dressF01_01");
    EXPECT_EQ(acc->GetCurrentAccObject(ItemLocation::LEGS), nullptr);
    // An empty location answers with a null object and an empty name.
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::LEGS), "");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::TORSO), "dressF01_01");
    // Trousers while a dress is worn: the dress gives way to the default top.
    Equip(ItemLocation::LEGS, "pantsF01_02");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::TORSO), "tShirtF01_01");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::LEGS), "pantsF01_02");
    // One copy per location below the avatar.
    int tops = 0;
    for (auto* child : t.root->transform()->children())
        if (auto* p = child->gameObject()->GetComponent<VelkAccessoryPreview>())
            tops += p->VelkAccessory.Location == ItemLocation::TORSO;
    // The torso has been filled three times by now, with tShirtF01_02, dressF01_01 and
    // tShirtF01_01. Just the last copy may remain below the root.
    EXPECT_EQ(tops, 1);
}

TEST_F(AccessoryTest, CopiesAreBoundToTheAvatarsBonesHeadFirst) {
    MakeDressedAvatar();
    Outfit();
    Equip(ItemLocation::CHIN, "moustacheF01_01");
    Equip(ItemLocation::MISC, "glassesF01_01");
    for (ItemLocation l : {ItemLocation::HEAD, ItemLocation::TORSO, ItemLocation::LEGS,
                           ItemLocation::FEET, ItemLocation::CHIN, ItemLocation::MISC}) {
        GameObject* copy = acc->GetCurrentAccObject(l);
        ASSERT_NE(copy, nullptr) << static_cast<int>(l);
        // The copy hangs directly under the avatar's root without an offset, so its mesh lines up
        // with the body.
        EXPECT_EQ(copy->transform()->parent(), t.root->transform());
        EXPECT_EQ(copy->transform()->localPosition(), glm::vec3(0));
        for (auto* r : copy->GetComponentsInChildren<SkinnedMeshRenderer>(true)) {
            auto bones = r->bones();
            ASSERT_EQ(bones.size(), 4u);
            // The item arrives bound to its own Hips and Spine. Matching by name swaps them for
            // the avatar's, so that the item moves with the avatar.
            EXPECT_EQ(bones[0], t.hips);
            EXPECT_EQ(bones[1], t.spine);
            // "Head" is on both the head and the body mesh: the head's bone wins (same object
            // here, so check the head mesh's list holds it first).
            EXPECT_EQ(bones[2], t.headBone);
            // A bone of the item's own stays in the copy.
            EXPECT_TRUE(bones[3]->IsChildOf(copy->transform()));
        }
    }
}

TEST_F(AvatarTest, CopyBonesPrefersHeadBonesOverBodyBonesOfTheSameName) {
    auto* headBone = GameObject::Create("Neck")->transform();
    auto* bodyBone = GameObject::Create("Neck")->transform();
    auto* bodyOnly = GameObject::Create("Hips")->transform();
    auto* itemNeck = GameObject::Create("Neck")->transform();
    auto* itemHips = GameObject::Create("Hips")->transform();
    auto* itemOwn = GameObject::Create("Tail")->transform();
    auto* head = AddSkin(GameObject::Create("h"), MakeMesh({}, 1));
    auto* body = AddSkin(GameObject::Create("b"), MakeMesh({}, 2));
    auto* item = AddSkin(GameObject::Create("i"), MakeMesh({}, 4));
    head->set_bones({headBone});
    // Hips precedes Neck here, so a lookup by index instead of by name would pick the wrong bone.
    body->set_bones({bodyOnly, bodyBone});
    item->set_bones({itemNeck, itemHips, nullptr, itemOwn});
    BindingObject::CopyBones(head, body, item);
    // Neck is on both meshes and comes from the head, Hips is only on the body, and Tail is on
    // neither and keeps the item's bone. The empty slot stays empty, because the mesh's weights
    // refer to bones by position in this list.
    EXPECT_EQ(item->bones(), (std::vector<Transform*>{headBone, bodyOnly, nullptr, itemOwn}));
    // A missing renderer is reported as an exception instead of leaving the item half bound.
    EXPECT_THROW(BindingObject::CopyBones(nullptr, body, item), InvalidOperationError);
}

TEST_F(AccessoryTest, BindingFailureRemovesTheOldItemAndDoesNotCount) {
    MakeDressedAvatar();
    Equip(ItemLocation::MISC, "glassesF01_01");
    Equip(ItemLocation::MISC, "glassesF_broken");
    EXPECT_TRUE(logs().Contains("has no skinned mesh"));
    ASSERT_NE(acc->GetCurrentAccObject(ItemLocation::MISC), nullptr);
    // The new copy is already under the root when binding fails and is not taken away. It is
    // therefore found as an object, while its name is not recorded as worn.
    EXPECT_EQ(acc->GetCurrentAccObject(ItemLocation::MISC)->name(), "glassesF_broken(Clone)");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::MISC), "");  // the old glasses are gone
    EXPECT_EQ(acc->acc_loaded, 0);
}

TEST_F(AccessoryTest, EmptyTemplateAtChinRemovesTheBeard) {
    MakeDressedAvatar();
    Equip(ItemLocation::CHIN, "moustacheF01_01");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::CHIN), "moustacheF01_01");
    Equip(ItemLocation::CHIN, "moustacheF_undo");
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::CHIN), "");
    int beards = 0;
    for (auto* r : t.root->GetComponentsInChildren<VelkBeardPostProcess>(true))
        beards += r != nullptr;
    // Of the items used here only moustacheF01_01 carries this component. Zero therefore shows
    // that its copy has left the hierarchy, beyond the name having been cleared.
    EXPECT_EQ(beards, 0);
}

TEST_F(AccessoryTest, ItemNumbersGoThroughTheCatalogue) {
    MakeDressedAvatar();
    catalog->ids[10042] = "hairF01_02";
    // An empty string here is an answer without a name, used in the last part of this test.
    catalog->ids[10043] = std::string();
    catalog->deferIds = true;
    // A string of digits is taken as an item number, so the catalogue is asked for a name first
    // and the change has to wait.
    auto running = acc->ChangeAccessory(ItemLocation::HEAD, "10042");
    EXPECT_TRUE(running.IsRunning());
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::HEAD), "");
    loop().Step();
    EXPECT_TRUE(running.IsRunning());  // the catalogue has not answered
    // The answer arrives through the callback, and the change itself carries on in the next loop
    // step.
    catalog->pending.front()();
    catalog->pending.pop_front();
    loop().Step();
    EXPECT_FALSE(running.IsRunning());
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::HEAD), "hairF01_02");
    EXPECT_EQ(catalog->current, ItemLocation::HEAD);
    EXPECT_EQ(catalog->recorded.back(), "AAACC:10042");  // recorded by the name as passed in

    // A change for another location meanwhile does not leave its location behind.
    catalog->deferIds = true;
    acc->ChangeAccessory(ItemLocation::HEAD, "10042");
    acc->ChangeAccessory(ItemLocation::MISC, "glassesF01_01");
    EXPECT_EQ(catalog->current, ItemLocation::MISC);
    catalog->pending.front()();
    catalog->pending.pop_front();
    loop().Step();
    // The glasses finished while the hair was waiting and left MISC as the current location. The
    // hair change has to set its own again when it resumes, since the catalogue keeps just one.
    EXPECT_EQ(catalog->current, ItemLocation::HEAD);

    // An empty answer: the digits go on through the name mapping.
    catalog->deferIds = false;
    // Earlier entries are dropped so that the whole sequence of this one change can be compared.
    catalog->calls.clear();
    acc->ChangeAccessory(ItemLocation::HEAD, "10043");
    EXPECT_EQ(catalog->calls, (std::vector<std::string>{"IdToName 10043", "GetDefaultName 10043",
                                                        "GetName 10043"}));
    // No built-in item is called 10043, so the digits end up as a bundle key. The request is left
    // unanswered here.
    ASSERT_EQ(source->requested.back(), "10043");
}

TEST_F(AccessoryTest, BundleItemsAndFallbacks) {
    MakeDressedAvatar();
    GameObject* bundled =
        BuildItem({"hairF01_09", ItemType::HAIR, ItemLocation::HEAD, {"h.bs0101_pos_bs_001"}});
    // The bundle is keyed by the mapped name. The test asks for hairF0901, which the catalogue
    // turns into hairF01_09 before the source sees it.
    source->templates["hairF01_09"] = bundled;
    catalog->names["hairF0901"] = "hairF01_09";
    catalog->fallbacks[ItemLocation::HEAD] = "hairF0101";

    auto running = acc->ChangeAccessory(ItemLocation::HEAD, "hairF0901");
    EXPECT_TRUE(running.IsRunning());
    // Delivering runs the callback and the step resumes the change; both are needed before the
    // result can be checked.
    source->DeliverAll();
    loop().Step();
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::HEAD), "hairF01_09");

    // Nothing in the bundles: the location's built-in fallback.
    acc->ChangeAccessory(ItemLocation::HEAD, "hairUnknown");
    source->DeliverAll();
    loop().Step();
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::HEAD), "hairF0101");

    // No template at all: logged, the previous item stays.
    acc->ChangeAccessory(ItemLocation::CHIN, "beardUnknown");
    source->DeliverAll();
    loop().Step();
    EXPECT_TRUE(logs().Contains("can't get:beardUnknown"));
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::HEAD), "hairF0101");

    // Names that would leave the resource folder never reach it.
    catalog->fallbacks[ItemLocation::MISC] = "../secret";
    acc->ChangeAccessory(ItemLocation::MISC, "../../etc");
    source->DeliverAll();
    loop().Step();
    EXPECT_TRUE(logs().Contains("can't get:../../etc"));
    EXPECT_TRUE(source->requested.back() != "../../etc");

    // Empty name or no list: nothing.
    EXPECT_FALSE(acc->ChangeAccessory(ItemLocation::HEAD, "").IsRunning());
    EXPECT_FALSE(
        acc->ChangeAccessory(static_cast<VelkAccessoryList*>(nullptr), "hairF0101").IsRunning());
}

TEST_F(AccessoryTest, AvatarGoneBeforeTheBundleAnswers) {
    MakeDressedAvatar();
    source->templates["hairF01_09"] = BuildItem({"hairF01_09", ItemType::HAIR, ItemLocation::HEAD});
    auto running = acc->ChangeAccessory(ItemLocation::HEAD, "hairF01_09");
    // The source still holds the callback when the avatar's behaviour object is destroyed. The
    // late answer must not touch the destroyed component, and the change has to end instead of
    // waiting on.
    GameObject::DestroyImmediate(t.behaviourObject);
    source->DeliverAll();
    loop().Step();
    EXPECT_FALSE(running.IsRunning());
}

TEST_F(AccessoryTest, HairAndBeardColours) {
    MakeDressedAvatar();
    EXPECT_EQ(acc->GetHairColor(), kWhite);
    const Color brown{0.5f, 0.3f, 0.1f, 1.0f};
    acc->UpdateHairColor(brown);  // remembered, not applied to hair placed later
    Equip(ItemLocation::HEAD, "hairF0101");
    // Newly placed hair shows its material's own colour, so a caller has to set the colour again
    // after changing hair.
    EXPECT_EQ(acc->GetHairColor(), kWhite);
    acc->UpdateHairColor(brown);
    EXPECT_EQ(acc->GetHairColor(), brown);
    // A beard takes the hair colour when it is bound.
    Equip(ItemLocation::CHIN, "moustacheF01_01");
    auto* beard = acc->GetCurrentAccObject(ItemLocation::CHIN)
                      ->GetComponentInChildren<SkinnedMeshRenderer>(true);
    EXPECT_EQ(beard->material()->color(), brown);
    const Color grey{0.4f, 0.4f, 0.4f, 1.0f};
    // The hair colour is only the beard's starting value; it can be given its own afterwards.
    acc->UpdateChinColor(grey);
    EXPECT_EQ(beard->material()->color(), grey);
}

TEST_F(AccessoryTest, BeardFollowsMouthAndJaw) {
    MakeDressedAvatar();
    // The beard item carries the post-process on its root.
    Resources::RegisterTemplate("DefaultAcc/moustacheF01_01", [] {
        GameObject* root = BuildItem(
            {"moustacheF01_01",
             ItemType::CHIN,
             ItemLocation::CHIN,
             {"moustache.bs0201_mouthOpen", "moustache.bs0202_jawOpen", "beard.bs0301_other"},
             false,
             false,
             true});
        root->AddComponent<VelkBeardPostProcess>();
        return root;
    });
    Equip(ItemLocation::CHIN, "moustacheF01_01");
    auto* post = acc->GetCurrentAccObject(ItemLocation::CHIN)->GetComponent<VelkBeardPostProcess>();
    ASSERT_NE(post, nullptr);
    // The beard has three shapes, but beard.bs0301_other has no counterpart on the head, so two
    // pairs remain. The pairs match on the part after the mesh prefix.
    ASSERT_EQ(post->bsMapList.size(), 2u);
    EXPECT_EQ(post->bsMapList[0].bsSrcName, "head.bs0201_mouthOpen");
    EXPECT_EQ(post->bsMapList[0].bsDstName, "moustache.bs0201_mouthOpen");
    // jawOpen is the head's fourth shape and the beard's second, so each side needs its own index.
    EXPECT_EQ(post->bsMapList[1].bsSrcIndex, 3);
    EXPECT_EQ(post->bsMapList[1].bsDstIndex, 1);
    auto* head = t.avatar->headModel->GetComponent<SkinnedMeshRenderer>();
    // The weights are set on the head's mesh only; the beard has to pick them up during the frame.
    head->SetBlendShapeWeight(2, 70);
    head->SetBlendShapeWeight(3, 20);
    Outfit();  // shows the avatar so the frame's late update runs on the beard
    loop().Step();
    auto* beard = post->gameObject()->GetComponentInChildren<SkinnedMeshRenderer>();
    EXPECT_EQ(beard->GetBlendShapeWeight(0), 70);
    EXPECT_EQ(beard->GetBlendShapeWeight(1), 20);
    // The unpaired shape is left at 0.
    EXPECT_EQ(beard->GetBlendShapeWeight(2), 0);
}

TEST_F(AccessoryTest, HeelsSetTheHeelShapeWhileWorn) {
    MakeDressedAvatar();
    Resources::RegisterTemplate("DefaultAcc/shoesF01_07", [] {
        GameObject* root = BuildItem({"shoesF01_07", ItemType::HEELS, ItemLocation::FEET});
        root->AddComponent<VelkHeelPostProcess>();
        return root;
    });
    acc->GetAccListByLocation(ItemLocation::FEET)
        ->accList.emplace_back(Resources::Load("DefaultAcc/shoesF01_07"));
    // The list was indexed when the avatar was initialised. An item appended afterwards is found
    // only once the list is initialised again.
    acc->GetAccListByLocation(ItemLocation::FEET)->Init();
    // The avatar's animator has the heel pose as its layer 1.
    auto* animator = t.avatar->gameObject()->AddComponent<Animator>();
    animator->AddLayer("Heels", std::make_shared<AnimationClip>("heel_pose"));
    // The animator is created after the avatar's Init, so it is handed over directly.
    t.avatar->animator = animator;
    auto* body = t.avatar->bodyModel->GetComponent<SkinnedMeshRenderer>();
    Equip(ItemLocation::FEET, "shoesF01_07");
    // Body shape 1 is bs_highHeelFit, which goes fully on while the heels are worn.
    EXPECT_EQ(body->GetBlendShapeWeight(1), 100);
    EXPECT_FLOAT_EQ(animator->GetLayerWeight(1), 0.72f);
    Equip(ItemLocation::FEET, "shoesF0101");
    // The flat shoes do nothing to this shape themselves, so taking the heels off has to undo both
    // the shape and the layer weight.
    EXPECT_EQ(body->GetBlendShapeWeight(1), 0);
    EXPECT_EQ(animator->GetLayerWeight(1), 0.0f);
}

TEST_F(AccessoryTest, DressJointsMoveOntoTheAvatarAndGoWithTheDress) {
    MakeDressedAvatar();
    // A dress with two moved joints and one with a single moved joint.
    for (int joints : {2, 1}) {
        SCOPED_TRACE(joints);
        // Gives dressF01_03 for two joints and dressF01_02 for one, clear of the built-in
        // dressF01_01.
        const std::string name = "dressF01_0" + std::to_string(joints + 1);
        Resources::RegisterTemplate("DefaultAcc/" + name, [name, joints] {
            GameObject* root = BuildItem({name, ItemType::DRESS, ItemLocation::TORSO});
            auto* post = root->AddComponent<VelkDressPostProcess>();
            // Names the bone on the avatar that the listed joints are to hang from.
            post->jointName = "Spine";
            auto* skirt = root->transform()->Find("Hips/" + name + "_bone");
            post->jointsToBind = {skirt->gameObject()};
            if (joints == 2) {
                // The second joint starts as a child of the first, yet both are listed. Each must
                // therefore be moved to Spine by itself, not carried along with its parent.
                auto* skirt2 = GameObject::Create("skirt2", skirt);
                skirt2->transform()->set_localPosition({0, -1, 0});
                post->jointsToBind.emplace_back(skirt2);
            }
            return root;
        });
        auto* torso = acc->GetAccListByLocation(ItemLocation::TORSO);
        torso->accList.emplace_back(Resources::Load("DefaultAcc/" + name));
        torso->Init();
        Equip(ItemLocation::TORSO, name);
        auto* post =
            acc->GetCurrentAccObject(ItemLocation::TORSO)->GetComponent<VelkDressPostProcess>();
        ASSERT_EQ(post->jointsToBind.size(), static_cast<size_t>(joints));
        // The last joint is skirt2 when there are two and the item's own bone when there is one.
        GameObject* moved = post->jointsToBind.back().get();
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->transform()->parent(),
                  t.spine);  // the avatar's own Spine, found depth-first
        if (joints == 2) {
            // The local offset survives the move: it was relative to the first joint and is now
            // the same relative to Spine.
            EXPECT_EQ(moved->transform()->localPosition(), glm::vec3(0, -1, 0));
        }
        // Taking the dress off removes the joints it left on the skeleton, however many.
        Equip(ItemLocation::TORSO, "tShirtF01_01");
        EXPECT_EQ(t.spine->Find(name + "_bone"), nullptr);
        // The second pass starts from this state, so a joint left behind by the first dress would
        // also show up there.
        EXPECT_EQ(t.spine->childCount(), 1);  // only the avatar's own Head
    }
}

TEST_F(AccessoryTest, BodySlidersReshapeItemsAndBody) {
    MakeDressedAvatar();
    Outfit();
    // The slider's name has no mesh prefix, so one value reaches hair.bs0101_pos_bs_001 and
    // body.bs0101_pos_bs_001 alike.
    bs->SetBlendshapeWeight("pos_bs_001", 45);
    acc->UpdateBlendshape();
    auto* hair =
        acc->GetCurrentAccObject(ItemLocation::HEAD)->GetComponentInChildren<SkinnedMeshRenderer>();
    EXPECT_EQ(hair->GetBlendShapeWeight(0), 45);
    EXPECT_EQ(t.avatar->bodyModel->GetComponent<SkinnedMeshRenderer>()->GetBlendShapeWeight(0), 45);
    // An item equipped later takes the current weights at once.
    Equip(ItemLocation::TORSO, "tShirtF01_01");
    auto* top = acc->GetCurrentAccObject(ItemLocation::TORSO)
                    ->GetComponentInChildren<SkinnedMeshRenderer>();
    // No further UpdateBlendshape call is made: equipping reads the stored weights itself.
    EXPECT_EQ(top->GetBlendShapeWeight(0), 45);
}

TEST_F(AccessoryTest, BodyPostProcessRebindsByName) {
    auto* root = GameObject::Create("root");
    auto* hips = GameObject::Create("Hips", root->transform());
    auto* spine = GameObject::Create("Spine", hips->transform());
    auto* stray = GameObject::Create("Stray")->transform();
    auto* oldSpine = GameObject::Create("Spine")->transform();
    auto* model = GameObject::Create("model");
    auto* r = AddSkin(model, MakeMesh({}, 3));
    // The three slots cover a bone with a namesake below the root, one without, and an empty slot.
    r->set_bones({oldSpine, stray, nullptr});
    auto* post = model->AddComponent<VelkBodyPostProcess>();
    // The renderer and the root to search are set by hand here, and Apply needs both.
    post->tarRend = r;
    post->pRoot = root;
    post->Apply();
    // Spine is replaced by the one below the root. Stray and the empty slot keep their places, so
    // the mesh's bone indices stay valid.
    EXPECT_EQ(r->bones(), (std::vector<Transform*>{spine->transform(), stray, nullptr}));
}

}  // namespace
}  // namespace velk::avatar_test
