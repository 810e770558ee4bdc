// Sample-rate conversion of whole clips through libsamplerate's band-limited sinc converter.
#include <samplerate.h>

#include <cmath>

#include "velk/audio/AudioClip.h"

namespace velk {

// Returns the clip itself when there is nothing to convert, the rate is out of range or conversion
// fails, so callers should read the rate from the result.
AudioClipPtr ResampleClip(const AudioClipPtr& clip, int rate) {
    if (!clip || rate < 1000 || rate > 768000 || clip->frequency() == rate || clip->samples() == 0)
        return clip;
    const double ratio = double(rate) / clip->frequency();
    const long inFrames = clip->samples();
    // Rounds up with a frame to spare: 1000 frames from 44100 to 48000 Hz get room for 1090.
    const auto outFrames = static_cast<long>(std::ceil(double(inFrames) * ratio)) + 1;
    std::vector<float> out(static_cast<size_t>(outFrames) * static_cast<size_t>(clip->channels()));
    SRC_DATA job{};
    job.data_in = clip->data().data();
    job.input_frames = inFrames;
    job.data_out = out.data();
    job.output_frames = outFrames;
    job.src_ratio = ratio;
    if (src_simple(&job, SRC_SINC_MEDIUM_QUALITY, clip->channels()) != 0) return clip;
    // Trims to the frames actually produced, so no unused zeros trail the sound.
    out.resize(static_cast<size_t>(job.output_frames_gen) * static_cast<size_t>(clip->channels()));
    return std::make_shared<AudioClip>(clip->name(), clip->channels(), rate, std::move(out));
}

}  // namespace velk
