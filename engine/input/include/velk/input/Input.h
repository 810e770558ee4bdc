#pragma once
// Touches, the mouse and keys as this frame sees them. The host (or a test, or a script) injects
// raw events from any thread; once per frame, early in the frame loop, Input applies the queued
// events so every reader in the frame sees the same state. A finger or key changes state at most
// once per frame: a tap whose press and release arrive together shows as Began this frame and
// Ended the next, so nobody misses it. Positions are screen pixels, origin bottom left, y up.
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

namespace velk {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
    int fingerId = 0;
    glm::vec2 position{0.0f};
    /// Movement since the last frame.
    glm::vec2 deltaPosition{0.0f};
    TouchPhase phase = TouchPhase::Began;
};

enum class KeyCode {
    None,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Alpha0,
    Alpha1,
    Alpha2,
    Alpha3,
    Alpha4,
    Alpha5,
    Alpha6,
    Alpha7,
    Alpha8,
    Alpha9,
    Space,
    Return,
    Escape,
    Backspace,
    Tab,
    LeftArrow,
    RightArrow,
    UpArrow,
    DownArrow,
    Count
};

class Input {
public:
    static constexpr int kMaxTouches = 10;

    static int touchCount();
    /// Touch `index` (0..touchCount-1); a default touch for a bad index.
    static Touch GetTouch(int index);

    static glm::vec2 mousePosition();
    /// Whether the mouse has been seen at all (a touch device has none).
    static bool mousePresent();
    /// Buttons 0 (left), 1 (right), 2 (middle): held / went down / went up this frame.
    static bool GetMouseButton(int button);
    static bool GetMouseButtonDown(int button);
    static bool GetMouseButtonUp(int button);
    /// "Mouse X" and "Mouse Y": the mouse movement this frame in pixels × 0.1; 0 for other names.
    static float GetAxis(std::string_view name);

    static bool GetKey(KeyCode key);
    static bool GetKeyDown(KeyCode key);
    static bool GetKeyUp(KeyCode key);
    /// "A".."Z", "0".."9", "Space", "Return"/"Enter", "Escape", "Backspace", "Tab", "Left",
    /// "Right", "Up", "Down" (any case).
    static std::optional<KeyCode> KeyFromName(std::string_view name);

    // Injection, from any thread. Touch phases other than Began, Moved, Ended and Canceled are
    // ignored; events for more than kMaxTouches fingers at once are dropped.
    static void InjectTouch(int fingerId, TouchPhase phase, glm::vec2 position);
    static void InjectMousePosition(glm::vec2 position);
    static void InjectMouseButton(int button, bool down);
    static void InjectKey(KeyCode key, bool down);

    /// Applies queued events: called once per frame by the system AttachToCurrentLoop installs.
    static void Update();
    /// Installs the per-frame update on the current frame loop (once per loop).
    static void AttachToCurrentLoop();
    /// Forgets every state and queued event.
    static void Reset();
};

}  // namespace velk
