// The avatar cache as velk-host meets it: damaged entries are fetched again, and a velk-host
// killed with SIGKILL anywhere in a download and unpack leaves a cache the next run can use.
// The avatar service runs in this test's process; velk-host runs as a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velk/devserver/Server.h"
#include "velk/media/Image.h"
#include "velk/testing/LocalServices.h"
#include "velk/testing/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "demo-token-0123456789abcdef";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AvatarCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        _services.emplace(std::vector<std::string>{kToken},
                          [](velk::devserver::Options& o) { o.tls = false; });
        ASSERT_TRUE(_services->ok());
        _host = fs::path(VELK_TEST_BINARY_DIR) / "host" / "runner" / "velk-host";
        ASSERT_TRUE(fs::exists(_host)) << _host;
    }
    void TearDown() override { _services.reset(); }

    fs::path Data() const { return _dir / "data"; }
    fs::path Cached(const std::string& name) const { return Data() / "1001" / name; }

    // Starts velk-host on `script` (against the service of this test); its output goes to `out`.
    pid_t Start(const std::string& script, const fs::path& out) {
        fs::create_directories(out);
        const fs::path file = out / "script.jsonl";
        std::ofstream(file) << script;
        std::vector<std::string> args = {_host.string(), "--data-dir",         Data().string(),
                                         "--service",    _services->baseUrl(), "--out",
                                         out.string(),   file.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (out / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (out / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Waits (wall time) until the service has answered a request whose target starts with
    // `prefix` more than `seen` times; false after 20 s.
    bool WaitForRequest(const std::string& prefix, size_t seen) {
        for (int i = 0; i < 4000; ++i) {
            if (_services->RequestsTo(prefix) > seen) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    size_t Count(const std::string& prefix) const { return _services->RequestsTo(prefix); }

    // One run that opens the customise view of avatar 1001 and takes a picture of it; checks
    // that the avatar is on it. Returns the engine log.
    std::string RunAndLook(const std::string& name) {
        const fs::path out = _dir / name;
        const int code =
            Wait(Start(Script() + R"({"snapshot": "look.png", "width": 90, "height": 160}
)",
                       out));
        EXPECT_EQ(code, 0) << ReadAll(out / "stderr");
        auto png = ReadAll(out / "look.png");
        auto image = velk::media::DecodePng(png.data(), png.size());
        EXPECT_TRUE(image) << name;
        if (image) {
            EXPECT_TRUE(ShowsTheAvatar(image.value())) << name;
        }
        return ReadAll(out / "engine.log");
    }
    static std::string Script() {
        return std::string(R"({"host": {"type": "to_unity_send_token", "content": {"token": ")") +
               kToken +
               R"(", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 30}
)";
    }
    // The avatar's dark striped shirt and blue trousers fill the middle of the picture; the
    // view's background is a light grey-blue.
    static bool ShowsTheAvatar(const velk::media::Image& image) {
        int dark = 0, total = 0;
        const size_t x = image.width / 2;
        for (size_t y = image.height * 3 / 10; y < image.height * 6 / 10; ++y, ++total) {
            const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
            if (p[0] + p[1] + p[2] < 3 * 140) ++dark;
        }
        return dark * 2 > total;
    }

    velk::testing::TempDir _tmp{"velk-cache"};
    const fs::path& _dir = _tmp.path();
    fs::path _host;
    std::optional<velk::testing::LocalServices> _services;
};

TEST_F(AvatarCacheTest, EveryTruncatedCacheFileIsDroppedAndFetchedAgainOnce) {
    RunAndLook("first");
    ASSERT_TRUE(fs::exists(Cached("shape.param")));
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"attribute.json", "shape.param", ".velk-entry.json"})
        files.emplace_back(name, ReadAll(Cached(name)));
    // CI cuts each file to half its length; VELK_CACHE_KILL_POINTS=all also to nothing.
    const char* all = std::getenv("VELK_CACHE_KILL_POINTS");
    const bool every = all && std::string(all) == "all";
    for (const auto& [name, bytes] : files) {
        for (size_t len : {bytes.size() / 2, size_t{0}}) {
            if (len == 0 && !every) continue;
            const std::string what = name + " cut to " + std::to_string(len);
            SCOPED_TRACE(what);
            fs::resize_file(Cached(name), len);
            const size_t downloads = Count("/results/");
            const std::string log = RunAndLook("cut-" + name + "-" + std::to_string(len));
            EXPECT_NE(log.find("The cached assets of avatar 1001 are damaged"), std::string::npos);
            EXPECT_NE(log.find("dropping them and downloading them again"), std::string::npos);
            EXPECT_EQ(Count("/results/"), downloads + 1);  // fetched again, once
            EXPECT_EQ(ReadAll(Cached(name)), bytes);
        }
    }
    // A sound entry is used as it is.
    const size_t downloads = Count("/results/");
    EXPECT_NE(RunAndLook("sound").find("Detected local assets"), std::string::npos);
    EXPECT_EQ(Count("/results/"), downloads);
}

