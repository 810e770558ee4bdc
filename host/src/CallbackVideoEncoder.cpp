/*
 * Adapts the app's C encoder callbacks to the engine's encoder interface. Open obtains a session
 * from the app, and Encode and Flush refuse to run without one. Both pass TakeOutput with this
 * object as its context, and encoded data comes back through it to the output the caller gave for
 * that call. Failures the callbacks report come back as media errors, and the session is closed on
 * destruction.
 */
#include "CallbackVideoEncoder.h"

#include <string>

namespace velk::host {

using media::MakeError;
using media::MediaError;
using media::MediaErrorCode;

CallbackVideoEncoder::~CallbackVideoEncoder() {
    // The session is null if Open was never called or was refused, and then there is nothing to
    // close.
    if (_session) _callbacks.close(_session);
}

MediaError CallbackVideoEncoder::Open(const media::VideoEncoderSettings& s) {
    if (_session) return MakeError(MediaErrorCode::InvalidState, "video encoder already open");
    // Zeroing the struct gives any field not set below a defined value, and struct_size tells the
    // app how large a struct it was handed.
    velk_video_encoder_config config{};
    config.struct_size = sizeof config;
    config.width = static_cast<int>(s.width);
    config.height = static_cast<int>(s.height);
    config.frame_rate = s.frameRate;
    config.bit_rate = s.bitRate;
    config.key_frame_interval = s.keyFrameInterval;
    // A null session is how the app refuses the settings. The object then still counts as not
    // open, so Open may be tried again.
    _session = _callbacks.open(_callbacks.user_data, &config);
    if (!_session)
        return MakeError(MediaErrorCode::EncoderMissing,
                         "the app's video encoder refused " + std::to_string(s.width) + "x" +
                             std::to_string(s.height) + " at " + std::to_string(s.frameRate) +
                             " fps, " + std::to_string(s.bitRate) + " bit/s");
    return {};
}

// Static so that it can be passed as a plain C function pointer; the object comes back through
// `context`.
void CallbackVideoEncoder::TakeOutput(void* context, const unsigned char* data, size_t size,
                                      long long index, int keyFrame) {
    auto* self = static_cast<CallbackVideoEncoder*>(context);
    // Output that arrives outside Encode or Flush finds `_output` null and is dropped, as is an
    // empty packet.
    if (!self || !self->_output || !data || size == 0) return;
    (*self->_output)(media::EncodedVideo{{data, size}, index, keyFrame != 0});
}

MediaError CallbackVideoEncoder::Encode(const media::VideoFrame& f, const Output& output) {
    if (!_session) return MakeError(MediaErrorCode::InvalidState, "video encoder is not open");
    // This struct lives on the stack and its planes point at the caller's pixels without a copy,
    // so the app must not keep the frame pointer after the callback returns.
    velk_video_frame frame{};
    frame.struct_size = sizeof frame;
    frame.width = static_cast<int>(f.width);
    frame.height = static_cast<int>(f.height);
    frame.y = f.y;
    frame.u = f.u;
    frame.v = f.v;
    frame.stride_y = f.strideY;
    frame.stride_u = f.strideU;
    frame.stride_v = f.strideV;
    frame.index = f.index;
    frame.key_frame = f.keyFrame ? 1 : 0;
    // `_output` points at the caller's object, so it is set just for the callback and cleared
    // before the status is looked at. No path then leaves it dangling.
    _output = &output;
    const int status = _callbacks.encode(_session, &frame, &TakeOutput, this);
    _output = nullptr;
    if (status != 0)
        return MakeError(MediaErrorCode::EncodeFailed, "the app's video encoder failed at frame " +
                                                           std::to_string(f.index) + " (status " +
                                                           std::to_string(status) + ")");
    return {};
}

MediaError CallbackVideoEncoder::Flush(const Output& output) {
    if (!_session) return MakeError(MediaErrorCode::InvalidState, "video encoder is not open");
    // The app can deliver the packets it still holds during this call, by the same route as in
    // Encode. The session stays open afterwards.
    _output = &output;
    const int status = _callbacks.flush(_session, &TakeOutput, this);
    _output = nullptr;
    if (status != 0)
        return MakeError(
            MediaErrorCode::EncodeFailed,
            "the app's video encoder failed to finish (status " + std::to_string(status) + ")");
    return {};
}

}  // namespace velk::host
