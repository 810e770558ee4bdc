/*
 * Checks the avatar class itself: attribute thresholds, the choice of hair, the component
 * registry, mesh and texture access, and the animator. Smaller tests cover the hidden plugin
 * object and the transform snapshots. Tests that depend on Init add their components, textures or
 * animator first, since Init is the step that calls the components, records the default textures
 * and picks up the animator.
 */
#include <gtest/gtest.h>

#include "AvatarFixture.h"
#include "velk/render/Texture.h"
#include "velk/sdk/avatar/VelkAvatar.h"
#include "velk/sdk/avatar/VelkComponent.h"

namespace velk::avatar_test {
namespace {

using namespace VelkSDK;

// The list is static, so it is shared by both component types and keeps its contents between
// tests. A test has to clear it before it relies on the order.
std::vector<std::string>& InitOrder() {
    static std::vector<std::string> order;
    return order;
}
// The registry allows one component per type, so two separate types are needed to observe an
// order.
class FirstComponent final : public VelkComponent {
public:
    void Init() override { InitOrder().push_back("first"); }
};
class SecondComponent final : public VelkComponent {
public:
    void Init() override { InitOrder().push_back("second"); }
};

TEST_F(AvatarTest, AttributeTestsAreStrictlyAboveTheirThreshold) {
    auto t = MakeAvatar();
    t.avatar->attributes = Json::object();
    // At 0 every test must be false, IsNoBeard included, so none of these thresholds lies below
    // zero.
    for (const char* k : {"Male", "No_Beard", "Wavy_Hair", "Bangs", "Bald", "Goatee", "Mustache",
                          "Sideburns", "Eyeglasses"})
        t.avatar->attributes[k] = 0.0;
    EXPECT_FALSE(t.avatar->IsMale() || t.avatar->IsNoBeard() || t.avatar->IsWavy_Hair() ||
                 t.avatar->IsBangs() || t.avatar->IsBald() || t.avatar->IsGoatee() ||
                 t.avatar->IsMustache() || t.avatar->IsSideburns() || t.avatar->IsGlass());
    t.avatar->attributes["Male"] = 0.3;
    t.avatar->attributes["Eyeglasses"] = 0.9;
    // The attribute is the double 0.9 and the threshold is the float 0.9f, which is slightly
    // smaller. They are equal only if the attribute is narrowed to float before the comparison;
    // compared as doubles, 0.9 would be above the threshold and IsGlass would be true.
    t.avatar->AttributeBiasValue["Eyeglasses"] = 0.9f;
    EXPECT_TRUE(t.avatar->IsMale());
    EXPECT_FALSE(t.avatar->IsGlass());  // equal to the threshold is not above it
    EXPECT_EQ(t.avatar->AttributeBiasValue.size(), 10u);
    // An attribute that is not present reads as 0 and does not fail.
    EXPECT_EQ(t.avatar->GetAttribute("Absent"), 0.0f);
}

// On equal values the earlier of black, blond, brown and gray wins: 0.5 against 0.5 gives blond
// over brown, and 0.6 against 0.6 gives brown over gray. Gray therefore needs to be strictly the
// highest, and all zeros give black.
TEST_F(AvatarTest, HairColourTiesResolveBlackBlondBrown) {
    struct Case {
        float black, blond, brown, gray;
        HairColor expected;
    } cases[] = {{0.4f, 0.4f, 0.1f, 0.1f, HairColor::BLACK},
                 {0.1f, 0.1f, 0.1f, 0.7f, HairColor::GRAY},
                 {0.1f, 0.5f, 0.5f, 0.2f, HairColor::BLOND},
                 {0.1f, 0.2f, 0.6f, 0.6f, HairColor::BROWN},
                 {0, 0, 0, 0, HairColor::BLACK}};
    auto t = MakeAvatar();
    for (const auto& c : cases) {
        // The whole attribute object is replaced, so no value carries over from the previous case.
        t.avatar->attributes = {{"Black_Hair", c.black},
                                {"Blond_Hair", c.blond},
                                {"Brown_Hair", c.brown},
                                {"Gray_Hair", c.gray}};
        EXPECT_EQ(t.avatar->GetHairColorAttr(), c.expected)
            << c.black << " " << c.blond << " " << c.brown;
    }
}

// The value is a sum of 1 for wavy, 2 for bald and 5 for bangs, so all three give 8 and each
// combination has its own number. Only the single flags 1, 2 and 5 select a model; 0 and the mixed
// sums give none.
TEST_F(AvatarTest, HairValueSelectsHairModel) {
    struct Case {
        bool wavy, bald, bangs;
        int value;
        const char* female;
        const char* male;
    } cases[] = {{false, false, false, 0, nullptr, nullptr},
                 {true, false, false, 1, "hairF01_06", "hairM01_10"},
                 {false, true, false, 2, "hairF01_05", "hairM01_07"},
                 {true, true, false, 3, nullptr, nullptr},
                 {false, false, true, 5, "hairF01_01", "hairM01_12"},
                 {true, false, true, 6, nullptr, nullptr},
                 {true, true, true, 8, nullptr, nullptr}};
    auto t = MakeAvatar();
    for (const auto& c : cases) {
        t.avatar->attributes = {
            {"Wavy_Hair", c.wavy ? 1 : 0}, {"Bald", c.bald ? 1 : 0}, {"Bangs", c.bangs ? 1 : 0}};
        EXPECT_EQ(t.avatar->GetHairValue(), c.value);
        auto f = t.avatar->GetHairModel(GenType::FEMALE);
        auto m = t.avatar->GetHairModel(GenType::MALE);
        EXPECT_EQ(f.has_value(), c.female != nullptr) << c.value;
        EXPECT_EQ(m.has_value(), c.male != nullptr) << c.value;
        if (c.female) {
            EXPECT_EQ(*f, c.female);
        }
        if (c.male) {
            EXPECT_EQ(*m, c.male);
        }
    }
}

TEST_F(AvatarTest, ComponentsRegisterOncePerTypeAndInitInRegistrationOrder) {
    auto t = MakeAvatar();
    InitOrder().clear();
    // Added in the reverse of their declaration order, so the result below can only come from the
    // order of registration.
    auto* second = t.avatar->AddVelkComponent<SecondComponent>();
    auto* first = t.avatar->AddVelkComponent<FirstComponent>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Owner(), t.avatar);
    // A second component of the same type is refused with null and a log line. The first stays
    // registered, and no extra component is left on the object.
    EXPECT_EQ(t.avatar->AddVelkComponent<FirstComponent>(), nullptr);
    EXPECT_TRUE(logs().Contains("Component FirstComponent already exists"));
    EXPECT_EQ(t.avatar->GetVelkComponent<FirstComponent>(), first);
    EXPECT_EQ(t.root->GetComponents<FirstComponent>().size(), 1u);

