// velk-host --window under a virtual X server (Xvfb): the window shows the avatar of the
// customisation view (a screenshot of the window, read back from the X server, is not blank and
// has the avatar in its middle), closing the window ends the run with 0, and without a display
// the run fails at once with exit 2 and says why.
// gtest and our headers before Xlib: Xlib defines macros (None, Bool) that clash with their names.
#include <gtest/gtest.h>

#include "velk/media/Image.h"
#include "velk/testing/Require.h"
#include "velk/testing/TempDir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kHost = std::string(VELK_TEST_BINARY_DIR) + "/host/runner/velk-host";

// Starts argv with `env` added; standard output goes nowhere, standard error to `errFile` (a
// file, not a pipe: the engine log must never fill a buffer nobody reads).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool keepDisplay, const std::string& errFile) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!keepDisplay) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
        }
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        int devnull = open("/dev/null", O_WRONLY);
        int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 1);
        dup2(errFd, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `seconds` for the child; its exit status, or -1 on time-out (it is then killed).
int WaitExit(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// X errors (a window that went away between two requests) are counted, not fatal.
int g_xErrors = 0;
int CountXError(Display*, XErrorEvent*) {
    ++g_xErrors;
    return 0;
}

// The top-level window titled "velk-host", or 0.
Window FindWindow(Display* d) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::string(name) == "velk-host") found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

bool Grab(Display* d, Window w, velk::media::Image& img) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    XImage* x = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!x) return false;
    img.width = static_cast<uint32_t>(a.width);
    img.height = static_cast<uint32_t>(a.height);
    img.rgba.resize(static_cast<size_t>(a.width) * a.height * 4);
    for (int y = 0; y < a.height; ++y)
        for (int xx = 0; xx < a.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            uint8_t* o = &img.rgba[(static_cast<size_t>(y) * a.width + xx) * 4];
            o[0] = static_cast<uint8_t>((p >> 16) & 0xff);
            o[1] = static_cast<uint8_t>((p >> 8) & 0xff);
            o[2] = static_cast<uint8_t>(p & 0xff);
            o[3] = 255;
        }
    XDestroyImage(x);
    return true;
}

// Whether the corner shows the host camera's clear colour (no panel dims the screen), the
// distinct colours in the picture, and the share of the middle (where the avatar stands) that
// differs clearly from that background.
bool Measure(const velk::media::Image& img, int& colours, double& avatarShare) {
    std::vector<bool> seen(1 << 15);
    colours = 0;
    const uint8_t* bg = img.rgba.data();
    int differ = 0, total = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
            const int key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
            if (!seen[static_cast<size_t>(key)]) {
                seen[static_cast<size_t>(key)] = true;
                ++colours;
            }
            if (x > img.width / 3 && x < img.width * 2 / 3 && y > img.height / 4 &&
                y < img.height * 3 / 4) {
                ++total;
                differ +=
                    std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 60
                        ? 1
                        : 0;
            }
        }
    avatarShare = total ? static_cast<double>(differ) / total : 0.0;
    const int background[3] = {219, 227, 237};  // the host camera's clear colour
    return std::abs(bg[0] - background[0]) + std::abs(bg[1] - background[1]) +
               std::abs(bg[2] - background[2]) <
           12;
}

// "(r, g, b)" of a pixel.
std::string Rgb(const velk::media::Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) +
           ")";
}

// The mean difference per colour channel between two pictures of the same size over the rows
// of the screen UI that stays put: the top buttons and the step bar at the bottom.
double UiDifference(const velk::media::Image& a, const velk::media::Image& b) {
    long sum = 0, count = 0;
    for (uint32_t y = 0; y < a.height; ++y) {
        if (y >= a.height / 11 && y < a.height - a.height / 10) continue;
        for (uint32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i =
                    (static_cast<size_t>(y) * a.width + x) * 4 + static_cast<size_t>(c);
                sum += std::abs(a.rgba[i] - b.rgba[i]);
                ++count;
            }
    }
    return count ? static_cast<double>(sum) / static_cast<double>(count) : 255.0;
}

