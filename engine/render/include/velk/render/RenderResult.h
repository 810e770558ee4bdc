#pragma once
// Outcome of a render-layer operation that can fail for reasons outside the program (no
// display, bad picture bytes, a file that cannot be written): a code and a message.
#include <string>

namespace velk {

enum class RenderErrorCode {
    None = 0,
    NoDisplay,        // no EGL display or no GLES 3 context could be made
    InvalidArgument,  // a size of 0, a missing camera target, ...
    NoCamera,         // no main camera in the active scene
    GraphicsFailed,   // a GL call failed (framebuffer incomplete, shader error, ...)
    BadImage,         // picture bytes that are not a decodable PNG or JPEG
    EncodeFailed,
    WriteFailed,
};

const char* RenderErrorName(RenderErrorCode code);

struct RenderResult {
    RenderErrorCode code = RenderErrorCode::None;
    std::string message;
    bool ok() const { return code == RenderErrorCode::None; }
    explicit operator bool() const { return ok(); }
    static RenderResult Ok() { return {}; }
    static RenderResult Fail(RenderErrorCode c, std::string m) { return {c, std::move(m)}; }
};

}  // namespace velk
