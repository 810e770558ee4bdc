/*
 * Turns raw replies into typed result records. Each record's HandleResult receives the reply text
 * and an optional error; a given error wins and the reply is then not read. Most records go
 * through HandleCommon, which logs, parses and calls a small reader for the record's own fields,
 * while the job result and the plain records do their own handling. Failure is reported through
 * the record's error and not by throwing, so callers must check that before they use any field.
 */
#include "velk/sdk/service/Results.h"

#include <cstdint>
#include <functional>

#include "velk/base/VelkDebug.h"
#include "velk/json/Json.h"
#include "velk/sdk/service/ErrorCode.h"
#include "velk/text/Text.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::Json;
using velk::VelkDebug;
namespace json = velk::json;

namespace {

// The log lines name the record's class; records share this file.
struct RecordInfo {
    const char* classFile;  // "GenerateAvatarResult.cpp": gives the "(GenerateAvatarResult)" suffix
    const char* logHead;
    const char* parseMessage;
};

// Valid JSON that is not an object, such as [] or 5, is refused here too, because the readers look
// up members by name. `why` then holds the reason for the log.
std::optional<Json> ParseObject(const std::string& text, std::string& why) {
    auto parsed = json::Parse(text, &why);
    if (parsed && !parsed->is_object()) {
        why = "the reply is no JSON object";
        return std::nullopt;
    }
    return parsed;
}

// Log, keep a given error, or parse and read; a reply that cannot be read becomes the parse id.
void HandleCommon(ResultBase& record, const RecordInfo& info, const std::string& result,
                  const std::optional<std::string>& error, bool emptyIsNothing,
                  const std::function<std::string(const Json&)>& read) {
    // Detail only: the service's outcome line already showed this reply.
    VelkDebug::LogDebug(std::string(info.logHead) + result, DebugSource::SDK, false,
                        info.classFile);
    // The fields keep their defaults here. This is also the one path in this function that stores
    // the raw reply; a parse failure below sets only the error.
    if (error) {
        record.SetError(*error);
        record.SetRawResult(result);
        return;
    }
    // For records that allow it, an empty reply is no failure: the record stays without an error
    // and with default fields, and the API callback goes on to raise its success event.
    if (emptyIsNothing && result.empty()) return;
    std::string why;
    auto reply = ParseObject(result, why);
    // A field that cannot be read fails the record like a reply that is no JSON; the fields
    // read before it keep their values.
    if (reply) why = read(*reply);
    // Two failures meet here: no object at all, or a reader that returned a non-empty reason.
    // Every record using this function gets the same parse code, whatever its class; only the log
    // message tells them apart.
    if (!reply || !why.empty()) {
        record.SetError(std::string(ErrorCode::unity_verify_selfie_result_parse_error));
        VelkDebug::LogError(std::string(info.parseMessage) + why, DebugSource::SDK, false,
                            info.classFile);
    }
}

// An avatar id: the number (or numeric text) read as an integer, 0 when absent. An id that
// does not fit the records' 32-bit field is a parse failure, never another avatar's id.
std::string ReadAvatarId(const Json& value, const char* member, int& out) {
    // Reading into 64 bits first lets the range test below see the real value: 2147483648 is
    // refused, where a direct cast to int could give a different id.
    const int64_t id = json::Int(value);
    // Unsigned numbers are tested in their own type, because converting 18446744073709551615 to
    // int64_t would give -1, which would pass the range test.
    const bool unsignedTooLarge = value.is_number_unsigned() && value.get<uint64_t>() > INT32_MAX;
    if (unsignedTooLarge || id < INT32_MIN || id > INT32_MAX) {
        return std::string("data.") + member + " " + json::Text(value).substr(0, 40) +
               " does not fit a 32-bit avatar id";
    }
    out = static_cast<int>(id);
    return {};
}

// The returned reference may point into `reply`, so the reply must outlive it; the readers use it
// only while HandleCommon still holds the parsed object.
const Json& Data(const Json& reply) {
    return json::Member(reply, "data");
}

// Reads an avatar record (by id or latest).
std::string ReadAvatar(const Json& reply, int& avatarId, std::optional<std::string>& zipUrl,
                       std::string& profile) {
    const Json& data = Data(reply);
    // The id comes first, so when it does not fit, zipUrl and profile stay untouched.
    if (auto why = ReadAvatarId(json::Member(data, "id"), "id", avatarId); !why.empty()) return why;
    const Json& resultJson = json::Member(data, "result_json");
    std::string s = json::Text(resultJson);
    // zipUrl stays unset when the text of result_json is shorter than seven characters, as "null"
    // is. The API callbacks turn an unset value into an empty text.
    if (!s.empty() && s != "null" && s.size() >= 7)
        zipUrl = json::Text(json::Member(resultJson, "result"));
    profile = json::Text(json::Member(data, "profile"));
    return {};
}

// The search resumes at the place of the last removal, so neighbours are caught: "bg/bg/a" becomes
// "bg/a" and then "a". `what` must not be empty, since an empty text is found at every position
// and the loop would not end.
void EraseAll(std::string& text, std::string_view what) {
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

}  // namespace

void GenerateAvatarResult::HandleResult(const std::string& result,
                                        const std::optional<std::string>& error) {
    static const RecordInfo info{"GenerateAvatarResult.cpp", "Generate Avatar JSON: ",
                                 "Error when parsing Generate Avatar Result "};
    // The reader returns an empty string because HandleCommon takes any other text as the reason
    // for a failure.
    HandleCommon(*this, info, result, error, false, [&](const Json& r) {
        Id = json::Text(json::Member(r, "avatar_id"));
        return std::string();
    });
}

void GetAvatarByIdResult::HandleResult(const std::string& result,
                                       const std::optional<std::string>& error) {
    static const RecordInfo info{"GetAvatarByIdResult.cpp", "Get Avatar by ID JSON: ",
                                 "Error when parsing Get Avatar by ID Result "};
    // Background paths such as bg/NAME.jpg arrive as NAME.
    std::string cleaned = result;
    // The cleaning runs on the whole text before parsing, so both pieces vanish wherever they
    // occur in the reply, and the log line and any stored raw result show the cleaned text.
    EraseAll(cleaned, "bg/");
    EraseAll(cleaned, ".jpg");
    HandleCommon(*this, info, cleaned, error, false,
                 [&](const Json& r) { return ReadAvatar(r, avatarId, zipUrl, avatarProfile); });
}

void GetLatestAvatarResult::HandleResult(const std::string& result,
                                         const std::optional<std::string>& error) {
    static const RecordInfo info{"GetLatestAvatarResult.cpp", "Get Latest Avatar JSON: ",
                                 "Error when parsing Get Latest Avatar Result "};
    // Shares the reader with the lookup by id but not the cleaning, so background paths keep their
    // folder and extension here.
    HandleCommon(*this, info, result, error, false,
                 [&](const Json& r) { return ReadAvatar(r, avatarId, zipUrl, avatarProfile); });
}

void GetPhotoResult::HandleResult(const std::string& result,
                                  const std::optional<std::string>& error) {
    static const RecordInfo info{"GetPhotoResult.cpp",
                                 "Get Photo JSON: ", "Error when parsing Get Photo Result "};
    // `true` accepts an empty reply as "nothing to report", leaving avatarId and the texts at
    // their defaults.
    HandleCommon(*this, info, result, error, true, [&](const Json& r) {
        const Json& data = Data(r);
        if (auto why = ReadAvatarId(json::Member(data, "avatar_id"), "avatar_id", avatarId);
            !why.empty())
            return why;
        taskId = json::Text(json::Member(data, "task_id"));
        bgm = json::Text(json::Member(data, "bgm"));
        photo_data = json::Text(json::Member(data, "task_data"));
        return std::string();
    });
}

void GetRecordAvatarResult::HandleResult(const std::string& result,
                                         const std::optional<std::string>& error) {
    static const RecordInfo info{"GetRecordAvatarResult.cpp", "Get Avatar JSON: ",
                                 "Error when parsing Get Record Avatar Result "};
    // Reads the same envelope as the photo record but keeps only the id and task_data; an empty
    // reply is accepted here as well.
    HandleCommon(*this, info, result, error, true, [&](const Json& r) {
        const Json& data = Data(r);
        if (auto why = ReadAvatarId(json::Member(data, "avatar_id"), "avatar_id", avatarId);
            !why.empty())
            return why;
        task_data = json::Text(json::Member(data, "task_data"));
        return std::string();
    });
}

void TextToSpeechResult::HandleResult(const std::string& result,
                                      const std::optional<std::string>& error) {
    static const RecordInfo info{"TextToSpeechResult.cpp",
                                 "TTS JSON: ", "Error when parsing TTS Result "};
    // The identifier sits at the top level of the reply, not under "data".
    HandleCommon(*this, info, result, error, false, [&](const Json& r) {
        Id = json::Text(json::Member(r, "identifier"));
        return std::string();
    });
}

void UpdateProfileResult::HandleResult(const std::string& result,
                                       const std::optional<std::string>& error) {
    static const RecordInfo info{"UpdateProfileResult.cpp", "Update Profile Result JSON: ",
                                 "Error when parsing Update Profile Result "};
    // The message is stored without being judged; VelkUpdateProfileAPI compares it with "success"
    // and raises the failure event otherwise.
    HandleCommon(*this, info, result, error, false, [&](const Json& r) {
        status = json::Text(json::Member(r, "msg"));
        return std::string();
    });
}

// Sorts a job reply into three outcomes: finished (URLs filled), still running (no error, only
// Status and Progress) and failed (error set). VelkGetResultAPI relies on exactly this split.
void GetResultResult::HandleResult(const std::string& result,
                                   const std::optional<std::string>& error) {
    constexpr const char* kFile = "GetResultResult.cpp";
    if (error) {
        _error = *error;
        _rawResult = result;
        return;
    }
    std::string why;
    auto reply = ParseObject(result, why);
    if (!reply) {
        _error = ErrorCode::unity_get_item_list_parse_error;
        VelkDebug::LogError("Error when parsing Item Storage Result " + why, DebugSource::SDK,
                            false, kFile);
        return;
    }
    // Lower case is needed because both this method and VelkGetResultAPI search for "success": a
    // reply of "SUCCESS" becomes "success" and matches.
    Status = velk::text::ToLower(json::Text(json::Member(*reply, "status")));
    Progress = json::Text(json::Member(*reply, "progress"));
    const std::string code = json::Text(json::Member(*reply, "code"));
    if (Status.find("success") != std::string::npos) {
        // The URLs are read only on success, so in the other outcomes they keep their defaults.
        const Json& paths = json::Member(Data(*reply), "s3_result_path");
        ZipUrl = json::Text(json::Member(paths, "result"));
        WavUrl = json::Text(json::Member(paths, "/YR2_slower_v2.wav"));
        AnimUrl = json::Text(json::Member(paths, "/YR2_slower_v2.anim"));
    } else if (code != "1") {  // "1": still running
        // Reached when the status lacks "success" and the code is not "1". Status "failed" with
        // code "0" gives "Parse result error, code 0".
        _error = "Parse result error, code " + code;
        VelkDebug::LogError(*_error, DebugSource::SDK, false, kFile);
    }
}

void GetAvatarResult::HandleResult(const std::string& result,
                                   const std::optional<std::string>& error) {
    VelkDebug::Log("Get Avatar JSON: " + result, DebugSource::SDK, false, "GetAvatarResult.cpp");
    if (error) {
        _error = *error;
        _rawResult = result;
    }
}

// Success shows only as the absence of an error; the reply itself is neither parsed nor kept.
void BasicResult::HandleResult(const std::string& result, const std::optional<std::string>& error) {
    if (error) {
        _error = *error;
        _rawResult = result;
    }
}

}  // namespace VelkSDK
