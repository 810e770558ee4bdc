#pragma once
// Text to speech with espeak-ng: a WAV recording and the matching viseme table (the text
// format the app's animation loader reads: a header line with the frame rate and one token
// per channel, one line per frame, then "EOF").
#include <string>
#include <vector>

namespace velk::devserver {

/// The fourteen mouth channels, in the order the app binds them.
const std::vector<std::string>& VisemeChannels();
/// Prefix of every channel token in the header (the reader drops its first 6 characters).
constexpr const char* kVisemeTokenPrefix = "mouth_";
constexpr int kVisemeFrameRate = 30;

struct SpeechResult {
    std::string wav;      // RIFF/WAVE, 16-bit PCM mono
    std::string visemes;  // viseme table text
    double seconds = 0;
};

/// Synthesises `text` (UTF-8). `language` is a service code ("EN", "ZH", ...), `speakerModelId`
/// picks the voice variant. False with `error` for an unknown language or a synthesis failure.
/// `dataDir` is the folder holding espeak-ng-data ("" for the system default).
bool Synthesize(const std::string& text, const std::string& language,
                const std::string& speakerModelId, const std::string& dataDir, SpeechResult* out,
                std::string* error);

/// Channel of an espeak phoneme mnemonic, or -1 for silence.
int VisemeForPhoneme(const std::string& phoneme);

}  // namespace velk::devserver
