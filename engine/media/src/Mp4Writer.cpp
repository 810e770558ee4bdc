/*
 * Writes an MP4 file whose index stands before the media data, although the index is known only at
 * the end. While recording, samples are appended to a side file and only their sizes, chunk
 * offsets and frame indexes stay in memory. Finish builds the header boxes from these tables,
 * writes them to a temporary file, copies the side file behind them and renames the result to the
 * target path. Calls go Open, then AddVideo and AddAudio in the order the samples should lie in
 * the file, then Finish; Abort or destruction before that deletes both working files.
 */
#include "Mp4Writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include "FileOutput.h"

namespace velk::media {

namespace {

// Movie-wide durations and edit lengths are in milliseconds, while each track's media header and
// sample durations use that track's own scale. The two must not be mixed.
constexpr uint32_t kMovieTimescale = 1000;
// Besides naming the tracks in the file, the ids tell AppendSample which track wrote last. The
// next free id in the movie header follows from them.
constexpr int kVideoTrackId = 1;
constexpr int kAudioTrackId = 2;

// Big-endian box builder: Begin opens a box whose size is patched by End.
class Boxes {
public:
    std::vector<uint8_t> bytes;

    // Keeps the low eight bits only, which the wider writers build on: U16(0x1234) pushes 0x12 and
    // then 0x34.
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U24(uint32_t v) {
        U8(v >> 16);
        U16(v & 0xFFFF);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Bytes(std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Reads exactly four characters, so shorter strings must not be passed; the terminator is not
    // written.
    void Type(const char* t) { Bytes({reinterpret_cast<const uint8_t*>(t), 4}); }

    void Begin(const char* type) {
        _open.push_back(bytes.size());
        U32(0);
        Type(type);
    }
    void BeginFull(const char* type, uint32_t version, uint32_t flags) {
        Begin(type);
        U8(version);
        U24(flags);
    }
    // The size counts the box's own header. A plain box without content is 8 bytes, and a full box
    // such as "url " is 12 with its version and flags.
    void End() {
        const size_t at = _open.back();
        _open.pop_back();
        const auto size = static_cast<uint32_t>(bytes.size() - at);
        bytes[at] = static_cast<uint8_t>(size >> 24);
        bytes[at + 1] = static_cast<uint8_t>(size >> 16);
        bytes[at + 2] = static_cast<uint8_t>(size >> 8);
        bytes[at + 3] = static_cast<uint8_t>(size);
    }
    void Matrix() {
        // The identity matrix. The first two columns are 16.16 fixed point and the last is 2.30,
        // so 1.0 is 0x00010000 in one place and 0x40000000 in the other.
        const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (uint32_t v : m) U32(v);
    }

private:
    std::vector<size_t> _open;
};

// The version 0 boxes written here have 32-bit durations; a value that does not fit saturates
// instead of wrapping to a short one.
uint32_t Clamp32(int64_t v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<uint32_t>::max()));
}

// Converts between time scales, rounding to nearest for values of zero or more: 50 frames at 30
// fps become (50000 + 15) / 30 = 1667 ms.
int64_t Rescale(int64_t v, int64_t from, int64_t to) {
    return (v * to + from / 2) / from;
}

// NAL units of an Annex B stream (start codes of three or four bytes).
template <typename F>
void ForEachNal(std::span<const uint8_t> s, F&& f) {
    size_t i = 0;
    const size_t n = s.size();
    auto startCode = [&](size_t at) {
        return at + 3 <= n && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1;
    };
    while (i < n && !startCode(i)) ++i;
    while (i < n) {
        const size_t begin = i + 3;
        size_t j = begin;
        while (j < n && !startCode(j)) ++j;
        // Only zeros in front of a following start code are removed. A NAL unit does not end in a
        // zero byte, so nothing of its content is lost.
        size_t end = j;
        while (end > begin && s[end - 1] == 0 && j < n) --end;  // the zero of a 4-byte code
        // Empty units are not passed on, so callbacks may read the first byte without a check.
        if (end > begin) f(s.subspan(begin, end - begin));
        i = j;
    }
}

}  // namespace

Mp4Writer::~Mp4Writer() {
    Abort();
}

MediaError Mp4Writer::Open(const std::string& path, const Mp4VideoTrack& video,
                           const Mp4AudioTrack* audio) {
    // Closes and deletes the working files of a recording still open in this object before their
    // paths are overwritten.
    Abort();
    if (MediaError e = CheckOutputPath(path); e.code != MediaErrorCode::None) return e;
    _path = path;
    _temp = TemporaryPathFor(path);
    // The media data waits beside it under a name that also ends in ".mp4.part" (an
    // unfinished recording's files are recognised by that at the next start).
    const std::filesystem::path p(path);
    // For "clips/a.mp4" this gives "clips/a.mdat.mp4.part".
    _dataPath =
        (p.parent_path() / (p.stem().string() + ".mdat" + p.extension().string())).string() +
        ".part";
    _data = std::fopen(_dataPath.c_str(), "wb");
    if (!_data) return MakeError(MediaErrorCode::IoError, "cannot create " + _dataPath);
    _videoInfo = video;
    _withAudio = audio != nullptr;
    // Copied, so the caller's track description need not outlive this call.
    if (audio) _audioInfo = *audio;
    return {};
}

// Appends one sample to the side file and records where it lies. Offsets count from the first
// media byte; BuildMoov adds the position of the media data in the final file.
MediaError Mp4Writer::AppendSample(Track& track, int trackId, std::span<const uint8_t> bytes) {
    if (!_data) return MakeError(MediaErrorCode::InvalidState, "MP4 file is not open");
    if (std::fwrite(bytes.data(), 1, bytes.size(), _data) != bytes.size()) {
        // Remembered, so that Finish fails as well even when the caller ignored this error.
        _failed = true;
        return MakeError(MediaErrorCode::IoError, "cannot write " + _dataPath);
    }
    // Neighbouring samples of one track share a chunk, and a change of track opens a new one.
    // Video, audio, audio, video gives two video chunks of one sample and one audio chunk of two.
    // The offset is taken before _dataSize grows by this sample.
    if (_lastTrack == trackId && !track.chunks.empty())
        ++track.chunks.back().samples;
    else
        track.chunks.push_back({_dataSize, 1});
    _lastTrack = trackId;
    track.sizes.push_back(static_cast<uint32_t>(bytes.size()));
    _dataSize += bytes.size();
    return {};
}

// Turns one Annex B unit into one MP4 sample, in which every NAL unit is preceded by its length
// instead of a start code. The order checks come before the write, so a refused frame adds nothing
// to the side file or the tables.
MediaError Mp4Writer::AddVideo(std::span<const uint8_t> annexB, int64_t index, bool keyFrame) {
    _scratch.clear();
    bool picture = false;
    auto append = [&](std::span<const uint8_t> nal) {
        const auto size = static_cast<uint32_t>(nal.size());
        // Four bytes, big-endian, as the decoder configuration announces: a unit of 300 bytes
        // starts with 00 00 01 2C.
        const uint8_t len[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                                uint8_t(size)};
        _scratch.insert(_scratch.end(), len, len + 4);
        _scratch.insert(_scratch.end(), nal.begin(), nal.end());
    };
    ForEachNal(annexB, [&](std::span<const uint8_t> nal) {
        // The low five bits hold the H.264 unit type: 0x67 is 7, a sequence parameter set, 0x68 is
        // 8, a picture parameter set, and 0x65 is 5, a key picture slice.
        const int type = nal[0] & 0x1F;
        if (type == 7 || type == 8) {
            // Every distinct set goes into the decoder configuration; a set other than the
            // first of its kind also stays in the stream, so a decoder has it however the
            // encoder numbers its sets.
            auto& sets = type == 7 ? _sps : _pps;
            // The decoder configuration counts sequence sets in five bits and picture sets in
            // eight, hence 31 and 255.
            const size_t limit = type == 7 ? 31 : 255;
            std::vector<uint8_t> set(nal.begin(), nal.end());
            if (std::find(sets.begin(), sets.end(), set) == sets.end() && sets.size() < limit)
                sets.push_back(set);
            // If the encoder sends set A, later B and then A again, A is kept out of the stream
            // both times, while B is stored in the configuration and also stays in its sample.
            if (set != sets.front()) append(nal);
        } else if (type != 9) {  // access unit delimiters are left out
            append(nal);
            picture = true;
        }
    });
    // Encoders may send their sets in a unit of their own. Those are remembered above, but they
    // must not become a sample, which would count as a picture with a duration.
    if (!picture) _scratch.clear();
    if (_scratch.empty()) return {};  // parameter sets alone
    if (_sps.empty() || _pps.empty())
        return MakeError(MediaErrorCode::EncodeFailed,
                         "the video encoder sent a frame before its parameter sets");
    // Decoding can only start at a key frame, so the track must begin with one.
    if (_video.sizes.empty() && !keyFrame)
        return MakeError(MediaErrorCode::EncodeFailed,
                         "the video encoder's first frame is not a key frame");
    // Durations are the differences between neighbouring indexes, so a repeated index would last 0
    // and a smaller one would wrap to a huge value. Gaps are fine: the frame before the gap is
    // shown longer.
    if (!_indexes.empty() && index <= _indexes.back())
        return MakeError(MediaErrorCode::EncodeFailed,
                         "the video encoder sent frame " + std::to_string(index) + " after " +
                             std::to_string(_indexes.back()) + " (frames must come in order)");
    if (index < 0) return MakeError(MediaErrorCode::EncodeFailed, "negative frame index");
    if (MediaError e = AppendSample(_video, kVideoTrackId, _scratch);
        e.code != MediaErrorCode::None)
        return e;
    _indexes.push_back(index);
    // Sample numbers start at 1, so the count after appending is the number of this very sample.
    if (keyFrame) _keyFrames.push_back(static_cast<uint32_t>(_video.sizes.size()));
    return {};
}

// Takes one encoded AAC frame without any framing of its own. Each call must stand for exactly
// frameSize samples, because the time table gives all audio samples the same duration.
MediaError Mp4Writer::AddAudio(std::span<const uint8_t> frame) {
    if (!_withAudio) return MakeError(MediaErrorCode::InvalidState, "MP4 file has no audio");
    return AppendSample(_audio, kAudioTrackId, frame);
}

// Builds the whole index in memory. `dataStart` is the file position of the first media byte and
// `co64` selects 64-bit chunk offsets. Finish calls this more than once, so it changes no member,
// and its length depends on `co64` but not on `dataStart`. At least one video frame must have been
// added.
std::vector<uint8_t> Mp4Writer::BuildMoov(uint64_t dataStart, bool co64, int64_t videoFrames,
                                          int64_t audioSamples) const {
    // One frame is 1000 ticks at frameRate * 1000 ticks per second, so a frame at 30 fps is
    // exactly 1000 / 30000 s and the media times carry no rounding.
    const int64_t videoScale = int64_t(_videoInfo.frameRate) * 1000;
    const int64_t frameTicks = 1000;
    const int64_t first = _indexes.empty() ? 0 : _indexes.front();
    // The video lasts as long as the frames handed in, even if the encoder left out the last ones.
    // With 10 frames in and a last index of 8, the end is 10 and frame 8 is shown for two frame
    // times.
    const int64_t videoEnd = std::max<int64_t>(videoFrames, _indexes.back() + 1);
    const int64_t videoDuration = (videoEnd - first) * frameTicks;
    const int64_t movieDuration = Rescale(videoEnd, _videoInfo.frameRate, kMovieTimescale);
    const int64_t audioScale = _audioInfo.sampleRate;
    const int64_t audioMediaDuration = int64_t(_audio.sizes.size()) * _audioInfo.frameSize;
    // What is heard excludes the encoder's priming and the padding at the end. With 49 frames of
    // 1024 samples and a priming of 2112, 48064 samples are available, and a recording of 48000
    // shows 48000.
    const int64_t audioShown = std::min<int64_t>(
        audioSamples, std::max<int64_t>(0, audioMediaDuration - _audioInfo.priming));
    // A track that was announced but received no samples is left out altogether.
    const bool withAudio = _withAudio && !_audio.sizes.empty();

    Boxes b;
    b.Begin("moov");
    b.BeginFull("mvhd", 0, 0);
    b.U32(0);  // creation and modification times: none, so a recording is the same every run
    b.U32(0);
    b.U32(kMovieTimescale);
    b.U32(Clamp32(movieDuration));
    b.U32(0x00010000);  // rate 1.0
    b.U16(0x0100);      // volume 1.0
    b.Zeros(10);
    b.Matrix();
    b.Zeros(24);
    b.U32(withAudio ? 3 : 2);  // next track id
    b.End();

    auto tkhd = [&](int id, int64_t duration, bool audio) {
        b.BeginFull("tkhd", 0, 3);  // enabled, in the movie
        b.U32(0);
        b.U32(0);
        b.U32(static_cast<uint32_t>(id));
        b.U32(0);
        b.U32(Clamp32(duration));
        b.Zeros(8);
        b.U16(0);  // layer
        b.U16(audio ? 1 : 0);
        b.U16(audio ? 0x0100 : 0);
        b.U16(0);
        b.Matrix();
        // Width and height are 16.16 fixed point, so the pixel count goes into the upper half.
        b.U32(audio ? 0 : _videoInfo.width << 16);
        b.U32(audio ? 0 : _videoInfo.height << 16);
        b.End();
    };
    // Maps the movie time line onto the track. The segment length is in movie milliseconds but the
    // start is in the track's own scale; for audio it is the priming, so players skip the
    // encoder's delay and the sound starts with the picture.
    auto edts = [&](int64_t segment, int64_t mediaTime) {
        b.Begin("edts");
        b.BeginFull("elst", 0, 0);
        b.U32(1);
        b.U32(Clamp32(segment));
        b.U32(static_cast<uint32_t>(mediaTime));
        b.U32(0x00010000);
        b.End();
        b.End();
    };
    auto mdhd = [&](int64_t scale, int64_t duration) {
        b.BeginFull("mdhd", 0, 0);
        b.U32(0);
        b.U32(0);
        b.U32(static_cast<uint32_t>(scale));
        b.U32(Clamp32(duration));
        b.U16(0x55C4);  // language "und"
        b.U16(0);
        b.End();
    };
    auto hdlr = [&](const char* type, const char* name) {
        b.BeginFull("hdlr", 0, 0);
        b.U32(0);
        b.Type(type);
        b.Zeros(12);
        // The name is written with its terminating zero, hence the + 1.
        b.Bytes({reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1});
        b.End();
    };
    auto dinf = [&] {
        b.Begin("dinf");
        b.BeginFull("dref", 0, 0);
        b.U32(1);
        b.BeginFull("url ", 0, 1);  // media in this file
        b.End();
        b.End();
        b.End();
    };
    // Writes the tables that locate samples: durations, samples per chunk, sizes and chunk
    // positions. The time table comes in as (count, duration) runs.
    auto tables = [&](const Track& t, const std::vector<std::pair<uint32_t, uint32_t>>& stts) {
        b.BeginFull("stts", 0, 0);
        b.U32(static_cast<uint32_t>(stts.size()));
        for (auto [count, delta] : stts) {
            b.U32(count);
            b.U32(delta);
        }
        b.End();
        b.BeginFull("stsc", 0, 0);
        // The entry count is known only after the loop, so its place is kept as an index; a
        // pointer would dangle once the vector grows.
        const size_t at = b.bytes.size();
        b.U32(0);
        uint32_t entries = 0, last = 0;
        for (size_t i = 0; i < t.chunks.size(); ++i)
            if (t.chunks[i].samples != last) {
                last = t.chunks[i].samples;
                b.U32(static_cast<uint32_t>(i + 1));
                b.U32(last);
                b.U32(1);
                ++entries;
            }
        b.bytes[at] = uint8_t(entries >> 24);
        b.bytes[at + 1] = uint8_t(entries >> 16);
        b.bytes[at + 2] = uint8_t(entries >> 8);
        b.bytes[at + 3] = uint8_t(entries);
        b.End();
        b.BeginFull("stsz", 0, 0);
        // Zero here says that the sizes differ and a list follows.
        b.U32(0);
        b.U32(static_cast<uint32_t>(t.sizes.size()));
        for (uint32_t s : t.sizes) b.U32(s);
        b.End();
        b.BeginFull(co64 ? "co64" : "stco", 0, 0);
        b.U32(static_cast<uint32_t>(t.chunks.size()));
        for (const Chunk& c : t.chunks) {
            if (co64)
                b.U64(dataStart + c.offset);
            else
                b.U32(static_cast<uint32_t>(dataStart + c.offset));
        }
        b.End();
    };

    // Video.
    b.Begin("trak");
    tkhd(kVideoTrackId, movieDuration, false);
    edts(movieDuration, 0);
    b.Begin("mdia");
    mdhd(videoScale, videoDuration);
    hdlr("vide", "VideoHandler");
    b.Begin("minf");
    b.BeginFull("vmhd", 0, 1);
    b.Zeros(8);
    b.End();
    dinf();
    b.Begin("stbl");
    b.BeginFull("stsd", 0, 0);
    b.U32(1);
    b.Begin("avc1");
    b.Zeros(6);
    b.U16(1);  // data reference
    b.Zeros(16);
    b.U16(_videoInfo.width);
    b.U16(_videoInfo.height);
    b.U32(0x00480000);  // 72 dpi
    b.U32(0x00480000);
    b.U32(0);
    b.U16(1);  // frames per sample
    b.Zeros(32);
    b.U16(0x0018);
    b.U16(0xFFFF);
    b.Begin("avcC");
    // Cannot be empty here: AddVideo refuses pictures until both kinds of parameter set have
    // arrived, and Finish refuses a file without pictures.
    const std::vector<uint8_t>& sps = _sps.front();
    b.U8(1);
    // Byte 0 of the set is its NAL header, so the three values are bytes 1 to 3. The fallbacks
    // only serve a set too short to hold them.
    b.U8(sps.size() > 1 ? sps[1] : 66);  // profile, compatibility, level
    b.U8(sps.size() > 2 ? sps[2] : 0);
    b.U8(sps.size() > 3 ? sps[3] : 30);
    b.U8(0xFF);  // four-byte NAL lengths
    // The upper three bits are reserved and set; two sets give 0xE2.
    b.U8(0xE0 | static_cast<uint32_t>(_sps.size()));
    for (const auto& set : _sps) {
        b.U16(static_cast<uint32_t>(set.size()));
        b.Bytes(set);
    }
    b.U8(static_cast<uint32_t>(_pps.size()));
    for (const auto& set : _pps) {
        b.U16(static_cast<uint32_t>(set.size()));
        b.Bytes(set);
    }
    const int profile = sps.size() > 1 ? sps[1] : 66;
    // For these profiles the configuration record has four more bytes: chroma format, the two bit
    // depths and a count of extension sets, here none.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        b.U8(0xFC | 1);  // 4:2:0
        b.U8(0xF8);      // 8-bit luma and chroma
        b.U8(0xF8);
        b.U8(0);
    }
    b.End();
    b.End();
    b.End();
    std::vector<std::pair<uint32_t, uint32_t>> stts;
    // Runs of equal durations are merged. Indexes 0, 1 and 3 with an end of 4 last 1000, 2000 and
    // 1000 ticks, which makes three runs; an unbroken recording makes just one.
    for (size_t i = 0; i < _indexes.size(); ++i) {
        const int64_t next = i + 1 < _indexes.size() ? _indexes[i + 1] : videoEnd;
        const auto delta = static_cast<uint32_t>((next - _indexes[i]) * frameTicks);
        if (!stts.empty() && stts.back().second == delta)
            ++stts.back().first;
        else
            stts.push_back({1, delta});
    }
    // Lists the samples a player can seek to.
    b.BeginFull("stss", 0, 0);
    b.U32(static_cast<uint32_t>(_keyFrames.size()));
    for (uint32_t k : _keyFrames) b.U32(k);
    b.End();
    tables(_video, stts);
    b.End();  // stbl
    b.End();  // minf
    b.End();  // mdia
    b.End();  // trak

