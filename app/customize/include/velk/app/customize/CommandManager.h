#pragma once
// The undo/redo history of the customisation scene: a process-wide manager created on first
// use. Execute performs a command and records it, unless a command with the same identifier is
// already in the undo list (then it is performed only). Undo and Redo move commands between the
// two lists; the lists own their commands. Main thread only.
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "velk/app/customize/ICommand.h"
#include "velk/base/Singleton.h"

namespace velk {

class CommandManager : public Singleton<CommandManager> {
public:
    /// Performs `command`, then records it (and empties the redo list) unless its identifier
    /// is already in the undo list.
    void Execute(std::unique_ptr<ICommand> command);
    /// With `record` false: performs `command` and records nothing. With true: as Execute.
    void Execute(std::unique_ptr<ICommand> command, bool record);

    /// Reverts the newest recorded command and moves it to the front of the redo list.
    void Undo();
    /// Performs the first command of the redo list again and appends it to the undo list.
    void Redo();

    bool CanUndo() const { return !undoList.empty(); }
    bool CanRedo() const { return !redoList.empty(); }
    /// Empties both lists.
    void Clear();
    /// Whether a command in the undo list has `command`'s identifier.
    bool IsCommandExist(const ICommand& command) const;

    /// Oldest first.
    const std::vector<std::unique_ptr<ICommand>>& undoCommands() const { return undoList; }
    /// Next to redo first.
    const std::deque<std::unique_ptr<ICommand>>& redoCommands() const { return redoList; }

private:
    friend class Singleton<CommandManager>;
    CommandManager() = default;

    std::vector<std::unique_ptr<ICommand>> undoList;
    std::deque<std::unique_ptr<ICommand>> redoList;
};

}  // namespace velk
