#pragma once
// The pictures of the customisation and create-avatar views, drawn in code (nothing binary is
// kept in the sources): item backgrounds, marks, the download hint, gender icons and the
// create view's backdrop. Each is made once.
#include <memory>

#include "velk/render/Texture.h"
#include "velk/ui/Sprite.h"

namespace velk::customize {

struct CustomizeArt {
    /// A grid item's background, normal and selected (sliced, 20-pixel corners).
    static std::shared_ptr<Sprite> ItemNormal();
    static std::shared_ptr<Sprite> ItemSelected();
    /// The mark around a selected background or music item (sliced).
    static std::shared_ptr<Sprite> SelectedFrame();
    /// A white arrow pointing down on a blue disc: the item still has to be downloaded.
    static std::shared_ptr<Sprite> DownloadArrow();
    /// A red disc with an exclamation mark: the download failed.
    static std::shared_ptr<Sprite> FailedMark();
    /// A grey circle crossed out: no background, no music.
    static std::shared_ptr<Texture> NoneIcon();
    /// A small note: music.
    static std::shared_ptr<Texture> MusicIcon();
    /// The gender symbols (blue for male, pink for female).
    static std::shared_ptr<Sprite> Gender(bool male);
    /// A faint rim around every colour of a strip (so white shows on white).
    static std::shared_ptr<Sprite> ColorRim();
    /// A ring marking the chosen colour of a strip.
    static std::shared_ptr<Sprite> ColorMark();
    /// The create view's soft backdrop.
    static std::shared_ptr<Texture> Backdrop();
};

}  // namespace velk::customize
