#include "SdlWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace velk::host {

namespace {

// The left button is finger 0. The wheel pinches with fingers 1 and 2 around the pointer; Ctrl
// with the left button pinches finger 1 (under the pointer) against finger 2 held still where
// the press began, 120 pixels to the left.
class SdlWindow final : public HostWindow {
public:
    ~SdlWindow() override {
        Detach();
        if (_window) SDL_DestroyWindow(_window);
        // SDL_Quit, not only the video part: it also shuts down the D-Bus connection SDL made.
        if (_started) SDL_Quit();
    }

    bool Open(int width, int height, std::string& error) override {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if ((!x11 || !*x11) && (!wayland || !*wayland) && (!driver || !*driver)) {
            error = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
            return false;
        }
        // The picture is made offscreen by the engine's own GL context; the window only shows
        // it, through a plain framebuffer (an accelerated one would make a second GL context
        // current on this thread).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Only the display systems the environment names: left to itself SDL falls back to a
        // driver without a screen when the named display does not answer, and the run would go
        // on in a window nobody sees.
        std::string where;
        if (!driver || !*driver) {
            std::string drivers;
            if (wayland && *wayland) {
                drivers = "wayland";
                where = std::string(" at WAYLAND_DISPLAY=") + wayland;
            }
            if (x11 && *x11) {
                drivers += drivers.empty() ? "x11" : ",x11";
                where += std::string(where.empty() ? " at" : " or") + " DISPLAY=" + x11;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = "no display" + where + ": " + SDL_GetError();
            SDL_Quit();  // the D-Bus connection SDL made while trying
            return false;
        }
        _started = true;
        _window = SDL_CreateWindow("velk-host", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (!_window) {
            error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        if (!SDL_GetWindowSurface(_window)) {
            error = std::string("cannot draw into the window: ") + SDL_GetError();
            return false;
        }
        _width = width;
        _height = height;
        return true;
    }

    bool Present(velk_host* host, const uint8_t* rgba, int width, int height) override {
        if (_closed) return false;
        Pump(host);
        if (_closed) return false;
        SDL_Surface* surface = SDL_GetWindowSurface(_window);
        if (surface && width == _width && height == _height && surface->w == width &&
            surface->h == height) {
            SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
                const_cast<uint8_t*>(rgba), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888);
            if (picture) {
                SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
                SDL_BlitSurface(picture, nullptr, surface, nullptr);
                SDL_FreeSurface(picture);
                SDL_UpdateWindowSurface(_window);
            }
        }
        return true;
    }

    // The speakers play the engine's mix; the default capture device feeds its microphone. A
    // machine without either runs on without it.
    void Attach(velk_host* host) override {
        _host = host;
        if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            SDL_Log("velk-host: no sound: %s", SDL_GetError());
            return;
        }
        SDL_AudioSpec want{}, have{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = &SdlWindow::Play;
        want.userdata = this;
        _speakers =
            SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (_speakers) {
            _playChannels = have.channels;
            _playRate = have.freq;
            SDL_PauseAudioDevice(_speakers, 0);
        } else {
            SDL_Log("velk-host: no speakers: %s", SDL_GetError());
        }
        want.channels = 1;
        want.samples = 1024;
        want.callback = &SdlWindow::Capture;
        _microphone =
            SDL_OpenAudioDevice(nullptr, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (_microphone) {
            _captureRate = have.freq;
            SDL_PauseAudioDevice(_microphone, 0);
        }
    }

    void Detach() override {
        // Closing a device waits for its callback to return, so nothing calls in afterwards.
        if (_speakers) SDL_CloseAudioDevice(_speakers);
        if (_microphone) SDL_CloseAudioDevice(_microphone);
        _speakers = _microphone = 0;
        _host = nullptr;
    }

private:
    static void SDLCALL Play(void* self, Uint8* data, int len) {
        auto* me = static_cast<SdlWindow*>(self);
        const size_t frames = size_t(len) / (sizeof(float) * size_t(me->_playChannels));
        if (velk_host_read_audio(me->_host, reinterpret_cast<float*>(data), frames, me->_playRate,
                                 me->_playChannels) != VELK_HOST_OK)
            std::fill_n(data, len, Uint8(0));
    }

    static void SDLCALL Capture(void* self, Uint8* data, int len) {
        auto* me = static_cast<SdlWindow*>(self);
        velk_host_push_microphone(me->_host, reinterpret_cast<const float*>(data),
                                  size_t(len) / sizeof(float), me->_captureRate, 1);
    }

    velk_host* _host = nullptr;
    SDL_AudioDeviceID _speakers = 0, _microphone = 0;
    int _playChannels = 2, _playRate = 48000, _captureRate = 48000;

    // Window pixels (origin top left) to screen pixels (origin bottom left).
    double X(int x) const { return x; }
    double Y(int y) const { return static_cast<double>(_height - 1 - y); }

    // The left button is one finger; with Ctrl held at the press it is the first of two, the
    // second staying 120 pixels to the left of where the press began (a pinch about it).
    void Press(velk_host* host, int phase, double x, double y) {
        if (_ctrlPinch) {
            velk_host_inject_touch(host, 1, phase, x, y);
            velk_host_inject_touch(host, 2, phase, _pressX - 120, _pressY);
        } else {
            velk_host_inject_touch(host, 0, phase, x, y);
        }
    }

    void Pump(velk_host* host) {
        // A wheel pinch runs over frames: begin, one move, end.
        if (_wheelStep > 0) {
            const int phase = _wheelStep == 2 ? VELK_HOST_TOUCH_MOVED : VELK_HOST_TOUCH_ENDED;
            InjectPair(host, phase, _wheelTo);
            --_wheelStep;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_QUIT:
                    _closed = true;
                    return;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                        _closed = true;
                        return;
                    }
                    // A resized window is a new screen: the UI is laid out for it from the next
                    // frame, which comes at its size.
                    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && e.window.data1 > 0 &&
                        e.window.data2 > 0 &&
                        velk_host_set_screen(host, std::min(e.window.data1, 4096),
                                             std::min(e.window.data2, 4096),
                                             1.0f) == VELK_HOST_OK) {
                        _width = std::min(e.window.data1, 4096);
                        _height = std::min(e.window.data2, 4096);
                    }
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button != SDL_BUTTON_LEFT) break;
                    _down = true;
                    _ctrlPinch = (SDL_GetModState() & KMOD_CTRL) != 0;
                    _pressX = X(e.button.x);
                    _pressY = Y(e.button.y);
                    Press(host, VELK_HOST_TOUCH_BEGAN, _pressX, _pressY);
                    break;
                case SDL_MOUSEMOTION:
                    if (!_down) break;
                    Press(host, VELK_HOST_TOUCH_MOVED, X(e.motion.x), Y(e.motion.y));
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (e.button.button != SDL_BUTTON_LEFT || !_down) break;
                    _down = false;
                    Press(host, VELK_HOST_TOUCH_ENDED, X(e.button.x), Y(e.button.y));
                    break;
                case SDL_MOUSEWHEEL: {
                    if (_wheelStep > 0 || e.wheel.y == 0) break;
                    int mx = 0, my = 0;
                    SDL_GetMouseState(&mx, &my);
                    _wheelX = X(mx);
                    _wheelY = Y(my);
                    // Up spreads the fingers (zoom in), down brings them together.
                    _wheelAt = 200.0;
                    _wheelTo = std::max(20.0, 200.0 + 40.0 * e.wheel.y);
                    InjectPair(host, VELK_HOST_TOUCH_BEGAN, _wheelAt);
                    _wheelStep = 2;
                    break;
                }
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    if (!e.key.repeat) Key(host, e.key.keysym.sym, e.type == SDL_KEYDOWN);
                    break;
                default:
                    break;
            }
        }
    }

