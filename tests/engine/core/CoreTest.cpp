#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/TempDir.h"

namespace velk {
namespace {

using Fixture = testing::EngineFixture;
std::vector<std::string> g_calls;

struct Life : Cloneable<Life> {
    std::string tagName = "x";
    Ref<GameObject> target;
    void Awake() override { g_calls.push_back(tagName + ":awake"); }
    void OnEnable() override { g_calls.push_back(tagName + ":enable"); }
    void Start() override { g_calls.push_back(tagName + ":start"); }
    void Update() override { g_calls.push_back(tagName + ":update"); }
    void OnDisable() override { g_calls.push_back(tagName + ":disable"); }
    void OnDestroy() override { g_calls.push_back(tagName + ":destroy"); }
    void OnCloned(const CloneMap& map) override { target = map.Map(target); }
};

TEST_F(Fixture, LifecycleOrderThroughActivationAndDestruction) {
    g_calls.clear();
    auto* parent = GameObject::Create("p");
    parent->SetActive(false);
    auto* child = GameObject::Create("c", parent->transform());
    auto* life = child->AddComponent<Life>();
    EXPECT_TRUE(g_calls.empty());  // inactive parent: nothing yet
    parent->SetActive(true);
    loop().Step();
    life->set_enabled(false);
    loop().Step();  // disabled: no update
    life->set_enabled(true);
    GameObject::DestroyImmediate(parent);
    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"x:awake", "x:enable", "x:start", "x:update", "x:disable",
                                        "x:enable", "x:disable", "x:destroy"}));
    EXPECT_EQ(GameObject::Find("c"), nullptr);
}

struct Payload : Cloneable<Payload> {
    std::vector<char> bytes = std::vector<char>(1 << 12);
};

// Destroys every object in `victims` from its Update: immediate destruction inside a frame's
// walk of the components.
struct Destroyer : Cloneable<Destroyer> {
    std::vector<Ref<GameObject>> victims;
    void Update() override {
        for (auto& v : victims) GameObject::DestroyImmediate(v.get());
    }
};

TEST_F(Fixture, ImmediatelyDestroyedComponentsAreFreedBeforeTheFrameEnds) {
    // Many objects made and destroyed between two frames (an avatar replaced over and over):
    // their components are released at once, not when the next frame walks the list.
    std::vector<std::weak_ptr<Object>> gone;
    for (int i = 0; i < 1000; ++i) {
        auto* go = GameObject::Create("burst");
        gone.push_back(go->AddComponent<Payload>()->shared_from_this());
        GameObject::DestroyImmediate(go);
    }
    size_t alive = 0;
    for (auto& w : gone) alive += w.expired() ? 0 : 1;
    EXPECT_LT(alive, 256u);  // at most one batch still waits for the list to let go
    EXPECT_TRUE(gone.front().expired());
    // Inside a frame's walk the list is left alone until the walk ends.
    auto* destroyer = GameObject::Create("destroyer")->AddComponent<Destroyer>();
    std::vector<std::weak_ptr<Object>> walked;
    for (int i = 0; i < 600; ++i) {
        auto* go = GameObject::Create("victim");
        walked.push_back(go->AddComponent<Payload>()->shared_from_this());
        destroyer->victims.emplace_back(go);
    }
    loop().Step();
    for (auto& w : walked) EXPECT_TRUE(w.expired());
    EXPECT_EQ(SceneManager::LiveComponentCount(), 1u);
}

