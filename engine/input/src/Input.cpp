/*
 * Turns raw input events from host threads into a picture of touches, mouse and keys that holds
 * still for a whole frame. The Inject calls check their arguments and append to a queue behind a
 * mutex; Update takes the queue once per frame and works it into the state that the getters read.
 * An event that would change the same finger, button or key a second time goes back to the front
 * of the queue for the next frame. The lock covers the queue alone, so the getters, Update, Reset
 * and AttachToCurrentLoop belong on one thread.
 */
#include "velk/input/Input.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "velk/frame/FrameLoop.h"
#include "velk/text/Text.h"

namespace velk {
namespace {

constexpr size_t kMaxQueued = 4096;  // a host that floods the queue loses the oldest events
constexpr int kMouseButtons = 3;

// One shape for every kind of event. `phase` means something for touches alone, `down` for buttons
// and keys, `position` for touches and mouse moves; the rest keep their defaults.
struct Event {
    enum class Kind { Touch, MousePosition, MouseButton, Key } kind;
    int id = 0;  // finger, button or key
    TouchPhase phase = TouchPhase::Began;
    bool down = false;
    glm::vec2 position{0.0f};
};

struct State {
    std::mutex queueMutex;
    std::deque<Event> queue;

    // Main-thread state, as of the current frame.
    std::vector<Touch> touches;
    glm::vec2 mouse{0.0f};
    // Sum of all mouse moves applied in this frame, not just the last one.
    glm::vec2 mouseDelta{0.0f};
    bool mouseSeen = false;
    // `buttons` carries over from frame to frame; the Down and Up arrays mark changes and are
    // cleared at the start of each Update.
    std::array<bool, kMouseButtons> buttons{}, buttonsDown{}, buttonsUp{};
    std::array<bool, static_cast<size_t>(KeyCode::Count)> keys{}, keysDown{}, keysUp{};

    // Marks a loop as attached. The installed system holds the owning pointer and `attachments`
    // only weak ones, so an entry expires with its system and a new loop at a reused address isn't
    // taken for the old one.
    struct Attachment {
        FrameLoop* loop = nullptr;
    };
    std::vector<std::weak_ptr<Attachment>> attachments;
};

// Built on first use, which C++ makes thread-safe, so an early Inject call from another thread
// finds a complete state.
State& S() {
    static State s;
    return s;
}

// Shuts out None and Count, so a key that passes is a valid index into the key arrays.
bool ValidKey(KeyCode k) {
    return k > KeyCode::None && k < KeyCode::Count;
}

}  // namespace

// Touches that ended or were canceled this frame still count; the next Update removes them.
int Input::touchCount() {
    return static_cast<int>(S().touches.size());
}

Touch Input::GetTouch(int index) {
    const auto& t = S().touches;
    if (index < 0 || index >= static_cast<int>(t.size())) return Touch{};
    return t[static_cast<size_t>(index)];
}

glm::vec2 Input::mousePosition() {
    return S().mouse;
}
bool Input::mousePresent() {
    return S().mouseSeen;
}

bool Input::GetMouseButton(int b) {
    return b >= 0 && b < kMouseButtons && S().buttons[static_cast<size_t>(b)];
}
bool Input::GetMouseButtonDown(int b) {
    return b >= 0 && b < kMouseButtons && S().buttonsDown[static_cast<size_t>(b)];
}
bool Input::GetMouseButtonUp(int b) {
    return b >= 0 && b < kMouseButtons && S().buttonsUp[static_cast<size_t>(b)];
}

// Names must match exactly, case included. A move of 30 pixels to the right reads as about 3.0 on
// "Mouse X".
float Input::GetAxis(std::string_view name) {
    if (name == "Mouse X") return S().mouseDelta.x * 0.1f;
    if (name == "Mouse Y") return S().mouseDelta.y * 0.1f;
    return 0.0f;
}

bool Input::GetKey(KeyCode k) {
    return ValidKey(k) && S().keys[static_cast<size_t>(k)];
}
bool Input::GetKeyDown(KeyCode k) {
    return ValidKey(k) && S().keysDown[static_cast<size_t>(k)];
}
bool Input::GetKeyUp(KeyCode k) {
    return ValidKey(k) && S().keysUp[static_cast<size_t>(k)];
}

std::optional<KeyCode> Input::KeyFromName(std::string_view name) {
    const std::string n = text::ToLower(name);
    // Relies on A to Z being consecutive in KeyCode: "c" is 2 past 'a', giving KeyCode::C. The
    // digits below need the same of Alpha0 to Alpha9.
    if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z')
        return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (n[0] - 'a'));
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9')
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + (n[0] - '0'));
    struct Named {
        const char* name;
        KeyCode key;
    };
    static const Named named[] = {{"space", KeyCode::Space},         {"return", KeyCode::Return},
                                  {"enter", KeyCode::Return},        {"escape", KeyCode::Escape},
                                  {"backspace", KeyCode::Backspace}, {"tab", KeyCode::Tab},
                                  {"left", KeyCode::LeftArrow},      {"right", KeyCode::RightArrow},
                                  {"up", KeyCode::UpArrow},          {"down", KeyCode::DownArrow}};
    for (const auto& e : named)
        if (n == e.name) return e.key;
    return std::nullopt;
}

