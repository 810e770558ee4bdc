/*
 * Plays a progress image each time its object is enabled: the fill runs to full over `time`
 * seconds, then resets to empty and the object deactivates itself.
 */
#include "velk/app/customize/UIDownloader.h"

#include <algorithm>

#include "velk/core/Time.h"
#include "velk/ui/Image.h"

namespace velk {

void UIDownloader::Awake() {
    _image = gameObject()->GetComponent<Image>();
}

void UIDownloader::OnCloned(const CloneMap&) {
    _image = nullptr;
    _fill = Coroutine();
}

void UIDownloader::OnEnable() {
    if (!_image) _image = gameObject()->GetComponent<Image>();
    _fill.Stop();
    _fill = StartCoroutine(this, Fill(Ref<UIDownloader>(this)));
}

Task UIDownloader::Fill(Ref<UIDownloader> self) {
    UIDownloader* me = self.get();
    Image* image = me ? me->_image.get() : nullptr;
    if (!image) co_return;
    const float from = image->fillAmount();
    // With a time of zero or less the loop is skipped, and with it the division by duration.
    const float duration = std::max(me->time, 0.0f);
    float elapsed = 0.0f;
    while (elapsed < duration) {
        co_await NextFrame{};
        // Both may have gone during the wait, so they are looked up again after each frame.
        if (!(me = self.get()) || !(image = me->_image.get())) co_return;
        elapsed += Time::deltaTime();
        // Starting at 0.25 with half the time gone, this gives 0.25 + 0.75 * 0.5 = 0.625.
        image->set_fillAmount(from + (1.0f - from) * std::min(elapsed / duration, 1.0f));
    }
    image->set_fillAmount(0.0f);
    me->gameObject()->SetActive(false);
}

}  // namespace velk
