#pragma once
// The download indicator on an image in the item grids: each time it is shown it fills its
// image from the current amount to full over `time` seconds, then empties it and hides its
// object.
#include "velk/core/Core.h"
#include "velk/frame/Task.h"

namespace velk {

class Image;

class UIDownloader final : public Cloneable<UIDownloader> {
public:
    float time = 0.35f;

    void Awake() override;
    void OnEnable() override;
    void OnCloned(const CloneMap& map) override;

private:
    static Task Fill(Ref<UIDownloader> self);
    Ref<Image> _image;
    Coroutine _fill;
};

}  // namespace velk
