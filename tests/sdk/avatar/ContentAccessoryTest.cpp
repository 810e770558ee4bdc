// Accessories on the generated sample content: the presets, item templates and accessory table
// the content generator writes into the build tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AvatarFixture.h"
#include "velk/base/Messenger.h"
#include "velk/sdk/avatar/AvatarContent.h"
#include "velk/sdk/avatar/VelkAccessoryComponent.h"
#include "velk/sdk/avatar/VelkBindingPostProcess.h"
#include "velk/sdk/avatar/VelkBlendShapeComponent.h"
#include "velk/templates/Templates.h"
#include "velk/testing/Require.h"

namespace velk::avatar_test {
namespace {

using namespace VelkSDK;

// The directory compiled into the test wins over the environment variable. With neither present
// the result is empty, which SetUp treats as content not found.
std::string ContentDir() {
#ifdef VELK_TEST_CONTENT_DIR
    return VELK_TEST_CONTENT_DIR;
#else
    const char* bin = std::getenv("VELK_BINARY_DIR");
    return bin ? std::string(bin) + "/content/out" : std::string();
#endif
}

struct Item {
    std::string name;
    ItemLocation location;
};

// The kind is the item's ID divided by 10000, as worked out in ItemsOf. Any value outside 1 to 5
// counts as shoes, including the 0 that atoi returns for text that is not a number.
ItemLocation LocationOfKind(int kind) {
    switch (kind) {
        case 1:
            return ItemLocation::HEAD;
        case 2:
            return ItemLocation::MISC;
        case 3:
            return ItemLocation::CHIN;
        case 4:
            return ItemLocation::TORSO;
        case 5:
            return ItemLocation::LEGS;
        default:
            return ItemLocation::FEET;
    }
}

class ContentAccessoryTest : public AvatarTest {
protected:
    void SetUp() override {
        AvatarTest::SetUp();
        dir = ContentDir();
        // One preset file is checked as a sign that the generator has run; the other files are not
        // looked for here.
        if (dir.empty() || !std::filesystem::exists(dir + "/Presets/Generic_Cartoon_Female.json"))
            VELK_SKIP_OR_FAIL("generated content not found under " + dir);
        templates::BuiltinResources::Mount(dir);
        RegisterAvatarComponentTypes();
        // The messenger and the accessory services are static and outlive a single test, so they
        // are cleared first. The resets must come before the template source and the listener are
        // set, or they would remove them again.
        Messenger::Reset();
        VelkAccessoryServices::Reset();
        VelkAccessoryServices::SetTemplateSource(std::make_shared<BuiltinAccessorySource>());
        Messenger::AddListener(MessengerEvents::ACC_LOADED, [this] { ++loadedEvents; });
    }
    void TearDown() override {
        // The listener holds a pointer to this fixture, so it must be gone before the fixture is
        // destroyed.
        Messenger::Reset();
        VelkAccessoryServices::Reset();
        AvatarTest::TearDown();
    }

    /// Behaviour / generic body / avatar preset, with blend shapes and accessories.
    void Build(bool male) {
        const std::string g = male ? "Male" : "Female";
        behaviour = GameObject::Create("Behaviour");
        GameObject* generic =
            Resources::Instantiate("Presets/Generic_Cartoon_" + g, behaviour->transform());
        ASSERT_NE(generic, nullptr);
        GameObject* root =
            Resources::Instantiate("Presets/Avatar_Cartoon_" + g + "_11", generic->transform());
        ASSERT_NE(root, nullptr);
        avatar = root->GetComponent<VelkCartoonAvatar>();
        ASSERT_NE(avatar, nullptr);
        // Both components are added before Init, which initialises the registered components in
        // the order they were added, blend shapes first.
        bs = avatar->AddVelkComponent<VelkBlendShapeComponent>();
        acc = avatar->AddVelkComponent<VelkAccessoryComponent>();
        avatar->Init();
    }

