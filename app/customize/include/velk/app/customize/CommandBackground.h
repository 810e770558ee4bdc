#pragma once
// Changes the scene's background: a picture, a plain colour, or a clear. Every form first reads
// the background's current picture and colour, which undo puts back.
#include <memory>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "velk/app/customize/ICommand.h"
#include "velk/render/Texture.h"

namespace velk {

class CommandBackground final : public ICommand {
public:
    enum class CMD_DEF : int { TEXTURE = 0, COLOR = 1, CLEAR = 2 };

    /// A clear.
    CommandBackground();
    /// A picture shown under the name `bgName`.
    CommandBackground(std::shared_ptr<Texture> newTex, std::optional<std::string> bgName);
    /// A plain colour.
    explicit CommandBackground(const glm::vec4& newColor);

    /// Nothing when the scene has no background manager.
    void Execute() override;
    void UnExecute() override;
    std::string GetName() const override;
    /// "COMMAND_BACKGROUND_<kind>_<newColor>_<bgName>".
    std::string GetIdentifier() const override;

    std::shared_ptr<Texture> oldTex;
    std::shared_ptr<Texture> newTex;
    glm::vec4 oldColor{0.0f};
    glm::vec4 newColor{0.0f};
    std::optional<std::string> bgName;
    CMD_DEF cmdType = CMD_DEF::CLEAR;

private:
    void ReadCurrent();
};

}  // namespace velk