static void Push(const Event& e) {
    auto& s = S();
    std::lock_guard lock(s.queueMutex);
    // Makes room before appending, so the newest event is kept even when the queue is full.
    if (s.queue.size() >= kMaxQueued) s.queue.pop_front();
    s.queue.push_back(e);
}

void Input::InjectTouch(int fingerId, TouchPhase phase, glm::vec2 position) {
    // Stationary is what Update assigns to a finger without events, so it is not accepted from
    // outside.
    if (phase == TouchPhase::Stationary) return;
    // A NaN stored as a position would also spoil the next movement, which is computed from it.
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) return;
    Event e{Event::Kind::Touch};
    e.id = fingerId;
    e.phase = phase;
    e.position = position;
    Push(e);
}

void Input::InjectMousePosition(glm::vec2 position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) return;
    Event e{Event::Kind::MousePosition};
    e.position = position;
    Push(e);
}

void Input::InjectMouseButton(int button, bool down) {
    // Update indexes the button arrays with this id unchecked, so the range has to be enforced
    // here.
    if (button < 0 || button >= kMouseButtons) return;
    Event e{Event::Kind::MouseButton};
    e.id = button;
    e.down = down;
    Push(e);
}

void Input::InjectKey(KeyCode key, bool down) {
    if (!ValidKey(key)) return;
    Event e{Event::Kind::Key};
    e.id = static_cast<int>(key);
    e.down = down;
    Push(e);
}

