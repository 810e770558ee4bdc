#pragma once
// The background behind the avatar: a picture, a plain colour or nothing. It is shown twice, on
// screen behind the avatar (mainImage) and in front of the recording camera (recordImage), so
// recordings carry the background the user sees. While the record scene is open the recording
// image keeps its own picture and colour; only the on-screen image follows.
#include <memory>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/render/Texture.h"
#include "velk/ui/AspectRatioFitter.h"
#include "velk/ui/RawImage.h"

namespace velk {

class UniBackgroundManager final : public Cloneable<UniBackgroundManager> {
public:
    /// The cached manager while its view is open; otherwise the first one of an open view, then
    /// the cached one, then the first one in the scene.
    static UniBackgroundManager* Instance();

    /// Disables both images and remembers their colours as set up in the scene.
    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// Shows `tex` (none keeps the images without a picture) in white under the name `bgName`.
    void SetBackground(std::shared_ptr<Texture> tex, std::optional<std::string> bgName);
    /// Shows the plain colour `color`; both images lose their picture.
    void SetBackgroundColor(const glm::vec4& color);
    /// Back to the look the images had when the scene was created; `bgName` is kept.
    void ClearBackground();
    /// Raised after each of the three changes above (the panels' marks follow it).
    Delegate<void()> Changed;

    struct Background {
        std::shared_ptr<Texture> texture;
        glm::vec4 color{1.0f};
    };
    /// What shows behind the avatar: the main image's current picture (none for a colour) and
    /// colour; while the main image is off (nothing set, or cleared), no picture and the main
    /// camera's clear colour, which is what the screen shows there.
    Background GetBackground() const;

    Ref<RawImage> mainImage;
    Ref<RawImage> recordImage;
    Ref<AspectRatioFitter> mainFitter;
    Ref<AspectRatioFitter> recordFitter;
    glm::vec4 oldMainImageColor{1.0f};
    glm::vec4 oldRecordImageColor{1.0f};
    std::optional<std::string> bgName;

private:
    void TakeSceneColors();
    static bool RecordSceneOpen();

    static inline Ref<UniBackgroundManager> _instance;
    bool _colorsTaken = false;
};

}  // namespace velk
