// Speech jobs: textToSpeech → polls → a WAV made by espeak-ng and a viseme table in the app's
// animation text format.
#include <cstring>
#include <sstream>

#include "Support.h"

namespace velk::devserver::test {
namespace {

// Submits text to the speech endpoint, polls the job until it should be finished, then downloads
// and checks the two files it names. Speak does the submitting and polling, and the main test
// parses the audio header and the viseme table by hand to compare their lengths. A second test
// sends malformed and unauthenticated requests, which must be refused at submission.
class SpeechTest : public DevserverTest {
protected:
    // Returns the finished poll reply of a speech job for `text`.
    Json Speak(const std::string& text) {
        auto client = Client();
        Json body = {{"language", "EN"}, {"speaker_model_id", "1001"}, {"text", text}};
        auto res = client->Post("/api/v1/users/textToSpeech", Auth(), json::Compact(body),
                                "application/json");
        // EXPECT is used because gtest's ASSERT macros return nothing and so cannot stand in a
        // function that returns a value; the missing reply is handled by the explicit return
        // below.
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
        if (!res) return {};
        Json reply = ParseJson(res->body);
        EXPECT_EQ(json::Text(reply["msg"]), "success");
        std::string id = json::Text(reply["identifier"]);
        EXPECT_FALSE(id.empty());
        Json poll;
        // Runs pollsBeforeDone + 1 times: with a setting of 2, two replies may still be pending
        // and the third is the finished one. Only the last is kept.
        for (int i = 0; i <= options.pollsBeforeDone; ++i)
            poll = ParseJson(client->Get("/api/v1/jobs/getResult?biz_id=" + id, Auth())->body);
        return poll;
    }
};

// Reads an n-byte little-endian number, with n at most 4. Bytes 44 AC 00 00 give 0xAC44 = 44100.
// The cast to uint8_t keeps bytes from 0x80 up from being sign-extended, and the caller must make
// sure that at + n lies within the string.
uint32_t Le(const std::string& bytes, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return v;
}

TEST_F(SpeechTest, FinishedJobServesWavAndVisemeTable) {
    Json poll = Speak("Hello there, \"quoted\" world. Maybe we should move.");
    ASSERT_EQ(json::Text(poll["status"]), "SUCCESS");
    const Json& paths = json::Path(poll, "data.s3_result_path");
    std::string animUrl = json::Text(json::Member(paths, "/YR2_slower_v2.anim"));
    std::string wavUrl = json::Text(json::Member(paths, "/YR2_slower_v2.wav"));
    // `result` repeats the address of the audio file, not that of the table.
    EXPECT_EQ(json::Text(paths["result"]), wavUrl);

    auto wav = GetUrl(wavUrl);
    ASSERT_TRUE(wav && wav->status == 200);
    const std::string& w = wav->body;
    // The checks below read fixed offsets in a 44-byte header, so the body must be longer than
    // that before any of them runs.
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    // The RIFF size leaves out its own 8 leading bytes.
    EXPECT_EQ(Le(w, 4, 4), w.size() - 8);
    EXPECT_EQ(Le(w, 20, 2), 1u);  // PCM
    EXPECT_EQ(Le(w, 22, 2), 1u);  // mono
    uint32_t rate = Le(w, 24, 4);
    EXPECT_GE(rate, 8000u);
    EXPECT_EQ(Le(w, 34, 2), 16u);
    EXPECT_EQ(w.substr(36, 4), "data");
    // The data chunk has to start right after the format chunk and fill the rest of the file, with
    // nothing behind it.
    uint32_t dataBytes = Le(w, 40, 4);
    EXPECT_EQ(dataBytes, w.size() - 44);
    // Mono 16-bit audio has 2 bytes per sample, so 44100 data bytes at a rate of 22050 last 1.0
    // second.
    double seconds = dataBytes / 2.0 / rate;
    EXPECT_GT(seconds, 1.0);
    // Guards against a well-formed but silent file: at least one sample must exceed 1000 out of
    // 32767. The loop condition also skips an odd last byte.
    bool audible = false;
    for (size_t i = 44; i + 1 < w.size(); i += 2)
        audible |= std::abs(static_cast<int16_t>(Le(w, i, 2))) > 1000;
    EXPECT_TRUE(audible);

    auto anim = GetUrl(animUrl);
    ASSERT_TRUE(anim && anim->status == 200);
    std::istringstream lines(anim->body);
    std::string header;
    std::getline(lines, header);
    std::istringstream tokens(header);
    std::vector<std::string> names;
    std::string fps;
    tokens >> fps;
    // The header line holds the frame rate and then the column names, each with a six-character
    // prefix that is cut off here. A token shorter than six would throw.
    for (std::string t; tokens >> t;) names.push_back(t.substr(6));
    EXPECT_EQ(fps, "30");
    const std::vector<std::string> expected = {"ah",      "b_p",     "c_k_g",     "f_v", "hardE",
                                               "i_e_h",   "j_ch_sh", "lll",       "mmm", "ohh",
                                               "ooo_w_q", "rrr",     "t_z_d_n_s", "uh"};
    // The order counts as well as the names, since the rows below carry bare numbers.
    EXPECT_EQ(names, expected);
    int frames = 0;
    bool sawEof = false;
    std::vector<double> peak(14, 0.0);
    for (std::string line; std::getline(lines, line);) {
        // The marker may be followed by nothing but further EOF lines; any other line after it
        // fails the test.
        if (line == "EOF") {
            sawEof = true;
            continue;
        }
        ASSERT_FALSE(sawEof) << "frames after EOF";
        std::istringstream row(line);
        // Starts at -1 so that a row without a number cannot pass for frame 0. Frames must count
        // up from 0 without gaps.
        int frame = -1;
        row >> frame;
        EXPECT_EQ(frame, frames);
        for (int c = 0; c < 14; ++c) {
            double v = -1;
            ASSERT_TRUE(row >> v) << line;
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
            peak[static_cast<size_t>(c)] = std::max(peak[static_cast<size_t>(c)], v);
        }
        ++frames;
    }
    EXPECT_TRUE(sawEof);
    // The table covers the recording and the mouth actually moves on several channels.
    EXPECT_NEAR(frames / 30.0, seconds, 0.1);
    // At least six of the 14 channels must rise above half.
    EXPECT_GT(std::count_if(peak.begin(), peak.end(), [](double v) { return v > 0.5; }), 5);
}

TEST_F(SpeechTest, BadRequestsAreRefused) {
    auto client = Client();
    struct Case {
        std::string body;
        int status;
    };
    // In order: no text, a numeric model id, an unknown language, a language shaped like a path,
    // empty text, and JSON that is not an object.
    const Case cases[] = {
        {"{\"language\":\"EN\",\"speaker_model_id\":\"1001\"}", 400},
        {"{\"language\":\"EN\",\"speaker_model_id\":1001,\"text\":\"hi\"}", 400},
        {"{\"language\":\"klingon-xx\",\"speaker_model_id\":\"1001\",\"text\":\"hi\"}", 400},
        {"{\"language\":\"../../etc\",\"speaker_model_id\":\"1001\",\"text\":\"hi\"}", 400},
        {"{\"language\":\"EN\",\"speaker_model_id\":\"1001\",\"text\":\"\"}", 400},
        {"[1,2]", 400},
    };
    for (const auto& c : cases) {
        auto res = client->Post("/api/v1/users/textToSpeech", Auth(), c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.body;
        // Refusals carry a readable message in the same `msg` field that says "success" for an
        // accepted job.
        EXPECT_FALSE(json::Text(ParseJson(res->body)["msg"]).empty());
    }
    // Sent without the auth headers. The body is incomplete too, so 401 in place of 400 shows that
    // credentials are checked first.
    EXPECT_EQ(client->Post("/api/v1/users/textToSpeech", "{}", "application/json")->status, 401);
}

}  // namespace
}  // namespace velk::devserver::test
