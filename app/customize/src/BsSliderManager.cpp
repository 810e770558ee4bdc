/*
 * Connects up to three body-shape sliders to the avatar's blend shapes. While a slider moves, its
 * 0..1 value goes out as a 0..100 weight in Event_ChangeBlendshape; when the drag ends, the whole
 * change becomes one CommandBlendShape in CommandManager. Each slot remembers the item it is wired
 * to, and EnsureWired compares the two, so items assigned after Awake are picked up by Populate,
 * Show or Reset.
 */
#include "velk/app/customize/BsSliderManager.h"

#include <algorithm>
#include <memory>

#include "velk/app/customize/CommandBlendShape.h"
#include "velk/app/customize/CommandManager.h"
#include "velk/app/customize/UniSliderEvent.h"
#include "velk/app/customize/UniSliderItem.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkEventSystem.h"
#include "velk/ui/Slider.h"

namespace velk {

namespace {

// Accepts weights on either scale: above 1 the weight is read as a percentage, so 50 gives 0.5,
// while 0.5 and 1 pass through unchanged.
float SliderValueOfWeight(float weight) {
    return weight > 1.0f ? weight / 100.0f : weight;
}

void SetValue(UniSliderItem* item, float value) {
    if (!item) return;
    if (Slider* s = item->slider.get()) s->set_value(value);
}

}  // namespace

void BsSliderManager::Awake() {
    EnsureWired();
}

// Rewires only slots whose item changed or is empty, so repeated calls don't connect the same
// slider twice.
void BsSliderManager::EnsureWired() {
    const Ref<UniSliderItem>* items[] = {&slider1, &slider2, &slider3};
    for (size_t i = 0; i < _wired.size(); ++i)
        if (!(_wired[i] == items[i]->get()) || !_wired[i]) Wire(_wired[i], *items[i]);
}

void BsSliderManager::OnCloned(const CloneMap& map) {
    ObjectRoot = map.Map(ObjectRoot);
    slider1 = map.Map(slider1);
    slider2 = map.Map(slider2);
    slider3 = map.Map(slider3);
    // The original's listeners stay with the original.
    _wired = {};
}

void BsSliderManager::Wire(Ref<UniSliderItem>& wired, const Ref<UniSliderItem>& item) {
    // The slot's connections are tagged with the slot: re-wiring undoes the previous ones.
    connections().Clear(&wired);
    // Emptied before the null check, so a slot without an item stays unwired and EnsureWired tries
    // it again on its next call.
    wired = nullptr;
    UniSliderItem* it = item.get();
    if (!it) return;
    wired = item;
    // The handlers hold Refs and check them on each call instead of keeping raw pointers.
    Ref<BsSliderManager> self(this);
    if (Slider* s = it->slider.get())
        connections().Add(s->onValueChanged.Connect([self, item](float) {
            if (BsSliderManager* m = self.get()) m->SliderCallback(item.get());
        }),
                          &wired);
    if (UniSliderEvent* e = it->sliderEvent.get()) {
        connections().Add(e->OnBeginDragEvent.Connect([self, item] {
            if (BsSliderManager* m = self.get()) m->OnBeginDragEvent(item.get());
        }),
                          &wired);
        connections().Add(e->OnEndDragEvent.Connect([self, item] {
            if (BsSliderManager* m = self.get()) m->OnEndDragEvent(item.get());
        }),
                          &wired);
    }
}

void BsSliderManager::Populate(const std::string& bsName1, float weight1,
                               const std::string& bsName2, float weight2,
                               const std::string& bsName3, float weight3) {
    EnsureWired();
    UniSliderItem* items[] = {slider1.get(), slider2.get(), slider3.get()};
    const std::string* names[] = {&bsName1, &bsName2, &bsName3};
    const float weights[] = {weight1, weight2, weight3};
    // Names go in before any value is set: moving a slider can run SliderCallback, which sends the
    // item's bsName with the weight.
    for (int i = 0; i < 3; ++i)
        if (items[i]) items[i]->bsName = *names[i];
    for (int i = 0; i < 3; ++i) SetValue(items[i], SliderValueOfWeight(weights[i]));
}

void BsSliderManager::Show() {
    EnsureWired();
    if (GameObject* root = ObjectRoot.get()) root->SetActive(true);
}

void BsSliderManager::Hide() {
    if (GameObject* root = ObjectRoot.get()) root->SetActive(false);
}

void BsSliderManager::Reset() {
    EnsureWired();
    SetValue(slider1.get(), 0.0f);
    SetValue(slider2.get(), 0.0f);
    SetValue(slider3.get(), 0.0f);
}

// Live preview during the drag: 0.35 is sent as weight 35. Nothing is recorded for undo here.
void BsSliderManager::SliderCallback(UniSliderItem* item) {
    if (!item) return;
    Slider* s = item->slider.get();
    if (!s) return;
    const float weight = std::clamp(s->value() * 100.0f, 0.0f, 100.0f);
    VelkEventSystem::Instance()->SendEvent(EventDef::Event_ChangeBlendshape, item->bsName, weight);
    item->SetSliderHint(weight);
}

void BsSliderManager::OnBeginDragEvent(UniSliderItem* item) {
    if (!item) return;
    // The change starts where the slider was when the pointer went down: pressing the track
    // away from the handle already moved it.
    UniSliderEvent* events = item->sliderEvent.get();
    // For example, with the handle at 0.2 and a press at 0.7, the change starts from 0.2. Without
    // a held pointer the slider's present value is used.
    if (events && events->pressed())
        item->sliderValueBeginDrag = events->valueAtPress();
    else if (Slider* s = item->slider.get())
        item->sliderValueBeginDrag = s->value();
}

void BsSliderManager::OnEndDragEvent(UniSliderItem* item) {
    if (!item) return;
    Slider* s = item->slider.get();
    if (!s) return;
    // A drag that ends where it began changed nothing.
    if (s->value() == item->sliderValueBeginDrag) return;
    // Execute applies the end value once more and records it, so undo can return to the value from
    // before the press. The event follows because the undo and redo lists have changed by then.
    CommandManager::Instance()->Execute(std::make_unique<CommandBlendShape>(
        item->bsName, item->sliderValueBeginDrag, s->value(), item));
    UniEventSystem::Instance()->SendEvent(UniEventDef::Update_Redo_State);
}

}  // namespace velk
