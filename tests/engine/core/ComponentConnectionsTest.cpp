// A component's subscriptions end with it: those it keeps for its life when it is destroyed
// (also while something still holds its memory), those it keeps while enabled when it is
// disabled, and made again when it is enabled again.
#include <memory>
#include <string>
#include <vector>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/testing/EngineFixture.h"

namespace velk {
namespace {

using Fixture = testing::EngineFixture;

/// A publisher that outlives its listeners.
struct Publisher {
    Delegate<void()> always;
    Delegate<void()> whileEnabled;
};

struct Listener : Cloneable<Listener> {
    Publisher* publisher = nullptr;
    std::vector<std::string>* heard = nullptr;
    void Awake() override { connections() += publisher->always.Connect(this, &Listener::OnAlways); }
    void OnEnable() override {
        enabledConnections() += publisher->whileEnabled.Connect(this, &Listener::OnEnabled);
    }
    void OnAlways() { heard->push_back(name() + ":always"); }
    void OnEnabled() { heard->push_back(name() + ":enabled"); }
};

/// A listener on an object of its own, awake and enabled, under `parent` when given.
Listener* MakeListener(const char* name, Publisher& publisher, std::vector<std::string>& heard,
                       GameObject* parent = nullptr) {
    GameObject* go = GameObject::Create(name, parent ? parent->transform() : nullptr);
    go->SetActive(false);  // so that Awake runs once the listener knows its publisher
    auto* l = go->AddComponent<Listener>();
    l->publisher = &publisher;
    l->heard = &heard;
    go->SetActive(true);
    return l;
}

TEST_F(Fixture, DestroyedComponentsHearNothingEvenWhileTheirMemoryIsHeld) {
    Publisher publisher;
    std::vector<std::string> heard;
    Listener* alone = MakeListener("alone", publisher, heard);
    Listener* later = MakeListener("later", publisher, heard);
    GameObject* parent = GameObject::Create("parent");
    Listener* child = MakeListener("child", publisher, heard, parent);
    publisher.always.Invoke();
    EXPECT_EQ(heard, (std::vector<std::string>{"alone:always", "later:always", "child:always"}));

    // The memory of each stays held, as the scene manager's list may hold it.
    std::vector<std::shared_ptr<Object>> held;
    for (Listener* l : {alone, later, child}) held.push_back(l->shared_from_this());
    GameObject::DestroyImmediate(alone);       // the component alone
    GameObject::Destroy(later->gameObject());  // its object, at the end of the frame
    GameObject::DestroyImmediate(parent);      // with its parent's tree
    loop().Step();
    heard.clear();
    publisher.always.Invoke();
    publisher.whileEnabled.Invoke();
    EXPECT_EQ(heard, std::vector<std::string>{});
    EXPECT_TRUE(publisher.always.Empty());
    EXPECT_TRUE(publisher.whileEnabled.Empty());
}

TEST_F(Fixture, SubscriptionsKeptWhileEnabledEndOnDisableAndComeBackOnEnable) {
    Publisher publisher;
    std::vector<std::string> heard;
    Listener* listener = MakeListener("l", publisher, heard);
    GameObject* go = listener->gameObject();
    auto both = [&] {
        publisher.always.Invoke();
        publisher.whileEnabled.Invoke();
    };
    both();
    listener->set_enabled(false);
    both();
    listener->set_enabled(true);
    both();
    go->SetActive(false);  // an inactive object disables its components too
    both();
    go->SetActive(true);
    both();
    EXPECT_EQ(heard, (std::vector<std::string>{"l:always", "l:enabled", "l:always", "l:always",
                                               "l:enabled", "l:always", "l:always", "l:enabled"}));
    EXPECT_EQ(publisher.whileEnabled.Count(), 1u);  // enabled again, subscribed once
}

}  // namespace
}  // namespace velk
