// The embedding API's additions for app teams: version, last error, the log callback and its
// re-entrancy rules, pixels read back and drawn into a framebuffer the app owns.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velk/host/velk_host.h"
#include "velk/log/Log.h"
#include "velk/testing/TempDir.h"

namespace {

std::string DataDir(const char* name) {
    return (velk::testing::ProcessTempDir().path() / name).string();
}

struct Entry {
    int level;
    std::string source, text;
};

// What a log callback saw, and what its calls back into the engine returned.
struct Recorder {
    std::mutex mutex;
    std::vector<Entry> entries;
    velk_host* host = nullptr;
    std::vector<int> stepFromCallback, setFromCallback;
    std::string reasonInCallback;
    static void Log(void* self, int level, const char* source, const char* text) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard lock(r->mutex);
        r->entries.push_back({level, source, text});
        if (r->host && r->stepFromCallback.size() < 3) {
            r->stepFromCallback.push_back(velk_host_step(r->host, 1));
            r->reasonInCallback = velk_host_last_error(r->host);
            r->setFromCallback.push_back(velk_host_set_log_callback(nullptr, nullptr));
        }
    }
    bool Has(const std::string& source, const std::string& fragment) {
        std::lock_guard lock(mutex);
        for (const auto& e : entries)
            if (e.source == source && e.text.find(fragment) != std::string::npos) return true;
        return false;
    }
};

