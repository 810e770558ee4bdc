/*
 * Holds the table of known error codes and turns failed HTTP exchanges into one of them. Two
 * overloads do the mapping, one by searching an error text and one by reading a numeric status,
 * and both fall back to the unknown code, so a caller gets a usable code whatever went wrong.
 */
#include "velk/sdk/service/ErrorCode.h"

namespace VelkSDK {

// The table is built once, on the first call, and handed out by reference. The size is part of the
// type: an extra entry without raising 55 fails to compile, while a missing one would leave a null
// pointer at the end.
const std::array<const char*, 55>& ErrorCode::All() {
    static const std::array<const char*, 55> kAll = {
        unity_web_request_timeout,
        msg_911_error,
        unity_user_authResult_parse_error,
        unity_get_head_model_list_error,
        unity_verify_selfie_result_parse_error,
        unity_verify_selfie_web_socket_json_parse_error,
        unity_selfie_quality_below_standard_error,
        msg_9100_error,
        unity_process_mlsts_parse_error,
        unity_get_head_model_parse_error,
        unity_assign_accessory_url_error,
        unity_get_item_list_parse_error,
        unity_avatar_group_parse_error,
        unity_avatar_group_avatar_parse_error,
        unity_avatar_group_profiles_parse_error,
        unity_all_avatar_groups_parse_error,
        unity_avatar_group_exists_parse_error,
        unity_test_to_speech_error,
        unity_test_to_speech_parse_error,
        unity_already_synthesizing,
        unity_say_parse_error,
        unity_get_project_parse_error,
        unity_get_avatar_parse_error,
        unity_get_all_projects_parse_error,
        unity_say_error,
        unity_say_audio_import_error,
        unity_text_to_speech_audio_import_error,
        unity_load_avatar_from_bundle_error,
        unity_cached_asset_bundle_not_exist_error,
        unity_velk_load_head_and_profile_api_already_loading,
        unity_local_item_bundle_load_failed,
        unity_speech_to_ma_error,
        unity_speech_to_ma_parse_error,
        unity_custom_avatar_not_instantiated,
        unity_get_all_items_parse_error,
        unity_get_current_profile_parse_error,
        unity_9002_error,
        unity_9003_error,
        unity_9004_error,
        unity_9005_error,
        msg_429_error,
        msg_920_error,
        msg_500_error,
        msg_501_error,
        msg_502_error,
        msg_503_error,
        msg_504_error,
        msg_505_error,
        msg_506_error,
        msg_507_error,
        msg_508_error,
        msg_509_error,
        msg_510_error,
        msg_511_error,
        msg_unknown_error};
    return kAll;
}

namespace {
// Indexed by status minus 500, so the twelve entries must stay in ascending order without gaps:
// 503 reads index 3.
const char* const k5xx[] = {
    ErrorCode::msg_500_error, ErrorCode::msg_501_error, ErrorCode::msg_502_error,
    ErrorCode::msg_503_error, ErrorCode::msg_504_error, ErrorCode::msg_505_error,
    ErrorCode::msg_506_error, ErrorCode::msg_507_error, ErrorCode::msg_508_error,
    ErrorCode::msg_509_error, ErrorCode::msg_510_error, ErrorCode::msg_511_error};
}  // namespace

// Works by substring, with the rate limit tested before the server errors.
std::string ErrorCode::HttpErrorTextToErrorCode(std::string_view text) {
    if (text.find("429") != std::string_view::npos ||
        text.find("max rate reached") != std::string_view::npos)
        return msg_429_error;
    // The lowest matching number wins, so a text holding both 502 and 503 gives msg_502_error.
    for (int code = 500; code <= 511; ++code)
        if (text.find(std::to_string(code)) != std::string_view::npos) return k5xx[code - 500];
    return msg_unknown_error;
}

// Uses the number alone and never the error's text; a status outside 429 and 500 to 511 gives the
// unknown code.
std::string ErrorCode::HttpErrorTextToErrorCode(const velk::net::NetError& error) {
    if (error.httpStatus == 429) return msg_429_error;
    if (error.httpStatus >= 500 && error.httpStatus <= 511) return k5xx[error.httpStatus - 500];
    return msg_unknown_error;
}

}  // namespace VelkSDK
