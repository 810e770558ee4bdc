#pragma once
// The kind names of the customisation commands.
namespace velk {

struct CommandConst {
    static constexpr const char* COMMAND_DRESS = "COMMAND_DRESS";
    static constexpr const char* COMMAND_BACKGROUND = "COMMAND_BACKGROUND";
    static constexpr const char* COMMAND_BLENDSHAPE = "COMMAND_BLENDSHAPE";
};

}  // namespace velk
