#pragma once
// How the layers below the UI ask for an on-screen notice or for a panel to close. The bridge's
// notices overlay implements it and makes itself the one in use when it is created; with no
// overlay the requests do nothing. Main thread only.
#include <string>

namespace velk {

class Component;

/// The overlay panels, by kind.
enum class UIPanelType : int {
    UI_Loading_Avatar = 0,    // "Prefabs/UI_Loading_Avatar"
    UI_Loading_Gif = 1,       // "Prefabs/UI_Loading_Gif"
    UI_Loading_Gif_List = 2,  // "Prefabs/UI_Loading_Gif" (its own instance)
    UI_Record_Gif = 3,        // "Prefabs/UILoadGif"
};

class UserNotices {
public:
    virtual ~UserNotices() = default;

    /// Shows `text` as a short notice.
    virtual void ShowNotice(const std::string& text) = 0;
    /// Closes the overlay panel of `type`.
    virtual void ExitPanel(UIPanelType type) = 0;

    /// The notices in use (the most recently created overlay, while it exists), or null.
    static UserNotices* Current();

protected:
    /// Makes `owner`, a component that implements this interface, the notices in use.
    static void MakeCurrent(Component* owner);
};

}  // namespace velk