void Input::Update() {
    auto& s = S();
    std::deque<Event> events;
    {
        std::lock_guard lock(s.queueMutex);
        // Swapping keeps the lock short: injecting threads don't wait while events are applied,
        // and what they add meanwhile is left for the next frame.
        events.swap(s.queue);
    }
    // Last frame's ended touches go; the rest stand still until an event moves them.
    std::erase_if(s.touches, [](const Touch& t) {
        return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
    });
    for (Touch& t : s.touches) {
        t.phase = TouchPhase::Stationary;
        t.deltaPosition = glm::vec2(0.0f);
    }
    s.mouseDelta = glm::vec2(0.0f);
    s.buttonsDown = {};
    s.buttonsUp = {};
    s.keysDown = {};
    s.keysUp = {};

    // A finger, button or key that changed this frame keeps its later events for the next one.
    std::unordered_set<int> heldFingers, heldButtons, heldKeys;
    // Deferred events in their original order.
    std::deque<Event> later;
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::Kind::Touch: {
                // Once a finger has changed, its moves wait too, which keeps its events in order.
                // Began, Ended, Began in one batch show as Began, then Ended, then Began over
                // three frames.
                if (heldFingers.count(e.id)) {
                    later.push_back(e);
                    break;
                }
                auto it = std::find_if(s.touches.begin(), s.touches.end(),
                                       [&](const Touch& t) { return t.fingerId == e.id; });
                if (e.phase == TouchPhase::Began) {
                    if (it != s.touches.end()) {
                        // A second press without a release: the old touch ends first.
                        it->phase = TouchPhase::Canceled;
                        heldFingers.insert(e.id);
                        // The next Update drops the canceled touch before it applies events, so
                        // this press then starts a fresh touch.
                        later.push_back(e);
                        break;
                    }
                    // The later moves and release of a finger refused here find no touch and are
                    // skipped below.
                    if (static_cast<int>(s.touches.size()) >= kMaxTouches) break;
                    s.touches.push_back(
                        Touch{e.id, e.position, glm::vec2(0.0f), TouchPhase::Began});
                    heldFingers.insert(e.id);
                    break;
                }
                if (it == s.touches.end()) break;  // no such finger down
                // Must run before the position is overwritten. Moves from x = 10 to 15 and then 25
                // add 5 and 10, a delta of 15.
                it->deltaPosition += e.position - it->position;
                it->position = e.position;
                if (e.phase == TouchPhase::Moved) {
                    if (it->phase != TouchPhase::Began) it->phase = TouchPhase::Moved;
                    break;
                }
                if (it->phase == TouchPhase::Began) {
                    // Pressed and released together: release next frame.
                    heldFingers.insert(e.id);
                    later.push_back(e);
                    break;
                }
                // The ended touch stays in the list so that readers see it for this frame.
                it->phase = e.phase;
                heldFingers.insert(e.id);
                break;
            }
            case Event::Kind::MousePosition:
                // The first position ever seen has nothing to be measured from and counts as no
                // movement. Mouse moves are never deferred, even when a button event queued before
                // them is.
                s.mouseDelta += s.mouseSeen ? e.position - s.mouse : glm::vec2(0.0f);
                s.mouse = e.position;
                s.mouseSeen = true;
                break;
            case Event::Kind::MouseButton: {
                const auto b = static_cast<size_t>(e.id);
                if (heldButtons.count(e.id)) {
                    later.push_back(e);
                    break;
                }
                if (s.buttons[b] == e.down) break;
                s.buttons[b] = e.down;
                (e.down ? s.buttonsDown : s.buttonsUp)[b] = true;
                // A click is enough to count the mouse as present, even before any position
                // arrives.
                s.mouseSeen = true;
                heldButtons.insert(e.id);
                break;
            }
            case Event::Kind::Key: {
                const auto k = static_cast<size_t>(e.id);
                if (heldKeys.count(e.id)) {
                    later.push_back(e);
                    break;
                }
                // Repeated down events for a held key change nothing: no new GetKeyDown, and a
                // release later in the batch still applies this frame.
                if (s.keys[k] == e.down) break;
                s.keys[k] = e.down;
                (e.down ? s.keysDown : s.keysUp)[k] = true;
                heldKeys.insert(e.id);
                break;
            }
        }
    }
    if (!later.empty()) {
        std::lock_guard lock(s.queueMutex);
        // Walking backwards while pushing to the front keeps the order: deferred x, y end up as x,
        // y, ahead of anything injected since the swap.
        for (auto it = later.rbegin(); it != later.rend(); ++it) s.queue.push_front(*it);
    }
}

// Does nothing without a current loop, so call it once the loop exists.
void Input::AttachToCurrentLoop() {
    FrameLoop* loop = FrameLoop::Current();
    if (!loop) return;
    auto& atts = S().attachments;
    std::erase_if(atts, [](const std::weak_ptr<State::Attachment>& w) { return w.expired(); });
    for (const auto& w : atts)
        if (auto a = w.lock(); a && a->loop == loop) return;
    auto att = std::make_shared<State::Attachment>();
    att->loop = loop;
    atts.push_back(att);
    // The lambda captures `att` only to keep it alive; without that the weak entry would expire at
    // once and a second call would install Update twice.
    loop->AddSystem(FrameLoop::Phase::Early, [att] { Input::Update(); });
}

// Attachments stay, so loops already hooked up go on calling Update.
void Input::Reset() {
    auto& s = S();
    {
        std::lock_guard lock(s.queueMutex);
        s.queue.clear();
    }
    s.touches.clear();
    s.mouse = s.mouseDelta = glm::vec2(0.0f);
    s.mouseSeen = false;
    s.buttons = s.buttonsDown = s.buttonsUp = {};
    s.keys = s.keysDown = s.keysUp = {};
}

}  // namespace velk
