// One 1080x1920 frame of the customise view with avatar 1001 (velk-host against the local
// services), drawn into a framebuffer of the app's own GLES 3 context two ways: the copy path
// (the engine draws in its own context, reads the picture back and uploads it into the app's)
// and the app's-context mode (the engine draws with the app's context: into its own target and
// copies the colour in on the GPU when the app's framebuffer has no depth buffer, straight into
// it when it has one, as a window surface usually does). The rounds take the three in turn; each
// round times --frames draws (a frame stepped between draws, untimed) and its median counts. Prints
// the median and spread of the rounds.
//   bench_host_app_context [--rounds N] [--frames N]      (defaults 7 and 10)
// Build it in a Release build; the software rasteriser (llvmpipe) does the drawing here.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "velk/host/runner/ScriptRunner.h"
#include "velk/host/velk_host.h"
#include "velk/render/Camera.h"
#include "velk/render/ExternalTarget.h"

namespace {

constexpr int kWidth = 1080, kHeight = 1920;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The app's side: a surfaceless context with two framebuffers, colour only and colour + depth.
bool MakeAppContext(GLuint& fbo, GLuint& depthFbo) {
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return false;
    bool complete = true;
    for (GLuint* out : {&fbo, &depthFbo}) {
        GLuint color = 0, depth = 0;
        glGenFramebuffers(1, out);
        glBindFramebuffer(GL_FRAMEBUFFER, *out);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        if (out == &depthFbo) {
            glGenRenderbuffers(1, &depth);
            glBindRenderbuffer(GL_RENDERBUFFER, depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kWidth, kHeight);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        }
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7, frames = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--frames") frames = std::max(1, std::atoi(argv[i + 1]));
    }
    std::vector<double> copyMs, appMs, directMs;
    bool failed = false;
    const std::string script =
        R"({"host": {"type": "to_unity_send_token", "content": {"token": "demo-token-0123456789abcdef", "scene": "customize", "avatar_id": "1001"}}})"
        "\n"
        R"({"until": "from_unity_load_complete", "timeout": 60})"
        "\n"
        R"({"wait": 1})"
        "\n"
        R"({"measure": true})"
        "\n";
    const std::string data =
        (std::filesystem::temp_directory_path() / ("velk-appctx-" + std::to_string(::getpid())))
            .string();
    std::vector<std::string> args = {"velk-host", "--data-dir", data, "-q", "-"};
    std::vector<char*> argvHost;
    for (auto& a : args) argvHost.push_back(a.data());
    argvHost.push_back(nullptr);
    std::istringstream in(script);
    std::ostringstream out;
    const int code = velk::host::RunMain(
        static_cast<int>(args.size()), argvHost.data(), in, out, std::cerr,
        [&](velk::host::ScriptRunner& runner) {
            runner.AddStep(
                "measure", {},
                [&](const velk::Json&, velk::host::ScriptRunner& r, std::string& error) {
                    GLuint fbo = 0, depthFbo = 0;
                    if (!MakeAppContext(fbo, depthFbo)) {
                        error = "no GLES 3 context for the app";
                        return velk::host::StepStatus::BadLine;
                    }
                    velk::Camera::SetScreenSize(kWidth, kHeight);
                    for (int round = 0; round < rounds * 3 && !failed; ++round) {
                        const bool app = round % 3 != 0, direct = round % 3 == 2;
                        const GLuint target = direct ? depthFbo : fbo;
                        velk::UseAppGlContext(app);
                        std::vector<double> ms;
                        for (int f = -2; f < frames; ++f) {  // two frames to warm up
                            velk_host_step(r.host(), 1);
                            velk::Camera* camera = velk::Camera::main();
                            const auto start = std::chrono::steady_clock::now();
                            const velk::RenderResult drawn =
                                !camera ? velk::RenderResult::Fail(velk::RenderErrorCode::NoCamera,
                                                                   "no main camera")
                                : app
                                    ? velk::DrawInAppContext(*camera, target, kWidth, kHeight)
                                    : velk::DrawToCurrentContext(*camera, target, kWidth, kHeight);
                            glFinish();
                            const double took = std::chrono::duration<double, std::milli>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count();
                            if (!drawn) {
                                error = drawn.message;
                                failed = true;
                                break;
                            }
                            if (f >= 0) ms.push_back(took);
                        }
                        (direct ? directMs : app ? appMs : copyMs).push_back(Median(ms));
                    }
                    velk::UseAppGlContext(false);
                    return failed ? velk::host::StepStatus::BadLine : velk::host::StepStatus::Ok;
                });
        });
    std::filesystem::remove_all(data);
    if (code != 0 || failed || copyMs.empty() || appMs.empty() || directMs.empty()) {
        std::fprintf(stderr, "bench_host_app_context: the run failed (exit %d)\n", code);
        return 1;
    }
    auto report = [](const char* name, const std::vector<double>& v) {
        std::printf("%-28s median %.2f ms, spread %.2f to %.2f ms over %zu rounds\n", name,
                    Median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()), v.size());
    };
    std::printf("one %dx%d frame of the customise view with avatar 1001:\n", kWidth, kHeight);
    report("copy path (own context):", copyMs);
    report("app's context, no depth:", appMs);
    report("app's context, with depth:", directMs);
    std::printf("app's context / copy path: %.2f without a depth buffer, %.2f with one\n",
                Median(appMs) / Median(copyMs), Median(directMs) / Median(copyMs));
    return 0;
}
