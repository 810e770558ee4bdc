#include "velk/app/customize/CommandManager.h"

#include "velk/base/VelkDebug.h"

namespace velk {

void CommandManager::Execute(std::unique_ptr<ICommand> command) {
    if (!command) return;
    command->Execute();
    if (IsCommandExist(*command)) {
        VelkDebug::Log("Command[" + command->GetIdentifier() + "] already exist, skip add.",
                       DebugSource::App);
        return;
    }
    undoList.push_back(std::move(command));
    // Dropping the redo commands may release the textures and sliders they hold; the command
    // just recorded is already safe in the undo list.
    redoList.clear();
}

void CommandManager::Execute(std::unique_ptr<ICommand> command, bool record) {
    if (record) {
        Execute(std::move(command));
        return;
    }
    if (command) command->Execute();
}

void CommandManager::Undo() {
    if (undoList.empty()) return;
    std::unique_ptr<ICommand> command = std::move(undoList.back());
    undoList.pop_back();
    command->UnExecute();
    redoList.push_front(std::move(command));
}

void CommandManager::Redo() {
    if (redoList.empty()) return;
    std::unique_ptr<ICommand> command = std::move(redoList.front());
    redoList.pop_front();
    command->Execute();
    undoList.push_back(std::move(command));
}

void CommandManager::Clear() {
    // Moved out first so that a command's destructor never sees half-cleared lists.
    auto undo = std::move(undoList);
    auto redo = std::move(redoList);
    undoList.clear();
    redoList.clear();
}

bool CommandManager::IsCommandExist(const ICommand& command) const {
    const std::string id = command.GetIdentifier();
    for (const auto& c : undoList)
        if (c->GetIdentifier() == id) return true;
    return false;
}

}  // namespace velk
