/* A native host in C: creates the engine, routes its log, opens the customisation view of the
 * user's avatar, steps frames until it has loaded and writes what the screen shows to a PNG.
 *   velk-embed-example [--app-context] [--settings FILE] DATA_DIR OUT.png
 * The engine draws in its own offscreen context and velk_host_read_pixels hands the picture
 * back; with --app-context the example makes a GLES 3 context and a framebuffer of its own (as an
 * app's view has), velk_host_render draws into them and the example reads them back itself.
 * --settings names the deployment settings (the avatar service's address, see the README). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <velk/host/velk_host.h>

enum { kWidth = 360, kHeight = 640 };

static int g_loaded; /* the view reported that the avatar has loaded */

static void on_log(void* user, int level, const char* source, const char* text) {
    static const char* names[] = {"debug", "info", "warn", "error"};
    (void)user;
    /* The mask keeps the index inside the four names whatever level arrives; 5 prints as "info". */
    fprintf(stderr, "%s [%s] %s\n", names[level & 3], source, text);
}

static void on_message(void* user, const char* message, size_t length) {
    (void)user;
    printf("%.*s\n", (int)length, message);
    if (strstr(message, "\"from_unity_load_complete\"")) g_loaded = 1;
}

/* ---- a PNG writer without dependencies: stored (uncompressed) deflate blocks ---- */
static uint32_t crc_update(uint32_t crc, const unsigned char* p, size_t n) {
    /* Inverting on entry and exit lets a result be passed back in to continue the sum, starting
       from 0. chunk uses this to run over the type and then the data. */
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        /* The subtraction gives all ones when the low bit is set and zero otherwise, so the
           polynomial is applied without a branch. */
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* PNG stores its integers with the high byte first. */
static void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8), p[3] = (unsigned char)v;
}

static int chunk(FILE* f, const char* type, const unsigned char* data, uint32_t n) {
    unsigned char head[8], tail[4];
    put32(head, n);
    memcpy(head + 4, type, 4);
    /* The checksum covers the type and the data but not the length. */
    put32(tail, crc_update(crc_update(0, head + 4, 4), data, n));
    return fwrite(head, 1, 8, f) == 8 && fwrite(data, 1, n, f) == n && fwrite(tail, 1, 4, f) == 4;
}

static int write_png(const char* path, const unsigned char* rgba, int w, int h) {
    /* Each row carries one filter byte before its pixels: 180 by 320 gives rows of 721 bytes and
       230720 in all. */
    const size_t row = (size_t)w * 4 + 1, raw = row * (size_t)h;
    /* Room for the 2-byte zlib header, 5 bytes per stored block and the 4-byte checksum. 230720
       bytes need 4 blocks, as a block holds at most 65535, so the size is 230746. */
    const size_t blocks = (raw + 65534) / 65535, size = 2 + raw + blocks * 5 + 4;
    unsigned char* z = malloc(size);
    unsigned char* line = malloc(raw);
    uint32_t a = 1, b = 0;
    size_t o = 0;
    int ok;
    FILE* f;
    if (!z || !line) return 0;
    for (int y = 0; y < h; ++y) { /* filter type 0, then the row */
        line[y * row] = 0;
        memcpy(line + y * row + 1, rgba + (size_t)y * w * 4, (size_t)w * 4);
    }
    z[o++] = 0x78, z[o++] = 0x01;
    for (size_t done = 0; done < raw;) {
        const size_t n = raw - done < 65535 ? raw - done : 65535;
        /* The lowest bit marks the final block; the zero bits above it mean stored data. The
           length and its complement follow, low byte first, unlike the PNG fields. */
        z[o++] = done + n == raw;
        z[o++] = (unsigned char)n, z[o++] = (unsigned char)(n >> 8);
        z[o++] = (unsigned char)~n, z[o++] = (unsigned char)(~n >> 8);
        memcpy(z + o, line + done, n);
        o += n, done += n;
    }
    /* Adler-32 over the uncompressed bytes. b must add the a that was just updated, and reducing
       at every step keeps both within 32 bits. */
    for (size_t i = 0; i < raw; ++i) a = (a + line[i]) % 65521, b = (b + a) % 65521;
    put32(z + o, (b << 16) | a);
    o += 4;
    unsigned char ihdr[13] = {0};
    put32(ihdr, (uint32_t)w), put32(ihdr + 4, (uint32_t)h);
    ihdr[8] = 8, ihdr[9] = 6; /* 8 bits, RGBA */
    f = fopen(path, "wb");
    /* The && chain fixes the chunk order and stops at the first failed write. */
    ok = f && fwrite("\x89PNG\r\n\x1a\n", 1, 8, f) == 8 && chunk(f, "IHDR", ihdr, 13) &&
         chunk(f, "IDAT", z, (uint32_t)o) && chunk(f, "IEND", NULL, 0);
    /* Buffered data may reach the disk as late as fclose, so its failure counts as a failed write. */
    if (f && fclose(f) != 0) ok = 0;
    free(z), free(line);
    return ok;
}