    t.avatar->Init();
    EXPECT_EQ(InitOrder(), (std::vector<std::string>{"second", "first"}));

    // This type is never added to the avatar, so looking it up must give null and a log line.
    class Unregistered final : public VelkComponent {
    public:
        void Init() override {}
    };
    EXPECT_EQ(t.avatar->GetVelkComponent<Unregistered>(), nullptr);
    EXPECT_TRUE(logs().Contains("does not exist"));
}

TEST_F(AvatarTest, SkinnedMeshAndTextureAccessors) {
    auto t = MakeAvatar();
    EXPECT_EQ(t.avatar->GetSkinnedMesh(GeoModel::HEAD),
              t.avatar->headModel->GetComponent<SkinnedMeshRenderer>());
    // A value outside the enum's named parts must give null.
    EXPECT_EQ(t.avatar->GetSkinnedMesh(static_cast<GeoModel>(9)), nullptr);
    EXPECT_NE(t.avatar->GetSharedMesh(GeoModel::TEETH), nullptr);

    // The eye is read from its third material and written to its first.
    auto texA = std::make_shared<Texture2D>(2, 2);
    EXPECT_TRUE(t.avatar->SetTexture(TexMap::EYE, texA));
    // Null right after a successful write: the third material, the one being read, was never given
    // a texture.
    EXPECT_EQ(t.avatar->GetTexture(TexMap::EYE), nullptr);
    EXPECT_EQ(t.avatar->GetMaterial(GeoModel::LEYE, 0)->mainTexture(), texA);
    EXPECT_FALSE(t.avatar->SetTexture(static_cast<TexMap>(5), texA));

    // Default textures recorded at Init come back with ResetHeadModel.
    auto head0 = std::make_shared<Texture2D>(2, 2);
    // The texture has to be in place before Init, which records it as the default that
    // ResetHeadModel later restores.
    t.avatar->GetMaterial(GeoModel::HEAD, -1)->set_mainTexture(head0);
    t.avatar->Init();
    EXPECT_EQ(t.avatar->defaultHeadTex, head0);
    t.avatar->SetTexture(TexMap::HEAD, std::make_shared<Texture2D>(2, 2));
    t.avatar->ResetHeadModel();
    EXPECT_EQ(t.avatar->GetTexture(TexMap::HEAD), head0);

    // Missing part: nothing, false.
    t.avatar->teethModel = nullptr;
    EXPECT_EQ(t.avatar->GetTexture(TexMap::TEETH), nullptr);
    EXPECT_FALSE(t.avatar->SetTexture(TexMap::TEETH, head0));
    // A generated head needs both attributes and shape parameters. The three checks go through
    // neither, attributes alone, and both.
    EXPECT_FALSE(t.avatar->HasGeneratedHead());
    t.avatar->attributes = {{"Male", 1}};
    EXPECT_FALSE(t.avatar->HasGeneratedHead());
    t.avatar->shapeParam = std::vector<std::string>{"0.1"};
    EXPECT_TRUE(t.avatar->HasGeneratedHead());
}

TEST_F(AvatarTest, ComponentFactoryHiddenObject) {
    class Helper final : public Component {};
    EXPECT_EQ(
        VelkComponentFactory::GetComponent<Helper>(VelkComponentFactory::IfNotExist::ReturnNull),
        nullptr);
    // Asking with ReturnNull must not create the hidden object as a side effect. The default mode
    // just below does create it.
    EXPECT_EQ(GameObject::Find(VelkComponentFactory::PluginObjectName), nullptr);
    auto* h = VelkComponentFactory::GetComponent<Helper>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->gameObject()->name(), VelkComponentFactory::PluginObjectName);
    EXPECT_EQ(
        VelkComponentFactory::GetComponent<Helper>(VelkComponentFactory::IfNotExist::ReturnNull),
        h);
    // AddComponent makes a new component even though one exists, but puts it on the same hidden
    // object.
    auto* another = VelkComponentFactory::AddComponent<Helper>();
    EXPECT_NE(another, h);
    EXPECT_EQ(another->gameObject(), h->gameObject());
}

