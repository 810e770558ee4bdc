// The avatar cache as velk-host meets it: damaged entries are fetched again, a link, FIFO or
// file where the cache expects its own folder or file is removed itself and never followed,
// and a velk-host killed with SIGKILL anywhere in a download and unpack leaves a cache the next
// run can use. The avatar service runs in this test's process; velk-host runs as a child
// process.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* hex = "0123456789abcdef";
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// Every name below `dir` (links not followed) with what it is; a file with its size and digest.
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(dir).generic_string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            out[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            out[name] = "folder";
        else if (fs::is_regular_file(st)) {
            const std::string bytes = ReadAll(it->path());
            out[name] = "file " + std::to_string(bytes.size()) + " B " + Sha256Hex(bytes);
        } else
            out[name] = "other";
    }
    return out;
}

// The names of a tree with their sizes, for the test's output.
std::string Listing(const std::map<std::string, std::string>& tree) {
    std::string out;
    for (const auto& [name, what] : tree)
        out += (out.empty() ? "" : ", ") + name +
               (what.rfind("file ", 0) == 0 ? " (" + what.substr(5, what.find(" B ") - 3) + ")"
                : what == "folder"          ? "/"
                                            : " (" + what + ")");
    return out.empty() ? "(empty)" : out;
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
    pid_t Start(const std::string& script, const fs::path& out,
                const std::vector<std::string>& env = {}) {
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
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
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
    std::string RunAndLook(const std::string& name, const std::vector<std::string>& env = {}) {
        const fs::path out = _dir / name;
        const int code =
            Wait(Start(Script() + R"({"snapshot": "look.png", "width": 90, "height": 160}
)",
                       out, env));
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
    const fs::path clean = _dir / "clean-entry";
    fs::copy(Data() / "1001", clean);
    // What the avatar folder holds before the killed run: nothing; an entry of an older version
    // (both files, no record: dropped and fetched again); or a partial one (attribute.json
    // only: replaced by the new entry as it is moved in).
    enum class Before { Empty, NoRecord, Partial };
    // Kill points: (a) the body (an archive of about 1,800 bytes) stalls after `bytes` bytes (a
    // chunk every 150 ms) and velk-host is killed there; (b) velk-host stops at a pause point of
    // the cache write (a test build's hook) and is killed there.
    struct Point {
        int bytes;          // -1: no stall
        std::string pause;  // the pause point, or ""
        Before before;
    };
    std::vector<Point> points = {
        {0, "", Before::Empty}, {200, "", Before::NoRecord}, {1790, "", Before::Partial}};
    const char* pauses[] = {"wrote attribute.json", "wrote shape.param", "wrote the record",
                            "moved the old entry aside", "moved the new entry in"};
    // CI plays each pause point once; VELK_CACHE_KILL_POINTS=all plays each with every start.
    const char* all = std::getenv("VELK_CACHE_KILL_POINTS");
    const bool every = all && std::string(all) == "all";
    for (const char* pause : pauses) {
        // Moving an old entry aside happens only when one is there to be replaced.
        const bool aside = std::string(pause) == "moved the old entry aside";
        if (every) {
            for (Before b : {Before::Empty, Before::NoRecord, Before::Partial})
                if (!aside || b == Before::Partial) points.push_back({-1, pause, b});
        } else {
            points.push_back({-1, pause, aside ? Before::Partial : Before::NoRecord});
        }
    }
    int index = 0;
    for (const Point& p : points) {
        const std::string what =
            (p.bytes >= 0 ? "stalled after " + std::to_string(p.bytes) + " bytes"
                          : "killed at \"" + p.pause + "\"") +
            (p.before == Before::Empty      ? ", no entry before"
             : p.before == Before::NoRecord ? ", an older entry before"
                                            : ", a partial entry before");
        SCOPED_TRACE(what);
        fs::remove_all(Data() / "1001");
        if (p.before != Before::Empty) {
            fs::copy(clean, Data() / "1001");
            fs::remove(Cached(".velk-entry.json"));
            if (p.before == Before::Partial) fs::remove(Cached("shape.param"));
        }
        const auto before = Tree(Data() / "1001");
        if (p.bytes >= 0) {
            velk::devserver::Fault stall;
            stall.kind = velk::devserver::Fault::Kind::SlowBody;
            stall.chunkBytes = p.bytes > 0 ? p.bytes : 1;
            stall.millis = p.bytes > 0 ? 150 : 60000;
            stall.times = 1;
            _services->server().SetFault("/results/*", stall);
        }
        const size_t requests = Count("/results/");
        const fs::path out = _dir / ("killed-" + std::to_string(index));
        const pid_t pid =
            Start(Script(), out,
                  p.pause.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"VELK_TEST_CACHE_PAUSE=" + p.pause});
        if (p.pause.empty()) {
            ASSERT_TRUE(WaitForRequest("/results/", requests)) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(p.bytes > 0 ? 225 : 100));
        } else {
            const std::string marker = "cache paused at " + p.pause;
            bool paused = false;
            bool exited = false;
            for (int i = 0; i < 4000 && !paused && !exited; ++i) {
                paused = ReadAll(out / "stderr").find(marker) != std::string::npos;
                int status = 0;
                exited = !paused && waitpid(pid, &status, WNOHANG) == pid;
                if (paused || exited) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!paused) {
                if (!exited) {
                    ::kill(pid, SIGKILL);
                    Wait(pid);
                }
                FAIL() << what << ": velk-host never reached the pause point\n"
                       << ReadAll(out / "stderr");
            }
        }
        ::kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
        _services->server().ClearFaults();

        // Right after the kill the avatar folder is absent, as it was, or a whole entry.
        const auto after = Tree(Data() / "1001");
        std::string state;
        if (!fs::exists(fs::symlink_status(Data() / "1001"))) {
            state = "absent";
        } else if (after == before) {
            state = "unchanged";
        } else {
            std::string complete;
            if (!after.count(".velk-entry.json")) complete = "it has no record";
            for (const char* name : {"attribute.json", "shape.param"}) {
                if (complete.empty() && !after.count(name))
                    complete = std::string(name) + " is missing";
                if (complete.empty() &&
                    ReadAll(Cached(".velk-entry.json")).find(Sha256Hex(ReadAll(Cached(name)))) ==
                        std::string::npos)
                    complete = std::string(name) + " does not match the record";
            }
            EXPECT_EQ(complete, "") << "the avatar folder after the kill: " << Listing(after);
            state = complete.empty() ? "complete" : "incomplete";
        }
        const std::string log = RunAndLook("after-" + std::to_string(index));
        // An older entry left as it was is fetched again; anything else is used or replaced
        // without being found damaged.
        if (!(p.before == Before::NoRecord && state == "unchanged")) {
            EXPECT_EQ(log.find("are damaged"), std::string::npos) << log;
        }
        std::printf("kill point %d: %s -> the folder was %s, the next run %s\n", index,
                    what.c_str(), state.c_str(),
                    log.find("Detected local assets") != std::string::npos ? "used the cache"
                                                                           : "downloaded");
        ++index;
    }
}

