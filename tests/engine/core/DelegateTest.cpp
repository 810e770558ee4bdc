#include "velk/events/Delegate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk {
namespace {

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
    EXPECT_EQ(out, (std::vector<std::string>{"a2", "b2", "ao2"}));
    EXPECT_FALSE(d.Remove(&b, &Listener::Other));
}

TEST(Delegate, HandlersMayChangeTheListWhileItRuns) {
    Delegate<void()> d;
    int calls = 0;
    size_t self = 0;
    self = d.Add([&] {
        ++calls;
        d.Remove(self);
        d.Add([&] { calls += 10; });
    });
    d.Invoke();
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

}  // namespace
}  // namespace velk
