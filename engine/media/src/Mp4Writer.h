#pragma once
// An MP4 file of one H.264 video track and an optional AAC audio track, with its index in
// front of the media data (fast start: playable while it streams).
//
// Samples go to a data file beside the output (NAME.mdat.mp4.part for NAME.mp4) while the
// recording runs; Finish writes ftyp and moov to the temporary output (NAME.mp4.part), appends
// the data as mdat, and renames the output into place.
// Chunk offsets become 64-bit (co64) once the file passes 4 GiB. Each track gets an edit list:
// the audio skips the encoder's priming samples, so both tracks start at time zero together.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "velk/media/MediaResult.h"

namespace velk::media {

struct Mp4VideoTrack {
    uint32_t width = 0, height = 0;
    int frameRate = 30;
};

struct Mp4AudioTrack {
    int sampleRate = 48000;
    int channels = 2;
    int64_t bitRate = 64'000;
    std::vector<uint8_t> decoderConfig;  // AudioSpecificConfig
    int frameSize = 1024;                // samples per AAC frame
    int priming = 0;                     // leading samples the decoder drops
};

class Mp4Writer {
public:
    Mp4Writer() = default;
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    /// Starts a file at `path` (written as path.part until Finish); no audio when `audio` is
    /// null.
    MediaError Open(const std::string& path, const Mp4VideoTrack& video,
                    const Mp4AudioTrack* audio);
    /// One encoded frame as an Annex B stream. Parameter sets go to the decoder configuration
    /// (and stay in the stream when they are not the first ones); a unit of parameter sets
    /// alone adds no frame. Frame indexes must increase.
    MediaError AddVideo(std::span<const uint8_t> annexB, int64_t index, bool keyFrame);
    /// One raw AAC frame.
    MediaError AddAudio(std::span<const uint8_t> frame);
    /// Writes the index and the data and renames the file into place. `videoFrames` is the
    /// recording's length in frames, `audioSamples` the audio to present (from its start).
    MediaError Finish(int64_t videoFrames, int64_t audioSamples);
    /// Removes what was written.
    void Abort();

    size_t videoSamples() const { return _video.sizes.size(); }

private:
    struct Chunk {
        uint64_t offset;
        uint32_t samples;
    };
    struct Track {
        std::vector<uint32_t> sizes;
        std::vector<Chunk> chunks;
    };
    MediaError AppendSample(Track& track, int trackId, std::span<const uint8_t> bytes);
    std::vector<uint8_t> BuildMoov(uint64_t dataStart, bool co64, int64_t videoFrames,
                                   int64_t audioSamples) const;

    std::string _path, _temp, _dataPath;
    std::FILE* _data = nullptr;
    uint64_t _dataSize = 0;
    bool _failed = false;
    int _lastTrack = 0;
    Mp4VideoTrack _videoInfo;
    Mp4AudioTrack _audioInfo;
    bool _withAudio = false;
    std::vector<std::vector<uint8_t>> _sps, _pps;  // distinct parameter sets, first first
    Track _video, _audio;
    std::vector<int64_t> _indexes;     // frame index of each video sample
    std::vector<uint32_t> _keyFrames;  // 1-based sample numbers
    std::vector<uint8_t> _scratch;
};

}  // namespace velk::media
