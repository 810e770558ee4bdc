/*
 * Checks the object helpers on small hierarchies: copying under a parent, collecting children by
 * name, finding the active ones and destroying them. Each test builds its own objects and reads
 * the resulting transforms, maps or child counts back. Destruction takes effect only when the loop
 * steps, so that test looks both before and after a step.
 */
#include "velk/app/motion/ObjectUtil.h"

#include "velk/core/Core.h"
#include "velk/testing/EngineFixture.h"

namespace Util {
namespace {

using velk::GameObject;
using Fixture = velk::testing::EngineFixture;

// The value tells a real copy from a newly made component, which would hold 0.
struct Marker : velk::Cloneable<Marker> {
    int value = 0;
};

TEST_F(Fixture, CreatCopiesUnderParentResettingPositionAndScale) {
    auto* src = GameObject::Create("Item");
    src->transform()->set_localPosition({3, 4, 5});
    src->transform()->set_localScale({2, 2, 2});
    src->transform()->set_localEulerAngles({0, 30, 0});
    auto* marker = src->AddComponent<Marker>();
    marker->value = 7;
    auto* parent = GameObject::Create("Parent");
    // The parent stands away from the origin, so local and world positions differ: a copy at local
    // 0 is at world x = 10.
    parent->transform()->set_position({10, 0, 0});

    Marker* copy = ObjectUtil::Creat(marker, parent->transform());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, marker);
    EXPECT_EQ(copy->value, 7);
    EXPECT_EQ(copy->gameObject()->name(), "Item(Clone)");
    EXPECT_EQ(copy->transform()->parent(), parent->transform());
    EXPECT_EQ(copy->transform()->localPosition(), glm::vec3(0));
    EXPECT_EQ(copy->transform()->localScale(), glm::vec3(1));
    EXPECT_NEAR(copy->transform()->localEulerAngles().y, 30.0f, 1e-3f);

    GameObject* go = ObjectUtil::CreatGo(src, parent->transform());
    // Copying through a component keeps the source's 30 degree turn, while copying the object
    // itself resets it to 0.
    EXPECT_NEAR(go->transform()->localEulerAngles().y, 0.0f, 1e-3f);
    // A null source gives null instead of a copy. The type has to be spelled out because it cannot
    // be deduced from nullptr.
    EXPECT_EQ(ObjectUtil::Creat<Marker>(nullptr, parent->transform()), nullptr);
}

TEST_F(Fixture, ChildDictionaryIncludesInactiveAndRefusesDuplicates) {
    auto* root = GameObject::Create("Root");
    auto* a = GameObject::Create("A", root->transform());
    GameObject::Create("B", a->transform())->SetActive(false);
    a->AddComponent<Marker>();
    auto dict = ObjectUtil::GetChildObjectDict(root);
    ASSERT_TRUE(dict.has_value());
    // The three entries are Root, A and B: the starting object counts itself, and B is found
    // although it is inactive.
    EXPECT_EQ(dict->size(), 3u);
    EXPECT_TRUE(dict->count("B"));
    // Objects without the component are left out, so of the three names only A remains.
    auto markers = ObjectUtil::ConvertGoToComponent<Marker>(*dict);
    EXPECT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers.begin()->first, "A");

    // A second "A" makes the whole call fail with an empty optional, rather than one object
    // silently replacing the other, and the log names the duplicate.
    GameObject::Create("A", root->transform());
    EXPECT_FALSE(ObjectUtil::GetChildObjectDict(root).has_value());
    EXPECT_TRUE(logs().Contains("two objects named \"A\""));
}

TEST_F(Fixture, FirstAndLastActiveChildAndDestroyAll) {
    auto* parent = GameObject::Create("P");
    auto* c1 = GameObject::Create("c1", parent->transform());
    auto* c2 = GameObject::Create("c2", parent->transform());
    auto* c3 = GameObject::Create("c3", parent->transform());
    c1->SetActive(false);
    c3->SetActive(false);
    // Only the middle child is active, so the searches from both ends must skip an inactive one
    // and meet at c2.
    EXPECT_EQ(ObjectUtil::GetFirstActiveObject(parent->transform()), c2);
    EXPECT_EQ(ObjectUtil::GetLastActiveObject(parent->transform()), c2);
    c2->SetActive(false);
    EXPECT_EQ(ObjectUtil::GetFirstActiveObject(parent->transform()), nullptr);

    // The children still count as 3 directly after the call and are gone after the next step. All
    // of them are inactive by now, so activity does not matter here.
    ObjectUtil::DestroyAllChildren(parent->transform(), false);
    EXPECT_EQ(parent->transform()->childCount(), 3);
    loop().Step();
    EXPECT_EQ(parent->transform()->childCount(), 0);
}

}  // namespace
}  // namespace Util