TEST_F(AvatarCacheTest, ALinkFifoOrFileInTheCacheIsRemovedItselfAndNeverFollowed) {
    RunAndLook("first");
    const auto entry = Tree(Data() / "1001");
    ASSERT_EQ(entry.count("shape.param"), 1u);
    // A scratch folder the links point to; its files look stale to the staging clean-up.
    const fs::path scratch = _dir / "scratch";
    fs::create_directories(scratch / "sub");
    std::ofstream(scratch / "keep.txt") << "the scratch folder's own file\n";
    std::ofstream(scratch / "sub" / "inner.bin") << std::string(300, '\x7f');
    fs::copy_file(Cached("shape.param"), scratch / "shape.param");
    fs::copy_file(Cached(".velk-entry.json"), scratch / "record.json");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(3);
    for (const auto& p : {scratch / "keep.txt", scratch / "sub" / "inner.bin", scratch / "sub",
                          scratch / "shape.param", scratch / "record.json"})
        fs::last_write_time(p, old);
    const auto intact = Tree(scratch);
    const fs::path copy = _dir / "scratch-copy";
    fs::copy(scratch, copy, fs::copy_options::recursive);

    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"the avatar folder is a link",
         [&] {
             fs::remove_all(Data() / "1001");
             fs::create_directory_symlink(scratch, Data() / "1001");
         }},
        {"the staging folder is a link",
         [&] {
             fs::remove_all(Data() / ".velk-staging");
             fs::create_directory_symlink(scratch, Data() / ".velk-staging");
             fs::resize_file(Cached("shape.param"), 3);
         }},
        {"a file of the entry is a link",
         [&] {
             fs::remove(Cached("shape.param"));
             fs::create_symlink(scratch / "shape.param", Cached("shape.param"));
         }},
        {"the record is a link",
         [&] {
             fs::remove(Cached(".velk-entry.json"));
             fs::create_symlink(scratch / "record.json", Cached(".velk-entry.json"));
         }},
        {"a file of the entry is a FIFO",
         [&] {
             fs::remove(Cached("attribute.json"));
             ASSERT_EQ(::mkfifo(Cached("attribute.json").c_str(), 0644), 0);
         }},
        {"a regular file is in place of the avatar folder",
         [&] {
             fs::remove_all(Data() / "1001");
             std::ofstream(Data() / "1001") << "not a folder";
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const size_t downloads = Count("/results/");
        const std::string log = RunAndLook("case-" + std::to_string(index++));
        EXPECT_NE(log.find("The cached assets of avatar 1001 are damaged"), std::string::npos)
            << log;
        EXPECT_EQ(Count("/results/"), downloads + 1);  // fetched again, once
        // The avatar folder is a real folder again with the entry as the service gave it, and
        // the scratch folder holds what it held.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(Data() / "1001")));
        EXPECT_EQ(Tree(Data() / "1001"), entry);
        EXPECT_FALSE(fs::is_symlink(Data() / ".velk-staging"));
        const auto now = Tree(scratch);
        EXPECT_EQ(now, intact) << "the scratch folder holds " << Listing(now);
        std::printf("%s: the scratch folder holds %s\n", c.what, Listing(now).c_str());
        // Put the scratch folder back for the next case, should it have been touched.
        if (now != intact) {
            fs::remove_all(scratch);
            fs::copy(copy, scratch, fs::copy_options::recursive);
            for (const auto& [name, what] : intact) fs::last_write_time(scratch / name, old);
        }
        if (fs::is_symlink(Data() / ".velk-staging")) fs::remove(Data() / ".velk-staging");
    }
}

