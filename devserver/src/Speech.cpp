/*
 * Turns text into a WAV recording and a table of mouth weights that runs alongside it. Synthesize
 * checks its input, prepares the espeak-ng engine under a lock and runs one synthesis. During that
 * call OnSynth gathers samples and phoneme times in a Collector, with VisemeForPhoneme choosing a
 * channel for each phoneme. Once the events are sorted by time, Wav and VisemeTable format the two
 * results. The engine's sample rate and data folder outlive the call, so later calls reuse the
 * running engine.
 */
#include "Speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "velk/text/Number.h"
#include "velk/text/Text.h"

namespace velk::devserver {

const std::vector<std::string>& VisemeChannels() {
    static const std::vector<std::string> channels = {
        "ah",  "b_p", "c_k_g", "f_v",     "hardE", "i_e_h",     "j_ch_sh",
        "lll", "mmm", "ohh",   "ooo_w_q", "rrr",   "t_z_d_n_s", "uh"};
    return channels;
}

namespace {

// Values index the columns of VisemeTable, so the order must match the names in VisemeChannels;
// reordering one alone would move weights to the wrong mouth shape.
enum Channel { Ah, BP, CKG, FV, HardE, IEH, JChSh, Lll, Mmm, Ohh, OooWQ, Rrr, TZDNS, Uh };

// A phoneme's start in milliseconds of audio, with channel -1 for silence. No end is stored, since
// the next event supplies it.
struct PhonemeEvent {
    int millis;
    int channel;
};

struct Collector {
    std::vector<int16_t> samples;
    std::vector<PhonemeEvent> events;
    size_t maxSamples = 0;
    bool overflow = false;
};

// Called by espeak-ng with successive blocks of audio; returning 0 continues and 1 stops. The
// Collector arrives through the user_data of the first event. A block without audio can still
// carry events, so they are read either way.
int OnSynth(short* wav, int count, espeak_EVENT* events) {
    auto* collector = events ? static_cast<Collector*>(events->user_data) : nullptr;
    if (!collector) return 0;
    if (wav && count > 0) {
        // Checked before the insert, so the buffer never grows past the limit.
        if (collector->samples.size() + static_cast<size_t>(count) > collector->maxSamples) {
            collector->overflow = true;
            return 1;  // abort synthesis
        }
        collector->samples.insert(collector->samples.end(), wav, wav + count);
    }
    for (espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (e->type == espeakEVENT_PHONEME) {
            // The mnemonic field is 8 bytes and may fill them all without a terminator; the ninth
            // byte stays zero and ends the string.
            char name[9] = {};
            std::copy(e->id.string, e->id.string + 8, name);
            collector->events.push_back({e->audio_position, VisemeForPhoneme(name)});
        }
    }
    return 0;
}

std::mutex g_mutex;  // espeak-ng keeps global state
// Zero or less means the engine is not running. This and g_dataDir are read and written under
// g_mutex.
int g_sampleRate = 0;
std::string g_dataDir;

// Builds an espeak voice name with a variant suffix: "ZH" with id "7" gives "cmn+m3", "EN" with
// "4" gives "en+f2". An empty result means failure, with the error already set.
std::string VoiceFor(const std::string& language, const std::string& speakerModelId,
                     std::string* error) {
    std::string code = text::ToLower(language);
    if (code == "zh" || code == "cn" || code == "zh-cn" || code == "cmn") code = "cmn";
    if (code.empty() || code.size() > 12 || !std::all_of(code.begin(), code.end(), [](char c) {
            return text::IsAlnum(c) || c == '-';
        })) {
        *error = "unsupported language";
        return {};
    }
    // At most nine digits, so the largest id, 999999999, fits an int and std::stoi cannot throw.
    if (speakerModelId.empty() || speakerModelId.size() > 9 ||
        !std::all_of(speakerModelId.begin(), speakerModelId.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        *error = "invalid speaker_model_id";
        return {};
    }
    int id = std::stoi(speakerModelId);
    return code + (id % 2 == 1 ? "+m3" : "+f2");
}

// Appends the low bytes of the value, least significant first: 0x1234 in 2 bytes becomes 0x34,
// 0x12.
void AppendLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string Wav(const std::vector<int16_t>& samples, int rate) {
    std::string out = "RIFF";
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. With 1000 samples it is 2036.
    AppendLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    AppendLe(out, 16, 4);
    AppendLe(out, 1, 2);  // PCM
    AppendLe(out, 1, 2);  // mono
    AppendLe(out, static_cast<uint32_t>(rate), 4);
    // Bytes per second, then bytes per sample frame; both follow from one channel of 2-byte
    // samples.
    AppendLe(out, static_cast<uint32_t>(rate * 2), 4);
    AppendLe(out, 2, 2);
    AppendLe(out, 16, 2);
    out += "data";
    AppendLe(out, dataBytes, 4);
    for (int16_t s : samples) AppendLe(out, static_cast<uint16_t>(s), 2);
    return out;
}

// One row per frame; a phoneme holds its channel at full weight while it sounds and ramps in
// and out over a few frames so the mouth does not snap.
std::string VisemeTable(const std::vector<PhonemeEvent>& events, double seconds) {
    const auto& channels = VisemeChannels();
    const double ramp = 0.06;
    // The extra row puts the last frame at or after the end of the audio: 1.0 s at 30 fps gives 31
    // rows, 0 to 30.
    int frames = static_cast<int>(std::ceil(seconds * kVisemeFrameRate)) + 1;
    std::vector<std::vector<double>> weights(static_cast<size_t>(frames),
                                             std::vector<double>(channels.size(), 0.0));
    for (size_t i = 0; i < events.size(); ++i) {
        // Silence is skipped here rather than dropped earlier, because its start time still ends
        // the phoneme before it.
        if (events[i].channel < 0) continue;
        double start = events[i].millis / 1000.0;
        double end = i + 1 < events.size() ? events[i + 1].millis / 1000.0 : seconds;
        // The last event can start after the final sample; without this its end would precede its
        // start.
        if (end < start) end = start;
        double peak = events[i].channel == Mmm || events[i].channel == BP ? 0.9 : 0.75;
        for (int f = 0; f < frames; ++f) {
            double t = static_cast<double>(f) / kVisemeFrameRate, w = 0;
            // With start 0.1 s and peak 0.75, frame 2 (0.0667 s) lies 0.0333 s early and gets 0.75
            // * (1 - 0.0333 / 0.06) = 0.333.
            if (t >= start && t <= end)
                w = peak;
            else if (t < start && t > start - ramp)
                w = peak * (1.0 - (start - t) / ramp);
            else if (t > end && t < end + ramp)
                w = peak * (1.0 - (t - end) / ramp);
            auto& slot = weights[static_cast<size_t>(f)][static_cast<size_t>(events[i].channel)];
            // Neighbouring phonemes on one channel overlap in their ramps; taking the larger
            // weight keeps the sum from exceeding the peak.
            slot = std::max(slot, w);
        }
    }
    std::string text = std::to_string(kVisemeFrameRate);
    for (const auto& name : channels) text += std::string(" ") + kVisemeTokenPrefix + name;
    text += "\n";
    for (int f = 0; f < frames; ++f) {
        text += std::to_string(f);
        for (double w : weights[static_cast<size_t>(f)]) text += " " + text::FixedPoint(w, 3);
        text += "\n";
    }
    text += "EOF\n";
    return text;
}

}  // namespace

// Drops stress, length and similar marks, so "i:" is looked up as "i", then tries whole mnemonics
// before falling back to the first character.
int VisemeForPhoneme(const std::string& raw) {
    std::string p;
    for (char c : raw)
        if (c != '\'' && c != ',' && c != '%' && c != '=' && c != '"' && c != ':' && c != '#')
            p.push_back(c);
    if (p.empty() || p == "_" || p[0] == '_') return -1;
    // These must come before the switch, which would send "tS" to the channel for plain "t".
    if (p == "tS" || p == "dZ" || p == "S" || p == "Z") return JChSh;
    if (p == "T" || p == "D") return TZDNS;
    if (p == "N") return CKG;
    if (p == "aI" || p == "aU") return Ah;
    if (p == "eI" || p == "e@") return HardE;
    if (p == "oU" || p == "OI") return Ohh;
    if (p == "I@") return IEH;
    if (p == "U@") return OooWQ;
    switch (p[0]) {
        case 'p':
        case 'b':
            return BP;
        case 'm':
            return Mmm;
        case 'k':
        case 'g':
        case 'x':
        case 'q':
        case 'c':
            return CKG;
        case 'f':
        case 'v':
            return FV;
        case 't':
        case 'd':
        case 'n':
        case 's':
        case 'z':
            return TZDNS;
        case 'l':
        case 'L':
            return Lll;
        case 'r':
        case 'R':
        case '3':
            return Rrr;
        case 'w':
        case 'u':
        case 'U':
            return OooWQ;
        case 'a':
        case 'A':
            return Ah;
        case 'E':
        case 'e':
            return HardE;
        case 'i':
        case 'I':
        case 'j':
        case 'h':
        case 'y':
        case 'Y':
            return IEH;
        case '0':
        case 'O':
        case 'o':
            return Ohh;
        case '@':
        case 'V':
            return Uh;
        // An unmapped mnemonic counts as silence: it moves no channel but still ends the previous
        // phoneme.
        default:
            return -1;
    }
}

bool Synthesize(const std::string& text, const std::string& language,
                const std::string& speakerModelId, const std::string& dataDir, SpeechResult* out,
                std::string* error) {
    // The limit counts UTF-8 bytes, not characters.
    if (text.empty() || text.size() > 2000) {
        *error = text.empty() ? "text is empty" : "text too long";
        return false;
    }
    std::string voice = VoiceFor(language, speakerModelId, error);
    if (voice.empty()) return false;

    std::lock_guard lock(g_mutex);
    // Starts the engine on first use, after a failed start, or when the data folder changes; a
    // running engine is terminated first.
    if (g_sampleRate <= 0 || g_dataDir != dataDir) {
        if (g_sampleRate > 0) espeak_Terminate();
        g_sampleRate = espeak_Initialize(
            AUDIO_OUTPUT_SYNCHRONOUS, 200, dataDir.empty() ? nullptr : dataDir.c_str(),
            espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
        g_dataDir = dataDir;
        if (g_sampleRate <= 0) {
            *error = "speech engine unavailable";
            return false;
        }
        espeak_SetSynthCallback(OnSynth);
    }
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        *error = "unsupported language";
        return false;
    }
    Collector collector;
    collector.maxSamples = static_cast<size_t>(g_sampleRate) * 300;  // five minutes at most
    // The size includes the terminating zero. Output is synchronous, so the callbacks have
    // finished with the local collector when this returns.
    espeak_ERROR rc = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                   espeakCHARS_UTF8, nullptr, &collector);
    if (rc != EE_OK || collector.overflow || collector.samples.empty()) {
        *error = collector.overflow ? "speech too long" : "speech synthesis failed";
        return false;
    }
    out->seconds = static_cast<double>(collector.samples.size()) / g_sampleRate;
    out->wav = Wav(collector.samples, g_sampleRate);
    // VisemeTable takes each end from the following event, so times must ascend; the stable sort
    // keeps events with equal times in the order they were reported.
    std::stable_sort(
        collector.events.begin(), collector.events.end(),
        [](const PhonemeEvent& a, const PhonemeEvent& b) { return a.millis < b.millis; });
    out->visemes = VisemeTable(collector.events, out->seconds);
    return true;
}

}  // namespace velk::devserver