// Without a display, and with DISPLAY naming one where no X server runs.
TEST(WindowTest, NoDisplayFailsAtOnceWithExitTwo) {
    int free = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free)) ||
           fs::exists("/tmp/.X" + std::to_string(free) + "-lock"))
        ++free;
    // In sanitizer builds: the D-Bus library SDL loads while it tries keeps one buffer.
    const fs::path suppressions = velk::testing::ProcessTempDir().path() / "nodisplay-lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const std::string lsan = "LSAN_OPTIONS=suppressions=" + suppressions.string();
    const std::vector<std::vector<std::string>> envs = {{lsan},
                                                        {lsan, "DISPLAY=:" + std::to_string(free)}};
    for (const auto& env : envs) {
        const std::string tmp = (velk::testing::ProcessTempDir().path() / "nodisplay").string();
        const pid_t c =
            Spawn({kHost, "--data-dir", tmp, "--window", "-"}, env, false, tmp + ".err");
        ASSERT_GT(c, 0);
        const int code = WaitExit(c, 20);
        const std::string err = ReadAll(tmp + ".err");
        fs::remove(tmp + ".err");
        fs::remove_all(tmp);
        EXPECT_EQ(code, 2) << env.back();
        EXPECT_NE(err.find("--window: no display"), std::string::npos) << err;
    }
}