    void InjectPair(velk_host* host, int phase, double distance) {
        velk_host_inject_touch(host, 1, phase, _wheelX - distance / 2, _wheelY);
        velk_host_inject_touch(host, 2, phase, _wheelX + distance / 2, _wheelY);
    }

    // The engine's name of an SDL key ("A".."Z", "0".."9", "Space", ...), or null.
    static const char* KeyName(SDL_Keycode k, char (&single)[2]) {
        single[1] = '\0';
        if (k >= SDLK_a && k <= SDLK_z) {
            single[0] = static_cast<char>('A' + (k - SDLK_a));
            return single;
        }
        if (k >= SDLK_0 && k <= SDLK_9) {
            single[0] = static_cast<char>('0' + (k - SDLK_0));
            return single;
        }
        switch (k) {
            case SDLK_SPACE:
                return "Space";
            case SDLK_RETURN:
                return "Return";
            case SDLK_ESCAPE:
                return "Escape";
            case SDLK_BACKSPACE:
                return "Backspace";
            case SDLK_TAB:
                return "Tab";
            case SDLK_LEFT:
                return "Left";
            case SDLK_RIGHT:
                return "Right";
            case SDLK_UP:
                return "Up";
            case SDLK_DOWN:
                return "Down";
            default:
                return nullptr;
        }
    }

    static void Key(velk_host* host, SDL_Keycode k, bool down) {
        char single[2];
        if (const char* name = KeyName(k, single)) velk_host_inject_key(host, name, down ? 1 : 0);
    }

    SDL_Window* _window = nullptr;
    bool _started = false;
    bool _closed = false;
    int _width = 0, _height = 0;
    bool _down = false, _ctrlPinch = false;
    double _pressX = 0, _pressY = 0;
    int _wheelStep = 0;
    double _wheelX = 0, _wheelY = 0, _wheelAt = 0, _wheelTo = 0;
};

}  // namespace

std::unique_ptr<HostWindow> MakeSdlWindow() {
    return std::make_unique<SdlWindow>();
}

}  // namespace velk::host
