#pragma once
// The app layer's static toolbox: small file helpers, loads of files from the app's read-only
// data folder (bytes or decoded pictures), downloads of music decoded to audio clips, the
// 16-digit look hash, text to and from its backslash-u escaped form, the GIF
// directory, and whether the current avatar is a cartoon avatar. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "velk/frame/Task.h"

namespace velk {

class AudioClip;
class Texture2D;

class UniUtils {
public:
    /// Whole file as text; on any error logs "ReadTextFile Error:" + message and returns "".
    static std::string ReadTextFile(const std::string& filePath);
    /// Writes the text, replacing the file (atomically); false when it could not be written.
    static bool WriteToFile(const std::string& content, const std::string& filePath);
    /// Deletes the file if it exists.
    static void DeleteFile(const std::string& filePath);

    /// File URI of `filePath` inside the app's read-only data folder (the content directory).
    /// Paths that would leave that folder ("..", absolute) give "".
    static std::string GetStreamingUrl(const std::string& filePath);

    /// Outcome of a load: the address, the bytes, or the error text.
    struct LoadResult {
        std::string url;
        bool ok = false;
        std::string error;
        std::string bytes;
        long responseCode = 0;  // HTTP loads
        /// LoadTextureRequest: the decoded picture (null when the bytes are no PNG or JPEG).
        std::shared_ptr<Texture2D> texture;
        /// LoadMusicRequest: the decoded audio (null when the download failed or is no audio).
        std::shared_ptr<AudioClip> clip;
    };
    using LoadCallback = std::function<void(const LoadResult& result)>;
    /// A load awaited from a frame task: `LoadResult r = co_await UniUtils::LoadMusicRequest(url);`
    /// resumes in the first frame after the load finished, whatever the outcome.
    class LoadOperation {
    public:
        bool isDone() const { return _state->done; }
        /// The outcome once done.
        const LoadResult& result() const { return _state->result; }
        bool await_ready() const noexcept { return isDone(); }
        void await_suspend(Task::Handle h) const noexcept {
            WaitUntil wait{[state = _state] { return state->done; }};
            wait.await_suspend(h);
        }
        LoadResult await_resume() const { return _state->result; }

    private:
        friend class UniUtils;
        struct State {
            bool done = false;
            LoadResult result;
        };
        LoadOperation() : _state(std::make_shared<State>()) {}
        LoadCallback Finisher() const {
            return [state = _state](const LoadResult& r) {
                state->result = r;
                state->done = true;
            };
        }
        std::shared_ptr<State> _state;
    };
    /// Load of GetStreamingUrl(filePath), finished in a later frame: `onSuccess(result)`, or
    /// `onFailed(error text)` after the error line "url:" + URL + " error:" + error.
    static void LoadRequest(const std::string& filePath, LoadCallback onSuccessCallback,
                            std::function<void(const std::string&)> onFailedCallback);
    /// Load of GetStreamingUrl(filePath); `onFinished(result)` whatever the outcome.
    static void LoadRequest(const std::string& filePath, LoadCallback onFinished);
    /// Load of GetStreamingUrl(filePath) decoded as a picture: `onFinished(result)` whatever the
    /// outcome, with `texture` set and `ok` true only when the file is a readable PNG or JPEG.
    static void LoadTextureRequest(const std::string& filePath, LoadCallback onFinished);
    /// The same as an awaitable load yielding its result.
    [[nodiscard]] static LoadOperation LoadTextureRequest(const std::string& filePath);
    /// HTTP(S) GET of a music file (MPEG audio), decoded off the main thread; `onFinished(result)`
    /// whatever the outcome, with `clip` set and `ok` true only when the download succeeded and
    /// its bytes are audio (the clip is named after the file).
    static void LoadMusicRequest(const std::string& url, LoadCallback onFinished);
    /// The same as an awaitable load yielding its result.
    [[nodiscard]] static LoadOperation LoadMusicRequest(const std::string& url);

    /// Bytes 4..11 of the MD5 of `input`'s UTF-8 bytes as 16 upper-case hex digits.
    static std::string CreateMD5_16(const std::string& input);
    /// The part after the last backslash, up to its first ".".
    static std::string GetFileNameWithoutExtension(const std::string& path);
    /// The app data directory joined with "gif".
    static std::string GetRecordingGifDirectory();
    /// Every UTF-16 code unit of `source` as "\u" + four lower-case hex digits.
    static std::string String2Unicode(const std::string& source);
    /// Every "\u" + four hex digits (either case) replaced by that code unit (UTF-8 out;
    /// surrogate pairs are joined, a lone surrogate becomes U+FFFD).
    static std::string Unicode2String(const std::string& source);
    /// True when the current avatar exists and is a cartoon avatar behaviour.
    static bool IsCartoon();
};

}  // namespace velk