TEST_F(AvatarCacheTest, AnAvatarFolderTheHostPlacedLoadsByItsLocalIdWithoutFollowingLinks) {
    RunAndLook("first");
    // The host places avatar folders of its own: the two files and no record of them.
    const fs::path scratch = _dir / "scratch";
    fs::create_directories(scratch);
    for (const char* name : {"attribute.json", "shape.param"}) {
        fs::create_directories(Data() / "7007");
        fs::copy_file(Cached(name), Data() / "7007" / name);
        fs::copy_file(Cached(name), scratch / name);
    }
    fs::create_directory_symlink(scratch, Data() / "7008");
    const auto intact = Tree(scratch);
    struct Case {
        const char* id;
        const char* outcome;  // the message the host hears
    };
    for (const Case& c : {Case{"7007", "from_unity_generation_success"},
                          Case{"7008", "from_unity_generation_failed"}}) {
        SCOPED_TRACE(c.id);
        const fs::path out = _dir / (std::string("local-") + c.id);
        const int code =
            Wait(Start(Script() + R"({"host": {"type": "to_unity_init_realistic_avatar"}}
{"host": {"type": "to_unity_generate_avatar_with_id", "content": {"id": ")" +
                           c.id + R"("}}}
{"until": ")" + c.outcome + R"(", "timeout": 5}
{"snapshot": "look.png", "width": 90, "height": 160}
)",
                       out));
        EXPECT_EQ(code, 0) << ReadAll(out / "stderr") << ReadAll(out / "engine.log");
    }
    EXPECT_EQ(Tree(scratch), intact);
    EXPECT_TRUE(fs::is_symlink(Data() / "7008"));  // the host's own: reported, left as it is
}

}  // namespace