TEST(WindowTest, TheWindowShowsTheAvatarAndClosingEndsTheRunWithZero) {
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0 || access(kHost.c_str(), X_OK) != 0) {
        VELK_SKIP_OR_FAIL("Xvfb (package xvfb) or velk-host is missing");
    }
    // Xvfb picks a free display number and writes it to the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t server = fork();
    if (server == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execl(xvfb, xvfb, "-displayfd", fd.c_str(), "-screen", "0", "800x900x24", "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Whatever way the test ends, the X server (and velk-host, when still running) go with it.
    pid_t hostPid = -1;
    struct Reaper {
        pid_t& host;
        pid_t server;
        ~Reaper() {
            if (host > 0 && waitpid(host, nullptr, WNOHANG) == 0) {
                kill(host, SIGKILL);
                waitpid(host, nullptr, 0);
            }
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    } reaper{hostPid, server};
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char ch;
        if (read(fds[0], &ch, 1) != 1 || ch == '\n') break;
        number += ch;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;

    const fs::path& dir = velk::testing::ProcessTempDir().path();
    const fs::path script = dir / "window.jsonl";
    std::ofstream(script)
        << R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 120}
{"wait": 0.5}
{"snapshot": "loaded.png", "width": 360, "height": 640}
)";
    const fs::path out = dir / "out";
    const std::string errFile = (dir / "stderr.txt").string();
    // In sanitizer builds: the D-Bus library SDL loads keeps one buffer to the end of the
    // process; that is its leak, not ours.
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const pid_t host =
        Spawn({kHost, "--data-dir", (dir / "data").string(), "--out", out.string(), "--window",
               "360x640", script.string()},
              {"DISPLAY=" + display, "LSAN_OPTIONS=suppressions=" + suppressions.string()}, true,
              errFile);
    ASSERT_GT(host, 0);
    hostPid = host;

    Display* d = nullptr;
    for (int i = 0; i < 100 && !d; ++i) {
        d = XOpenDisplay(display.c_str());
        if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(CountXError);
    auto tail = [&] {
        const std::string err = ReadAll(errFile);
        return err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    };
    // Until the script has photographed the loaded view offscreen (loading runs in real time).
    velk::media::Image offscreen;
    const fs::path loaded = out / "loaded.png";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (offscreen.rgba.empty()) {
        if (waitpid(host, nullptr, WNOHANG) == host) {
            hostPid = -1;
            FAIL() << "velk-host ended before the view loaded: " << tail();
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the view did not load: " << tail();
        const std::string bytes = fs::exists(loaded) ? ReadAll(loaded.string()) : std::string();
        if (auto png = velk::media::DecodePng(bytes.data(), bytes.size()); png.ok())
            offscreen = png.value();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Then the window shows that view within seconds: the same buttons and step bar (they do
    // not move) and the avatar in front of the backdrop.
    velk::media::Image shot;
    int colours = 0;
    double share = 0, uiDiff = 255;
    bool clear = false;
    Window w = 0;
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < soon) {
        if (!w) w = FindWindow(d);
        if (w && !Grab(d, w, shot)) w = 0;  // gone or not shown yet: look again
        if (w && shot.width == offscreen.width && shot.height == offscreen.height) {
            uiDiff = UiDifference(shot, offscreen);
            clear = Measure(shot, colours, share);
            if (uiDiff < 2 && clear && colours > 50 && share > 0.15) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_NE(w, 0u) << "no velk-host window appeared";
    auto png = velk::media::EncodePng(shot);
    if (png) {
        std::ofstream f(fs::path(VELK_TEST_BINARY_DIR) / "window-screenshot.png", std::ios::binary);
        f.write(reinterpret_cast<const char*>(png.value().data()),
                static_cast<std::streamsize>(png.value().size()));
    }
    ASSERT_EQ(shot.width, 360u);
    ASSERT_EQ(shot.height, 640u);
    // The save button (top right) and the corner, as the window and the offscreen picture show
    // them, name what differs.
    const std::string found = "window corner " + Rgb(shot, 2, 2) + ", save button " +
                              Rgb(shot, 300, 20) + "; offscreen corner " + Rgb(offscreen, 2, 2) +
                              ", save button " + Rgb(offscreen, 300, 20);
    EXPECT_LT(uiDiff, 2) << "the window's buttons and step bar differ from the offscreen picture "
                            "of the same view by "
                         << uiDiff << " on average: " << found;
    EXPECT_GT(colours, 50) << "the window is blank";
    EXPECT_TRUE(clear) << "the window's corner is not the backdrop (219, 227, 237): " << found;
    EXPECT_GT(share, 0.15) << "no avatar in the middle of the window";

    // The window manager's close button: WM_DELETE_WINDOW.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    const int code = WaitExit(host, 30);
    hostPid = -1;
    const std::string err = ReadAll(errFile);
    EXPECT_EQ(code, 0) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    XCloseDisplay(d);
}

}  // namespace

namespace {

// Starts Xvfb on a free display; its display name, or empty when it did not start.
std::string StartXvfb(pid_t& server) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    server = fork();
    if (server == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
              "800x900x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char ch;
        if (read(fds[0], &ch, 1) != 1 || ch == '\n') break;
        number += ch;
    }
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

// The share of the window's left edge, below the middle, that shows the host camera's clear
// colour: 1 with the bottom panel down, near 0 with it up (its items cover the edge).
double BackdropShareAtTheLeftEdge(const velk::media::Image& img) {
    const int background[3] = {219, 227, 237};
    int same = 0, total = 0;
    for (uint32_t y = img.height * 6 / 10; y < img.height * 85 / 100; ++y)
        for (uint32_t x = 4; x < img.width / 9; ++x) {
            const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
            ++total;
            same += std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                                std::abs(p[2] - background[2]) <
                            12
                        ? 1
                        : 0;
        }
    return total ? static_cast<double>(same) / total : 0.0;
}

// Whatever way a test ends, velk-host (when still running) and the X server go with it.
struct ChildReaper {
    pid_t& host;
    pid_t& server;
    ~ChildReaper() {
        if (host > 0 && waitpid(host, nullptr, WNOHANG) == 0) {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
};

}  // namespace

// The mouse in the window: a click on the Dress step opens the bottom panel; pressing its top
// edge and pulling it 100 pixels down closes it again.
TEST(WindowTest, DraggingTheBottomPanelDownWithTheMouseClosesIt) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access(kHost.c_str(), X_OK) != 0)
        VELK_SKIP_OR_FAIL("Xvfb (package xvfb) or velk-host is missing");
    pid_t server = -1, hostPid = -1;
    ChildReaper reaper{hostPid, server};
    const std::string display = StartXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    const fs::path dir = velk::testing::ProcessTempDir().path() / "mouse";
    fs::create_directories(dir);
    const fs::path script = dir / "window.jsonl";
    std::ofstream(script)
        << R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 120}
)";
    const std::string errFile = (dir / "stderr.txt").string();
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    hostPid = Spawn(
        {kHost, "--data-dir", (dir / "data").string(), "--window", "360x640", script.string()},
        {"DISPLAY=" + display, "LSAN_OPTIONS=suppressions=" + suppressions.string()}, true,
        errFile);
    ASSERT_GT(hostPid, 0);

    Display* d = nullptr;
    for (int i = 0; i < 100 && !d; ++i) {
        d = XOpenDisplay(display.c_str());
        if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(CountXError);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(d, &event, &error, &major, &minor));
    // Waits (real time) until `done` holds for a screenshot of the window.
    Window w = 0;
    velk::media::Image shot;
    auto shotUntil = [&](const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (!w) w = FindWindow(d);
            if (w && !Grab(d, w, shot)) w = 0;
            if (w && done()) return true;
            if (waitpid(hostPid, nullptr, WNOHANG) == hostPid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    int colours = 0;
    double share = 0;
    ASSERT_TRUE(shotUntil([&] { return Measure(shot, colours, share) && share > 0.15; }, 120))
        << ReadAll(errFile);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    int originX = 0, originY = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &originX, &originY, &child);
    auto moveTo = [&](int x, int y) {
        XTestFakeMotionEvent(d, -1, originX + x, originY + y, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // The Dress step's button in the step bar.
    moveTo(137, 605);
    button(true);
    button(false);
    ASSERT_TRUE(shotUntil([&] { return BackdropShareAtTheLeftEdge(shot) < 0.2; }, 20))
        << "the panel did not open: " << BackdropShareAtTheLeftEdge(shot);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The panel's top edge, pulled 100 pixels down.
    moveTo(180, 302);
    button(true);
    for (int i = 1; i <= 10; ++i) moveTo(180, 302 + 10 * i);
    button(false);
    EXPECT_TRUE(shotUntil([&] { return BackdropShareAtTheLeftEdge(shot) > 0.9; }, 20))
        << "the panel stayed up: " << BackdropShareAtTheLeftEdge(shot);
    auto png = velk::media::EncodePng(shot);
    if (png) {
        std::ofstream f(fs::path(VELK_TEST_BINARY_DIR) / "window-swiped.png", std::ios::binary);
        f.write(reinterpret_cast<const char*>(png.value().data()),
                static_cast<std::streamsize>(png.value().size()));
    }
    XCloseDisplay(d);
}

// The window's speakers: velk-host plays the engine's mix through SDL's sound device (here SDL's
// disk driver, which writes what it plays to a file at the device's pace). The video panel's
// preview music plays, then the music button stops it and the speakers fall silent.
TEST(WindowTest, TheWindowPlaysTheVideoPanelsMusicAndStopsWithIt) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access(kHost.c_str(), X_OK) != 0)
        VELK_SKIP_OR_FAIL("Xvfb (package xvfb) or velk-host is missing");
    pid_t server = -1, hostPid = -1;
    ChildReaper reaper{hostPid, server};
    const std::string display = StartXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    const fs::path dir = velk::testing::ProcessTempDir().path() / "speakers";
    fs::create_directories(dir);
    const fs::path script = dir / "window.jsonl";
    std::ofstream(script)
        << R"({"task": {"avatar_id": 1001, "kind": "video", "task_id": "W-1", "bgm": "/static/bgm.mp3"}}
{"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "video", "avatar_id": "1001"}}}
{"until": "from_unity_load_complete", "timeout": 120}
{"wait": 2}
{"tap": "music_Btn"}
)";
    const fs::path played = dir / "speakers.f32";
    const std::string errFile = (dir / "stderr.txt").string();
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    hostPid = Spawn(
        {kHost, "--data-dir", (dir / "data").string(), "--window", "360x640", script.string()},
        {"DISPLAY=" + display, "LSAN_OPTIONS=suppressions=" + suppressions.string(),
         "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.string(),
         "SDL_DISKAUDIOFILEIN=/dev/zero"},
        true, errFile);
    ASSERT_GT(hostPid, 0);

    // Loudness (RMS) of each tenth of a second the speakers played (48 kHz stereo floats).
    auto tenths = [&] {
        std::ifstream in(played, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<float> pcm(bytes.size() / sizeof(float));
        if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(float));
        std::vector<double> out;
        for (size_t at = 0; at + 9600 <= pcm.size(); at += 9600) {
            double sum = 0;
            for (size_t i = at; i < at + 9600; ++i) sum += double(pcm[i]) * pcm[i];
            out.push_back(std::sqrt(sum / 9600));
        }
        return out;
    };
    // Music for a second and more, then two seconds of nothing at all.
    auto musicThenSilence = [](const std::vector<double>& t) {
        size_t loud = 0, quietAtEnd = 0;
        for (double v : t) loud += v > 0.03 ? 1 : 0;
        for (auto it = t.rbegin(); it != t.rend() && *it == 0.0; ++it) ++quietAtEnd;
        return loud >= 12 && quietAtEnd >= 20;
    };
    std::vector<double> heard;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end && !musicThenSilence(heard = tenths())) {
        if (waitpid(hostPid, nullptr, WNOHANG) == hostPid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string seen;
    for (double v : heard) seen += std::to_string(v).substr(0, 5) + " ";
    EXPECT_TRUE(musicThenSilence(heard)) << "tenths of a second played: " << seen << "\n"
                                         << ReadAll(errFile);
}
