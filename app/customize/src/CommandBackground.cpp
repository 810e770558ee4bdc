/*
 * One undoable change of the background: a picture, a colour or a clear, chosen by the constructor
 * used. Each constructor also stores what is showing at that moment, so a command must be built
 * before the change it describes is made. Execute and UnExecute then apply the new or the stored
 * state through UniBackgroundManager, and do nothing when there is no manager.
 */
#include "velk/app/customize/CommandBackground.h"
#include "velk/text/Number.h"

#include <cstdio>

#include "velk/app/customize/CommandConst.h"
#include "velk/app/customize/UniBackgroundManager.h"

namespace velk {

namespace {

const char* KindName(CommandBackground::CMD_DEF kind) {
    switch (kind) {
        case CommandBackground::CMD_DEF::TEXTURE:
            return "TEXTURE";
        case CommandBackground::CMD_DEF::COLOR:
            return "COLOR";
        case CommandBackground::CMD_DEF::CLEAR:
            return "CLEAR";
    }
    return "CLEAR";
}

// Equal colours give equal texts; the identifier is only compared and logged.
std::string ColorText(const glm::vec4& c) {
    return "RGBA(" + text::FixedPoint(c.r, 3) + ", " + text::FixedPoint(c.g, 3) + ", " +
           text::FixedPoint(c.b, 3) + ", " + text::FixedPoint(c.a, 3) + ")";
}

}  // namespace

void CommandBackground::ReadCurrent() {
    // Without a manager the old values keep their initial state. GetBackground returns by value,
    // so moving the texture out takes nothing from the manager.
    if (UniBackgroundManager* bg = UniBackgroundManager::Instance()) {
        UniBackgroundManager::Background current = bg->GetBackground();
        oldTex = std::move(current.texture);
        oldColor = current.color;
    }
}

CommandBackground::CommandBackground() : cmdType(CMD_DEF::CLEAR) {
    ReadCurrent();
}

CommandBackground::CommandBackground(std::shared_ptr<Texture> tex, std::optional<std::string> name)
    : newTex(std::move(tex)), bgName(std::move(name)), cmdType(CMD_DEF::TEXTURE) {
    ReadCurrent();
}

CommandBackground::CommandBackground(const glm::vec4& color)
    : newColor(color), cmdType(CMD_DEF::COLOR) {
    ReadCurrent();
}

void CommandBackground::Execute() {
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    if (!bg) return;
    switch (cmdType) {
        case CMD_DEF::TEXTURE:
            // Passed as a copy, not moved, because CommandManager::Redo calls Execute again on the
            // same command.
            bg->SetBackground(newTex, bgName);
            break;
        case CMD_DEF::COLOR:
            bg->SetBackgroundColor(newColor);
            break;
        case CMD_DEF::CLEAR:
            bg->ClearBackground();
            break;
    }
}

void CommandBackground::UnExecute() {
    UniBackgroundManager* bg = UniBackgroundManager::Instance();
    if (!bg) return;
    switch (cmdType) {
        case CMD_DEF::TEXTURE:
        case CMD_DEF::CLEAR:
            bg->SetBackground(oldTex, bgName);
            break;
        case CMD_DEF::COLOR:
            bg->SetBackgroundColor(oldColor);
            break;
    }
}

std::string CommandBackground::GetName() const {
    return CommandConst::COMMAND_BACKGROUND;
}

std::string CommandBackground::GetIdentifier() const {
    // CommandManager does not record a command whose identifier is already in its undo list.
    // Pictures are told apart by bgName, not by the texture, and colours by three decimals: a red
    // one ends in "_COLOR_RGBA(1.000, 0.000, 0.000, 1.000)_" with nothing after it, as it has no
    // name.
    return std::string(CommandConst::COMMAND_BACKGROUND) + "_" + KindName(cmdType) + "_" +
           ColorText(newColor) + "_" + bgName.value_or("");
}

}  // namespace velk