TEST_F(Fixture, TransformsKeepWorldPlacementWhenAskedAndEulerRoundTrips) {
    auto* a = GameObject::Create("a");
    a->transform()->set_position({1, 2, 3});
    a->transform()->set_localEulerAngles({0, 90, 0});
    a->transform()->set_localScale({2, 2, 2});
    auto* b = GameObject::Create("b");
    b->transform()->set_position({1, 2, 4});
    b->transform()->SetParent(a->transform(), true);
    EXPECT_NEAR(glm::distance(b->transform()->position(), glm::vec3(1, 2, 4)), 0.0f, 1e-5f);
    EXPECT_NEAR(b->transform()->localPosition().x, -0.5f, 1e-5f);
    b->transform()->SetParent(nullptr, false);  // keeps local values
    EXPECT_NEAR(b->transform()->position().x, -0.5f, 1e-5f);

    const glm::vec3 cases[] = {{10, 20, 30}, {0, 270, 0}, {350, 5, 1}, {45, 0, 90}};
    for (auto e : cases) {
        auto q = Transform::EulerToQuat(e);
        auto back = Transform::QuatToEuler(q);
        EXPECT_LT(
            glm::length(glm::vec3(glm::abs(glm::dot(q, Transform::EulerToQuat(back))) - 1.0f)),
            1e-5f)
            << e.x << "," << e.y << "," << e.z;
    }
    // Y rotation by 90 degrees turns forward (0,0,1) into (1,0,0).
    EXPECT_NEAR(a->transform()->forward().x, 1.0f, 1e-5f);
}

TEST_F(Fixture, LookupsByNameTagTypeAndPath) {
    auto* root = GameObject::Create("Root");
    auto* arm = GameObject::Create("Armature", root->transform());
    auto* hips = GameObject::Create("Hips", arm->transform());
    hips->set_tag("Player");
    hips->AddComponent<Life>()->tagName = "h";
    auto* hidden = GameObject::Create("Hidden", root->transform());
    hidden->AddComponent<Life>()->tagName = "hid";
    hidden->SetActive(false);
    EXPECT_EQ(root->transform()->Find("Armature/Hips"), hips->transform());
    EXPECT_EQ(GameObject::Find("Root/Armature/Hips"), hips);
    EXPECT_EQ(GameObject::Find("Hips"), hips);
    EXPECT_EQ(GameObject::Find("Hidden"), nullptr);
    EXPECT_EQ(GameObject::FindWithTag("Player"), hips);
    EXPECT_EQ(GameObject::FindObjectsOfType<Life>().size(), 1u);
    EXPECT_EQ(GameObject::FindObjectsOfType<Life>(true).size(), 2u);
    EXPECT_EQ(root->GetComponentInChildren<Life>()->tagName, "h");
    EXPECT_EQ(hips->GetComponentInParent<Transform>(), hips->transform());
}

TEST_F(Fixture, InstantiateDeepCopiesAndRemapsInnerReferences) {
    g_calls.clear();
    auto tmpl = GameObject::CreateDetached("Tmpl");
    auto* inner = GameObject::Create("Inner", tmpl->transform());
    auto* life = tmpl->AddComponent<Life>();
    life->target = inner;
    life->tagName = "t";
    EXPECT_TRUE(g_calls.empty());  // templates are outside every scene
    auto* copy = GameObject::Instantiate(tmpl.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "Tmpl(Clone)");
    auto* copyLife = copy->GetComponent<Life>();
    ASSERT_NE(copyLife, nullptr);
    EXPECT_EQ(copyLife->target.get(), copy->transform()->Find("Inner")->gameObject());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"t:awake", "t:enable"}));
}

