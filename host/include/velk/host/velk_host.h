/*
 * The embedding API: a C ABI that a native app calls directly or through JNI.
 *
 * One engine exists at a time. Every call must come from one thread, the engine's main thread
 * (the thread that called velk_host_create); calls from another thread are refused with
 * VELK_HOST_ERROR_THREAD. Messages to the host are delivered synchronously, on that thread,
 * from inside velk_host_send_message, velk_host_step, velk_host_run_for and
 * velk_host_set_background. Strings passed in are copied; strings passed to the sink are valid
 * only during the call.
 *
 * Re-entrancy. The message sink and the log callback run inside the engine's own calls. From
 * inside either of them the app may call velk_host_version, velk_host_status_text,
 * velk_host_last_error, velk_host_time, velk_host_inject_touch and velk_host_inject_key; every
 * other call returns VELK_HOST_ERROR_REENTRANT at once, changes nothing and never blocks (queue
 * the work and do it once the outer call has returned). The log callback may run on any thread
 * (the engine logs from its network and upload threads too), one entry at a time: a callback
 * that waits for the main thread can deadlock the app, never the engine's own calls above.
 * Drawing (velk_host_step, velk_host_read_pixels) may leave the engine's offscreen EGL context
 * current on the main thread; velk_host_draw_to_framebuffer puts the app's context back. With
 * VELK_HOST_GL_APP_CONTEXT the engine has no context of its own (see "The app's GL context").
 */
#ifndef VELK_HOST_VELK_HOST_H
#define VELK_HOST_VELK_HOST_H

#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. velk_host_version_number() gives the library's own: an app built
 * against a newer header than the library it runs with can tell. */
#define VELK_HOST_VERSION_MAJOR 0
#define VELK_HOST_VERSION_MINOR 1
#define VELK_HOST_VERSION_PATCH 0
/* MAJOR * 1000000 + MINOR * 1000 + PATCH: 0.1.0 is 1000. */
#define VELK_HOST_VERSION_NUMBER \
    (VELK_HOST_VERSION_MAJOR * 1000000 + VELK_HOST_VERSION_MINOR * 1000 + VELK_HOST_VERSION_PATCH)

typedef struct velk_host velk_host;

/* Status codes. */
#define VELK_HOST_OK 0
#define VELK_HOST_ERROR_ARGUMENT 1  /* a required argument is missing or invalid */
#define VELK_HOST_ERROR_BUSY 2      /* another engine exists */
#define VELK_HOST_ERROR_IO 3        /* the data directory cannot be created */
#define VELK_HOST_ERROR_NO_BRIDGE 4 /* the scene holds no bridge to receive the message */
#define VELK_HOST_ERROR_THREAD 5    /* called from a thread other than the main thread */
#define VELK_HOST_ERROR_INTERNAL 6  /* an unexpected failure inside the engine */
#define VELK_HOST_ERROR_REENTRANT 7 /* called from inside a message sink or log callback */
#define VELK_HOST_ERROR_RENDER 8    /* nothing could be drawn (no main camera, no GPU, GL error) */
#define VELK_HOST_ERROR_MESSAGE 9   /* not a JSON object, over 1 MiB or nested too deep */
#define VELK_HOST_ERROR_VERSION 10  /* the app was built against a newer velk_host.h */

#define VELK_HOST_CLOCK_REAL 0    /* frames paced by wall time */
#define VELK_HOST_CLOCK_VIRTUAL 1 /* fixed frame time, as fast as possible (scripts, tests) */

/* The host's message method: one message text (compact JSON, NUL-terminated, `length` bytes
 * without the NUL). */
typedef void (*velk_host_message_fn)(void* user_data, const char* message, size_t length);

/* The engine's settings. The app fills it with velk_host_config_init, which is compiled into
 * the app and stamps struct_size with the size the app's header knows: a library of a later
 * version reads only the fields that size covers and takes the defaults for the rest, and a
 * library older than the app's header refuses a larger struct (VELK_HOST_ERROR_VERSION). New
 * fields are only ever added at the end. */