    if (withAudio) {
        const int64_t shownMovie = Rescale(audioShown, audioScale, kMovieTimescale);
        b.Begin("trak");
        tkhd(kAudioTrackId, shownMovie, true);
        edts(shownMovie, _audioInfo.priming);
        b.Begin("mdia");
        // The media duration covers all encoded frames, priming and padding included; the edit
        // list above cuts it down to what is heard.
        mdhd(audioScale, audioMediaDuration);
        hdlr("soun", "SoundHandler");
        b.Begin("minf");
        b.BeginFull("smhd", 0, 0);
        b.U32(0);
        b.End();
        dinf();
        b.Begin("stbl");
        b.BeginFull("stsd", 0, 0);
        b.U32(1);
        b.Begin("mp4a");
        b.Zeros(6);
        b.U16(1);
        b.Zeros(8);
        b.U16(static_cast<uint32_t>(_audioInfo.channels));
        b.U16(16);
        b.U32(0);
        // The integer part of this 16.16 field ends at 65535, so 88200 and 96000 Hz do not fit and
        // are written as 0. The media header's time scale still carries the true rate.
        b.U32(_audioInfo.sampleRate <= 0xFFFF ? uint32_t(_audioInfo.sampleRate) << 16 : 0);
        b.BeginFull("esds", 0, 0);
        const auto config = static_cast<uint32_t>(_audioInfo.decoderConfig.size());
        b.U8(0x03);  // elementary stream descriptor
        b.U8(3 + (2 + 13 + config) + 3);
        b.U16(0);  // stream id
        b.U8(0);
        b.U8(0x04);  // decoder configuration
        b.U8(13 + 2 + config);
        b.U8(0x40);  // MPEG-4 audio
        b.U8(0x15);  // audio stream
        // The decoder buffer is 6144 bits per channel, given in bytes: 768 for mono and 1536 for
        // stereo.
        b.U24(6144 * static_cast<uint32_t>(_audioInfo.channels) / 8);
        b.U32(static_cast<uint32_t>(_audioInfo.bitRate));
        b.U32(static_cast<uint32_t>(_audioInfo.bitRate));
        b.U8(0x05);  // decoder-specific information
        b.U8(config);
        b.Bytes(_audioInfo.decoderConfig);
        b.U8(0x06);  // sync layer: predefined
        b.U8(1);
        b.U8(2);
        b.End();
        b.End();
        b.End();
        tables(_audio, {{static_cast<uint32_t>(_audio.sizes.size()),
                         static_cast<uint32_t>(_audioInfo.frameSize)}});
        b.End();
        b.End();
        b.End();
        b.End();
    }
    b.End();  // moov
    return std::move(b.bytes);
}

