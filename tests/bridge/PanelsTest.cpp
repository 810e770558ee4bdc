/*
 * Checks the pool of UI panels, the avatar manager's clean-up on a scene switch, and the
 * components that load scenes. The fixture provides a tagged canvas with a loading root, which the
 * UI manager looks up and uses as the parent of its panels. Tests show or exit a panel by type and
 * read the instance back from the pool. Weak references tell whether an object is really gone, in
 * some cases only after the loop has stepped.
 */
#include "velk/base/IVelkAvatarBehavior.h"
#include "velk/base/Messenger.h"
#include "velk/bridge/BridgeBase.h"
#include "velk/bridge/SceneLoading.h"
#include "velk/bridge/UIManager.h"
#include "velk/bridge/UniAvatarManager.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

class PanelsTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ResetBridgeBaseState();
        RegisterBaseTemplates();
        GameObject* canvas = GameObject::Create("Canvas");
        // The UI manager finds its canvas by this tag; without a tagged object its root stays
        // null.
        canvas->set_tag("RootCanvas");
        loadingRoot = GameObject::Create("Loading", canvas->transform())->transform();
        // One child is there from the start, so child counts and sibling positions can tell a
        // placed panel from an empty root.
        GameObject::Create("Other", loadingRoot);
    }
    void TearDown() override {
        ResetBridgeBaseState();
        EngineFixture::TearDown();
    }
    Transform* loadingRoot = nullptr;
};

TEST_F(PanelsTest, ManagerIsMadeOnceKeptAcrossLoadsAndFindsTheRoot) {
    UIManager* m = UIManager::Instance();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->gameObject()->name(), "UIManager");
    // Living in this scene is what keeps the manager alive when another scene is loaded.
    EXPECT_EQ(m->gameObject()->scene(), SceneManager::DontDestroyOnLoadScene());
    EXPECT_EQ(m->uiRoot(), loadingRoot);
    EXPECT_EQ(UIManager::Instance(), m);
}

TEST_F(PanelsTest, ShowTwiceMakesOneInstanceAndBringsItToTheFront) {
    auto* ui = UIManager::Instance();
    ui->Show(UIPanelType::UI_Loading_Avatar);
    BasePanel* panel = ui->PooledPanel(UIPanelType::UI_Loading_Avatar);
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(dynamic_cast<UniLoadingAvatarPanel*>(panel), nullptr);
    EXPECT_EQ(panel->transform()->parent(), loadingRoot);
    EXPECT_TRUE(panel->gameObject()->activeSelf());
    EXPECT_TRUE(panel->canvasGroup()->interactable);
    // Takes the last place away from the panel, so the second Show has to move it back to the
    // front.
    GameObject::Create("Later", loadingRoot);
    ui->Show(UIPanelType::UI_Loading_Avatar);
    EXPECT_EQ(ui->PooledPanel(UIPanelType::UI_Loading_Avatar), panel);
    EXPECT_EQ(panel->transform()->GetSiblingIndex(), loadingRoot->childCount() - 1);
    // Other, Later and the panel: a second instance would make it four.
    EXPECT_EQ(loadingRoot->childCount(), 3);
}

TEST_F(PanelsTest, ExitOfANeverShownTypeMakesItHiddenAndDestroyThenShowMakesANewOne) {
    auto* ui = UIManager::Instance();
    ui->Exit(UIPanelType::UI_Loading_Avatar);
    // Exit creates the panel before hiding it, so the pool holds an instance although nothing was
    // ever shown.
    BasePanel* panel = ui->PooledPanel(UIPanelType::UI_Loading_Avatar);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->gameObject()->activeSelf());
    EXPECT_FALSE(panel->canvasGroup()->interactable);
    // Hidden panels are reused.
    ui->Show(UIPanelType::UI_Loading_Avatar);
    EXPECT_EQ(ui->PooledPanel(UIPanelType::UI_Loading_Avatar), panel);

    // Watches the old instance without keeping it alive, because panel must not be used once it is
    // destroyed.
    Ref<BasePanel> old(panel);
    ui->Exit(UIPanelType::UI_Loading_Avatar, true);
    // The pool forgets the panel at once, while the object itself is only checked after a step of
    // the loop.
    EXPECT_EQ(ui->PooledPanel(UIPanelType::UI_Loading_Avatar), nullptr);
    loop().Step();
    EXPECT_FALSE(old);
    ui->Show(UIPanelType::UI_Loading_Avatar);
    BasePanel* fresh = ui->PooledPanel(UIPanelType::UI_Loading_Avatar);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->gameObject()->activeSelf());
}

TEST_F(PanelsTest, GifAndGifListAreSeparatePanels) {
    auto* ui = UIManager::Instance();
    // Show takes an optional payload as std::any; the next call leaves it out.
    ui->Show(UIPanelType::UI_Loading_Gif, std::any(std::string("anim")));
    ui->Show(UIPanelType::UI_Loading_Gif_List);
    BasePanel* a = ui->PooledPanel(UIPanelType::UI_Loading_Gif);
    BasePanel* b = ui->PooledPanel(UIPanelType::UI_Loading_Gif_List);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two instances of the one resource the two types share.
    EXPECT_NE(a, b);
    EXPECT_NE(a->gameObject(), b->gameObject());
    // The pool is keyed by type and not by path, so two types with the same path still get a panel
    // each.
    EXPECT_EQ(UIDefines::PanelPathDic().at(UIPanelType::UI_Loading_Gif_List),
              "Prefabs/UI_Loading_Gif");
    EXPECT_EQ(a->gameObject()->name(), "UI_Loading_Gif(Clone)");
    EXPECT_EQ(b->gameObject()->name(), "UI_Loading_Gif(Clone)");
    // No template exists under the list's own name, so its path has to point to the shared one.
    EXPECT_EQ(Resources::Load("Prefabs/UI_Loading_Gif_List"), nullptr);
}

