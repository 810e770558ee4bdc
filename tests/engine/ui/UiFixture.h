#pragma once
// A fresh engine with a 400x800 screen and helpers to build UI trees.
#include <string>

#include "velk/core/GameObject.h"
#include "velk/render/Camera.h"
#include "velk/testing/EngineFixture.h"
#include "velk/ui/Canvas.h"
#include "velk/ui/EventSystem.h"
#include "velk/ui/Image.h"
#include "velk/ui/RectTransform.h"

namespace velk::testing {

class UiFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        Camera::SetScreenSize(400, 800);
    }
    void TearDown() override {
        EngineFixture::TearDown();
        Camera::SetScreenSize(720, 1280);
    }

    static Canvas* MakeCanvas(const std::string& name, int sortingOrder = 0) {
        auto* c = GameObject::Create(name)->AddComponent<Canvas>();
        c->sortingOrder = sortingOrder;
        return c;
    }
    /// An element at canvas rectangle (x, y, w, h) measured from its parent's bottom-left corner.
    static RectTransform* MakeRect(const std::string& name, Transform* parent, float x, float y,
                                   float w, float h) {
        RectTransform* rt = RectTransform::Create(name, parent);
        rt->anchorMin = rt->anchorMax = glm::vec2(0.0f);
        rt->pivot = glm::vec2(0.0f);
        rt->anchoredPosition = glm::vec2(x, y);
        rt->sizeDelta = glm::vec2(w, h);
        return rt;
    }
    static Image* MakeImage(const std::string& name, Transform* parent, float x, float y, float w,
                            float h) {
        return MakeRect(name, parent, x, y, w, h)->gameObject()->AddComponent<Image>();
    }
};

}  // namespace velk::testing
