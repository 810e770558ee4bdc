#pragma once
// Result records: every service call ends by making one record of its type and handing it the
// raw reply text and, when the call failed, an error text. The record keeps the error or reads
// its fields from the reply; a reply it cannot read becomes a parse error id. Records never
// raise.
#include <optional>
#include <string>

namespace VelkSDK {

class IResult {
public:
    virtual ~IResult() = default;
    virtual const std::optional<std::string>& Error() const = 0;
    virtual const std::optional<std::string>& RawResult() const = 0;
};

class ResultBase : public IResult {
public:
    const std::optional<std::string>& Error() const override { return _error; }
    const std::optional<std::string>& RawResult() const override { return _rawResult; }
    void SetError(std::optional<std::string> error) { _error = std::move(error); }
    void SetRawResult(std::optional<std::string> raw) { _rawResult = std::move(raw); }

    /// Fills the record from `result` (the reply text or an error JSON); `error` is given when
    /// the call failed.
    virtual void HandleResult(const std::string& result,
                              const std::optional<std::string>& error) = 0;

    /// The call failed below the service (no connection, a broken one, a time-out): the
    /// service never answered, so asking again may well succeed.
    bool transportFailure = false;

protected:
    std::optional<std::string> _error;
    std::optional<std::string> _rawResult;
};

class GenerateAvatarResult : public ResultBase {
public:
    std::string Id;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

/// Avatar record by id. The reply text is cleaned of every "bg/" and ".jpg" before parsing.
class GetAvatarByIdResult : public ResultBase {
public:
    int avatarId = 0;
    std::optional<std::string> zipUrl;
    std::string avatarProfile;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

class GetLatestAvatarResult : public ResultBase {
public:
    int avatarId = 0;
    std::optional<std::string> zipUrl;
    std::string avatarProfile;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

class GetPhotoResult : public ResultBase {
public:
    int avatarId = 0;
    std::string photo_data;
    std::string bgm;
    std::string taskId;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

class GetRecordAvatarResult : public ResultBase {
public:
    int avatarId = 0;
    std::string task_data;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

/// A job result poll. `Status` is lower case; a successful poll fills `ZipUrl` from
/// data.s3_result_path.result and, when the job was speech, `WavUrl` and `AnimUrl` from the
/// members "/YR2_slower_v2.wav" and "/YR2_slower_v2.anim" of data.s3_result_path.
class GetResultResult : public ResultBase {
public:
    std::string Status;
    std::string Progress;
    std::string ZipUrl;
    std::string WavUrl;
    std::string AnimUrl;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

class TextToSpeechResult : public ResultBase {
public:
    std::string Id;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

class UpdateProfileResult : public ResultBase {
public:
    std::string status;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

/// Never filled beyond the error: the reply is only logged.
class GetAvatarResult : public ResultBase {
public:
    int avatarId = 0;
    std::string zipUrl;
    std::string avatarProfile;
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

class BasicResult : public ResultBase {
public:
    void HandleResult(const std::string& result, const std::optional<std::string>& error) override;
};

}  // namespace VelkSDK