TEST_F(AvatarCacheTest, AKillAnywhereInADownloadLeavesACacheTheNextRunCanUse) {
    RunAndLook("clean");
    // Kill points: (a) the body (an archive of about 1,800 bytes) stalls after `bytes` bytes (a
    // chunk every 150 ms) and velk-host
    // is killed there; (b) the body arrives whole and velk-host is killed `ms` after the
    // service answered, while it unpacks, writes, moves the entry into place or shows the avatar.
    struct Point {
        int bytes;  // -1: no stall
        int ms;
    };
    // CI plays six of the points; VELK_CACHE_KILL_POINTS=all plays every one.
    const char* all = std::getenv("VELK_CACHE_KILL_POINTS");
    const bool every = all && std::string(all) == "all";
    std::vector<Point> points;
    for (int bytes : {0, 1, 200, 900, 1790})
        if (every || bytes == 0 || bytes == 200 || bytes == 1790) points.push_back({bytes, 0});
    for (int ms : {0, 2, 5, 10, 15, 20, 30, 40, 60, 80})
        if (every || ms == 0 || ms == 10 || ms == 40) points.push_back({-1, ms});
    int index = 0;
    for (const Point& p : points) {
        const std::string what = p.bytes >= 0
                                     ? "stalled after " + std::to_string(p.bytes) + " bytes"
                                     : "killed " + std::to_string(p.ms) + " ms after the reply";
        SCOPED_TRACE(what);
        // Every other point has an older entry in place that must be fetched again (it has
        // no record of its files, as an entry of an older version); the others start empty.
        if (index % 2 == 0)
            fs::remove_all(Data() / "1001");
        else
            fs::remove(Cached(".velk-entry.json"));
        if (p.bytes >= 0) {
            velk::devserver::Fault stall;
            stall.kind = velk::devserver::Fault::Kind::SlowBody;
            stall.chunkBytes = p.bytes > 0 ? p.bytes : 1;
            stall.millis = p.bytes > 0 ? 150 : 60000;
            stall.times = 1;
            _services->server().SetFault("/results/*", stall);
        }
        const size_t before = Count("/results/");
        const pid_t pid = Start(Script(), _dir / ("killed-" + std::to_string(index)));
        ASSERT_TRUE(WaitForRequest("/results/", before)) << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(p.bytes > 0    ? 225
                                                              : p.bytes == 0 ? 100
                                                                             : p.ms));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
        _services->server().ClearFaults();
        const std::string log = RunAndLook("after-" + std::to_string(index));
        // Whatever the kill left is the old entry, a whole new one or nothing; the old one is
        // fetched again, a new one is used.
        const bool old =
            index % 2 == 1 && log.find("are damaged (the entry has no record") != std::string::npos;
        if (!old) {
            EXPECT_EQ(log.find("are damaged"), std::string::npos) << log;
        }
        std::printf("kill point %d: %s -> next run %s\n", index, what.c_str(),
                    log.find("Detected local assets") != std::string::npos ? "used the cache"
                                                                           : "downloaded");
        ++index;
    }
}

}  // namespace
