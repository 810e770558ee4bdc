#pragma once
// Applies the SDK events of the customisation view to the current avatar: a hair colour goes
// to the hair, the brows and the beard; a blend-shape weight to its group. Listens from its
// creation to its destruction. Main thread.
#include <string>

#include <glm/glm.hpp>

#include "velk/core/Core.h"

namespace velk {

class CustomizeEventManager final : public Cloneable<CustomizeEventManager> {
public:
    void Awake() override;

    void ChangeHairColorHandler(const glm::vec4& color);
    void ChangeBlendshapeWeight(const std::string& name, float value);
};

}  // namespace velk
