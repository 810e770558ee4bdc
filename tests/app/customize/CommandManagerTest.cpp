// The undo/redo history: recording, the duplicate-identifier rule, and how Undo, Redo and new
// commands move commands between the two lists.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "velk/app/customize/CommandManager.h"
#include "velk/testing/EngineFixture.h"

namespace velk::customize_test {
namespace {

// Sets a shared value; its identifier is the value it sets.
class SetValue final : public ICommand {
public:
    SetValue(std::string* state, std::string oldValue, std::string newValue)
        : _state(state), _old(std::move(oldValue)), _new(std::move(newValue)) {}
    void Execute() override { *_state = _new; }
    void UnExecute() override { *_state = _old; }
    std::string GetName() const override { return "SET"; }
    std::string GetIdentifier() const override { return "SET_" + _new; }

private:
    std::string* _state;
    std::string _old, _new;
};

std::string Ids(const auto& list) {
    std::string out;
    for (const auto& c : list) out += (out.empty() ? "" : " ") + c->GetIdentifier().substr(4);
    return out;
}

class CommandManagerTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m->Clear();
    }
    void TearDown() override {
        m->Clear();
        EngineFixture::TearDown();
    }
    // Steps: "A" picks value A (a recorded command from the current value), "-A" picks A without
    // recording, "u" undoes, "r" redoes.
    void Run(const std::string& steps) {
        std::istringstream in(steps);
        for (std::string s; in >> s;) {
            if (s == "u") {
                m->Undo();
            } else if (s == "r") {
                m->Redo();
            } else if (s[0] == '-') {
                m->Execute(std::make_unique<SetValue>(&state, state, s.substr(1)), false);
            } else {
                m->Execute(std::make_unique<SetValue>(&state, state, s));
            }
        }
    }
    CommandManager* m = CommandManager::Instance();
    std::string state = "X";
};

TEST_F(CommandManagerTest, SequencesMoveCommandsBetweenTheLists) {
    struct Case {
        const char* steps;
        const char* value;  // the shared value afterwards
        const char* undo;   // identifiers in the undo list, oldest first
        const char* redo;   // identifiers in the redo list, next first
    };
    const Case cases[] = {
        {"", "X", "", ""},
        {"u r u", "X", "", ""},  // empty lists: nothing happens
        {"A B", "B", "A B", ""},
        {"A B u", "A", "A", "B"},
        {"A B u u", "X", "", "A B"},
        {"A B u u r", "A", "A", "B"},
        {"A B u u r r r", "B", "A B", ""},
        // A again while A is recorded: performed, not recorded; two undos walk back B then A.
        {"A B A", "A", "A B", ""},
        {"A B A u", "A", "A", "B"},
        {"A B A u u", "X", "", "A B"},
        // A new recorded command after an undo drops the redo list ...
        {"A B u C", "C", "A C", ""},
        // ... but one whose identifier is still in the undo list keeps it.
        {"A B u A", "A", "A", "B"},
        {"A B u A r", "B", "A B", ""},
        {"A B u u A r", "A", "A", ""},
        // Unrecorded commands are performed and leave both lists alone.
        {"A B u -C", "C", "A", "B"},
        {"-A", "A", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        m->Clear();
        state = "X";
        Run(c.steps);
        EXPECT_EQ(state, c.value);
        EXPECT_EQ(Ids(m->undoCommands()), c.undo);
        EXPECT_EQ(Ids(m->redoCommands()), c.redo);
        EXPECT_EQ(m->CanUndo(), *c.undo != '\0');
        EXPECT_EQ(m->CanRedo(), *c.redo != '\0');
    }
}

TEST_F(CommandManagerTest, DuplicateIsLoggedOnceAndClearEmptiesBoth) {
    Run("A B u A");
    EXPECT_TRUE(logs().Contains("Command[SET_A] already exist, skip add."));
    EXPECT_EQ(logs().Lines().size(), 1u);
    SetValue probe(&state, "", "A");
    EXPECT_TRUE(m->IsCommandExist(probe));
    m->Clear();
    EXPECT_FALSE(m->IsCommandExist(probe));
    EXPECT_FALSE(m->CanUndo());
    EXPECT_FALSE(m->CanRedo());
    // With record true it behaves as a recorded Execute.
    m->Execute(std::make_unique<SetValue>(&state, state, "D"), true);
    EXPECT_EQ(Ids(m->undoCommands()), "D");
    m->Execute(nullptr);
    m->Execute(nullptr, false);
    EXPECT_EQ(Ids(m->undoCommands()), "D");
}

}  // namespace
}  // namespace velk::customize_test