typedef struct velk_host_config {
    size_t struct_size;             /* sizeof(velk_host_config); set by velk_host_config_init */
    const char* data_dir;           /* app data directory, created when missing (required) */
    const char* content_dir;        /* an existing content directory, or NULL: the sample
                                       content installed with the library */
    const char* settings_file;      /* deployment settings file, or NULL; one that cannot be
                                       read or checked fails creation (ERROR_ARGUMENT) */
    int clock;                      /* VELK_HOST_CLOCK_REAL or VELK_HOST_CLOCK_VIRTUAL */
    double frame_time;              /* seconds per frame, 0.001 to 1 (default 1/30) */
    const char* bridge_object_name; /* scene object the host addresses; NULL: "VelkHostBridge" */
    int gl_context;                 /* VELK_HOST_GL_ENGINE_CONTEXT (default) or
                                       VELK_HOST_GL_APP_CONTEXT */
} velk_host_config;

/* Where the engine draws. ENGINE_CONTEXT: in an offscreen EGL context of its own (headless runs,
 * servers, tests). APP_CONTEXT: with the GLES 3 context current on the calling thread; the engine
 * makes no EGL or GL context (see "The app's GL context" below). */
#define VELK_HOST_GL_ENGINE_CONTEXT 0
#define VELK_HOST_GL_APP_CONTEXT 1

/* Fills `config` with the defaults (virtual clock, 1/30 s frames, no directories) and stamps
 * it with the app's struct size. */
static inline void velk_host_config_init(velk_host_config* config) {
    if (!config) return;
    memset(config, 0, sizeof *config);
    config->struct_size = sizeof *config;
    config->clock = VELK_HOST_CLOCK_VIRTUAL;
    config->frame_time = 1.0 / 30.0;
}

/* Creates the engine, loads the start-up scene (which loads the main scene) and stores the
 * new engine in *out. */
int velk_host_create(const velk_host_config* config, velk_host** out);
/* Ends the engine; `host` may be NULL. Only on the main thread: from another thread the call
 * is refused (the engine stays, the first refusal is logged). */
void velk_host_destroy(velk_host* host);

/* Registers the host's message sink (NULL clears it: messages are then lost). */
int velk_host_set_message_sink(velk_host* host, velk_host_message_fn fn, void* user_data);
/* Delivers one host message (JSON text of `length` bytes) to the bridge. Text that is not a
 * JSON object, over 1 MiB or nested deeper than 64 levels is VELK_HOST_ERROR_MESSAGE, with the
 * reason in velk_host_last_error; a message of a type the bridge does not handle is OK. */
int velk_host_send_message(velk_host* host, const char* json, size_t length);
/* Runs `frames` frames (0 to 1000000). */
int velk_host_step(velk_host* host, int frames);
/* Runs frames until `seconds` of frame time (0 to a week) have passed. */
int velk_host_run_for(velk_host* host, double seconds);
/* Frame time since creation, in seconds. */
double velk_host_time(const velk_host* host);
/* The app went to the background (non-zero) or came back (zero). */
int velk_host_set_background(velk_host* host, int background);

/* The screen the engine lays out and draws for, in device pixels: `width` x `height` (1 to 4096,
 * default 720 x 1280) and `scale`, the device's pixels per layout pixel (its density: 1 on a
 * desktop, 2 to 4 on a phone; 0.1 to 16). Callable at any time (a rotation, split screen, a
 * window resized): the views lay their UI out for the new size from the next frame (their
 * canvases scale a 720 x 1280 portrait layout to the screen and anchor it to its edges; canvases
 * of a constant pixel size grow by `scale`), cameras take its aspect, touch positions are
 * pixels of it, and velk_host_render / velk_host_read_pixels at that size show it as laid out
 * (another size stretches the picture). */
int velk_host_set_screen(velk_host* host, int width, int height, float scale);

/* Input injection. Unlike every other call, these may come from any thread (the app's input
 * thread); the events queue up and apply at the start of the next frame. Positions are screen
 * pixels with the origin at the bottom-left corner, y upwards. */
