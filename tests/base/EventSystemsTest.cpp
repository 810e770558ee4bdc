/*
 * Exercises three event buses and the singleton base, mostly through a Listener that notes each
 * call as text, so that a test can compare what ran and in which order. The SDK bus fixes a slot's
 * signature with its first handler, ignores a send of another shape, and keeps posted events until
 * UpdatePostEvent. The app bus also fixes the signature, but throws on a send of another shape.
 * Messenger broadcasts to listeners without arguments. All three keep their handlers in
 * process-wide state, so the fixture resets it before and after each test.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "velk/base/BaseState.h"
#include "velk/base/Messenger.h"
#include "velk/base/Singleton.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/testing/EngineFixture.h"

namespace velk {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
};
// Supplies the name that the error texts print for this type, as in Action<Color>. It stands
// outside the unnamed namespace, because a specialisation has to be declared in a namespace that
// encloses its template, and ahead of the first use with Color.
template <>
struct EventTypeName<Color> {
    static std::string Get() { return "Color"; }
};

namespace {

class EventSystemsTest : public testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ResetBaseState();
    }
    void TearDown() override {
        // By now the locals of the test body are gone, while handlers still registered may point
        // to them or capture them. They are dropped before the engine fixture tears down.
        ResetBaseState();
        EngineFixture::TearDown();
    }
    VelkEventSystem& sdk() { return *VelkEventSystem::Instance(); }
    UniEventSystem& app() { return *UniEventSystem::Instance(); }
};

// Its methods differ in signature so that tests can offer a slot the wrong one. OnNothing and
// OnOther share a signature on purpose: only the method tells them apart on removal.
struct Listener {
    std::vector<std::string> calls;
    void OnShape(const std::string& name, float weight) {
        // The weight is cut to a whole number, so 50.0f gives "mouth=50".
        calls.push_back(name + "=" + std::to_string(static_cast<int>(weight)));
    }
    void OnColor(Color c) {
        // Tenths of red, cut to a whole number: 0.5 gives "color 5".
        calls.push_back("color " + std::to_string(static_cast<int>(c.r * 10)));
    }
    void OnNothing() { calls.push_back("nothing"); }
    void OnOther() { calls.push_back("other"); }
    void OnText(std::string t) { calls.push_back(t); }
};

TEST_F(EventSystemsTest, SdkSendRunsHandlersOfTheExactSignatureInOrder) {
    Listener a, b;
    sdk().SendEvent(EventDef::Event_ChangeBlendshape, std::string("none"), 1.0f);  // no handlers
    ASSERT_TRUE(sdk().AddEventHandler(EventDef::Event_ChangeBlendshape, &a, &Listener::OnShape));
    ASSERT_TRUE(sdk().AddEventHandler(EventDef::Event_ChangeBlendshape, &b, &Listener::OnShape));
    // The literal is a const char*, yet it reaches handlers that take a std::string: text is
    // matched as a string, while numbers must match exactly.
    sdk().SendEvent(EventDef::Event_ChangeBlendshape, "mouth", 50.0f);
    EXPECT_EQ(a.calls, std::vector<std::string>{"mouth=50"});
    EXPECT_EQ(b.calls, std::vector<std::string>{"mouth=50"});
    // Another signature (double instead of float, or one argument) calls nothing.
    sdk().SendEvent(EventDef::Event_ChangeBlendshape, "mouth", 50.0);
    sdk().SendEvent(EventDef::Event_ChangeBlendshape, Color{});
    EXPECT_EQ(a.calls.size(), 1u);
    // Neither the send without handlers nor the two mismatched ones left a log line. On this bus
    // only registration and removal complain.
    EXPECT_TRUE(logs().Lines().empty());
}

TEST_F(EventSystemsTest, SdkRefusesAnotherSignatureWithTheExactErrorText) {
    Listener a;
    sdk().AddEventHandler(EventDef::Event_ChangeBlendshape, &a, &Listener::OnShape);
    EXPECT_FALSE(sdk().AddEventHandler(EventDef::Event_ChangeBlendshape, &a, &Listener::OnColor));
    // The refused handler was not added and the first one is still in place.
    EXPECT_EQ(sdk().HandlerCount(EventDef::Event_ChangeBlendshape), 1u);
    auto lines = logs().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].text,
              "Failed to add GameEvent handler of type [Action<Color>] to event "
              "[Event_ChangeBlendshape] which expect handler of type [Action<string, float>]!!!");

    // Hair colour slot holds (colour); a (text, float) send calls nothing.
    sdk().AddEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnColor);
    sdk().SendEvent(EventDef::Event_ChangeHairColor, "x", 1.0f);
    EXPECT_TRUE(a.calls.empty());
    sdk().SendEvent(EventDef::Event_ChangeHairColor, Color{0.5f});
    EXPECT_EQ(a.calls, std::vector<std::string>{"color 5"});
}

// Covers the three outcomes of a removal: nothing there, a match, and a signature that does not
// fit the slot.
TEST_F(EventSystemsTest, SdkRemoveDropsTheLastEqualRegistrationAndChecksTheSlot) {
    Listener a;
    // Empty slot: nothing, no message.
    EXPECT_FALSE(
        sdk().RemoveEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing));
    EXPECT_TRUE(logs().Lines().empty());
    sdk().AddEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing);
    sdk().AddEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnOther);
    sdk().AddEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing);
    EXPECT_TRUE(
        sdk().RemoveEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing));
    sdk().SendEvent(EventDef::Event_ChangeHairColor);
    // The slot held nothing, other, nothing. Dropping the last match leaves nothing, other;
    // dropping the first would have left other, nothing.
    EXPECT_EQ(a.calls, (std::vector<std::string>{"nothing", "other"}));
    // Removal with another signature is refused with the remove text.
    EXPECT_FALSE(sdk().RemoveEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnText));
    EXPECT_EQ(logs().Lines().back().text,
              "Failed to remove GameEvent handler of type [Action<string>] for event "
              "[Event_ChangeHairColor] which is expected handler of type [Action]!!!");
    // Emptying the slot frees it for another signature.
    sdk().RemoveEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing);
    sdk().RemoveEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnOther);
    // An empty slot has no signature any more, so the Color handler that follows is accepted where
    // one taking text was refused before.
    EXPECT_EQ(sdk().HandlerCount(EventDef::Event_ChangeHairColor), 0u);
    EXPECT_TRUE(sdk().AddEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnColor));
}

TEST_F(EventSystemsTest, SdkPostedEventsRunInPostingOrderWithTheHandlersOfThatMoment) {
    std::vector<std::string> out;
    sdk().AddEventHandler<std::string>(EventDef::Event_ChangeHairColor,
                                       [&](const std::string& s) { out.push_back(s); });
    sdk().PostEvent(EventDef::Event_ChangeHairColor, "A");
    sdk().PostEvent(EventDef::Event_ChangeHairColor, "B");
    // Added after the posts: not part of them.
    sdk().AddEventHandler<std::string>(EventDef::Event_ChangeHairColor,
                                       [&](const std::string& s) { out.push_back("late " + s); });
    sdk().PostEvent(EventDef::Event_ChangeHairColor, "C");
    sdk().PostEvent(EventDef::Event_ChangeHairColor, 1.0f, 2.0f);  // wrong signature: not queued
    // The count is of events, not of handler calls: A, B and C are waiting, and C alone will call
    // two handlers.
    EXPECT_EQ(sdk().PostedCount(), 3u);
    EXPECT_TRUE(out.empty());
    sdk().UpdatePostEvent();
    // A and B keep the single handler they were posted with, although the second one was there
    // before the queue ran. C was posted after it and calls both in the order they were added.
    EXPECT_EQ(out, (std::vector<std::string>{"A", "B", "C", "late C"}));
    EXPECT_EQ(sdk().PostedCount(), 0u);
}

TEST_F(EventSystemsTest, SdkLockIsReentrantAndSerialisesThreads) {
    // inside counts the threads currently in the blendshape handler, maxInside keeps the highest
    // count seen, and nested counts the inner events handled.
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> nested{0};
    // A handler that sends another event from inside a send (same thread, lock held).
    sdk().AddEventHandler<>(EventDef::Event_ChangeHairColor, [&] { ++nested; });
    sdk().AddEventHandler<std::string, float>(
        EventDef::Event_ChangeBlendshape, [&](const std::string&, float) {
            int now = ++inside;
            int seen = maxInside.load();
            // Raises maxInside to now without a lock. A failed exchange loads the current value
            // into seen, so the loop ends once this thread has stored its value or another has
            // stored one at least as high.
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            // The thread already holds the bus lock from the outer send. A lock that is not
            // reentrant would hang here.
            VelkEventSystem::Instance()->SendEvent(EventDef::Event_ChangeHairColor);
            --inside;
        });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                VelkEventSystem::Instance()->SendEvent(EventDef::Event_ChangeBlendshape, "s", 1.0f);
                // True for i = 0, 50, 100 and 150, so each thread adds and removes a handler four
                // times while the others are sending.
                if (i % 50 == 0) {
                    // A lambda has no object and method to be found by, so the id returned here is
                    // the way to remove it. Its body is empty, so it leaves the nested count
                    // alone.
                    auto id = VelkEventSystem::Instance()->AddEventHandler<>(
                        EventDef::Event_ChangeHairColor, [] {});
                    VelkEventSystem::Instance()->RemoveEventHandler<>(
                        EventDef::Event_ChangeHairColor, id);
                }
            }
            (void)t;
        });
    }
    // The threads use the counters by reference, so all of them must end before the counts are
    // read and the locals go.
    for (auto& th : threads) th.join();
    // Four threads with 200 sends each, and one nested event per send: 4 * 200 = 800.
    EXPECT_EQ(nested.load(), 800);
    // One shows that the lock is held for the whole run of a handler; two threads in it at the
    // same time would have left 2 or more.
    EXPECT_EQ(maxInside.load(), 1);
}

TEST_F(EventSystemsTest, SdkHandlerFailureReachesTheSenderAndReleasesTheLock) {
    sdk().AddEventHandler<>(EventDef::Event_ChangeHairColor, [] { throw std::runtime_error("x"); });
    EXPECT_THROW(sdk().SendEvent(EventDef::Event_ChangeHairColor), std::runtime_error);
    // Asked from another thread because the lock is reentrant: this thread could enter even if the
    // throw had left it locked, while the other one would wait and the join would never return.
    // The count of 1 shows that a handler which throws stays registered.
    std::thread other([&] {
        EXPECT_EQ(VelkEventSystem::Instance()->HandlerCount(EventDef::Event_ChangeHairColor), 1u);
    });
    other.join();
}

TEST_F(EventSystemsTest, AppSameObjectAndMethodTwiceRunsTwiceAndRemovalDropsOneThenTheKey) {
    Listener a;
    app().AddEvent(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing);
    app().AddEvent(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing);
    app().SendEvent(UniEventDef::Update_Redo_State);
    // The same object and method are not merged; each registration gives a call.
    EXPECT_EQ(a.calls.size(), 2u);
    // A handler built anew from the same object and method removes one registration.
    EXPECT_TRUE(app().RemoveEvent(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing));
    app().SendEvent(UniEventDef::Update_Redo_State);
    // Two calls from the first send and one from the second, as one registration is left.
    EXPECT_EQ(a.calls.size(), 3u);
    app().RemoveEvent(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing);
    EXPECT_FALSE(app().HasEvent(UniEventDef::Update_Redo_State));
    app().SendEvent(UniEventDef::Update_Redo_State);
    // With the key gone, a send does nothing and does not throw. The signature error below needs a
    // key that holds handlers of another shape.
    EXPECT_EQ(a.calls.size(), 3u);
}

TEST_F(EventSystemsTest, AppRefusesAnotherSignatureAndASendOfAnotherShapeFails) {
    Listener a;
    app().AddEvent(UniEventDef::List_Oss_Files, &a, &Listener::OnText);
    EXPECT_FALSE(app().AddEvent(UniEventDef::List_Oss_Files, &a, &Listener::OnNothing));
    EXPECT_EQ(logs().Lines().back().text,
              "Failed to add EventDef [List_Oss_Files] [Action] which expect handler of type "
              "[Action<string>]");
    // The SDK bus would pass over this send in silence. Here the sender gets an exception, and it
    // is thrown before any handler runs.
    EXPECT_THROW(app().SendEvent(UniEventDef::List_Oss_Files), EventSignatureError);
    EXPECT_TRUE(a.calls.empty());
    app().SendEvent(UniEventDef::List_Oss_Files, "files");
    EXPECT_EQ(a.calls, std::vector<std::string>{"files"});
}

TEST_F(EventSystemsTest, BroadcastRunsListenersInOrderAndRemovesByObjectAndMethod) {
    Listener a, b;
    Messenger::AddListener(MessengerEvents::SWITCHSCENE, &a, &Listener::OnNothing);
    Messenger::AddListener(MessengerEvents::SWITCHSCENE, &b, &Listener::OnOther);
    // Nobody listens to this event, so the broadcast does nothing and does not touch the listeners
    // of the other one.
    Messenger::Broadcast(MessengerEvents::ACC_LOADED);
    EXPECT_TRUE(a.calls.empty());
    Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_TRUE(Messenger::RemoveListener(MessengerEvents::SWITCHSCENE, &a, &Listener::OnNothing));
    Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
    EXPECT_EQ(a.calls.size(), 1u);
    // The second broadcast reached b alone, so removing a's listener left b's in place.
    EXPECT_EQ(b.calls.size(), 2u);
}

TEST_F(EventSystemsTest, ConnectionsOnEachBusEndTheirHandlerAndOutliveAClear) {
    Listener a;
    // The SDK bus: a reset frees the slot, and an event posted before it no longer reaches
    // the handler.
    ScopedConnection shape =
        sdk().Connect(EventDef::Event_ChangeBlendshape, &a, &Listener::OnShape);
    // A refused registration gives a connection that is not connected, so the caller can check it
    // without reading the log.
    ScopedConnection refused =
        sdk().Connect(EventDef::Event_ChangeBlendshape, &a, &Listener::OnColor);
    EXPECT_FALSE(refused.connected());
    sdk().SendEvent(EventDef::Event_ChangeBlendshape, "mouth", 50.0f);
    // Queued while the handler is still connected. A posted event keeps the handlers of its
    // moment, so only the ended connection can stop this one, and "eyes=10" must be missing from
    // the calls at the end.
    sdk().PostEvent(EventDef::Event_ChangeBlendshape, "eyes", 10.0f);
    shape.Reset();
    EXPECT_EQ(sdk().HandlerCount(EventDef::Event_ChangeBlendshape), 0u);
    sdk().UpdatePostEvent();
    // The connection is a temporary and ends with this statement, so the slot is empty again
    // afterwards. That Color is accepted at all shows that the reset above freed the signature.
    EXPECT_TRUE(
        sdk().Connect(EventDef::Event_ChangeBlendshape, &a, &Listener::OnColor).connected());
    // The app bus: the key goes with its last handler.
    {
        ScopedConnection redo =
            app().Connect(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing);
        ScopedConnection files = app().Connect<std::string>(
            UniEventDef::List_Oss_Files, [&](const std::string& t) { a.calls.push_back(t); });
        // The refused connection ends at once and must take nothing with it: the "files" send
        // below still reaches the handler registered above.
        EXPECT_FALSE(
            app().Connect(UniEventDef::List_Oss_Files, &a, &Listener::OnNothing).connected());
        app().SendEvent(UniEventDef::Update_Redo_State);
        app().SendEvent(UniEventDef::List_Oss_Files, "files");
    }
    EXPECT_FALSE(app().HasEvent(UniEventDef::Update_Redo_State));
    EXPECT_FALSE(app().HasEvent(UniEventDef::List_Oss_Files));
    // The broadcast facility.
    {
        ScopedConnection scene =
            Messenger::Connect(MessengerEvents::SWITCHSCENE, &a, &Listener::OnOther);
        Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
    }
    Messenger::Broadcast(MessengerEvents::SWITCHSCENE);
    EXPECT_EQ(Messenger::ListenerCount(MessengerEvents::SWITCHSCENE), 0u);
    // One entry for each send made while its connection lived. The posted "eyes" event and the
    // second broadcast are absent, because their connections had ended.
    EXPECT_EQ(a.calls, (std::vector<std::string>{"mouth=50", "nothing", "files", "other"}));

    // Connections that outlive a clear of their bus do nothing when they go, and take nothing
    // registered since.
    ScopedConnection s = sdk().Connect(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing);
    ScopedConnection u = app().Connect(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing);
    ScopedConnection m = Messenger::Connect(MessengerEvents::ACC_LOADED, &a, &Listener::OnNothing);
    ResetBaseState();
    // The clear reaches the connections too: they report the loss themselves, before anything is
    // reset.
    EXPECT_FALSE(s.connected() || u.connected() || m.connected());
    // The same object and method are registered again on each bus. A connection that looked for
    // its handler by those two would now remove the new registration, and the counts below would
    // be 0.
    sdk().AddEventHandler(EventDef::Event_ChangeHairColor, &a, &Listener::OnNothing);
    app().AddEvent(UniEventDef::Update_Redo_State, &a, &Listener::OnNothing);
    Messenger::AddListener(MessengerEvents::ACC_LOADED, &a, &Listener::OnNothing);
    s.Reset();
    u.Reset();
    m.Reset();
    EXPECT_EQ(sdk().HandlerCount(EventDef::Event_ChangeHairColor), 1u);
    EXPECT_EQ(app().HandlerCount(UniEventDef::Update_Redo_State), 1u);
    EXPECT_EQ(Messenger::ListenerCount(MessengerEvents::ACC_LOADED), 1u);
}

// Counts its constructions. The constructor is private, so the friend declaration is what allows
// the base class to create the instance.
struct Counted : Singleton<Counted> {
    static inline std::atomic<int> made{0};

private:
    friend class Singleton<Counted>;
    Counted() { ++made; }
};

TEST(SingletonTest, ConcurrentFirstUseCreatesOneInstance) {
    std::vector<std::thread> threads;
    // Has its full size before the threads start, so each one writes its own element without a
    // lock and nothing is moved in memory.
    std::vector<Counted*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = Counted::Instance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counted::made.load(), 1);
    // One construction is not enough: every thread must also have been given that same object. The
    // joins above make the stored pointers visible here.
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace velk