TEST_F(AvatarTest, TransformSnapshotInWorldOrLocalSpace) {
    auto* parent = GameObject::Create("P");
    parent->transform()->set_localPosition({10, 0, 0});
    auto* child = GameObject::Create("C", parent->transform());
    child->transform()->set_localPosition({1, 2, 3});
    child->transform()->set_localScale({2, 2, 2});
    VelkTransformContainer world(child, true), local(child, false);
    // The parent is at x = 10 and the child at local x = 1, so the world snapshot holds 11 and the
    // local one 1. The scale is the local one in the world snapshot too.
    EXPECT_EQ(world.position, glm::vec3(11, 2, 3));
    EXPECT_EQ(local.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(world.localScale, glm::vec3(2, 2, 2));
    child->transform()->set_localPosition({0, 0, 0});
    child->transform()->set_localScale({1, 1, 1});
    // Loading in world space has to turn the stored 11 back into local 1 under the parent at 10.
    // Writing it as a local position would put the child at 11.
    world.Load(child, true);
    EXPECT_EQ(child->transform()->localPosition(), glm::vec3(1, 2, 3));
    EXPECT_EQ(child->transform()->localScale(), glm::vec3(2, 2, 2));
}

class FakeBehavior final : public VelkBehavior {
public:
    void Init() override {}
    VelkAvatar* CurrentAvatar() const override { return current; }
    // Null until the test sets it, which lets the same behaviour play both a missing and a present
    // avatar.
    VelkAvatar* current = nullptr;
};

TEST_F(AvatarTest, CharacterAvatarTakesTheCurrentAvatarsAnimator) {
    auto t = MakeAvatar();
    auto* animator = t.root->AddComponent<Animator>();
    t.avatar->Init();
    EXPECT_EQ(t.avatar->animator.get(), animator);
    auto* behaviour = t.behaviourObject->AddComponent<FakeBehavior>();
    auto* hook = t.behaviourObject->AddComponent<Character::Avatar>();
    // With no current avatar, Init leaves the animator empty and does not fail.
    hook->Init();
    EXPECT_FALSE(hook->animator);
    behaviour->current = t.avatar;
    // Init can be called again, and it then takes the animator from the avatar the behaviour now
    // reports.
    hook->Init();
    EXPECT_EQ(hook->animator.get(), animator);
}

}  // namespace
}  // namespace velk::avatar_test
