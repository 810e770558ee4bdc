#pragma once
// The single endpoint of the host channel. It receives every host message, dispatches it by
// "type" to the session manager, and offers one operation per outgoing message. It lives on
// a scene object of the main scene; callers look it up (Find) each time and skip their
// notification when there is none. Main thread only.
#include <string>
#include <string_view>
#include <vector>

#include "velk/bridge/VelkNativeJSONGenerator.h"
#include "velk/core/Core.h"

namespace velk {

class VelkSDKNativeManager;

class VelkHostBridge final : public Cloneable<VelkHostBridge> {
public:
    // Incoming message types.
    static constexpr const char* to_unity_send_token = "to_unity_send_token";
    static constexpr const char* to_unity_init_realistic_avatar = "to_unity_init_realistic_avatar";
    static constexpr const char* to_unity_init_cartoon_avatar = "to_unity_init_cartoon_avatar";
    static constexpr const char* to_unity_generate_avatar_with_selfie =
        "to_unity_generate_avatar_with_selfie";
    static constexpr const char* to_unity_generate_avatar_with_id =
        "to_unity_generate_avatar_with_id";
    static constexpr const char* to_unity_remove_avatar = "to_unity_remove_avatar";      // reserved
    static constexpr const char* to_unity_equip_accessory = "to_unity_equip_accessory";  // reserved
    static constexpr const char* to_unity_camera_zoom = "to_unity_camera_zoom";
    static constexpr const char* to_unity_camera_rotate = "to_unity_camera_rotate";
    static constexpr const char* to_unity_record_gif = "to_unity_record_gif";
    static constexpr const char* to_unity_send_ip = "to_unity_send_ip";
    static constexpr const char* to_unity_record_gif_list = "to_unity_record_gif_list";
    // Outgoing message types.
    static constexpr const char* from_unity_request_token = "from_unity_request_token";
    static constexpr const char* from_unity_close_scene = "from_unity_close_scene";
    static constexpr const char* from_unity_send_gif = "from_unity_send_gif";
    static constexpr const char* from_unity_send_video = "from_unity_send_video";
    static constexpr const char* from_unity_saved_profile = "from_unity_saved_profile";
    static constexpr const char* from_unity_request_ip = "from_unity_request_ip";
    static constexpr const char* from_unity_load_complete = "from_unity_load_complete";

    /// The bridge of the loaded scenes, or null.
    static VelkHostBridge* Find();

    /// Adds the session manager to this object and listens to its results.
    void Awake() override;
    void OnCloned(const CloneMap& map) override;

    /// Entry of every host message (one JSON text, main thread).
    /// Handles one host message. Returns why it was dropped unread (not a JSON object, too
    /// large, too deep), empty when it was read (a type it does not handle included).
    std::string HandleMessageFromNative(std::string_view json);

    // Notifications to the host.
    void RequestCloseScene();
    void RequestToWorldClose();
    void RequestToWorld();
    void SendGifRecording(const std::string& path);
    void SendVideoRecording(const OrderedTextMap& data);
    void SavedProfile();
    void AvatarLoadComplete();

    /// Sends the session manager's finished message text unchanged.
    void OnReceiveProcessResult(const std::string& result);

    /// Told by the platform: the app went to the background (true) or came back (false).
    /// Coming back asks the host for the service address and the token again.
    void OnApplicationPause(bool paused);

    /// The three top-level views: 0 customisation, 1 recording, 2 create-avatar.
    std::vector<Ref<GameObject>> CurrentViews;

    VelkSDKNativeManager* manager() const;

private:
    void SendMessageToNative(const std::string& msg, bool logMessage = true);

    Ref<Component> _manager;
    bool _paused = false;
};

}  // namespace velk