#define VELK_HOST_TOUCH_BEGAN 0
#define VELK_HOST_TOUCH_MOVED 1
#define VELK_HOST_TOUCH_ENDED 3
#define VELK_HOST_TOUCH_CANCELED 4
/* One touch event of finger `finger_id`. */
int velk_host_inject_touch(velk_host* host, int finger_id, int phase, double x, double y);
/* A key went down (non-zero) or up; `key` is a name: "A".."Z", "0".."9", "Space", "Return",
 * "Escape", "Backspace", "Tab", "Left", "Right", "Up", "Down". */
int velk_host_inject_key(velk_host* host, const char* key, int down);

/* A short English description of a status code. */
const char* velk_host_status_text(int status);

/* ---- Version, errors and the log ---- */

/* The version text: the project version and the git commit it was built from, for example
 * "0.1.0 (commit 1a2b3c4d5e6f)". Any thread, any time; the text lives as long as the library. */
const char* velk_host_version(void);
/* The library's version as VELK_HOST_VERSION_NUMBER counts it (the header the library was built
 * with). Any thread, any time. */
unsigned int velk_host_version_number(void);

/* Why the last call made on this thread that returns a status did not return VELK_HOST_OK, in
 * English: every failing call sets it, every succeeding call clears it (""). `host` may be NULL
 * (before the engine exists or after velk_host_create failed). Valid until the next call on the
 * same thread. */
const char* velk_host_last_error(const velk_host* host);

#define VELK_HOST_LOG_DEBUG 0
#define VELK_HOST_LOG_INFO 1
#define VELK_HOST_LOG_WARNING 2
#define VELK_HOST_LOG_ERROR 3

/* The app's logger: one call per log entry. `source` is who wrote it ("VeLK-SDK", "VeLK-API",
 * "VeLK-App", "Debug" or "engine"); `text` is the entry on one line (control characters
 * escaped), without time stamps. Both NUL-terminated, valid only during the call. Access tokens
 * and keys never appear in it. */
typedef void (*velk_host_log_fn)(void* user_data, int level, const char* source, const char* text);

/* Sends every log entry of the process to `fn` in place of standard error (NULL: standard error
 * again). Works before velk_host_create, so creation is logged too; any thread, but not from
 * inside a callback (VELK_HOST_ERROR_REENTRANT). */
int velk_host_set_log_callback(velk_host_log_fn fn, void* user_data);
/* Entries below `level` (VELK_HOST_LOG_*) are dropped before they are formatted (default
 * VELK_HOST_LOG_INFO). */
int velk_host_set_log_level(int level);

/* ---- Pixels ---- */

/* Renders the main camera (with the screen's UI) at `width` x `height` (1 to 4096) into `rgba`:
 * width * height * 4 bytes, rows from the top, 8 bits per channel, opaque. `size` is the
 * buffer's size in bytes; a smaller one is VELK_HOST_ERROR_ARGUMENT. */
int velk_host_read_pixels(velk_host* host, int width, int height, unsigned char* rgba, size_t size);

/* Draws the main camera into a surface the app owns: framebuffer object `framebuffer` of the
 * OpenGL ES 3 context current on the calling thread (0: the default framebuffer of the current
 * EGL window or pbuffer surface), filling 0,0 to `width`,`height`. The engine draws in its own
 * context, then puts the app's context, surfaces and framebuffer bindings back and copies the
 * picture in; the app presents it (eglSwapBuffers) as usual. */
int velk_host_draw_to_framebuffer(velk_host* host, unsigned int framebuffer, int width, int height);