TEST(EmbeddingApiTest, VersionAndLastErrorSayWhatHappened) {
    velk::log::ScopedCapture quiet;
    EXPECT_EQ(std::string(velk_host_version()).rfind("0.1.0 (commit ", 0), 0u)
        << velk_host_version();
    EXPECT_EQ(velk_host_version_number(), 1000u);

    velk_host_config c;
    velk_host_config_init(&c);
    velk_host* host = nullptr;
    EXPECT_EQ(velk_host_create(&c, &host), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_STREQ(velk_host_last_error(nullptr), "config.data_dir is missing");
    const std::string dir = DataDir("errors");
    c.data_dir = dir.c_str();
    ASSERT_EQ(velk_host_create(&c, &host), VELK_HOST_OK);
    EXPECT_STREQ(velk_host_last_error(host), "");
    EXPECT_EQ(velk_host_step(host, -1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_STREQ(velk_host_last_error(host), "frames must be from 0 to 1000000");
    EXPECT_EQ(velk_host_step(host, 1), VELK_HOST_OK);  // success clears the reason
    EXPECT_STREQ(velk_host_last_error(host), "");
    unsigned char small[16];
    EXPECT_EQ(velk_host_read_pixels(host, 4, 4, small, sizeof small), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_STREQ(velk_host_last_error(host), "rgba must hold width * height * 4 = 64 bytes");
    EXPECT_EQ(velk_host_inject_key(host, "NoSuchKey", 1), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_STREQ(velk_host_last_error(host), "no key named NoSuchKey");
    EXPECT_EQ(velk_host_inject_key(host, "A", 1), VELK_HOST_OK);
    EXPECT_STREQ(velk_host_last_error(host), "");
    velk_host_destroy(host);
}

// Each refused call: its status and the start of its reason; the engine goes on after each.
TEST(EmbeddingApiTest, BadCallsAreRefusedWithTheirReason) {
    velk::log::ScopedCapture capture;
    const std::string dir = DataDir("refusals");
    const std::string missing = DataDir("no-such-content");
    struct ConfigCase {
        double frameTime;
        const char* contentDir;
        const char* reason;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const ConfigCase& k : std::vector<ConfigCase>{
             {0, nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {-1, nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {1e-12, nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {1.5, nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {1e308, nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {inf, nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {std::nan(""), nullptr, "config.frame_time must be from 0.001 to 1 second"},
             {1.0 / 30, missing.c_str(), "config.content_dir is not a directory: "}}) {
        velk_host_config c;
        velk_host_config_init(&c);
        c.data_dir = dir.c_str();
        c.frame_time = k.frameTime;
        c.content_dir = k.contentDir;
        velk_host* host = nullptr;
        EXPECT_EQ(velk_host_create(&c, &host), VELK_HOST_ERROR_ARGUMENT) << k.frameTime;
        EXPECT_EQ(std::string(velk_host_last_error(nullptr)).rfind(k.reason, 0), 0u)
            << velk_host_last_error(nullptr);
        EXPECT_EQ(host, nullptr);
    }

    velk_host_config c;
    velk_host_config_init(&c);
    c.data_dir = dir.c_str();
    c.frame_time = 1.0;  // the longest frame allowed
    velk_host* host = nullptr;
    ASSERT_EQ(velk_host_create(&c, &host), VELK_HOST_OK) << velk_host_last_error(nullptr);
    struct MessageCase {
        std::string text;
        const char* reason;
    };
    const std::string big = "{\"type\":\"" + std::string(1u << 20, 'x') + "\"}";
    for (const MessageCase& k : std::vector<MessageCase>{
             {"{oops secret-token-0123",
              "dropped a host message that is not a JSON object (23 "
              "bytes): parse error at line 1, column 2"},
             {"[1, 2]",
              "dropped a host message that is not a JSON object (6 bytes): a JSON "
              "array instead"},
             {"", "dropped a host message that is not a JSON object (0 bytes)"},
             {big, "dropped a host message of 1048587 bytes (limit 1048576)"},
             {std::string(100, '['), "dropped a host message nested deeper than 64 levels"}}) {
        EXPECT_EQ(velk_host_send_message(host, k.text.data(), k.text.size()),
                  VELK_HOST_ERROR_MESSAGE)
            << k.reason;
        const std::string why = velk_host_last_error(host);
        EXPECT_EQ(why.rfind(k.reason, 0), 0u) << why;
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    }
    EXPECT_EQ(velk_host_step(host, 1000001), VELK_HOST_ERROR_ARGUMENT);
    // A screen of no pixels, or of a scale that is no density, is refused.
    EXPECT_EQ(velk_host_set_screen(host, 0, 1280, 1.0f), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_set_screen(host, 720, 5000, 1.0f), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_set_screen(host, 720, 1280, std::nanf("")), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_set_screen(host, 720, 1280, 0.0f), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_set_screen(host, 1080, 2400, 3.0f), VELK_HOST_OK);
    // An app's video encoder needs every callback and a struct this library knows.
    velk_video_encoder encoder;
    velk_video_encoder_init(&encoder);
    EXPECT_EQ(velk_host_set_video_encoder(host, &encoder), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_STREQ(velk_host_last_error(host),
                 "the encoder needs all of open, encode, flush and close");
    encoder.struct_size = sizeof encoder + 8;
    EXPECT_EQ(velk_host_set_video_encoder(host, &encoder), VELK_HOST_ERROR_VERSION);
    encoder.struct_size = sizeof(size_t);
    EXPECT_EQ(velk_host_set_video_encoder(host, &encoder), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(velk_host_set_video_encoder(host, nullptr), VELK_HOST_OK);

    // Ending the engine from another thread is refused and logged once; it goes on.
    std::string fromThread;
    std::thread t([&] {
        velk_host_destroy(host);
        velk_host_destroy(host);
        fromThread = velk_host_last_error(host);
    });
    t.join();
    EXPECT_EQ(fromThread, "velk_host_destroy called from a thread other than the main thread");
    int refusals = 0;
    for (const auto& line : capture.sink().Lines())
        refusals += line.text.find("velk_host_destroy called from a thread") != std::string::npos;
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(velk_host_step(host, 3), VELK_HOST_OK);
    EXPECT_DOUBLE_EQ(velk_host_time(host), 3.0);
    velk_host_destroy(host);
    EXPECT_EQ(velk_host_step(host, 1), VELK_HOST_ERROR_ARGUMENT);  // ended on the main thread
}

// The log goes to the app's callback, one line per entry; a callback that calls back into the
// engine gets a refusal at once (on the main thread and on others), never a deadlock.
TEST(EmbeddingApiTest, LogCallbackReceivesEntriesAndReentryIsRefused) {
    Recorder rec;
    ASSERT_EQ(velk_host_set_log_callback(&Recorder::Log, &rec), VELK_HOST_OK);
    velk_host_config c;
    velk_host_config_init(&c);
    const std::string dir = DataDir("callback");
    c.data_dir = dir.c_str();
    velk_host* host = nullptr;
    ASSERT_EQ(velk_host_create(&c, &host), VELK_HOST_OK);
    rec.host = host;
    const std::string msg = "{\"type\":\"to_unity_init_cartoon_avatar\",\"note\":\"a\\nb\"}";
    EXPECT_EQ(velk_host_send_message(host, msg.data(), msg.size()), VELK_HOST_OK);
    // The bridge's line: source and class, the message on one line (the \n stays escaped JSON).
    EXPECT_TRUE(
        rec.Has("VeLK-SDK", "(VelkHostBridge): {\"type\":\"to_unity_init_cartoon_avatar\""));
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_FALSE(rec.stepFromCallback.empty());
        for (int s : rec.stepFromCallback) EXPECT_EQ(s, VELK_HOST_ERROR_REENTRANT);
        for (int s : rec.setFromCallback) EXPECT_EQ(s, VELK_HOST_ERROR_REENTRANT);
        for (const auto& e : rec.entries) EXPECT_EQ(e.text.find('\n'), std::string::npos);
    }
    EXPECT_NE(rec.reasonInCallback.find("inside the message sink or the log callback"),
              std::string::npos);
    EXPECT_STREQ(velk_host_last_error(host), "");  // the outer call succeeded
    // From another thread: the engine refuses the thread, the entry still arrives.
    std::thread worker([] { velk::log::Warning("from a worker\nsecond line"); });
    worker.join();
    EXPECT_TRUE(rec.Has("engine", "from a worker\\nsecond line"));
    // Debug entries only once the level allows them.
    velk::log::Debug("hidden detail");
    EXPECT_EQ(velk_host_set_log_level(VELK_HOST_LOG_DEBUG), VELK_HOST_OK);
    velk::log::Debug("shown detail");
    EXPECT_EQ(velk_host_set_log_level(VELK_HOST_LOG_INFO), VELK_HOST_OK);
    EXPECT_EQ(velk_host_set_log_level(9), VELK_HOST_ERROR_ARGUMENT);
    EXPECT_FALSE(rec.Has("engine", "hidden detail"));
    EXPECT_TRUE(rec.Has("engine", "shown detail"));
    rec.host = nullptr;
    velk_host_destroy(host);
    EXPECT_EQ(velk_host_set_log_callback(nullptr, nullptr), VELK_HOST_OK);
}

// A message sink that sends, steps or ends the engine from inside gets a refusal; the engine
// goes on.
TEST(EmbeddingApiTest, MessageSinkCallingBackIsRefused) {
    velk::log::ScopedCapture quiet;
    struct Sink {
        velk_host* host = nullptr;
        std::vector<int> results;
        static void On(void* self, const char*, size_t) {
            auto* s = static_cast<Sink*>(self);
            const char* again = "{\"type\":\"to_unity_init_cartoon_avatar\"}";
            s->results.push_back(velk_host_send_message(s->host, again, std::strlen(again)));
            s->results.push_back(velk_host_step(s->host, 1));
            s->results.push_back(velk_host_set_background(s->host, 1));
            velk_host_destroy(s->host);  // refused: the engine stays
            s->results.push_back(velk_host_inject_key(s->host, "A", 1));
        }
    } sink;
    velk_host_config c;
    velk_host_config_init(&c);
    const std::string dir = DataDir("sink");
    c.data_dir = dir.c_str();
    ASSERT_EQ(velk_host_create(&c, &sink.host), VELK_HOST_OK);
    velk_host_set_message_sink(sink.host, &Sink::On, &sink);
    EXPECT_EQ(velk_host_set_background(sink.host, 1), VELK_HOST_OK);
    EXPECT_EQ(velk_host_set_background(sink.host, 0), VELK_HOST_OK);  // the bridge asks for the ip
    ASSERT_GE(sink.results.size(), 4u);
    EXPECT_EQ(sink.results[0], VELK_HOST_ERROR_REENTRANT);
    EXPECT_EQ(sink.results[1], VELK_HOST_ERROR_REENTRANT);
    EXPECT_EQ(sink.results[2], VELK_HOST_ERROR_REENTRANT);
    EXPECT_EQ(sink.results[3], VELK_HOST_OK);  // input may be queued from anywhere
    EXPECT_EQ(velk_host_step(sink.host, 1), VELK_HOST_OK);
    velk_host_set_message_sink(sink.host, nullptr, nullptr);
    velk_host_destroy(sink.host);
}

// An app's own GLES context with a framebuffer of its own, as an app on a device has.
struct AppContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, color = 0, depth = 0;
    bool Make(int w, int h, bool withDepth = false) {
        display =
            eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
        if (context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return false;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        if (withDepth) {
            glGenRenderbuffers(1, &depth);
            glBindRenderbuffer(GL_RENDERBUFFER, depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        }
        glClearColor(1, 0, 0, 1);  // red until the engine draws
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return glGetError() == GL_NO_ERROR;
    }
    ~AppContext() {
        if (context != EGL_NO_CONTEXT) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
            glDeleteFramebuffers(1, &fbo);
            glDeleteRenderbuffers(1, &color);
            if (depth) glDeleteRenderbuffers(1, &depth);
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
    }
};

TEST(EmbeddingApiTest, PixelsComeBackAndGoIntoTheAppsFramebuffer) {
    velk::log::ScopedCapture quiet;
    const int w = 48, h = 64;
    velk_host_config c;
    velk_host_config_init(&c);
    const std::string dir = DataDir("pixels");
    c.data_dir = dir.c_str();
    velk_host* host = nullptr;
    ASSERT_EQ(velk_host_create(&c, &host), VELK_HOST_OK);
    velk_host_step(host, 2);
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    ASSERT_EQ(velk_host_read_pixels(host, w, h, rgba.data(), rgba.size()), VELK_HOST_OK)
        << velk_host_last_error(host);
    // The top-left corner shows the main camera's background (0.86, 0.89, 0.93).
    EXPECT_NEAR(rgba[0], 219, 3);
    EXPECT_NEAR(rgba[1], 227, 3);
    EXPECT_NEAR(rgba[2], 237, 3);
    EXPECT_EQ(rgba[3], 255);

    AppContext app;
    ASSERT_TRUE(app.Make(w, h));
    EXPECT_EQ(velk_host_draw_to_framebuffer(host, 99999, w, h), VELK_HOST_ERROR_RENDER);
    ASSERT_EQ(velk_host_draw_to_framebuffer(host, app.fbo, w, h), VELK_HOST_OK)
        << velk_host_last_error(host);
    // The app's context is current again and its framebuffer holds the same picture.
    EXPECT_EQ(eglGetCurrentContext(), app.context);
    std::vector<unsigned char> back(rgba.size());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, app.fbo);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    int differ = 0;
    for (int y = 0; y < h; ++y)  // GL rows count from the bottom
        for (int x = 0; x < w * 4; ++x)
            if (std::abs(back[static_cast<size_t>(y) * w * 4 + x] -
                         rgba[static_cast<size_t>(h - 1 - y) * w * 4 + x]) > 8)
                ++differ;
    EXPECT_LT(differ, w * h / 50) << "of " << w * h * 4;
    EXPECT_NE(back[0], 255);  // no red left
    eglMakeCurrent(app.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_EQ(velk_host_draw_to_framebuffer(host, 0, w, h), VELK_HOST_ERROR_RENDER);
    EXPECT_NE(std::string(velk_host_last_error(host)).find("no EGL context"), std::string::npos);
    velk_host_destroy(host);
}

// Some GL state an app leaves set between its own draws, as one list to compare.
std::vector<GLint> AppState() {
    const GLenum ints[] = {GL_DRAW_FRAMEBUFFER_BINDING,
                           GL_READ_FRAMEBUFFER_BINDING,
                           GL_RENDERBUFFER_BINDING,
                           GL_CURRENT_PROGRAM,
                           GL_VERTEX_ARRAY_BINDING,
                           GL_ARRAY_BUFFER_BINDING,
                           GL_ACTIVE_TEXTURE,
                           GL_TEXTURE_BINDING_2D,
                           GL_UNPACK_ALIGNMENT,
                           GL_UNPACK_ROW_LENGTH,
                           GL_PACK_ALIGNMENT,
                           GL_BLEND_SRC_RGB,
                           GL_BLEND_DST_ALPHA,
                           GL_DEPTH_FUNC,
                           GL_FRONT_FACE,
                           GL_CULL_FACE_MODE};
    std::vector<GLint> out;
    for (GLenum e : ints) {
        GLint v = 0;
        glGetIntegerv(e, &v);
        out.push_back(v);
    }
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    out.insert(out.end(), box, box + 4);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    out.insert(out.end(), box, box + 4);
    for (GLenum cap : {GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE})
        out.push_back(glIsEnabled(cap));
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    out.push_back(mask);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (GLfloat f : clear) out.push_back(static_cast<GLint>(f * 100));
    return out;
}

std::vector<unsigned char> ReadFbo(GLuint fbo, int w, int h) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    GLint read = 0, pack = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    return px;
}

int Differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::abs(a[i] - b[i]) > 8) ++n;
    return n;
}

// The app's-context mode: the engine makes no context, draws with the app's into the
// framebuffer it names, leaves the app's GL state as it was, and after the context is lost and a
// new one made it draws the same picture again from what it holds on the CPU (the second
// framebuffer has a depth buffer: drawn into straight, no copy, the same picture).
TEST(EmbeddingApiTest, AppContextModeDrawsWithTheAppsContextAndOutlivesItsLoss) {
    velk::log::ScopedCapture quiet;
    const int w = 72, h = 128;
    velk_host_config c;
    velk_host_config_init(&c);
    const std::string dir = DataDir("app-context");
    c.data_dir = dir.c_str();
    c.gl_context = VELK_HOST_GL_APP_CONTEXT;
    velk_host* host = nullptr;
    ASSERT_EQ(velk_host_create(&c, &host), VELK_HOST_OK) << velk_host_last_error(nullptr);
    // The create view without an avatar: its notice (text and a panel) on the screen.
    const std::string open =
        R"({"type":"to_unity_send_token","content":{"token":"t","scene":"init"}})";
    ASSERT_EQ(velk_host_send_message(host, open.data(), open.size()), VELK_HOST_OK);
    ASSERT_EQ(velk_host_run_for(host, 1.0), VELK_HOST_OK);
    EXPECT_EQ(velk_host_render(host, 0, w, h), VELK_HOST_ERROR_RENDER);
    EXPECT_NE(std::string(velk_host_last_error(host)).find("no GL context"), std::string::npos);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);  // none of the engine's own

    std::vector<unsigned char> first;
    {
        AppContext app;
        ASSERT_TRUE(app.Make(w, h));
        // State of the app's own drawing, left set.
        GLuint appTexture = 0;
        glGenTextures(1, &appTexture);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, appTexture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, appTexture);
        glActiveTexture(GL_TEXTURE3);
        glViewport(1, 2, 3, 4);
        glScissor(5, 6, 7, 8);
        glEnable(GL_SCISSOR_TEST);
        glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_COLOR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
        glDepthMask(GL_FALSE);
        glFrontFace(GL_CW);
        glClearColor(0.5f, 0.25f, 0.75f, 1.0f);
        const std::vector<GLint> before = AppState();
        ASSERT_EQ(velk_host_render(host, app.fbo, w, h), VELK_HOST_OK)
            << velk_host_last_error(host);
        EXPECT_EQ(AppState(), before);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        first = ReadFbo(app.fbo, w, h);
        // The same picture as read back through the engine (rows from the top there).
        std::vector<unsigned char> rgba(first.size());
        ASSERT_EQ(velk_host_read_pixels(host, w, h, rgba.data(), rgba.size()), VELK_HOST_OK);
        EXPECT_EQ(AppState(), before);
        std::vector<unsigned char> flipped(rgba.size());
        for (int y = 0; y < h; ++y)
            std::memcpy(&flipped[static_cast<size_t>(y) * w * 4],
                        &rgba[static_cast<size_t>(h - 1 - y) * w * 4], static_cast<size_t>(w) * 4);
        EXPECT_LT(Differing(first, flipped), w * h / 8);  // edges: 4 samples there, 1 here
        // Not one colour: the notice's panel and text are in it.
        int notBackground = 0;
        for (size_t i = 0; i < first.size(); i += 4)
            if (std::abs(first[i] - first[0]) > 40) ++notBackground;
        EXPECT_GT(notBackground, w * h / 50);
        glDeleteTextures(1, &appTexture);
        ASSERT_EQ(velk_host_gl_context_lost(host), VELK_HOST_OK);
    }  // the app's context ends, and with it every object the engine made in it

    AppContext again;
    ASSERT_TRUE(again.Make(w + 8, h + 8, true));  // larger: the picture fills only its corner
    ASSERT_EQ(velk_host_gl_context_restored(host), VELK_HOST_OK) << velk_host_last_error(host);
    ASSERT_EQ(velk_host_render(host, again.fbo, w, h), VELK_HOST_OK) << velk_host_last_error(host);
    EXPECT_LT(Differing(ReadFbo(again.fbo, w, h), first), w * h / 100);
    std::vector<unsigned char> corner(4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, again.fbo);
    glReadPixels(w + 4, h + 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner.data());
    EXPECT_EQ(corner[0], 255);  // the app's red outside the picture: the clear stayed inside
    EXPECT_EQ(corner[1], 0);
    velk_host_destroy(host);
}

}  // namespace
