#pragma once
// An undoable change of the customisation scene: performed by Execute, reverted by UnExecute.
// Two commands with equal identifiers stand for the same change; the command manager records
// such a change only once.
#include <string>

namespace velk {

class ICommand {
public:
    virtual ~ICommand() = default;
    virtual void Execute() = 0;
    virtual void UnExecute() = 0;
    /// The command's kind (one of CommandConst).
    virtual std::string GetName() const = 0;
    /// The kind plus the command's target and new value.
    virtual std::string GetIdentifier() const = 0;
};

}  // namespace velk
