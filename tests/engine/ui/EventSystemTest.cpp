/*
 * Drives an EventSystem with made-up pointer events and checks which objects receive which handler
 * calls, and in what order. SetUp creates the event system, each test builds its canvases and
 * images, and Record attaches a Recorder that appends to the fixture's shared log. Most tests call
 * PointerDown, PointerMove and PointerUp directly; the last one injects input and steps the frame
 * loop instead. The log keeps growing within a test, so it is cleared before each new sequence
 * whose exact contents are compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiFixture.h"
#include "velk/core/BasicComponents.h"
#include "velk/input/Input.h"
#include "velk/ui/Button.h"
#include "velk/ui/EventHandlers.h"
#include "velk/ui/PointerEventData.h"
#include "velk/ui/ScrollRect.h"
#include "velk/ui/Text.h"
#include "velk/ui/Toggle.h"

namespace velk {
namespace {

using testing::UiFixture;

// Writes every event it gets into a shared log as "<object>:<event>".
class Recorder final : public Component,
                       public IPointerDownHandler,
                       public IPointerUpHandler,
                       public IPointerClickHandler,
                       public IPointerEnterHandler,
                       public IPointerExitHandler,
                       public IBeginDragHandler,
                       public IDragHandler,
                       public IEndDragHandler {
public:
    // Must be set before the first event arrives, because Note uses it unchecked. Record does this
    // right after adding the component.
    std::vector<std::string>* log = nullptr;
    void Note(const char* what) { log->push_back(gameObject()->name() + ":" + what); }
    void OnPointerDown(PointerEventData&) override { Note("down"); }
    void OnPointerUp(PointerEventData&) override { Note("up"); }
    void OnPointerClick(PointerEventData&) override { Note("click"); }
    void OnPointerEnter(PointerEventData&) override { Note("enter"); }
    void OnPointerExit(PointerEventData&) override { Note("exit"); }
    void OnBeginDrag(PointerEventData&) override { Note("begindrag"); }
    void OnDrag(PointerEventData& e) override {
        Note("drag");
        lastDelta = e.delta;
    }
    void OnEndDrag(PointerEventData&) override { Note("enddrag"); }
    glm::vec2 lastDelta{0.0f};
};

class EventSystemTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        events = GameObject::Create("EventSystem")->AddComponent<EventSystem>();
    }
    Recorder* Record(GameObject* go) {
        auto* r = go->AddComponent<Recorder>();
        r->log = &log;
        return r;
    }
    // Presses and releases at one point with no move between, so a tap can't turn into a drag. The
    // id tells pointers apart.
    void Tap(glm::vec2 p, int id = 0) {
        events->PointerDown(id, p);
        events->PointerUp(id, p);
    }
    EventSystem* events = nullptr;
    std::vector<std::string> log;
};

// Turns a miss into the text "none", so that a table of expected names can cover empty points too.
std::string NameAt(EventSystem* es, glm::vec2 p) {
    GameObject* go = es->Raycast(p);
    return go ? go->name() : "none";
}

// A higher sortingOrder wins first. Between canvases of equal order the later one is in front, and
// within a canvas the later or deeper element is.
TEST_F(EventSystemTest, HitTestingFollowsSortingOrderThenHierarchy) {
    Canvas* low = MakeCanvas("Low", 0);
    Canvas* high = MakeCanvas("High", 5);
    Canvas* later = MakeCanvas("Later", 0);
    MakeImage("LowBack", low->transform(), 0, 0, 200, 200);
    Image* lowFront = MakeImage("LowFront", low->transform(), 50, 50, 100, 100);
    MakeImage("LaterPanel", later->transform(), 0, 150, 100, 100);
    MakeImage("HighCorner", high->transform(), 180, 180, 50, 50);
    // A child is drawn after (over) its parent.
    MakeImage("FrontChild", lowFront->transform(), 10, 10, 20, 20);

    struct Case {
        glm::vec2 point;
        const char* expected;
    };
    // At (60, 160) both LowBack and LaterPanel are hit on canvases of order 0, and the later
    // canvas wins; LowFront ends at y 150. FrontChild sits at 50 + 10, so it covers 60 to 80 on
    // both axes and (65, 65) finds it over its parent. At (190, 190) HighCorner beats LowBack by
    // sorting order alone.
    const Case cases[] = {
        {{10, 10}, "LowBack"},     {{100, 100}, "LowFront"},   {{65, 65}, "FrontChild"},
        {{60, 160}, "LaterPanel"}, {{190, 190}, "HighCorner"}, {{300, 300}, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameAt(events, c.point), c.expected) << c.point.x << "," << c.point.y;

    high->sortingOrder = -1;  // now below both others
    EXPECT_EQ(NameAt(events, {190, 190}), "LowBack");
    // The list runs front to back, so the canvas just moved to order -1 comes last. LaterPanel
    // ends at x 100 and isn't in it.
    auto all = events->RaycastAll({190, 190});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].gameObject->name(), "HighCorner");
}

TEST_F(EventSystemTest, ElementsThatTakeNoHitsLetPointersThrough) {
    Canvas* canvas = MakeCanvas("Canvas");
    MakeImage("Back", canvas->transform(), 0, 0, 200, 200);
    struct Case {
        const char* name;
        void (*apply)(Image* front);
    };
    const Case cases[] = {
        {"raycastTarget off", [](Image* f) { f->raycastTarget = false; }},
        {"graphic disabled", [](Image* f) { f->set_enabled(false); }},
        {"object inactive", [](Image* f) { f->gameObject()->SetActive(false); }},
        {"group blocks no raycasts",
         [](Image* f) {
             // The group goes on the holder, not on the image, which shows that the flag reaches
             // down to descendants.
             f->transform()->parent()->gameObject()->AddComponent<CanvasGroup>()->blocksRaycasts =
                 false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RectTransform* holder =
            MakeRect(std::string("Holder ") + c.name, canvas->transform(), 0, 0, 200, 200);
        Image* front = MakeImage("Front", holder->transform(), 0, 0, 100, 100);
        // Front has to be hit before the change; otherwise finding Back afterwards would prove
        // nothing. The holder has no graphic and so takes no hits itself.
        EXPECT_EQ(NameAt(events, {50, 50}), "Front");
        c.apply(front);
        EXPECT_EQ(NameAt(events, {50, 50}), "Back");
        // Each case gets its own holder, removed at once, so that a disabled image or an added
        // group can't affect the next case.
        GameObject::DestroyImmediate(holder->gameObject());
    }
    // A group that blocks raycasts above a whole canvas hides it.
    Canvas* top = MakeCanvas("Top", 3);
    MakeImage("TopImage", top->transform(), 0, 0, 100, 100);
    EXPECT_EQ(NameAt(events, {50, 50}), "TopImage");
    // A group on the canvas object takes the whole canvas out of hit testing, even though its
    // order of 3 still puts it in front.
    top->gameObject()->AddComponent<CanvasGroup>()->blocksRaycasts = false;
    EXPECT_EQ(NameAt(events, {50, 50}), "Back");
}

TEST_F(EventSystemTest, TapSendsDownUpClickToTheNearestHandler) {
    Canvas* canvas = MakeCanvas("Canvas");
    Image* panel = MakeImage("Panel", canvas->transform(), 0, 0, 200, 200);
    Record(panel->gameObject());
    // The icon has no handlers itself: its events go up to the panel.
    MakeImage("Icon", panel->transform(), 10, 10, 50, 50);
    Tap({20, 20});
    // Enter comes before down because the pointer first has to arrive over the object. A lifted
    // touch is no longer over anything, so exit follows the click.
    EXPECT_EQ(log, (std::vector<std::string>{"Panel:enter", "Panel:down", "Panel:up", "Panel:click",
                                             "Panel:exit"}));

    // Released somewhere else: the move there drags, up goes to the pressed object, no click.
    log.clear();
    events->PointerDown(1, {20, 20});
    // This 5-pixel move is too short to start a drag and logs nothing. The exit, begindrag and
    // drag come from PointerUp, which first handles the move to its own position and then sends up
    // and enddrag.
    events->PointerMove(1, {20, 25});
    events->PointerUp(1, {300, 300});
    EXPECT_EQ(
        log, (std::vector<std::string>{"Panel:enter", "Panel:down", "Panel:exit", "Panel:begindrag",
                                       "Panel:drag", "Panel:up", "Panel:enddrag"}));

    // A cancelled touch sends no click.
    log.clear();
    events->PointerDown(2, {20, 20});
    // The last argument marks the touch as cancelled. Up and exit are still sent, so that an
    // object which saw the press also sees it end.
    events->PointerUp(2, {20, 20}, true);
    EXPECT_EQ(log,
              (std::vector<std::string>{"Panel:enter", "Panel:down", "Panel:up", "Panel:exit"}));
}

// Clicks and drags may belong to different objects: the button on the item takes the press, while
// the list behind it takes the drag. The first sequence moves about 5.4 pixels and stays a click;
// the second moves 20 pixels and becomes a drag.
TEST_F(EventSystemTest, DragBeginsPastTheThresholdAndEndsTheClick) {
    Canvas* canvas = MakeCanvas("Canvas");
    Image* list = MakeImage("List", canvas->transform(), 0, 0, 300, 300);
    Record(list->gameObject());
    Image* item = MakeImage("Item", list->transform(), 0, 0, 100, 100);
    auto* button = item->gameObject()->AddComponent<Button>();
    int clicks = 0;
    button->onClick.Add([&] { ++clicks; });

    // Small wobble: still a click.
    events->PointerDown(0, {50, 50});
    events->PointerMove(0, {55, 52});
    events->PointerUp(0, {55, 52});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "List:begindrag"), 0);

    // A real drag goes to the list (the button has no drag handler) and cancels the click.
    log.clear();
    events->PointerDown(0, {50, 50});
    events->PointerMove(0, {50, 70});
    events->PointerMove(0, {50, 120});
    events->PointerUp(0, {50, 120});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->isPressed());
    // The list logs no down, up or click, because the button is the nearer handler for those. It
    // still gets enter and exit, since hovering a child also hovers its parents. The move that
    // crosses the threshold sends both begindrag and drag, which gives two drags for two moves.
    EXPECT_EQ(log, (std::vector<std::string>{"List:enter", "List:begindrag", "List:drag",
                                             "List:drag", "List:enddrag", "List:exit"}));
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(EventSystemTest, EnterAndExitFollowTheMouseAcrossNestedObjects) {
    Canvas* canvas = MakeCanvas("Canvas");
    Image* outer = MakeImage("Outer", canvas->transform(), 0, 0, 200, 200);
    Image* inner = MakeImage("Inner", outer->transform(), 50, 50, 50, 50);
    Image* other = MakeImage("Other", canvas->transform(), 250, 0, 50, 50);
    for (Image* i : {outer, inner, other}) Record(i->gameObject());
    const int mouse = EventSystem::kMousePointerId;
    events->PointerMove(mouse, {10, 10});
    events->PointerMove(mouse, {60, 60});   // onto the child: the parent is not left
    events->PointerMove(mouse, {10, 10});   // back to the parent
    events->PointerMove(mouse, {260, 10});  // to a sibling tree
    // Only objects that differ between the old and new chain of hovered parents are told. Going
    // from Outer to Inner therefore adds Inner alone, and coming back removes only Inner. When the
    // chains share nothing, exits are sent before enters.
    EXPECT_EQ(log, (std::vector<std::string>{"Outer:enter", "Inner:enter", "Inner:exit",
                                             "Outer:exit", "Other:enter"}));
    EXPECT_TRUE(events->IsPointerOverGameObject());
    // This point is still on the screen but no image covers it.
    events->PointerMove(mouse, {390, 790});
    EXPECT_FALSE(events->IsPointerOverGameObject());
}

// The button and the toggle both lie over Back, which records clicks. A control that is switched
// off must ignore the tap yet still swallow it.
TEST_F(EventSystemTest, ControlsActOnlyWhileInteractableButStillBlock) {
    Canvas* canvas = MakeCanvas("Canvas");
    Image* back = MakeImage("Back", canvas->transform(), 0, 0, 200, 200);
    Record(back->gameObject());
    Image* face = MakeImage("Button", canvas->transform(), 0, 0, 100, 100);
    auto* button = face->gameObject()->AddComponent<Button>();
    Image* toggleFace = MakeImage("Toggle", canvas->transform(), 100, 100, 100, 100);
    auto* toggle = toggleFace->gameObject()->AddComponent<Toggle>();
    // The tap at (150, 150) misses this check mark, which covers 110 to 130, and lands on the
    // toggle's own face.
    Image* check = MakeImage("Check", toggleFace->transform(), 10, 10, 20, 20);
    toggle->graphic = check;
    int clicks = 0;
    std::vector<bool> toggled;
    button->onClick.Add([&] { ++clicks; });
    toggle->onValueChanged.Add([&](bool on) { toggled.push_back(on); });

    Tap({50, 50});
    Tap({150, 150});
    Tap({150, 150});
    EXPECT_EQ(clicks, 1);
    // The toggle starts switched on, so the first tap reports false and the second brings it back
    // to true.
    EXPECT_EQ(toggled, (std::vector<bool>{false, true}));
    EXPECT_TRUE(check->enabled());

    button->set_interactable(false);
    auto* group = canvas->gameObject()->AddComponent<CanvasGroup>();
    // The group switches off every control below the canvas, including the toggle, whose own flag
    // is untouched. It leaves blocksRaycasts alone, so hits still land.
    group->interactable = false;
    Tap({50, 50});
    Tap({150, 150});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(toggled.size(), 2u);
    // The controls still take the press: nothing reaches the image behind them.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Back:click"), 0);

    group->interactable = true;
    // With the group on again this tap turns the toggle from on to off, which adds a third report
    // and hides the check mark.
    Tap({150, 150});
    EXPECT_EQ(toggled.size(), 3u);
    EXPECT_FALSE(check->enabled());
    // The state and the check mark change but no listener is called, so the count stays at three.
    toggle->SetIsOnWithoutNotify(true);
    EXPECT_EQ(toggled.size(), 3u);
    EXPECT_TRUE(check->enabled());
}

TEST_F(EventSystemTest, HandlersMayDestroyTheirObjectMidEvent) {
    Canvas* canvas = MakeCanvas("Canvas");
    Image* face = MakeImage("Button", canvas->transform(), 0, 0, 100, 100);
    auto* button = face->gameObject()->AddComponent<Button>();
    GameObject* go = face->gameObject();
    // The click handler destroys its own button while the event is still being sent. A tap
    // normally sends exit after click, so the event system must cope with the target vanishing in
    // between. The pointer is captured by value, as the handler needs nothing else from the test.
    button->onClick.Add([go] { GameObject::DestroyImmediate(go); });
    Tap({50, 50});
    EXPECT_EQ(NameAt(events, {50, 50}), "none");
    // A second tap at the same place would fail if the event system still held on to the destroyed
    // object as pressed or hovered.
    Tap({50, 50});
}

// The content is 600 wide in a view of 200, so it can travel 400 pixels: an anchored x of 0 is the
// start and -400 the end.
TEST_F(EventSystemTest, ScrollRectDragMovesContentWithinBounds) {
    Canvas* canvas = MakeCanvas("Canvas");
    Image* view = MakeImage("View", canvas->transform(), 0, 0, 200, 100);
    auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
    RectTransform* content = MakeRect("Content", view->transform(), 0, 0, 600, 100);
    scroll->content = content;
    scroll->vertical = false;
    std::vector<float> positions;
    scroll->onValueChanged.Add([&](glm::vec2 p) { positions.push_back(p.x); });

    events->PointerDown(0, {150, 50});
    events->PointerMove(0, {140, 60});  // past the threshold: drag begins and moves
    events->PointerMove(0, {50, 80});   // -90 more; vertical is locked
    EXPECT_TRUE(scroll->isDragging());
    // The move that starts the drag counts in full: 150 to 140 gives -10, and 140 to 50 gives -90
    // more.
    EXPECT_NEAR(content->anchoredPosition.x, -100, 1e-3f);
    EXPECT_EQ(content->anchoredPosition.y, 0);
    events->PointerMove(0, {-500, 80});  // past the end: held at the far edge
    events->PointerUp(0, {-500, 80});
    EXPECT_FALSE(scroll->isDragging());
    // The pointer went 650 pixels left of the press, but the content stops at 200 - 600 = -400,
    // which is a normalized position of 1.
    EXPECT_NEAR(content->anchoredPosition.x, -400, 1e-3f);
    EXPECT_NEAR(scroll->horizontalNormalizedPosition(), 1.0f, 1e-5f);
    ASSERT_FALSE(positions.empty());
    EXPECT_NEAR(positions.back(), 1.0f, 1e-5f);

    scroll->set_horizontalNormalizedPosition(0.25f);
    // A quarter of the 400 pixels of travel.
    EXPECT_NEAR(content->anchoredPosition.x, -100, 1e-3f);
}

TEST_F(EventSystemTest, InjectedTouchesAndMouseReachControlsThroughTheFrameLoop) {
    // Injected input is static state shared by all tests in the process, so it is reset here and
    // again at the end.
    Input::Reset();
    Canvas* canvas = MakeCanvas("Canvas");
    Image* face = MakeImage("Button", canvas->transform(), 0, 0, 100, 100);
    int clicks = 0;
    face->gameObject()->AddComponent<Button>()->onClick.Add([&] { ++clicks; });
    // Press and release in one frame still make a click.
    Input::InjectTouch(4, TouchPhase::Began, {50, 50});
    Input::InjectTouch(4, TouchPhase::Ended, {50, 50});
    // Both phases were injected before this frame, yet the release is acted on only in the next
    // one. The press thus gets a frame of its own, and the click arrives with the second step.
    loop().Step();
    EXPECT_EQ(clicks, 0);
    loop().Step();
    EXPECT_EQ(clicks, 1);
    // A touch dragged off the button and released there is no click.
    Input::InjectTouch(5, TouchPhase::Began, {50, 50});
    loop().Step();
    Input::InjectTouch(5, TouchPhase::Moved, {300, 300});
    loop().Step();
    Input::InjectTouch(5, TouchPhase::Ended, {300, 300});
    loop().Step();
    EXPECT_EQ(clicks, 1);
    // The left mouse button clicks too.
    Input::InjectMousePosition({20, 20});
    Input::InjectMouseButton(0, true);
    loop().Step();
    Input::InjectMouseButton(0, false);
    loop().Step();
    EXPECT_EQ(clicks, 2);
    // Unlike a lifted touch, the mouse stays where it is after the button is released, so it still
    // hovers the image.
    EXPECT_TRUE(events->IsPointerOverGameObject());
    Input::Reset();
}

}  // namespace
}  // namespace velk
