// A recording plays in a real browser engine: headless Chromium loads the MP4 from a loopback
// server and plays it to its end, video and audio decoded.
#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include "velk/audio/AudioMixer.h"
#include "velk/media/Mp4Recorder.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/Require.h"
#include "velk/testing/RunUntil.h"
#include "velk/testing/TempDir.h"

using namespace velk::media;
namespace fs = std::filesystem;

namespace {

// Records a short clip with Mp4Recorder, then runs a local HTTP server and a Chromium process
// against it and compares the one line of text the page wrote about its playback. The recording
// has to be finished and read into memory before the server starts, because the clip handler
// answers from that copy. The server listens on its own thread while the test thread blocks on the
// browser's output. It is stopped and joined only after the browser has exited.
std::string FindChromium() {
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset; the empty string then makes the loop run zero times
    // and the search comes back empty.
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    return {};
}

// The page reports the playback when the video ended (or failed). Its picture at /hold answers
// late, so the page's load event (after which the browser writes out the page) comes after
// the end of the one-second clip.
constexpr const char* kPage = R"(<!doctype html><html><body>
<video id="v" src="clip.mp4" muted playsinline></video><pre id="out">pending</pre>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
v.addEventListener('error', () => { out.textContent = 'error ' + (v.error && v.error.code); });
v.addEventListener('ended', () => {
  const q = v.getVideoPlaybackQuality();
  out.textContent = 'ended duration=' + v.duration.toFixed(2) + ' size=' + v.videoWidth + 'x' +
      v.videoHeight + ' decoded=' + q.totalVideoFrames + ' audio=' +
      (v.webkitAudioDecodedByteCount > 0);
});
v.play().catch(e => { out.textContent = 'play failed ' + e; });
</script><img src="/hold"></body></html>)";

class Mp4BrowserTest : public velk::testing::EngineFixture {
protected:
    velk::testing::TempDir tmp{"velk-mp4-browser"};
};

TEST_F(Mp4BrowserTest, ChromiumPlaysARecordingToItsEnd) {
    const std::string chromium = FindChromium();
    if (chromium.empty()) VELK_SKIP_OR_FAIL("no chromium to play the recording in");
    // One second: 30 frames of a colour that changes, and a tone.
    Mp4Options o;
    o.width = 64;
    o.height = 48;
    o.videoBitRate = 400'000;
    o.audioSampleRate = 48000;
    o.audioChannels = 2;
    const fs::path path = tmp.path() / "clip.mp4";
    Mp4Recorder rec;
    ASSERT_EQ(rec.Start(path.string(), o).code, MediaErrorCode::None);
    // One video frame's worth of sound: 48000 / 30 = 1600 stereo frames, interleaved, so 3200
    // floats.
    std::vector<float> tone(1600 * 2);
    for (int f = 0; f < 30; ++f) {
        std::vector<uint8_t> px(64 * 48 * 4, 255);
        for (size_t i = 0; i < px.size(); i += 4) {
            // Red climbs and green falls by 8 a frame. The last frame, f = 29, has 232 and 23, so
            // neither leaves the byte range.
            px[i] = static_cast<uint8_t>(f * 8);
            px[i + 1] = static_cast<uint8_t>(255 - f * 8);
        }
        ASSERT_EQ(rec.AddVideoFrame(px, 64, 48).code, MediaErrorCode::None);
        // The phase comes from the sample's index in the whole clip, not in this chunk (frame 1
        // starts at 1600), so the sine runs on without a jump between chunks.
        for (size_t i = 0; i < 1600; ++i)
            tone[i * 2] = tone[i * 2 + 1] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440 *
                                                            float(f * 1600 + int(i)) / 48000);
        ASSERT_EQ(rec.AddAudio(tone, 1600).code, MediaErrorCode::None);
    }
    std::optional<Result<std::string>> outcome;
    // The returned code covers only the request to finish. The result itself arrives through the
    // callback while the loop runs, and the optional tells "not yet" from a failed result.
    ASSERT_EQ(rec.Finish([&](Result<std::string> r) { outcome.emplace(std::move(r)); }).code,
              MediaErrorCode::None);
    ASSERT_TRUE(velk::testing::RunUntil(
        loop(), [&] { return outcome.has_value(); }, 2));
    ASSERT_TRUE(outcome->ok()) << outcome->error().message;
    std::ifstream in(path, std::ios::binary);
    const std::string mp4((std::istreambuf_iterator<char>(in)), {});

    httplib::Server server;
    server.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kPage, "text/html");
    });
    server.Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(mp4, "video/mp4");
    });
    // The sleep blocks just the worker handling this request; httplib serves connections from a
    // thread pool, so the clip still goes out meanwhile.
    server.Get("/hold", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        res.status = 204;
    });
    // Binding is separate from listening because the port the system picks must be known before
    // the browser's command line is built.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serve([&] { server.listen_after_bind(); });

    // The flags let play() start without a click and keep the profile in the temporary folder. The
    // page's DOM goes to stdout, and stderr is dropped so that log lines don't mix with it.
    const std::string cmd = "'" + chromium +
                            "' --headless=new --no-sandbox --disable-gpu --mute-audio "
                            "--no-first-run --autoplay-policy=no-user-gesture-required "
                            "--user-data-dir='" +
                            (tmp.path() / "profile").string() +
                            "' --dump-dom http://127.0.0.1:" + std::to_string(port) +
                            "/page.html 2>/dev/null";
    std::string dom;
    // Reads until the browser closes its output, then pclose waits for it to exit. If popen fails,
    // dom stays empty and the search for the pre element fails below.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
            dom.append(buf.data(), n);
        ::pclose(p);
    }
    // Both calls come before the assertions: a failing ASSERT returns at once, and destroying a
    // thread that is still joinable ends the whole process.
    server.stop();
    serve.join();
    const size_t at = dom.find("<pre id=\"out\">");
    ASSERT_NE(at, std::string::npos) << dom;
    // The opening tag is 14 characters long, so the report starts at at + 14 and runs to the next
    // '<', that of the closing tag. It still reads "pending" if the video neither ended nor
    // failed.
    const std::string report = dom.substr(at + 14, dom.find('<', at + 14) - at - 14);
    EXPECT_EQ(report, "ended duration=1.00 size=64x48 decoded=30 audio=true");
}

}  // namespace