TEST_F(Fixture, ResourcesBuildTemplatesOnceAndInstantiateCopies) {
    int builds = 0;
    Resources::RegisterTemplate("Prefabs/Thing", [&builds] {
        ++builds;
        auto* go = Resources::NewTemplateObject("Thing");
        GameObject::Create("Part", go->transform());
        return go;
    });
    auto* a = Resources::Instantiate("Prefabs/Thing");
    auto* b = Resources::Instantiate("Prefabs/Thing");
    EXPECT_EQ(builds, 1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_NE(a->transform()->Find("Part"), nullptr);
    EXPECT_EQ(Resources::Load("Prefabs/Missing"), nullptr);
}

TEST_F(Fixture, SceneLoadsReplaceObjectsButKeepPersistentOnes) {
    SceneManager::RegisterScene("Start", [](Scene&) { GameObject::Create("StartThing"); });
    SceneManager::RegisterScene("Main", [](Scene&) { GameObject::Create("MainThing"); });
    EXPECT_TRUE(SceneManager::LoadScene("Start"));
    auto* kept = GameObject::Create("Kept");
    SceneManager::DontDestroyOnLoad(kept);
    Ref<GameObject> startThing(GameObject::Find("StartThing"));
    EXPECT_TRUE(SceneManager::LoadScene(1));
    EXPECT_FALSE(startThing);
    EXPECT_NE(GameObject::Find("MainThing"), nullptr);
    EXPECT_EQ(GameObject::Find("Kept"), kept);
    EXPECT_EQ(SceneManager::GetActiveScene()->name(), "Main");
    EXPECT_FALSE(SceneManager::LoadScene(5));
    EXPECT_FALSE(SceneManager::LoadScene("Nope"));
}

TEST_F(Fixture, SettingsPersistAtomicallyAcrossReopen) {
    const velk::testing::TempDir tmp("velk-settings");
    const auto dir = tmp.path() / "settings";  // made by the first write
    auto path = (dir / "prefs.json").string();
    Settings::Open(path);
    EXPECT_TRUE(Settings::SetString("item_1", "downloaded"));
    EXPECT_TRUE(Settings::SetInt("n", 3));
    Settings::Open(path);
    EXPECT_EQ(Settings::GetString("item_1"), "downloaded");
    EXPECT_EQ(Settings::GetInt("n"), 3);
    EXPECT_EQ(Settings::GetInt("missing", -1), -1);
    for (auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "prefs.json");  // no temporary files left behind
    // A corrupt file starts empty instead of failing.
    ASSERT_TRUE(WriteFileAtomic(path, "{not json"));
    Settings::Open(path);
    EXPECT_FALSE(Settings::HasKey("n"));
    Settings::Reset();
}

TEST_F(Fixture, RaysHitTheNearestActiveBoxInItsObjectsSpace) {
    // A box turned and scaled with its object; a second one behind it; a third inactive one in
    // front of both.
    auto* near = GameObject::Create("near");
    near->transform()->set_position({0, 1, 0});
    near->transform()->set_localEulerAngles({0, 45, 0});
    near->transform()->set_localScale({2, 2, 2});
    auto* nearBox = near->AddComponent<BoxCollider>();
    nearBox->size = {0.5f, 0.5f, 0.5f};  // 1 unit across in the world
    auto* far = GameObject::Create("far");
    far->transform()->set_position({0, 1, -5});
    far->AddComponent<BoxCollider>()->size = {4, 4, 4};
    auto* hidden = GameObject::Create("hidden");
    hidden->transform()->set_position({0, 1, 3});
    hidden->AddComponent<BoxCollider>();
    hidden->SetActive(false);

    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast({0, 1, 10}, {0, 0, -2}, hit));
    EXPECT_EQ(hit.gameObject.get(), near);
    // The turned box's corner points at the ray: it is entered half a diagonal in front.
    EXPECT_NEAR(hit.distance, 10.0f - std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(hit.point.z, std::sqrt(0.5f), 1e-4f);
    // Past the near box's reach, or beside it, the far box is hit; pointing away hits nothing.
    ASSERT_TRUE(Physics::Raycast({0.8f, 1, 10}, {0, 0, -1}, hit));
    EXPECT_EQ(hit.gameObject.get(), far);
    EXPECT_FALSE(Physics::Raycast({0, 1, 10}, {0, 0, 1}, hit));
    EXPECT_FALSE(Physics::Raycast({0, 1, 10}, {0, 0, -1}, hit, 5.0f));
    // Disabled colliders are not hit; a ray from inside a box hits it at once.
    nearBox->set_enabled(false);
    ASSERT_TRUE(Physics::Raycast({0, 1, 10}, {0, 0, -1}, hit));
    EXPECT_EQ(hit.gameObject.get(), far);
    ASSERT_TRUE(Physics::Raycast({0, 1, -5}, {1, 0, 0}, hit));
    EXPECT_EQ(hit.distance, 0.0f);
}

}  // namespace
}  // namespace velk
