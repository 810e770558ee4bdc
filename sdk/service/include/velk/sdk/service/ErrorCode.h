/*
 * Gives failures a fixed vocabulary of text ids and the objects that carry them to listeners. A
 * call that times out or has its token refused puts one of these ids straight into its result as
 * the error, while HTTP failures are first turned into an id by HttpErrorTextToErrorCode.
 * BasicErrorEventArgs then keeps an error text and an id together for one event, as the job-status
 * channel does for its failures, and BasicSuccessEventArgs carries a plain message. The ids are
 * compile-time constants and each argument object owns its strings, so there is no mutable shared
 * state here.
 */
#pragma once
// Error ids shared by the service client, the avatar service and its clients, and the argument
// of error events.
#include <array>
#include <string>
#include <string_view>

#include "velk/net/NetError.h"

namespace VelkSDK {

// Each constant's text equals its own name, so an id reads the same in code, logs and results. The
// constants are plain char pointers: compare them through std::string or std::string_view, because
// == between two pointers tests addresses. A new id needs an entry in All() too, whose fixed size
// of 55 matches the constants declared here.
struct ErrorCode {
    // StartRequest passes this as the error text of a timed-out call, next to the raw reply, so
    // result listeners see the bare id.
    static constexpr const char* unity_web_request_timeout = "unity_web_request_timeout";
    // StartRequest reports this for an invalid token and drops the error text that came with the
    // event, so the id is all that the result's error says.
    static constexpr const char* msg_911_error = "msg_911_error";
    static constexpr const char* unity_user_authResult_parse_error =
        "unity_user_authResult_parse_error";
    static constexpr const char* unity_get_head_model_list_error =
        "unity_get_head_model_list_error";
    static constexpr const char* unity_verify_selfie_result_parse_error =
        "unity_verify_selfie_result_parse_error";
    static constexpr const char* unity_verify_selfie_web_socket_json_parse_error =
        "unity_verify_selfie_web_socket_json_parse_error";
    static constexpr const char* unity_selfie_quality_below_standard_error =
        "unity_selfie_quality_below_standard_error";
    static constexpr const char* msg_9100_error = "msg_9100_error";
    static constexpr const char* unity_process_mlsts_parse_error =
        "unity_process_mlsts_parse_error";
    static constexpr const char* unity_get_head_model_parse_error =
        "unity_get_head_model_parse_error";
    static constexpr const char* unity_assign_accessory_url_error =
        "unity_assign_accessory_url_error";
    static constexpr const char* unity_get_item_list_parse_error =
        "unity_get_item_list_parse_error";
    static constexpr const char* unity_avatar_group_parse_error = "unity_avatar_group_parse_error";
    static constexpr const char* unity_avatar_group_avatar_parse_error =
        "unity_avatar_group_avatar_parse_error";
    static constexpr const char* unity_avatar_group_profiles_parse_error =
        "unity_avatar_group_profiles_parse_error";
    static constexpr const char* unity_all_avatar_groups_parse_error =
        "unity_all_avatar_groups_parse_error";
    static constexpr const char* unity_avatar_group_exists_parse_error =
        "unity_avatar_group_exists_parse_error";
    static constexpr const char* unity_test_to_speech_error = "unity_test_to_speech_error";
    static constexpr const char* unity_test_to_speech_parse_error =
        "unity_test_to_speech_parse_error";
    static constexpr const char* unity_already_synthesizing = "unity_already_synthesizing";
    static constexpr const char* unity_say_parse_error = "unity_say_parse_error";
    static constexpr const char* unity_get_project_parse_error = "unity_get_project_parse_error";
    static constexpr const char* unity_get_avatar_parse_error = "unity_get_avatar_parse_error";
    static constexpr const char* unity_get_all_projects_parse_error =
        "unity_get_all_projects_parse_error";
    static constexpr const char* unity_say_error = "unity_say_error";
    static constexpr const char* unity_say_audio_import_error = "unity_say_audio_import_error";
    static constexpr const char* unity_text_to_speech_audio_import_error =
        "unity_text_to_speech_audio_import_error";
    static constexpr const char* unity_load_avatar_from_bundle_error =
        "unity_load_avatar_from_bundle_error";
    static constexpr const char* unity_cached_asset_bundle_not_exist_error =
        "unity_cached_asset_bundle_not_exist_error";
    static constexpr const char* unity_velk_load_head_and_profile_api_already_loading =
        "unity_velk_load_head_and_profile_api_already_loading";
    static constexpr const char* unity_local_item_bundle_load_failed =
        "unity_local_item_bundle_load_failed";
    static constexpr const char* unity_speech_to_ma_error = "unity_speech_to_ma_error";
    static constexpr const char* unity_speech_to_ma_parse_error = "unity_speech_to_ma_parse_error";
    static constexpr const char* unity_custom_avatar_not_instantiated =
        "unity_custom_avatar_not_instantiated";
    static constexpr const char* unity_get_all_items_parse_error =
        "unity_get_all_items_parse_error";
    // Can reach a listener inside an error JSON, as with a profile update whose text does not
    // parse, so testing the event text for equality with the bare id would miss it.
    static constexpr const char* unity_get_current_profile_parse_error =
        "unity_get_current_profile_parse_error";
    static constexpr const char* unity_9002_error = "unity_9002_error";
    static constexpr const char* unity_9003_error = "unity_9003_error";
    static constexpr const char* unity_9004_error = "unity_9004_error";
    static constexpr const char* unity_9005_error = "unity_9005_error";
    static constexpr const char* msg_429_error = "msg_429_error";
    static constexpr const char* msg_920_error = "msg_920_error";
    // From here to msg_511_error the ids cover 500 to 511 without a gap, the range both mappings
    // rely on: status 503 gives msg_503_error, while 512 falls through to msg_unknown_error.
    static constexpr const char* msg_500_error = "msg_500_error";
    static constexpr const char* msg_501_error = "msg_501_error";
    static constexpr const char* msg_502_error = "msg_502_error";
    static constexpr const char* msg_503_error = "msg_503_error";
    static constexpr const char* msg_504_error = "msg_504_error";
    static constexpr const char* msg_505_error = "msg_505_error";
    static constexpr const char* msg_506_error = "msg_506_error";
    static constexpr const char* msg_507_error = "msg_507_error";
    static constexpr const char* msg_508_error = "msg_508_error";
    static constexpr const char* msg_509_error = "msg_509_error";
    static constexpr const char* msg_510_error = "msg_510_error";
    static constexpr const char* msg_511_error = "msg_511_error";
    static constexpr const char* msg_unknown_error = "msg_unknown_error";