    std::vector<Item> ItemsOf(bool male) {
        std::string text;
        EXPECT_TRUE(ReadFile(dir + "/Tables/Config_Acc.json", text));
        auto table = json::Parse(text);
        std::vector<Item> out;
        // A table that cannot be parsed gives an empty list, which the caller's check on the item
        // count then reports.
        if (!table) return out;
        for (const char* list : {"list_hair", "list_glasses", "list_moustache", "list_tops",
                                 "list_pants", "list_shoes"})
            for (const auto& rec : json::Member(*table, list)) {
                // In this table gender 0 is male and 1 is female; records of the other gender are
                // passed over.
                if (json::Int(json::Member(rec, "gender")) != (male ? 0 : 1)) continue;
                // Integer division keeps only the leading part of the ID: 40012 would give 4, a
                // torso item.
                const int kind = std::atoi(json::Text(json::Member(rec, "ID")).c_str()) / 10000;
                out.push_back({json::Text(json::Member(rec, "model_name")), LocationOfKind(kind)});
            }
        return out;
    }

    std::string dir;
    // Build sets these four pointers anew on each call. Once the behaviour object is destroyed
    // they point at dead objects and must not be used until the next Build.
    GameObject* behaviour = nullptr;
    VelkCartoonAvatar* avatar = nullptr;
    VelkBlendShapeComponent* bs = nullptr;
    VelkAccessoryComponent* acc = nullptr;
    int loadedEvents = 0;
};

TEST_F(ContentAccessoryTest, EveryItemOfBothGendersBindsToTheAvatarsBones) {
    for (bool male : {false, true}) {
        SCOPED_TRACE(male ? "male" : "female");
        Build(male);
        const auto items = ItemsOf(male);
        // Without a minimum count, an empty or nearly empty table would let the loop below pass
        // while checking next to nothing.
        ASSERT_GT(items.size(), 30u);
        for (const auto& item : items) {
            SCOPED_TRACE(item.name);
            acc->ChangeAccessory(item.location, item.name);
            GameObject* copy = acc->GetCurrentAccObject(item.location);
            ASSERT_NE(copy, nullptr);
            EXPECT_FALSE(logs().Contains("can't get:" + item.name));
            // An "_undo" item takes the accessory off. It still leaves an object at the location,
            // but one without meshes, and the current name reads as empty.
            const bool empty = item.name.find("_undo") != std::string::npos;
            EXPECT_EQ(acc->GetCurrentAccName(item.location), empty ? "" : item.name);
            auto meshes = copy->GetComponentsInChildren<SkinnedMeshRenderer>(true);
            EXPECT_EQ(meshes.empty(), empty);
            for (auto* r : meshes) {
                // The bones must have been swapped for the avatar's own. A bone still inside the
                // copy would not move with the avatar's animation, and the item would stand still
                // on a moving body.
                for (Transform* bone : r->bones()) {
                    ASSERT_NE(bone, nullptr);
                    EXPECT_FALSE(bone->IsChildOf(copy->transform())) << bone->gameObject()->name();
                    EXPECT_TRUE(bone->IsChildOf(avatar->transform())) << bone->gameObject()->name();
                }
            }
        }
        EXPECT_TRUE(avatar->gameObject()->activeSelf());
        // Removing the top object takes the whole tree with it, so the next gender starts without
        // the previous avatar in the scene.
        GameObject::DestroyImmediate(behaviour);
    }
}

TEST_F(ContentAccessoryTest, FirstOutfitShowsTheAvatarOnceAndDressAndHeelsApply) {
    Build(false);
    // The avatar stays hidden after Init until its first outfit is complete.
    EXPECT_FALSE(avatar->gameObject()->activeSelf());
    acc->ChangeAccessory(ItemLocation::HEAD, "hairF0101");
    acc->ChangeAccessory(ItemLocation::LEGS, "pantsF01_01");
    acc->ChangeAccessory(ItemLocation::CHIN, "moustacheF_undo");
    acc->ChangeAccessory(ItemLocation::TORSO, "tShirtF01_01");
    // Head, legs, chin and torso are filled, the chin by an "_undo" item, and nothing is sent yet.
    // The shoes complete the set, so the location for glasses is not needed for the event.
    EXPECT_EQ(loadedEvents, 0);
    acc->ChangeAccessory(ItemLocation::FEET, "shoesF0101");
    EXPECT_EQ(loadedEvents, 1);
    EXPECT_TRUE(avatar->gameObject()->activeSelf());

    // The dress hides the trousers.
    acc->ChangeAccessory(ItemLocation::TORSO, "tShirtF01_06");
    // The trousers are removed by the change of top alone; nothing is called for the legs.
    EXPECT_EQ(acc->GetCurrentAccObject(ItemLocation::LEGS), nullptr);
    EXPECT_EQ(acc->GetCurrentAccName(ItemLocation::LEGS), "");

    // Heels set the body's heel shape, and ordinary shoes put it back.
    auto* body = avatar->bodyModel->GetComponent<SkinnedMeshRenderer>();
    ASSERT_NE(body, nullptr);
    const int heel = body->BlendShapeIndex(VelkBlendShapeComponent::heelBlendshapeName);
    ASSERT_GE(heel, 0);
    acc->ChangeAccessory(ItemLocation::FEET, "shoesF01_07");
    // The component sets the body's heel weight as part of the shoe change, with no separate
    // update call.
    EXPECT_EQ(body->GetBlendShapeWeight(heel), 100);
    acc->ChangeAccessory(ItemLocation::FEET, "shoesF0101");
    EXPECT_EQ(body->GetBlendShapeWeight(heel), 0);

    // The beard follows the head's jaw after animation, and takes the hair colour.
    const Color auburn{0.6f, 0.25f, 0.1f, 1.0f};
    // The colour is set before the beard is put on, so the component has to remember it and apply
    // it to items that arrive later.
    acc->UpdateHairColor(auburn);
    acc->ChangeAccessory(ItemLocation::CHIN, "moustacheF01_01");
    GameObject* beardCopy = acc->GetCurrentAccObject(ItemLocation::CHIN);
    ASSERT_NE(beardCopy, nullptr);
    auto* post = beardCopy->GetComponent<VelkBeardPostProcess>();
    ASSERT_NE(post, nullptr);
    EXPECT_GE(post->bsMapList.size(), 3u);
    auto* headMesh = avatar->headModel->GetComponent<SkinnedMeshRenderer>();
    auto* beardMesh = beardCopy->GetComponentInChildren<SkinnedMeshRenderer>(true);
    const int jawHead = headMesh->BlendShapeIndex("head.bs1017_jaw_open");
    const int jawBeard = beardMesh->BlendShapeIndex("beard.bs1017_jaw_open");
    ASSERT_GE(jawHead, 0);
    ASSERT_GE(jawBeard, 0);
    // The weight is written to the head's mesh directly, not through the blend shape component, so
    // only the beard's post-process can carry it over. It does so during the loop step below.
    headMesh->SetBlendShapeWeight(jawHead, 60);
    loop().Step();
    EXPECT_EQ(beardMesh->GetBlendShapeWeight(jawBeard), 60);
    EXPECT_EQ(beardMesh->material()->color(), auburn);

    // The body sliders reach the clothes.
    bs->SetBlendshapeWeight("thick_body", 80);
    // SetBlendshapeWeight changes only the stored weight; this call pushes it to the clothes being
    // worn.
    acc->UpdateBlendshape();
    auto* top = acc->GetCurrentAccObject(ItemLocation::TORSO)
                    ->GetComponentInChildren<SkinnedMeshRenderer>(true);
    ASSERT_NE(top, nullptr);
    // The shape is searched by part of its name because its full name and index depend on the
    // item. One matching shape at 80 is enough.
    bool reached = false;
    for (int i = 0; i < top->BlendShapeCount(); ++i)
        if (top->sharedMesh()->GetBlendShape(i).name.find("thick_body") != std::string::npos)
            reached = reached || top->GetBlendShapeWeight(i) == 80;
    EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace velk::avatar_test