TEST_F(PanelsTest, MissingResourceOrRootLeavesNoPanelOrAnUnplacedOne) {
    // This factory yields nothing, so Show and Exit must both cope with a panel that cannot be
    // made, and the pool must not store a null entry as a panel.
    Resources::RegisterTemplate("Prefabs/UILoadGif", [] { return nullptr; });
    auto* ui = UIManager::Instance();
    ui->Show(UIPanelType::UI_Record_Gif);
    ui->Exit(UIPanelType::UI_Record_Gif);
    EXPECT_EQ(ui->PooledPanel(UIPanelType::UI_Record_Gif), nullptr);
}

TEST_F(PanelsTest, ManagerWithoutRootCanvasPlacesPanelsNowhere) {
    // Has to happen before Instance(), since the manager is made there and looks for its root.
    GameObject::DestroyImmediate(GameObject::FindWithTag("RootCanvas"));
    auto* ui = UIManager::Instance();
    EXPECT_EQ(ui->uiRoot(), nullptr);
    ui->Show(UIPanelType::UI_Loading_Avatar);
    // A missing root does not stop the panel from being made and pooled; it only ends up without a
    // parent.
    ASSERT_NE(ui->PooledPanel(UIPanelType::UI_Loading_Avatar), nullptr);
    EXPECT_EQ(ui->PooledPanel(UIPanelType::UI_Loading_Avatar)->transform()->parent(), nullptr);
}

// --- avatar manager ---

struct FakeAvatar final : Component, IVelkAvatarBehavior {
    void GenerateAvatar(const std::string&) override {}
    void GenerateAvatar(const std::vector<uint8_t>&, const std::string&) override {}
};

TEST_F(PanelsTest, SecondAvatarManagerDestroysItselfAndTheFirstKeepsItsState) {
    auto* first = GameObject::Create("Mgr")->AddComponent<UniAvatarManager>();
    EXPECT_EQ(UniAvatarManager::Instance(), first);
    // A value other than the default, so that a second manager taking over would be noticed.
    first->sceneType = SceneType::RECORD;
    Ref<GameObject> secondObject = GameObject::Create("Mgr2");
    secondObject->AddComponent<UniAvatarManager>();
    // The second manager is checked only after a step, when its own destruction has taken effect.
    loop().Step();
    EXPECT_FALSE(secondObject);
    EXPECT_EQ(UniAvatarManager::Instance(), first);
    EXPECT_EQ(first->sceneType, SceneType::RECORD);
    EXPECT_EQ(first->gameObject()->scene(), SceneManager::DontDestroyOnLoadScene());
    // Only the first manager may listen. A subscription left by the second would call into a
    // destroyed object on the next broadcast.
    EXPECT_EQ(Messenger::ListenerCount(MessengerEvents::SWITCHSCENE), 1u);
}

TEST_F(PanelsTest, SwitchSceneBroadcastRemovesAvatarsAndTheRecordAvatar) {
    auto* mgr = GameObject::Create("Mgr")->AddComponent<UniAvatarManager>();
    // Finding nothing is not remembered: the same call returns an avatar further down, once one
    // exists.
    EXPECT_EQ(mgr->avatar(), nullptr);
    Ref<GameObject> a1 = GameObject::Create("A1");
    auto* first = a1->AddComponent<FakeAvatar>();
    Ref<GameObject> a2 = GameObject::Create("A2");
    a2->AddComponent<FakeAvatar>();
    // This object carries no avatar component, so it has to be recognised by its name.
    Ref<GameObject> record = GameObject::Create("PersonAvatar(Clone)");
    Ref<GameObject> bystander = GameObject::Create("Bystander");
    // Also fills the cache before the broadcast, so the later null result proves that the cache
    // was dropped.
    EXPECT_EQ(mgr->avatar(), first);

    Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
    // Checked without stepping the loop: the objects are gone as soon as the broadcast returns.
    EXPECT_FALSE(a1);
    EXPECT_FALSE(a2);
    EXPECT_FALSE(record);
    EXPECT_TRUE(bystander);
    EXPECT_EQ(mgr->avatar(), nullptr);

    // The cache is gone; the next avatar is looked up again.
    auto* next = GameObject::Create("A3")->AddComponent<FakeAvatar>();
    EXPECT_EQ(mgr->avatar(), next);
}

TEST_F(PanelsTest, StartUpLoadsTheMainSceneAndJumpScenesLoadsByName) {
    int mainBuilt = 0, namedBuilt = 0;
    SceneManager::RegisterScene(
        "StartUp", [](Scene&) { GameObject::Create("StartUp")->AddComponent<StartUpLoading>(); });
    SceneManager::RegisterScene("Main", [&](Scene&) { ++mainBuilt; });
    SceneManager::RegisterScene("Named", [&](Scene&) { ++namedBuilt; });
    // Index 0 is the scene registered first, StartUp. Its component loads Main in turn, and that
    // has happened by the time this call returns.
    SceneManager::LoadScene(0);
    EXPECT_EQ(mainBuilt, 1);
    ASSERT_NE(StartUpLoading::CurrentLoading(), nullptr);
    EXPECT_EQ(SceneManager::GetActiveScene()->name(), "Main");

    auto* jump = GameObject::Create("Jump")->AddComponent<JumpScenes>();
    // The name is set after AddComponent and used during the next step, so the component must not
    // load anything while it is being added.
    jump->_sceneName = "Named";
    loop().Step();
    EXPECT_EQ(namedBuilt, 1);
    EXPECT_EQ(SceneManager::GetActiveScene()->name(), "Named");
}

}  // namespace
}  // namespace velk
