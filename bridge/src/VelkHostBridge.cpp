/*
 * Takes JSON messages from the native host, checks and logs them, and hands their content to the
 * session manager; events for the host travel the other way as JSON text through the host channel.
 * Awake adds the manager to the same game object and subscribes to its process results, so a
 * generation result raised there comes back here and goes out to the host. An incoming text must
 * pass a size limit, a depth limit and the parser, in that order, before its "type" selects a
 * handler.
 */
#include "velk/bridge/VelkHostBridge.h"

#include "velk/base/Redact.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/HostChannel.h"
#include "velk/bridge/UniLogTxt.h"
#include "velk/bridge/VelkSDKNativeManager.h"

namespace velk {

namespace {
constexpr std::size_t kMaxLoggedChars = 4096;

// The parser's reason without its "[json.exception...]" prefix and without the text it last
// read: that text comes from the message and may be part of a token.
std::string ParseReason(std::string reason) {
    // A reason such as "[json.exception.parse_error.101] parse error; last read: 'ab'; expected
    // '}'" comes out as "parse error; expected '}'".
    if (reason.rfind("[json.exception.", 0) == 0) {
        const size_t end = reason.find("] ");
        if (end != std::string::npos) reason.erase(0, end + 2);
    }
    const std::string lastRead = "; last read: '";
    const size_t at = reason.find(lastRead);
    if (at != std::string::npos) {
        // Looking for the closing quote together with "; expected " lets the quoted text contain
        // quotes itself. The erased length takes in that closing quote and leaves the semicolon
        // after it; without such a tail, everything from the marker on goes.
        const size_t expected = reason.find("'; expected ", at + lastRead.size());
        reason.erase(at, expected == std::string::npos ? std::string::npos : expected + 1 - at);
    }
    return reason;
}

std::string Clip(std::string_view text) {
    // The limit counts bytes: a text of 4096 is kept whole, while one of 5000 becomes its first
    // 4096 followed by "...(5000 bytes)".
    if (text.size() <= kMaxLoggedChars) return std::string(text);
    return std::string(text.substr(0, kMaxLoggedChars)) + "...(" + std::to_string(text.size()) +
           " bytes)";
}
}  // namespace

VelkHostBridge* VelkHostBridge::Find() {
    return GameObject::FindObjectOfType<VelkHostBridge>();
}

void VelkHostBridge::Awake() {
    auto* manager = gameObject()->AddComponent<VelkSDKNativeManager>();
    connections() +=
        manager->OnProcessComplete.Connect(this, &VelkHostBridge::OnReceiveProcessResult);
    _manager = manager;
}

// Points the view list at the clone's own objects through the map and drops the manager reference,
// so the clone does not go on driving the manager of the object it came from.
void VelkHostBridge::OnCloned(const CloneMap& map) {
    for (auto& view : CurrentViews) view = map.Map(view);
    _manager.reset();
}

// Gives null before Awake has stored a manager and after OnCloned has cleared it, so callers must
// test the result.
VelkSDKNativeManager* VelkHostBridge::manager() const {
    return dynamic_cast<VelkSDKNativeManager*>(_manager.get());
}

// A non-empty result is the reason the text was dropped. An empty one covers a handled message,
// but also an unhandled type and the case of no manager.
std::string VelkHostBridge::HandleMessageFromNative(std::string_view text) {
    if (text.size() > kMaxHostMessageBytes) {
        std::string why = "a host message of " + std::to_string(text.size()) + " bytes (limit " +
                          std::to_string(kMaxHostMessageBytes) + ")";
        VelkDebug::LogWarning("Dropped " + why);
        return why;
    }
    // This scan comes before the parser so that a deeply nested text is turned away without
    // building a document from it.
    if (json::ExceedsDepth(text, kMaxHostMessageDepth)) {
        std::string why = "a host message nested deeper than " +
                          std::to_string(kMaxHostMessageDepth) + " levels (" +
                          std::to_string(text.size()) + " bytes)";
        VelkDebug::LogWarning("Dropped " + why);
        return why;
    }
    std::string error;
    std::optional<Json> parsed = json::Parse(text, &error, kMaxHostMessageDepth);
    if (!parsed || !parsed->is_object()) {
        // The text itself is not logged: it may hold a token we cannot find in it.
        const std::string what =
            "a host message that is not a JSON object (" + std::to_string(text.size()) + " bytes)";
        VelkDebug::LogDebug("Dropped " + what);
        return what + (parsed ? std::string(": a JSON ") + parsed->type_name() + " instead"
                              : ": " + ParseReason(error));
    }
    const Json& message = *parsed;
    // The raw text, unless it carries secrets: then the message with their values cut short.
    Json redacted = RedactSecrets(message);
    VelkDebug::Log(redacted == message ? Clip(text) : Clip(json::Compact(redacted)));

    VelkSDKNativeManager* m = manager();
    if (!m) return {};
    const std::string type = json::Text(json::Member(message, "type"));
    const Json& content = json::Member(message, "content");
    // The order matters: the scene switch reads the gender stored just before it and clears it
    // when done. Token and gender are stored even when InitUniAppModules then ignores the switch
    // for coming too soon.
    if (type == to_unity_send_token) {
        m->SetAccessToken(content);
        m->SetInitialGender(content);
        m->InitUniAppModules(content, CurrentViews);
    } else if (type == to_unity_send_ip) {
        m->SetIPAddress(content);
    } else if (type == to_unity_init_realistic_avatar) {
        m->InitRealisticAvatar();
    } else if (type == to_unity_init_cartoon_avatar) {
        m->InitCartoonAvatar();
    } else if (type == to_unity_generate_avatar_with_selfie) {
        m->GenerateAvatar_Selfie(content);
    } else if (type == to_unity_generate_avatar_with_id) {
        m->GenerateAvatar_ID(content);
    } else if (type == to_unity_camera_zoom) {
        m->ZoomCamera(content);
    } else if (type == to_unity_camera_rotate) {
        m->RotateCamera(content);
    } else if (type == to_unity_record_gif) {
        m->RecordGif(content);
    } else if (type == to_unity_record_gif_list) {
        m->RecordGifList(content);
    } else {
        // Anything else, "to_unity_remove_avatar" and "to_unity_equip_accessory" included, is
        // dropped; one detail line names it (cut short: the type comes from outside).
        VelkDebug::LogDebug("Dropped a host message of unhandled type \"" +
                            (type.size() > 64 ? type.substr(0, 64) + "..." : type) + "\"");
    }
    return {};
}

void VelkHostBridge::SendMessageToNative(const std::string& msg, bool logMessage) {
    if (logMessage) {
        // Outgoing messages carry no token today; redact anyway should one ever be added.
        std::string shown = msg;
        if (auto parsed = json::Parse(msg)) {
            Json redacted = RedactSecrets(*parsed);
            if (redacted != *parsed) shown = json::Compact(redacted);
        }
        VelkDebug::Log("Sending to native: " + Clip(shown));
    }
    // The original text goes out; the redacted copy exists for the log line alone.
    HostChannel::Deliver(msg);
}

void VelkHostBridge::RequestCloseScene() {
    SendMessageToNative(VelkNativeJSONGenerator::GenerateJson(from_unity_close_scene));
    if (UniLogTxt* overlay = UniLogTxt::Instance()) overlay->ShowLoading();
}

void VelkHostBridge::RequestToWorldClose() {
    SendMessageToNative(
        VelkNativeJSONGenerator::GenerateJson(from_unity_close_scene, {{"back_type", "world"}}));
}

void VelkHostBridge::RequestToWorld() {
    SendMessageToNative(
        VelkNativeJSONGenerator::GenerateJson(from_unity_close_scene, {{"back_type", "world"}}));
}

void VelkHostBridge::SendGifRecording(const std::string& path) {
    SendMessageToNative(
        VelkNativeJSONGenerator::GenerateJson(from_unity_send_gif, {{"path", path}}));
}

void VelkHostBridge::SendVideoRecording(const OrderedTextMap& data) {
    SendMessageToNative(VelkNativeJSONGenerator::GenerateJson(from_unity_send_video, data));
}

void VelkHostBridge::SavedProfile() {
    SendMessageToNative(VelkNativeJSONGenerator::GenerateJson(from_unity_saved_profile));
}

void VelkHostBridge::AvatarLoadComplete() {
    SendMessageToNative(VelkNativeJSONGenerator::GenerateJson(from_unity_load_complete));
    if (UniLogTxt* overlay = UniLogTxt::Instance()) overlay->HideLoading();
}

void VelkHostBridge::OnReceiveProcessResult(const std::string& result) {
    SendMessageToNative(result);
}

void VelkHostBridge::OnApplicationPause(bool paused) {
    if (paused) {
        _paused = true;
        return;
    }
    // A resume counts only after a pause seen here, so a "not paused" call at start-up sends
    // nothing. After a real pause the address and the token are asked for again, and the answers
    // arrive through HandleMessageFromNative.
    if (!_paused) return;
    _paused = false;
    SendMessageToNative(VelkNativeJSONGenerator::GenerateJson(from_unity_request_ip));
    SendMessageToNative(VelkNativeJSONGenerator::GenerateJson(from_unity_request_token));
}

}  // namespace velk
