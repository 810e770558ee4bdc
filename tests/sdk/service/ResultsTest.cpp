/*
 * Pins down the text helpers that build and read error objects, the error-id vocabulary, and the
 * result records that turn a server reply plus an optional error into typed fields. The record
 * tests call HandleResult directly with reply text, so no network or frame loop takes part, and
 * then read the fields, Error() and RawResult(). They share a fixture whose log capture also lets
 * them check what a failed parse writes.
 */
#include <gtest/gtest.h>

#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/sdk/service/ErrorCode.h"
#include "velk/sdk/service/Results.h"
#include "velk/sdk/service/WebUtils.h"

namespace VelkSDK {
namespace {

// The expected strings are compared byte for byte, spaces around the colons included.
// FormatErrorCode puts its argument in messageId and fixes the message to "timeout";
// FormatErrorJson takes both texts.
TEST(WebUtilsTest, FormatErrorCodeHasTheFixedShape) {
    EXPECT_EQ(
        WebUtils::FormatErrorCode("x"),
        "{\"status\" : {\"message\" : \"timeout\",\"status\" : \"ERROR\",\"messageId\" : \"x\"}}");
    EXPECT_EQ(WebUtils::FormatErrorJson("m", "id"),
              "{\"status\" : {\"message\" : \"m\",\"status\" : \"ERROR\",\"messageId\" : \"id\"}}");
    // A code taken from a server page cannot reshape the object.
    std::string injected = WebUtils::FormatErrorCode("a\",\"status\" : \"OK\\");
    // Parsing the text back proves the escaping. If the quotes went in raw, the argument would
    // close messageId early and add a second "status" key with the value OK.
    auto parsed = velk::json::Parse(injected);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["status"]["status"], "ERROR");
    EXPECT_EQ((*parsed)["status"]["messageId"], "a\",\"status\" : \"OK\\");
}

TEST(WebUtilsTest, ParseErrorCodeReadsJsonIdsAndHtmlHeadings) {
    struct Case {
        std::string text;
        std::optional<std::string> code;
    };
    // A JSON id counts only when status is exactly "ERROR", so the lower-case row gives nothing.
    // Otherwise the text between h1 tags is taken, from the first opening tag to the last closing
    // one, which is why two headings on one line come back joined. A heading does not span a
    // newline, so "broken\nheading" is passed over for "next". The heading is found whether or not
    // the text around it is valid JSON.
    const Case cases[] = {
        {R"({"status":{"status":"ERROR","messageId":"msg_911_error"}})", "msg_911_error"},
        {R"({"status":{"status":"OK"}})", std::nullopt},
        {R"({"status":{"status":"error","messageId":"x"}})", std::nullopt},
        {"<html><body><h1>502 Bad Gateway</h1></body></html>", "502 Bad Gateway"},
        {"<h1>first</h1> and <h1>second</h1>", "first</h1> and <h1>second"},
        {"<h1>broken\nheading</h1><h1>next</h1>", "next"},
        {R"({"status":"ERROR","x":"<h1>page</h1>"})", "page"},
        {R"({"status":"ERROR"} <h1>page</h1>)", "page"},
        {"plain text", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WebUtils::ParseErrorCode(c.text), c.code);
    }
}

TEST(ErrorCodeTest, VocabularyAndHttpTextMapping) {
    // Fixed positions pin the order of the list. msg_500_error at 42 and msg_511_error at 53 are
    // 11 apart, just as the codes are, so an entry inserted before or between them fails here.
    const auto& all = ErrorCode::All();
    EXPECT_STREQ(all.front(), "unity_web_request_timeout");
    EXPECT_STREQ(all[42], "msg_500_error");
    EXPECT_STREQ(all[53], "msg_511_error");
    EXPECT_STREQ(all.back(), "msg_unknown_error");
    struct Case {
        const char* text;
        const char* id;
    };
    // "500 and 429" gives the 429 id, so 429 wins over a 5xx code in the same text. The rate
    // phrase is matched with its case, and 512 lies past the last known code, so both "Max rate
    // reached" and "512" fall back to the unknown id.
    const Case cases[] = {{"HTTP/1.1 503 Service Unavailable", "msg_503_error"},
                          {"500 and 429", "msg_429_error"},
                          {"Max rate reached", "msg_unknown_error"},
                          {"max rate reached", "msg_429_error"},
                          {"status 511", "msg_511_error"},
                          {"512", "msg_unknown_error"},
                          {"", "msg_unknown_error"}};
    for (const auto& c : cases)
        EXPECT_EQ(ErrorCode::HttpErrorTextToErrorCode(c.text), c.id) << c.text;
}

// Googletest builds a new fixture object for each test, so the log level and the captured lines do
// not carry over from one test to the next.
class ResultsTest : public ::testing::Test {
protected:
    // The record lines ("Generate Avatar JSON: ...") are debug detail.
    velk::log::ScopedMinimumLevel level{velk::log::Level::Debug};
    // Declared after the level, so capturing starts once Debug lines are let through and ends
    // before the level object goes.
    velk::log::ScopedCapture capture;
};

TEST_F(ResultsTest, GenerateAvatarAndSimpleRecords) {
    GenerateAvatarResult a;
    a.HandleResult(R"({"avatar_id":"12"})", std::nullopt);
    EXPECT_EQ(a.Id, "12");
    EXPECT_FALSE(a.Error());

    // A readable object without avatar_id is not a failure: Id stays empty and no error is set, so
    // an empty Id alone does not tell that parsing went wrong.
    GenerateAvatarResult empty;
    empty.HandleResult("{}", std::nullopt);
    EXPECT_EQ(empty.Id, "");
    EXPECT_FALSE(empty.Error());

    // "OK" is not JSON, so the record sets the parse error id itself and logs its type name along
    // with the reply.
    GenerateAvatarResult bad;
    bad.HandleResult("OK", std::nullopt);
    EXPECT_EQ(bad.Error(), "unity_verify_selfie_result_parse_error");
    EXPECT_TRUE(capture.sink().Contains("Error when parsing Generate Avatar Result "));
    EXPECT_TRUE(capture.sink().Contains("(GenerateAvatarResult)"));
    EXPECT_TRUE(capture.sink().Contains("Generate Avatar JSON: OK"));

    // An error handed in wins over the reply. "raw" is not JSON either, yet Error() keeps
    // msg_911_error instead of the parse error id, and the text remains readable through
    // RawResult().
    GenerateAvatarResult failed;
    failed.HandleResult("raw", std::string("msg_911_error"));
    EXPECT_EQ(failed.Error(), "msg_911_error");
    EXPECT_EQ(failed.RawResult(), "raw");

    TextToSpeechResult tts;
    tts.HandleResult(R"({"identifier":"77"})", std::nullopt);
    EXPECT_EQ(tts.Id, "77");
    UpdateProfileResult up;
    up.HandleResult(R"({"msg":"successful"})", std::nullopt);
    EXPECT_EQ(up.status, "successful");
}

TEST_F(ResultsTest, AvatarRecordsReadZipUrlAndProfile) {
    struct Case {
        std::string resultJson;
        std::optional<std::string> zipUrl;
    };
    // An empty resultJson means the key is left out of the reply altogether. Null, an empty object
    // and a missing key must all leave zipUrl unset without raising an error.
    const Case cases[] = {
        {R"({"result":"https://x/a.zip"})", "https://x/a.zip"},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resultJson);
        // The data object stays open here so that result_json can be appended before the closing
        // brace. The "null" row ends as {"id":42,"profile":{...},"result_json":null}.
        std::string data = R"({"id":42,"profile":{"bg":"bg/sky.jpg","hair":3})";
        if (!c.resultJson.empty()) data += ",\"result_json\":" + c.resultJson;
        data += "}";
        const std::string reply = R"({"msg":"success","data":)" + data + "}";
        GetAvatarByIdResult byId;
        byId.HandleResult(reply, std::nullopt);
        EXPECT_FALSE(byId.Error());
        EXPECT_EQ(byId.avatarId, 42);
        EXPECT_EQ(byId.zipUrl, c.zipUrl);
        // Cleaning strips both the "bg/" prefix and the ".jpg" ending, so "bg/sky.jpg" becomes
        // "sky" while the other profile members keep their values.
        EXPECT_EQ(byId.avatarProfile, R"({"bg":"sky","hair":3})");

        GetLatestAvatarResult latest;  // no cleaning
        latest.HandleResult(reply, std::nullopt);
        EXPECT_EQ(latest.zipUrl, c.zipUrl);
        EXPECT_EQ(latest.avatarProfile, R"({"bg":"bg/sky.jpg","hair":3})");
    }
    // The cleaning also runs when an error is passed in and the reply is HTML, so it works on the
    // raw text and not on parsed JSON.
    GetAvatarByIdResult failed;
    failed.HandleResult("<h1>bg/x.jpg</h1>", std::string("boom"));
    EXPECT_EQ(failed.RawResult(), "<h1>x</h1>");
}

TEST_F(ResultsTest, TaskRecordsKeepErrorsAndSkipEmptyReplies) {
    GetPhotoResult photo;
    photo.HandleResult("", std::string("JSON parse error"));
    EXPECT_EQ(photo.Error(), "JSON parse error");

    // An empty reply without an error is skipped, not reported as a parse error: the fields keep
    // their defaults.
    GetPhotoResult untouched;
    untouched.HandleResult("", std::nullopt);
    EXPECT_FALSE(untouched.Error());
    EXPECT_EQ(untouched.avatarId, 0);

    // avatar_id arrives as the string "1001" here and as the number 7 below; both are read as an
    // int. task_data is kept as JSON text, whether it is an array or an object.
    GetPhotoResult full;
    full.HandleResult(
        R"({"data":{"avatar_id":"1001","task_id":"t-1","bgm":"https://m/1.mp3","task_data":[{"a":1}]}})",
        std::nullopt);
    EXPECT_EQ(full.avatarId, 1001);
    EXPECT_EQ(full.taskId, "t-1");
    EXPECT_EQ(full.bgm, "https://m/1.mp3");
    EXPECT_EQ(full.photo_data, R"([{"a":1}])");

    GetRecordAvatarResult record;
    record.HandleResult(R"({"data":{"avatar_id":7,"task_data":{"k":"v"}}})", std::nullopt);
    EXPECT_EQ(record.avatarId, 7);
    EXPECT_EQ(record.task_data, R"({"k":"v"})");
    GetRecordAvatarResult unreadable;
    unreadable.HandleResult("not json", std::nullopt);
    EXPECT_EQ(unreadable.Error(), "unity_verify_selfie_result_parse_error");
}

TEST_F(ResultsTest, AvatarIdsOutsideTheirTypeFailToParseInsteadOfWrapping) {
    struct Case {
        const char* id;
        bool fits;
        int value;
    };
    // The ids sit on and just beyond the limits of a 32-bit int. A plain narrowing would turn
    // 4294967297, which is 2^32 + 1, into 1 and so point at another avatar. Quoted numbers go
    // through the same check as bare ones.
    const Case cases[] = {
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"\"1001\"", true, 1001},
        {"2147483648", false, 0},
        {"4294967297", false, 0},
        {"\"4294967297\"", false, 0},
        {"-2147483649", false, 0},
        {"18446744073709551615", false, 0},
        {"1e12", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string id = c.id;
        GetAvatarByIdResult byId;
        byId.HandleResult(R"({"msg":"success","data":{"id":)" + id + R"(,"profile":{"a":1}}})",
                          std::nullopt);
        GetLatestAvatarResult latest;
        latest.HandleResult(R"({"msg":"success","data":{"id":)" + id + "}}", std::nullopt);
        GetPhotoResult photo;
        photo.HandleResult(R"({"data":{"avatar_id":)" + id + R"(,"task_id":"t"}})", std::nullopt);
        GetRecordAvatarResult record;
        record.HandleResult(R"({"data":{"avatar_id":)" + id + "}}", std::nullopt);
        // Base pointers let one loop check the same error rule on the four record types.
        const ResultBase* all[] = {&byId, &latest, &photo, &record};
        for (const ResultBase* r : all) {
            if (c.fits) {
                EXPECT_FALSE(r->Error());
            } else {
                EXPECT_EQ(r->Error(), "unity_verify_selfie_result_parse_error");
            }
        }
        // An id that does not fit leaves the field at 0, so a rejected number never shows up as a
        // partly converted one.
        EXPECT_EQ(byId.avatarId, c.value);
        EXPECT_EQ(photo.avatarId, c.value);
        EXPECT_EQ(record.avatarId, c.value);
    }
    EXPECT_TRUE(capture.sink().Contains(
        "Error when parsing Get Avatar by ID Result data.id 4294967297 does not fit"));
}

TEST_F(ResultsTest, JobResultStatusProgressAndCodes) {
    // The reply says "SUCCESS" and the record holds "success": Status is lower-cased, so compare
    // it with lower-case text.
    GetResultResult done;
    done.HandleResult(
        R"({"status":"SUCCESS","data":{"s3_result_path":{"result":"https://r/z.zip","/YR2_slower_v2.wav":"https://r/a.wav","/YR2_slower_v2.anim":"https://r/a.anim"}}})",
        std::nullopt);
    EXPECT_FALSE(done.Error());
    EXPECT_EQ(done.Status, "success");
    EXPECT_EQ(done.ZipUrl, "https://r/z.zip");
    EXPECT_EQ(done.WavUrl, "https://r/a.wav");
    EXPECT_EQ(done.AnimUrl, "https://r/a.anim");

    // Code 1 with a running status is not an error, while code 3 with FAILED is, and that code
    // number is carried into the error text.
    GetResultResult running;
    running.HandleResult(R"({"status":"RUNNING","code":1,"progress":"40"})", std::nullopt);
    EXPECT_FALSE(running.Error());
    EXPECT_EQ(running.Progress, "40");
    EXPECT_EQ(running.Status, "running");

    GetResultResult failed;
    failed.HandleResult(R"({"status":"FAILED","code":3})", std::nullopt);
    EXPECT_EQ(failed.Error(), "Parse result error, code 3");

    // This record reports unreadable text under a different id than the avatar and task records
    // do.
    GetResultResult unreadable;
    unreadable.HandleResult("<html>", std::nullopt);
    EXPECT_EQ(unreadable.Error(), "unity_get_item_list_parse_error");
    EXPECT_TRUE(capture.sink().Contains("Error when parsing Item Storage Result "));

    // A data member that is an array instead of an object counts as having no URL, not as a parse
    // failure.
    GetAvatarResult list;
    list.HandleResult(R"({"data":[1,2]})", std::nullopt);
    EXPECT_FALSE(list.Error());
    EXPECT_EQ(list.zipUrl, "");
    BasicResult basic;
    basic.HandleResult("r", std::string("e"));
    EXPECT_EQ(basic.Error(), "e");
    EXPECT_EQ(basic.RawResult(), "r");
}

}  // namespace
}  // namespace VelkSDK