/* ---- The app's GL context ----
 *
 * With config.gl_context = VELK_HOST_GL_APP_CONTEXT every GPU object of the engine (textures,
 * buffers, vertex arrays, programs, its render target) lives in the app's OpenGL ES 3 context:
 * the one current on the calling thread, which must be the same context (or one sharing its
 * objects) at every call that draws: velk_host_render, velk_host_read_pixels,
 * velk_host_draw_to_framebuffer, and velk_host_step / velk_host_run_for, whose frames draw the
 * cameras that render into textures and the frames of recordings. Without a current context
 * those calls fail with VELK_HOST_ERROR_RENDER (inside frames: that picture is skipped). The first
 * draw compiles the programs; textures upload when first drawn. velk_host_destroy forgets the
 * objects without GL calls (the context may no longer be current): they go with the app's context.
 *
 * GL state. A call that draws puts back, before it returns, everything it changes: the draw and
 * read framebuffer bindings, the renderbuffer binding, the current program, the vertex array
 * binding, the GL_ARRAY_BUFFER binding, the current values of vertex attributes 1 and 2, the
 * active texture unit, unit 0's GL_TEXTURE_2D and sampler bindings, the pixel pack and unpack
 * buffer bindings and every GL_PACK_* and GL_UNPACK_* pixel store value, the viewport, the
 * scissor box, the enables of GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE,
 * GL_STENCIL_TEST, GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE,
 * GL_RASTERIZER_DISCARD and GL_DITHER, the depth mask, colour mask, blend functions and
 * equations, depth function, cull face mode, front face, depth range, clear colour and clear
 * depth. The engine's own framebuffer, textures and buffers stay bound to nothing of the app's. */

/* Draws the main camera (with the screen's UI) into framebuffer object `framebuffer` of the
 * current context (0: the default framebuffer of the current surface), filling 0,0 to `width`,
 * `height` (1 to 4096); the app presents it. The framebuffer needs a colour attachment of at
 * least that size. With a depth buffer of at least 16 bits (and no multisampling) the engine
 * draws straight into it, clearing only that rectangle; without one it draws in a target of its
 * own and copies the colour in. With the engine's own context this is
 * velk_host_draw_to_framebuffer. */
int velk_host_render(velk_host* host, unsigned int framebuffer, int width, int height);

/* The app's context is gone (Android's surface destroyed on pause, a GPU reset): the engine
 * forgets every GPU object without calling GL, and draws nothing until
 * velk_host_gl_context_restored. With the engine's own context, it ends that context. */
int velk_host_gl_context_lost(velk_host* host);

/* A context is current again (the app's new one): the engine makes its programs and buffers in it
 * at once, and its textures, meshes and render target again from their CPU-side data on the next
 * draw. With the engine's own context it makes that context again. Without a current context
 * (app's mode) the objects are made on the first draw instead. */
int velk_host_gl_context_restored(velk_host* host);

/* ---- Sound ----
 *
 * The engine mixes speech, music and effects into one stream (48000 Hz stereo). The app plays
 * it by pulling: its audio device's callback calls velk_host_read_audio for each buffer. The
 * microphone goes the other way: the app captures it and pushes the samples with
 * velk_host_push_microphone; the video panel records what was pushed.
 *
 * Threads. Unlike the calls above, these two are made from the app's audio threads: at most
 * one thread reading at a time and at most one pushing at a time (they may be the same thread,
 * the main thread or any other). Neither takes a lock the engine's frame holds, waits,
 * allocates memory or makes a system call when it succeeds, so it is safe in a real-time audio
 * callback; a failing call allocates its last_error text. Both must have returned, and the
 * threads must make no further calls, before velk_host_destroy.
 *
 * Timing. The device plays 0.1 s behind the mixer: when reading starts, the engine puts that
 * much silence in front of the mix, so an engine frame that takes up to 0.1 s longer than usual
 * leaves no gap. A device that runs dry (a longer stall) gets silence for what is missing, and
 * the cushion is put back; one that stopped reading for a while resumes with current sound, not
 * old. On the virtual clock, reading each frame's samples after the frame gives the same stream
 * on every run.
 */

/* Fills `interleaved` (frames * channels floats) with the next `frames` frames of what the
 * speakers play, converted to `sample_rate` (8000 to 192000 Hz) and `channels` (1 to 8): mono
 * is the mean of left and right, channels beyond the second are silent. Silence when nothing
 * plays. At most 192000 frames a call. */
int velk_host_read_audio(velk_host* host, float* interleaved, size_t frames, int sample_rate,
                         int channels);
/* Hands the engine `frames` frames of microphone input (frames * channels floats, interleaved,
 * -1 to 1) at `rate` (8000 to 192000 Hz), `channels` 1 to 8 (folded to mono). Push as the
 * device captures; the engine keeps up to four seconds and takes them as frame time passes,
 * starting with what was said most recently. At most 192000 frames a call. */