/* The app's side of --app-context: a GLES 3 context (surfaceless here; an app has its window's)
 * and a framebuffer with a colour renderbuffer. Returns the framebuffer, 0 on failure. */
static GLuint make_app_context(void) {
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context;
    GLuint fbo = 0, color = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL) ||
        !eglBindAPI(EGL_OPENGL_ES_API))
        return 0;
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? fbo : 0;
}

/* The app's own read-back: GL rows count from the bottom, the PNG's from the top. */
static void read_app_framebuffer(GLuint fbo, unsigned char* rgba) {
    const size_t row = (size_t)kWidth * 4;
    unsigned char* bottom_up = malloc(row * kHeight);
    if (!bottom_up) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up);
    for (int y = 0; y < kHeight; ++y)
        memcpy(rgba + (size_t)y * row, bottom_up + (size_t)(kHeight - 1 - y) * row, row);
    free(bottom_up);
}

int main(int argc, char** argv) {
    velk_host_config config;
    velk_host* host = NULL;
    unsigned char* rgba;
    const size_t size = (size_t)kWidth * kHeight * 4;
    /* The user's avatar (its id, from the app's login) in the customisation view. */
    const char* open_view =
        "{\"type\":\"to_unity_send_token\",\"content\":{\"token\":"
        "\"demo-token-0123456789abcdef\",\"scene\":\"customize\","
        "\"gender\":\"female\",\"avatar_id\":\"1001\"}}";
    int status, app_context = 0, arg = 1;
    GLuint fbo = 0;
    const char* settings = NULL;
    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (strcmp(argv[arg], "--app-context") == 0)
            app_context = 1;
        else if (strcmp(argv[arg], "--settings") == 0 && arg + 1 < argc)
            settings = argv[++arg];
        else
            break;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [--app-context] [--settings FILE] DATA_DIR OUT.png\n", argv[0]);
        return 2;
    }
    printf("velk %s\n", velk_host_version());
    velk_host_set_log_callback(on_log, NULL);
    velk_host_set_log_level(VELK_HOST_LOG_INFO);
    if (app_context && !(fbo = make_app_context())) {
        fprintf(stderr, "no GLES 3 context for --app-context\n");
        return 1;
    }
    velk_host_config_init(&config);
    config.data_dir = argv[arg]; /* content_dir NULL: the installed sample content */
    config.settings_file = settings;
    config.gl_context = app_context ? VELK_HOST_GL_APP_CONTEXT : VELK_HOST_GL_ENGINE_CONTEXT;
    if ((status = velk_host_create(&config, &host)) != VELK_HOST_OK) {
        fprintf(stderr, "create: %s: %s\n", velk_host_status_text(status),
                velk_host_last_error(NULL));
        return 1;
    }
    velk_host_set_message_sink(host, on_message, NULL);
    velk_host_send_message(host, open_view, strlen(open_view));
    /* Frames until the view has the avatar (a minute of frame time at most), then a second. */
    while (!g_loaded && velk_host_time(host) < 60.0) velk_host_step(host, 1);
    velk_host_run_for(host, 1.0);
    if (!g_loaded) fprintf(stderr, "the avatar did not load\n");
    rgba = malloc(size);
    if (!rgba)
        status = VELK_HOST_ERROR_INTERNAL;
    else if (app_context && (status = velk_host_render(host, fbo, kWidth, kHeight)) == VELK_HOST_OK)
        read_app_framebuffer(fbo, rgba);
    else if (!app_context)
        status = velk_host_read_pixels(host, kWidth, kHeight, rgba, size);
    if (status != VELK_HOST_OK) fprintf(stderr, "drawing: %s\n", velk_host_last_error(host));
    if (status == VELK_HOST_OK && !write_png(argv[arg + 1], rgba, kWidth, kHeight)) status = -1;
    free(rgba);
    velk_host_destroy(host);
    velk_host_set_log_callback(NULL, NULL);
    return status == VELK_HOST_OK && g_loaded ? 0 : 1;
}
