#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velk/host/ScriptRunner.h"
#include "velk/log/Log.h"

namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

Result RunHost(std::vector<std::string> args, const std::string& input = "") {
    velk::log::ScopedCapture quiet;
    std::string data = (std::filesystem::path(::testing::TempDir()) / "velk_runner_data").string();
    std::vector<std::string> all = {"velk-host", "--data-dir", data};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = velk::host::RunMain(static_cast<int>(all.size()), argv.data(), in, out, err);
    return {code, out.str(), err.str()};
}

TEST(ScriptRunnerTest, StandardOutputHoldsExactlyTheHostMessages) {
    auto r = RunHost({"-"}, R"(# comment

  # indented comment
{"host": {"type": "to_unity_send_token", "content": {"token": "x", "scene": "customize", "avatar_id": "5"}}}
{"until": "from_unity_load_complete", "timeout": 2}
{"background": true}
{"background": false}
{"until": "from_unity_request_token", "timeout": 0}
{"wait": 0.1}
)");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"type\":\"from_unity_load_complete\"}\n"
              "{\"type\":\"from_unity_request_ip\"}\n"
              "{\"type\":\"from_unity_request_token\"}\n");
    EXPECT_EQ(r.err, "");
}

TEST(ScriptRunnerTest, EachUntilTakesItsOwnMessage) {
    auto r = RunHost({"-"}, R"({"background": true}
{"background": false}
{"background": true}
{"background": false}
{"until": "from_unity_request_ip", "timeout": 0}
{"until": "from_unity_request_ip", "timeout": 0}
{"until": "from_unity_request_token", "timeout": 0}
{"until": "from_unity_request_ip", "timeout": 0.5}
)");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velk-host: line 8: no \"from_unity_request_ip\" message within 0.5 s\n");
}

TEST(ScriptRunnerTest, BadLinesExitTwoNamingTheLine) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"not json", "not valid JSON"},
        {"[1]", "a step must be a JSON object"},
        {"{}", "a step must be a JSON object"},
        {R"({"jump": 1})", "unknown step \"jump\""},
        {R"({"wait": 1, "timeout": 2})", "unexpected key \"timeout\" in a \"wait\" step"},
        {R"({"wait": -1})", "\"wait\" must be a number of seconds from 0 to 86400"},
        {R"({"wait": "1"})", "\"wait\" must be a number of seconds from 0 to 86400"},
        {R"({"until": 5})", "\"until\" must name a message type"},
        {R"({"until": "x", "timeout": "soon"})",
         "\"timeout\" must be a number of seconds from 0 to 86400"},
        {R"({"background": 1})", "\"background\" must be true or false"},
        {R"({"host": 12})", "\"host\" must be an object (or a string of raw text)"},
    };
    for (const auto& c : cases) {
        auto r =
            RunHost({"-"}, std::string("# first\n{\"wait\": 0}\n") + c.line + "\n{\"wait\": 0}\n");
        EXPECT_EQ(r.code, 2) << c.line;
        EXPECT_EQ(r.err, std::string("velk-host: line 3: ") + c.reason + "\n") << c.line;
        EXPECT_EQ(r.out, "");
    }
}

TEST(ScriptRunnerTest, OptionsAreCheckedAndHelpDocumentsThem) {
    auto help = RunHost({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"--data-dir", "--content", "--settings", "--service", "--ca-file",
                             "--clock", "--out", "{\"until\"", "{\"background\"", "exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    struct Case {
        std::vector<std::string> args;
        const char* fragment;
    };
    const Case cases[] = {
        {{"--bogus", "-"}, "unknown option --bogus"},
        {{"--clock", "fast", "-"}, "--clock must be virtual or real"},
        {{"--service", "ftp://x", "-"}, "--service must be local"},
        {{}, "no SCRIPT given"},
        {{"a.jsonl", "b.jsonl"}, "more than one SCRIPT"},
        {{"--out"}, "option --out needs a value"},
        {{"/no/such/script.jsonl"}, "cannot open the script"},
    };
    for (const auto& c : cases) {
        auto r = RunHost(c.args);
        EXPECT_EQ(r.code, 2) << c.fragment;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    auto accepted = RunHost({"--service=https://example.test", "--ca-file", "x.pem", "--settings",
                             "s.json", "--clock", "virtual", "-"},
                            "{\"wait\": 0}\n");
    EXPECT_EQ(accepted.code, 0) << accepted.err;
}

TEST(ScriptRunnerTest, OutFolderGetsACopyOfTheMessagesAndTheLog) {
    auto dir = std::filesystem::path(::testing::TempDir()) / "velk_runner_out";
    std::filesystem::remove_all(dir);
    auto r =
        RunHost({"--out", dir.string(), "-"}, "{\"background\": true}\n{\"background\": false}\n");
    EXPECT_EQ(r.code, 0);
    std::ifstream copy(dir / "messages.jsonl");
    std::stringstream text;
    text << copy.rdbuf();
    EXPECT_EQ(text.str(), r.out);
    EXPECT_TRUE(std::filesystem::exists(dir / "engine.log"));
}

TEST(ScriptRunnerTest, ExamplesRunFromTheSourceTree) {
    const char* src = std::getenv("VELK_SOURCE_DIR");
    if (!src) GTEST_SKIP() << "VELK_SOURCE_DIR is not set";
    auto examples = std::filesystem::path(src) / "examples";
    auto demo = RunHost({(examples / "demo.jsonl").string()});
    EXPECT_EQ(demo.code, 0) << demo.err;
    EXPECT_EQ(demo.out,
              "{\"type\":\"from_unity_load_complete\"}\n"
              "{\"type\":\"from_unity_generation_success\",\"content\":{\"id\":\"1001\"}}\n"
              "{\"type\":\"from_unity_request_ip\"}\n"
              "{\"type\":\"from_unity_request_token\"}\n"
              "{\"type\":\"from_unity_load_complete\"}\n"
              "{\"type\":\"from_unity_close_scene\"}\n");
    EXPECT_EQ(RunHost({(examples / "gif.jsonl").string()}).code, 0);
    auto errors = RunHost({(examples / "errors.jsonl").string()});
    EXPECT_EQ(errors.code, 3);
    EXPECT_EQ(errors.out, "");
}

}  // namespace

namespace {
TEST(ScriptRunnerTest, ExtensionsAddStepsWithTheirOwnParameters) {
    velk::log::ScopedCapture quiet;
    std::string data = (std::filesystem::path(::testing::TempDir()) / "velk_runner_ext").string();
    std::vector<std::string> all = {"velk-host", "--data-dir", data, "-"};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    std::istringstream in("{\"mark\": \"a\", \"times\": 2}\n{\"mark\": \"b\", \"color\": 1}\n");
    std::ostringstream out, err;
    std::vector<std::string> marks;
    int code = velk::host::RunMain(
        static_cast<int>(all.size()), argv.data(), in, out, err,
        [&](velk::host::ScriptRunner& runner) {
            runner.AddStep("mark", {"times"},
                           [&](const velk::Json& step, velk::host::ScriptRunner&, std::string&) {
                               marks.push_back(step["mark"].get<std::string>());
                               return velk::host::StepStatus::Ok;
                           });
        });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(marks, std::vector<std::string>{"a"});
    EXPECT_EQ(err.str(), "velk-host: line 2: unexpected key \"color\" in a \"mark\" step\n");
}
}  // namespace