int velk_host_push_microphone(velk_host* host, const float* samples, size_t frames, int rate,
                              int channels);

/* ---- The video encoder of MP4 recordings ----
 *
 * MP4 recordings encode their H.264 video with the built-in software encoder unless the app
 * plugs in its own (the platform's hardware encoder) with velk_host_set_video_encoder. The
 * engine converts each frame to I420 and hands it to `encode`; the encoder hands back encoded
 * frames through `output`, and the engine writes them, with the audio, into the MP4 file.
 *
 * One session per recording: `open` when it starts, `encode` for each frame in order, `flush`
 * when it ends, `close` last (also when a recording is cancelled or failed, and when `open`
 * returned a session but a later step failed). The calls of one session come one at a time,
 * from the engine's main thread (`open`, and `close` of a cancelled recording) or from the
 * recording's worker thread (the others); sessions of successive recordings never overlap.
 *
 * Output: one call per encoded frame, H.264 in Annex B form (NAL units behind 00 00 01 or
 * 00 00 00 01 start codes), `index` the frame's index from `encode`, `key_frame` non-zero for an
 * IDR frame. The sequence and picture parameter sets (SPS, PPS) come in front of the first key
 * frame or in a call of their own before it. Frames come out in the order they went in (no
 * B-frames); an encoder may hold frames back (a hardware pipeline) but must hand out all of them
 * before `flush` returns. `output` may be called only from inside `encode` or `flush`; the data is
 * copied during the call. */

typedef struct velk_video_encoder_config {
    size_t struct_size;     /* sizeof(velk_video_encoder_config) of the library */
    int width;              /* even */
    int height;             /* even */
    int frame_rate;         /* frames per second */
    long long bit_rate;     /* bits per second */
    int key_frame_interval; /* frames from one key frame to the next */
} velk_video_encoder_config;

typedef struct velk_video_frame {
    size_t struct_size; /* sizeof(velk_video_frame) of the library */
    int width;
    int height;
    const unsigned char* y; /* I420: full-size luma plane, rows from the top */
    const unsigned char* u; /* half-size chroma planes */
    const unsigned char* v;
    int stride_y;
    int stride_u;
    int stride_v;
    long long index; /* frame number from 0; its time is index / frame_rate seconds */
    int key_frame;   /* non-zero: the recording asks for a key frame here */
} velk_video_frame;

typedef void (*velk_video_output_fn)(void* output_context, const unsigned char* data, size_t size,
                                     long long index, int key_frame);

typedef struct velk_video_encoder {
    size_t struct_size; /* set by velk_video_encoder_init */
    void* user_data;    /* passed to `open` */
    /* Starts a session; returns it, or NULL when the encoder cannot take `config` (the
     * recording then fails with an error). */
    void* (*open)(void* user_data, const velk_video_encoder_config* config);
    /* Encodes one frame (valid only during the call); returns 0, or non-zero to fail the
     * recording. */
    int (*encode)(void* session, const velk_video_frame* frame, velk_video_output_fn output,
                  void* output_context);
    /* Hands out every frame still held; returns 0, or non-zero to fail the recording. */
    int (*flush)(void* session, velk_video_output_fn output, void* output_context);
    /* Ends the session. */
    void (*close)(void* session);
} velk_video_encoder;

/* Zeroes `encoder` and stamps struct_size (compiled into the app, as velk_host_config_init). */
static inline void velk_video_encoder_init(velk_video_encoder* encoder) {
    if (!encoder) return;
    memset(encoder, 0, sizeof *encoder);
    encoder->struct_size = sizeof *encoder;
}

/* Makes the recordings that start from now on use `encoder` (copied; its user_data must stay
 * valid while the engine exists or until the next call). NULL puts the built-in encoder back.
 * open, encode, flush and close are all required. The setting ends with the engine. */
int velk_host_set_video_encoder(velk_host* host, const velk_video_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* VELK_HOST_VELK_HOST_H */
