/*
 * Checks a list of callbacks and the handles that own a registration in it. The tests register
 * handlers that append to a local log or bump a counter, invoke the list, and compare the exact
 * result, so both the handlers that ran and their order are pinned down. A plain registration is
 * taken off by its id or by its object and method, while a connection takes its handler off when
 * it is reset, reassigned or destroyed. Handlers capture locals by reference, so those locals must
 * outlive every invocation that reaches them.
 */
#include "velk/events/Delegate.h"

#include <memory>
#include <string>
#include <vector>

#include "velk/events/ConnectionList.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Writes through a pointer to a vector the test owns, so two listeners can share one ordered log.
// With the id "a", On(1) logs "a1" and Other(1) logs "ao1".
struct Listener {
    std::vector<std::string>* out;
    std::string id;
    void On(int v) { out->push_back(id + std::to_string(v)); }
    void Other(int v) { out->push_back(id + "o" + std::to_string(v)); }
};

TEST(Delegate, ObjectMethodPairsCompareEqualAndRemoveTheLastRegistration) {
    std::vector<std::string> out;
    Listener a{&out, "a"}, b{&out, "b"};
    Delegate<void(int)> d;
    d.Add(&a, &Listener::On);
    d.Add(&b, &Listener::On);
    d.Add(&a, &Listener::On);
    d.Add(&a, &Listener::Other);
    d.Invoke(1);
    EXPECT_EQ(out, (std::vector<std::string>{"a1", "b1", "a1", "ao1"}));
    EXPECT_TRUE(d.Remove(&a, &Listener::On));  // the later of the two
    out.clear();
    d.Invoke(2);
    // Had the earlier registration of a been taken instead, the order would read b2, a2, ao2.
    EXPECT_EQ(out, (std::vector<std::string>{"a2", "b2", "ao2"}));
    // Object and method must both match: b is registered, but not with Other.
    EXPECT_FALSE(d.Remove(&b, &Listener::Other));
}

TEST(Delegate, HandlersMayChangeTheListWhileItRuns) {
    Delegate<void()> d;
    int calls = 0;
    // Declared ahead of the handler, which captures it by reference; Add has returned the id by
    // the time the first Invoke reads it.
    size_t self = 0;
    self = d.Add([&] {
        ++calls;
        d.Remove(self);
        d.Add([&] { calls += 10; });
    });
    d.Invoke();
    // A handler added during a run waits for the next one, otherwise this would already be 11. The
    // second run calls only the added handler: 1 + 10 = 11.
    EXPECT_EQ(calls, 1);
    d.Invoke();
    EXPECT_EQ(calls, 11);
}

enum class Msg { A = 1, B = 2 };

TEST(Broadcaster, KeyedListeners) {
    Broadcaster<Msg> b;
    int a = 0;
    b.On(Msg::A).Add([&] { ++a; });
    b.Broadcast(Msg::A);
    b.Broadcast(Msg::B);
    EXPECT_EQ(a, 1);
}

TEST(ScopedConnection, ResetAndDestructionTakeTheHandlerOffAndMovingHandsItOver) {
    std::vector<std::string> out;
    Listener a{&out, "a"}, b{&out, "b"};
    Delegate<void(int)> d;
    ScopedConnection first = d.Connect(&a, &Listener::On);
    {
        ScopedConnection moved = std::move(first);
        EXPECT_FALSE(first.connected());
        first.Reset();  // the moved-from connection no longer owns the handler
        d.Invoke(1);
        EXPECT_TRUE(moved.connected());
    }  // going out of scope disconnects
    d.Invoke(2);
    ScopedConnection held = d.Connect(&b, &Listener::On);
    held = d.Connect([&](int v) { out.push_back("c" + std::to_string(v)); });  // drops b's
    d.Invoke(3);
    held.Reset();
    held.Reset();  // twice is harmless
    d.Invoke(4);
    // The 2 is missing because moved had gone out of scope, the 4 because held was reset, and b
    // never logs because its connection was replaced before the third Invoke.
    EXPECT_EQ(out, (std::vector<std::string>{"a1", "c3"}));
    EXPECT_TRUE(d.Empty());
    EXPECT_FALSE(held.connected());
}

TEST(ScopedConnection, AResetHandlerNoLongerRunsInAnInvocationUnderWayNorInCopies) {
    Delegate<void()> d;
    std::vector<std::string> out;
    // Declared before the first handler so that it can be captured, but connected after it, which
    // keeps the second handler later in the order.
    ScopedConnection second;
    ScopedConnection first = d.Connect([&] {
        out.push_back("first");
        second.Reset();  // e.g. the first handler destroys the second one's owner
    });
    second = d.Connect([&] { out.push_back("second"); });
    Delegate<void()> copy = d;  // a copy shares the registrations
    d.Invoke();
    copy.Invoke();
    // One entry comes from d and one from the copy, which was made before the reset and still must
    // not run the second handler.
    EXPECT_EQ(out, (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(d.Count(), 1u);
    // Equal (object, method) pairs are still removed by hand, with the connection left inert.
    struct Counter {
        int n = 0;
        void Hit() { ++n; }
    } counter;
    ScopedConnection pair = d.Connect(&counter, &Counter::Hit);
    EXPECT_TRUE(d.Remove(&counter, &Counter::Hit));
    EXPECT_FALSE(pair.connected());
    d.Invoke();
    EXPECT_EQ(counter.n, 0);
}

TEST(ScopedConnection, OutlivingItsDelegateOrBroadcasterIsSafe) {
    // Declared outside the block so that both outlive the objects they are connected to.
    ScopedConnection fromDelegate, fromBroadcaster;
    {
        auto d = std::make_unique<Delegate<void(int)>>();
        fromDelegate = d->Connect([](int) {});
        Broadcaster<Msg> b;
        fromBroadcaster = b.On(Msg::A).Connect([] {});
        EXPECT_TRUE(fromDelegate.connected());
        EXPECT_TRUE(fromBroadcaster.connected());
    }
    EXPECT_FALSE(fromDelegate.connected());
    EXPECT_FALSE(fromBroadcaster.connected());
    fromDelegate.Reset();  // the delegate is gone: nothing to touch (ASan checks)
    Broadcaster<Msg> b;
    fromBroadcaster = b.On(Msg::A).Connect([] {});
    b.Clear();
    EXPECT_FALSE(fromBroadcaster.connected());
}

TEST(ConnectionList, UndoesAllOrOneTaggedGroupAndACopyStartsEmpty) {
    Delegate<void()> d;
    std::vector<std::string> out;
    // Only the addresses serve as tags. Both values are 0, so the groups must be told apart by
    // pointer and not by content.
    const char groupA = 0, groupB = 0;
    ConnectionList list;
    list += d.Connect([&] { out.push_back("plain"); });
    list.Add(d.Connect([&] { out.push_back("a"); }), &groupA);
    list.Add(d.Connect([&] { out.push_back("b"); }), &groupB);
    list.Add(ScopedConnection());  // a refused registration is not kept
    EXPECT_EQ(list.Count(), 3u);
    ConnectionList copy = list;
    EXPECT_TRUE(copy.Empty());
    list.Clear(&groupA);
    list.Clear(nullptr);  // names no group
    d.Invoke();
    EXPECT_EQ(out, (std::vector<std::string>{"plain", "b"}));
    {
        // The move carries over the plain and b connections, so the end of this block takes both
        // handlers off the delegate.
        ConnectionList moved = std::move(list);
        EXPECT_EQ(moved.Count(), 2u);
    }
    out.clear();
    d.Invoke();
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.Empty());
}

}  // namespace
}  // namespace velk