    /// Every id, in declaration order.
    static const std::array<const char*, 55>& All();

    /// Maps an HTTP error text to an id: "429" or "max rate reached" → msg_429_error, then the
    /// first of 500..511 the text contains, else msg_unknown_error.
    static std::string HttpErrorTextToErrorCode(std::string_view text);
    /// The same ids from a typed failure, by its HTTP status alone: 429 → msg_429_error,
    /// 500..511 → that number's id, anything else (no status, a failure below HTTP whose text
    /// happens to hold such digits) → msg_unknown_error.
    static std::string HttpErrorTextToErrorCode(const velk::net::NetError& error);
};

/// Argument of error events: the error text (often an error JSON) and an id.
class BasicErrorEventArgs {
public:
    // Both parameters are strings, so swapping them compiles silently: the text comes first, the
    // id second. The default "unknown_id" is not one of the ErrorCode constants, so a lookup in
    // All() will not find it.
    explicit BasicErrorEventArgs(std::string error, std::string errorId = "unknown_id")
        : _error(std::move(error)), _errorId(std::move(errorId)) {}
    // The reference is valid only while this object lives; a handler that keeps the text for later
    // must copy it.
    const std::string& Error() const { return _error; }
    const std::string& ErrorId() const { return _errorId; }
    // Call this before the event is raised: OnWebSocketError hands its listeners a const
    // reference, through which the id can no longer be changed. It also alters what a reference
    // obtained earlier from ErrorId() shows.
    void SetErrorId(std::string id) { _errorId = std::move(id); }

private:
    std::string _error;
    std::string _errorId;
};

class BasicSuccessEventArgs {
public:
    // Without an argument the message is empty, not absent. Being explicit, it must be named at
    // the call: neither a bare string nor {} converts to it.
    explicit BasicSuccessEventArgs(std::string msg = {}) : _msg(std::move(msg)) {}
    const std::string& Msg() const { return _msg; }

private:
    std::string _msg;
};

}  // namespace VelkSDK