// `videoFrames` is the number of frames handed to the encoder and `audioSamples` the length of the
// real audio. The caller must have drained both encoders before, as nothing can be added
// afterwards.
MediaError Mp4Writer::Finish(int64_t videoFrames, int64_t audioSamples) {
    if (!_data) return MakeError(MediaErrorCode::InvalidState, "MP4 file is not open");
    // BuildMoov reads the first parameter set and the last frame index, so a file without pictures
    // has to stop here.
    if (_video.sizes.empty()) {
        Abort();
        return MakeError(MediaErrorCode::EncodeFailed, "the video encoder produced no frames");
    }
    const bool dataOk = !_failed && std::fclose(_data) == 0;
    _data = nullptr;
    if (!dataOk) {
        Abort();
        return MakeError(MediaErrorCode::IoError, "cannot write " + _dataPath);
    }
    Boxes head;
    head.Begin("ftyp");
    head.Type("isom");
    head.U32(0x200);
    head.Type("isom");
    head.Type("iso2");
    head.Type("avc1");
    head.Type("mp41");
    head.End();
    // A box size includes its header and is normally 32 bits wide. For larger data the size field
    // holds 1 and a 64-bit size follows the type, which makes the header 16 bytes instead of 8.
    const bool large = _dataSize + 8 > std::numeric_limits<uint32_t>::max();
    const uint64_t mdatHeader = large ? 16 : 8;
    // This first pass only serves to learn the index's length: the offsets depend on where the
    // data starts, and the data starts after the index. The second pass has the same length when
    // 32-bit offsets are enough, so its offsets are final.
    std::vector<uint8_t> moov =
        BuildMoov(head.bytes.size() + mdatHeader, false, videoFrames, audioSamples);
    uint64_t dataStart = head.bytes.size() + moov.size() + mdatHeader;
    const bool co64 = dataStart + _dataSize > std::numeric_limits<uint32_t>::max();
    moov = BuildMoov(dataStart, co64, videoFrames, audioSamples);
    // Each chunk takes four bytes more: 100 chunks in a file push the data back by 400 bytes. The
    // third pass is as long as the second, so the positions then hold.
    if (co64) {  // the offsets grew the index: place them again after it
        dataStart = head.bytes.size() + moov.size() + mdatHeader;
        moov = BuildMoov(dataStart, true, videoFrames, audioSamples);
    }
    head.Bytes(moov);
    if (large) {
        head.U32(1);
        head.Type("mdat");
        head.U64(_dataSize + 16);
    } else {
        head.U32(static_cast<uint32_t>(_dataSize + 8));
        head.Type("mdat");
    }

    // The target path is not touched until the whole file has been written and closed.
    std::FILE* out = std::fopen(_temp.c_str(), "wb");
    std::FILE* in = std::fopen(_dataPath.c_str(), "rb");
    bool ok =
        out && in && std::fwrite(head.bytes.data(), 1, head.bytes.size(), out) == head.bytes.size();
    // Copied in pieces of 1 MiB, so memory use does not grow with the length of the recording.
    std::vector<uint8_t> buffer(1 << 20);
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            // A read of zero bytes means either the end of the data or an error, and only the
            // latter fails the file.
            ok = !std::ferror(in);
            break;
        }
        ok = std::fwrite(buffer.data(), 1, n, out) == n;
    }
    if (in) std::fclose(in);
    // The close comes first in the expression so that it happens even after an earlier failure.
    // Its result counts because buffered bytes may be written only then.
    if (out) ok = std::fclose(out) == 0 && ok;
    std::error_code ec;
    std::filesystem::remove(_dataPath, ec);
    if (!ok) {
        std::filesystem::remove(_temp, ec);
        return MakeError(MediaErrorCode::IoError, "cannot write " + _temp);
    }
    std::filesystem::rename(_temp, _path, ec);
    if (ec) {
        std::filesystem::remove(_temp, ec);
        return MakeError(MediaErrorCode::IoError, "cannot rename into " + _path);
    }
    // With the paths forgotten, a later Abort or the destructor finds nothing to delete.
    _temp.clear();
    _dataPath.clear();
    return {};
}

// May be called at any time and more than once. The file is closed before it is removed, since
// Windows does not delete a file opened this way. Removal errors are ignored, and the target path
// is left alone, so a file already there survives.
void Mp4Writer::Abort() {
    if (_data) {
        std::fclose(_data);
        _data = nullptr;
    }
    std::error_code ec;
    if (!_dataPath.empty()) std::filesystem::remove(_dataPath, ec);
    if (!_temp.empty()) std::filesystem::remove(_temp, ec);
    _dataPath.clear();
    _temp.clear();
}

}  // namespace velk::media
