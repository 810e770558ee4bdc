#pragma once
// The app's video encoder (velk_video_encoder callbacks) as the engine's VideoEncoder: one
// session per recording, opened in Open and closed when the encoder goes away.
#include "velk/host/velk_host.h"
#include "velk/media/VideoEncoder.h"

namespace velk::host {

class CallbackVideoEncoder final : public media::VideoEncoder {
public:
    explicit CallbackVideoEncoder(const velk_video_encoder& callbacks) : _callbacks(callbacks) {}
    ~CallbackVideoEncoder() override;
    CallbackVideoEncoder(const CallbackVideoEncoder&) = delete;
    CallbackVideoEncoder& operator=(const CallbackVideoEncoder&) = delete;

    media::MediaError Open(const media::VideoEncoderSettings& settings) override;
    media::MediaError Encode(const media::VideoFrame& frame, const Output& output) override;
    media::MediaError Flush(const Output& output) override;

private:
    static void TakeOutput(void* context, const unsigned char* data, size_t size, long long index,
                           int keyFrame);

    velk_video_encoder _callbacks;
    void* _session = nullptr;
    const Output* _output = nullptr;  // set during encode and flush only
};

}  // namespace velk::host
