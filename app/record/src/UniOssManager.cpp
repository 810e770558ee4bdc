#include "velk/app/record/UniOssManager.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "velk/app/record/UniUtils.h"
#include "velk/base/AvatarSession.h"
#include "velk/base/UniEventSystem.h"
#include "velk/base/VelkDebug.h"
#include "velk/bridge/UIManager.h"
#include "velk/core/Resources.h"
#include "velk/frame/Dispatcher.h"
#include "velk/frame/PendingWork.h"
#include "velk/json/Json.h"
#include "velk/log/Log.h"
#include "velk/net/HttpRequest.h"
#include "velk/sdk/service/VelkAPIs.h"
#include "velk/sdk/service/VelkRestAPI.h"
#include "velk/storage/Digest.h"
#include "velk/storage/ObjectStorageClient.h"
#include "velk/text/Text.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// Uploads are recordings and pictures made on the device; anything larger is no such file.
constexpr uintmax_t kMaxUploadBytes = uintmax_t{1} << 30;
// Files larger than this go up in parts.
constexpr size_t kPartedUploadBytes = size_t{8} << 20;

// The multipart upload of an object key still under way, kept in the settings store so that a
// later upload of the same key (after a restart) goes on with it. Main thread.
std::string UploadSettingsKey(const std::string& key) {
    return "velk.upload." + storage::HexLower(storage::Sha256(key)).substr(0, 32);
}

// The scene waits for an upload's outcome: the result callback carries a hold on the virtual
// clock, released once the outcome has run on the main thread. It holds as long as the upload
// may take (the client's bound on a transfer, a little more so that the bound itself lands
// while frame time stands still), so the upload's time-outs mean in frame time what they mean
// in wall time.
PendingWork::Token UploadHold(const std::shared_ptr<const storage::ObjectStorageClient>& client) {
    const int bound = client ? client->config().timeoutSeconds : 0;
    return PendingWork::Begin(bound > 0 ? bound + 2.0 : PendingWork::kDefaultHoldSeconds);
}

// The slot has no lock. Upload() may run on a worker, so it reads the slot only inside the step it
// posts to the main thread.
std::unique_ptr<UniOssManager>& Slot() {
    static std::unique_ptr<UniOssManager> instance;
    return instance;
}

// Both separators count on every platform: "a/b\c.gif" gives "c.gif". A path that ends in a
// separator gives an empty name.
std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes by the end of the name alone, ignoring case, so "CLIP.GIF" is image/gif. The file's content
// is not looked at.
std::string ContentTypeOf(const std::string& name) {
    auto ends = [&](std::string_view ext) { return velk::text::EndsWithIgnoreCase(name, ext); };
    if (ends(".gif")) return "image/gif";
    if (ends(".mp4")) return "video/mp4";
    if (ends(".png")) return "image/png";
    if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
    return "application/octet-stream";
}

// The match is exact and case-sensitive; an empty or unknown name falls through to OssV4.
storage::SignatureVersion SignatureOf(const std::string& name) {
    if (name == "oss-v1") return storage::SignatureVersion::OssV1;
    if (name == "s3-v4") return storage::SignatureVersion::S3V4;
    return storage::SignatureVersion::OssV4;
}

}  // namespace

// The constructor reads the deployment settings once, so they must be in place before the first
// call. Later changes take effect only after Reset() and a new call.
UniOssManager& UniOssManager::Instance() {
    auto& slot = Slot();
    if (!slot) {
        slot.reset(new UniOssManager());
        // The task services read the current avatar id from here.
        VelkSDK::VelkTaskContext::avatarIdSource = [] { return AvatarSession::AvatarID(); };
    }
    return *slot;
}

// An upload still running finishes with its own client. Its posted outcome then finds the slot
// empty, unless a new instance was made meanwhile, and skips the report, but still calls the
// result callback.
void UniOssManager::Reset() {
    Slot().reset();
    VelkSDK::VelkTaskContext::avatarIdSource = nullptr;
}

UniOssManager::UniOssManager() {
    const auto& s = VelkSDK::DeploymentSettings::Current();
    // Bucket and URL prefix are set before the early return below, so PublicUrl() has its prefix
    // even without an endpoint.
    _bucket = s.storageBucket;
    _publicUrlPrefix = s.storagePublicUrlPrefix;
    if (s.storageEndpoint.empty()) {
        VelkDebug::LogWarning("no storage endpoint in the deployment settings: uploads will fail",
                              DebugSource::App);
        // The client stays null from here on, which is why each storage operation tests it before
        // use.
        return;
    }
    storage::ClientConfig config;
    config.endpoint = s.storageEndpoint;
    config.credentials = {s.storageAccessKeyId, s.storageAccessKeySecret};
    config.signature = SignatureOf(s.storageSignature);
    // The region of V4 signatures, when the settings name none: each dialect's usual default.
    config.region = !s.storageRegion.empty()                              ? s.storageRegion
                    : config.signature == storage::SignatureVersion::S3V4 ? "us-east-1"
                                                                          : "cn-hangzhou";
    config.caFile = s.caFile;
    // Shared and const, so that several workers can use the same client and the last holder
    // releases it.
    _client = std::make_shared<const storage::ObjectStorageClient>(std::move(config));
}

// The id is kept in AvatarSession, not in this object, so it outlives a Reset().
const std::string& UniOssManager::AvatarID() const {
    return AvatarSession::AvatarID();
}
void UniOssManager::SetAvatarID(std::string id) {
    AvatarSession::SetAvatarID(std::move(id));
}

std::string UniOssManager::PublicUrl(const std::string& key) const {
    return storage::ObjectStorageClient::PublicUrl(_publicUrlPrefix, key);
}

namespace {

// The result carries the hold, so it ends once the outcome has run on the main thread.
UploadEndDelegate Holding(UploadEndDelegate result, PendingWork::Token hold) {
    return [result = std::move(result), hold = std::move(hold)](
               UploadEnd end, const std::string& filename, const std::string& key) {
        if (result) result(end, filename, key);
    };
}

UploadEndDelegate AsEnd(PutObjectResultDelegate result) {
    return [result = std::move(result)](UploadEnd end, const std::string& filename,
                                        const std::string& key) {
        if (!result) return;
        if (end == UploadEnd::Stored)
            result(true, filename, key);
        else
            result(false, "", "");
    };
}

// The upload's key is chosen on the main thread, from the step current at the call: the
// worker never reads CurrentData.
std::string RecordingKey(const std::optional<ItemData>& current, const std::string& name) {
    const bool video = current && current->taskType == TaskType::VIDEO;
    return video ? UniOssManager::VideoKey(name) : UniOssManager::GifKey(name);
}

}  // namespace

void UniOssManager::AsyncPutObject(const std::string& filepath, PutObjectResultDelegate result) {
    AsyncPutObject(filepath, UploadOptions{}, AsEnd(std::move(result)));
}

void UniOssManager::AsyncPutObject(const std::string& filepath, UploadOptions options,
                                   UploadEndDelegate result) {
    const std::string key = RecordingKey(CurrentData, FileNameOf(filepath));
    options.resumeUploadId = PendingUpload(key);
    Dispatcher::RunInBackground([client = _client, bucket = _bucket, filepath, key,
                                 options = std::move(options),
                                 result = Holding(std::move(result), UploadHold(_client))] {
        Upload(client, bucket, filepath, key, Kind::Recording, options, result);
    });
}

void UniOssManager::PutObject(const std::string& filepath, PutObjectResultDelegate result, int) {
    Upload(_client, _bucket, filepath, RecordingKey(CurrentData, FileNameOf(filepath)),
           Kind::Recording, UploadOptions{}, AsEnd(std::move(result)));
}

void UniOssManager::AsyncUpLoadImage(const std::string& filePath, PutObjectResultDelegate result) {
    const std::string key = ImageKey(FileNameOf(filePath));
    Dispatcher::RunInBackground([client = _client, bucket = _bucket, filePath, key,
                                 result = Holding(AsEnd(std::move(result)), UploadHold(_client))] {
        Upload(client, bucket, filePath, key, Kind::Picture, UploadOptions{}, result);
    });
}

void UniOssManager::UpLoadImage(const std::string& filepath, PutObjectResultDelegate result) {
    Upload(_client, _bucket, filepath, ImageKey(FileNameOf(filepath)), Kind::Picture,
           UploadOptions{}, AsEnd(std::move(result)));
}

// Worker thread (or the caller's). Reads only what was handed in, so the manager may go away
// meanwhile; the outcome goes back through the dispatcher (the hold on the virtual clock, if
// any, is released once it has run there).
void UniOssManager::Upload(std::shared_ptr<const storage::ObjectStorageClient> client,
                           const std::string& bucket, const std::string& filepath,
                           const std::string& key, Kind kind, const UploadOptions& options,
                           UploadEndDelegate result) {
    const bool picture = kind == Kind::Picture;
    const std::string verb = picture ? "UpLoad" : "PutObject";
    const std::shared_ptr<std::atomic<bool>> cancel = options.cancel;
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    auto end = [result, cancelled](UploadEnd how) {
        Dispatcher::Post([result, how, cancelled] {
            if (result) result(cancelled() ? UploadEnd::Cancelled : how, "", "");
        });
    };
    const std::string filename = FileNameOf(filepath);
    std::string bytes;
    std::error_code ec;
    const uintmax_t size = fs::file_size(filepath, ec);
    std::string why;
    if (ec) {
        why = "cannot open " + filepath + ": " + ec.message();
    } else if (size > kMaxUploadBytes) {
        why = filepath + " is larger than " + std::to_string(kMaxUploadBytes) + " bytes";
    } else if (!ReadFile(filepath, bytes, static_cast<size_t>(kMaxUploadBytes))) {
        why = "cannot read " + filepath;
    } else if (!client) {
        why = "no storage endpoint configured";
    }
    if (!why.empty()) {
        VelkDebug::LogError(verb + " Error:" + why, DebugSource::App);
        end(UploadEnd::Failed);
        return;
    }
    VelkDebug::Log("Begin " + verb + " " + key, DebugSource::App);
    storage::PutObjectOptions put;
    put.contentType = ContentTypeOf(filename);
    put.stallTimeoutSeconds = options.stallTimeoutSeconds;
    put.cancelled = cancelled;
    // The upload shows on the terminal's progress line (developer hosts only).
    const std::string task = "uploading " + filename;
    put.onProgress = [task](uint64_t sent, uint64_t total) {
        UniOssManager::StreamProgressCallback(sent, total);
        log::ReportProgress(task, static_cast<int64_t>(sent), static_cast<int64_t>(total),
                            log::Progress::Unit::Bytes);
    };
    const int tries = std::max(1, options.tries);
    storage::StorageResult stored;
    if (bytes.size() > kPartedUploadBytes) {
        // Large recordings go up in parts: a broken connection costs one part, and an upload
        // cut short by the app's end goes on from the parts already stored when the same file
        // goes up again.
        storage::MultipartOptions parts;
        parts.contentType = put.contentType;
        parts.partTries = tries;
        parts.stallTimeoutSeconds = put.stallTimeoutSeconds;
        parts.cancelled = put.cancelled;
        parts.onProgress = put.onProgress;
        parts.resumeUploadId = options.resumeUploadId;
        parts.onUploadId = [key](const std::string& id) {
            Dispatcher::Post([key, id] { UniOssManager::KeepPendingUpload(key, id); });
        };
        parts.onRetry = [verb, filename](int part, int attempt, const storage::StorageResult& r) {
            VelkDebug::LogWarning(verb + " " + filename + " part " + std::to_string(part) +
                                      " try " + std::to_string(attempt) + " failed (" +
                                      r.Describe() + "); trying again",
                                  DebugSource::App);
        };
        if (!parts.resumeUploadId.empty())
            VelkDebug::Log(verb + " " + filename + " goes on with the parts already stored",
                           DebugSource::App);
        storage::MultipartResult sent = client->PutObjectInParts(bucket, key, bytes, parts);
        log::EndProgress(task);
        VelkDebug::Log(verb + " " + filename + ": " + std::to_string(sent.partsSent) +
                           " part(s) sent, " + std::to_string(sent.partsReused) + " already stored",
                       DebugSource::App);
        stored = sent;
        if (!stored.ok() && !cancelled() && stored.transport.kind == net::NetError::Kind::Timeout) {
            VelkDebug::LogError(verb + " Error: " + filename + " made no progress for " +
                                    std::to_string(options.stallTimeoutSeconds) +
                                    " s; given up: " + stored.Describe(),
                                DebugSource::App);
            end(UploadEnd::TimedOut);
            return;
        }
    }
    for (int attempt = 1; bytes.size() <= kPartedUploadBytes; ++attempt) {
        stored = client->PutObject(bucket, key, bytes, put);
        log::EndProgress(task);
        if (stored.ok() || cancelled()) break;
        if (stored.transport.kind == net::NetError::Kind::Timeout) {
            VelkDebug::LogError(verb + " Error: " + filename + " made no progress for " +
                                    std::to_string(options.stallTimeoutSeconds) +
                                    " s; given up: " + stored.Describe(),
                                DebugSource::App);
            end(UploadEnd::TimedOut);
            return;
        }
        // A refusal other than a server error will be the same next time.
        const bool again = stored.transport.failed() || stored.status >= 500;
        if (!again || attempt >= tries) break;
        VelkDebug::LogWarning(verb + " " + filename + " try " + std::to_string(attempt) +
                                  " failed (" + stored.Describe() + "); trying again",
                              DebugSource::App);
        for (int waited = 0; waited < 10 * attempt && !cancelled(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (cancelled()) {
        VelkDebug::Log(verb + " " + filename + " cancelled", DebugSource::App);
        end(UploadEnd::Cancelled);
        return;
    }
    if (stored.transport.failed()) {
        VelkDebug::LogError(verb + " Error:" + stored.Describe(), DebugSource::App);
        end(UploadEnd::Failed);
        return;
    }
    // Any 2xx is a stored object; anything else is the store refusing it, which is an error
    // (the line names the file: the failure callback carries no name).
    if (stored.status / 100 != 2) {
        VelkDebug::LogError(
            verb + " Failed... " + filename + " (" + key + "): " + stored.Describe(),
            DebugSource::App);
        end(UploadEnd::Failed);
        return;
    }
    VelkDebug::Log(verb + " Successed... " + key, DebugSource::App);
    Dispatcher::Post([picture, filename, key, result, cancelled] {
        // Given up meanwhile: the object stays, but nobody is told of it.
        if (cancelled()) {
            if (result) result(UploadEnd::Cancelled, "", "");
            return;
        }
        if (!picture && Slot()) Slot()->PostAfterOssUpload(filename, key);
        if (result) result(UploadEnd::Stored, filename, key);
    });
}

std::string UniOssManager::PendingUpload(const std::string& key) {
    return Settings::GetString(UploadSettingsKey(key));
}

void UniOssManager::KeepPendingUpload(const std::string& key, const std::string& uploadId) {
    if (uploadId.empty())
        Settings::DeleteKey(UploadSettingsKey(key));
    else
        Settings::SetString(UploadSettingsKey(key), uploadId);
}

void UniOssManager::StreamProgressCallback(uint64_t, uint64_t) {
    // Progress is not shown.
}

// Builds the JSON report for a finished recording. The task type decides who is named: SINGLE and
// VIDEO send one avatar id, PERSONS sends the ids together with man and woman, and NONE sends just
// id and url. The url is the full public address made from the key, whereas UploadPtkBody() sends
// the key itself.
std::string UniOssManager::SaveFormBody(const ItemData& data, const std::string& ossFileKey) const {
    Json body = Json::object();
    switch (data.taskType) {
        case TaskType::SINGLE:
            body["avatar_id"] = data.avatar_id;
            break;
        case TaskType::VIDEO:
            body["avatar_id"] = data.avatar_id;
            break;
        case TaskType::PERSONS:
            body["avatar_id"] = data.ids;
            body["team_id"] = data.ids;
            body["man"] = data.man;
            body["woman"] = data.woman;
            break;
        case TaskType::NONE:
            break;
    }
    if (data.taskType == TaskType::VIDEO) body["task_type"] = "video";
    body["id"] = data.Id;
    body["url"] = PublicUrl(ossFileKey);
    return json::Compact(body);
}

std::string UniOssManager::UploadPtkBody(bool success, int64_t avatarId, const std::string& taskId,
                                         const std::string& ossFileKey) {
    Json body = Json::object();
    // The code is a JSON string, not a number, and describes the task's outcome rather than the
    // HTTP status of this report. On failure the url is sent empty, whatever key was passed.
    body["code"] = success ? "200" : "400";
    body["avatar_id"] = avatarId;
    body["task_id"] = taskId;
    body["url"] = success ? ossFileKey : std::string();
    return json::Compact(body);
}

namespace {

// Returns the request unsent, so that the caller can set onDone before Send().
std::shared_ptr<net::HttpRequest> PostJson(const std::string& path, std::string body) {
    auto request =
        net::HttpRequest::PostRaw(VelkSDK::VelkRestAPI::taskBackendBase + path, std::move(body));
    request->SetRequestHeader("Content-Type", "application/json");
    request->SetTimeout(30);
    return request;
}

// Error text of a finished report that failed (a network error, or a status outside 2xx);
// none when it went through.
std::optional<std::string> ReportError(const net::HttpRequest& r) {
    // A network error comes first and gives its own text. Otherwise the status decides: 204 counts
    // as success, while 302 gives "HTTP/1.1 302".
    if (r.isNetworkError()) return r.error();
    if (r.responseCode() < 200 || r.responseCode() >= 300)
        return "HTTP/1.1 " + std::to_string(r.responseCode());
    return std::nullopt;
}

}  // namespace

void UniOssManager::PostAfterOssUpload(const std::string&, const std::string& ossFileKey) {
    if (!CurrentData) return;  // uploads of the host's GIF commands are not reported
    std::string body = SaveFormBody(*CurrentData, ossFileKey);
    VelkDebug::Log("PostAfterOssUpload " + body, DebugSource::App);
    auto request = PostJson(kSaveFormPath, std::move(body));
    // The handler captures nothing, so the manager may be gone when the answer arrives.
    request->onDone = [](net::HttpRequest& r) {
        if (auto error = ReportError(r))
            VelkDebug::LogError("PostAfterOssUpload Error:" + *error, DebugSource::App);
        else
            VelkDebug::Log("PostAfterOssUpload Successed.", DebugSource::App);
    };
    request->Send();
}

// The success argument is what gets reported, while done receives whether the report itself went
// through: a failed task that was reported with a 2xx answer calls done(true).
void UniOssManager::PostUploadPtk(bool success, int64_t avatarId, const std::string& taskId,
                                  const std::string& ossFileKey, std::function<void(bool)> done) {
    std::string body = UploadPtkBody(success, avatarId, taskId, ossFileKey);
    VelkDebug::Log("PostUploadPtk " + body, DebugSource::App);
    auto request = PostJson(kUploadPtkPath, std::move(body));
    request->onDone = [done = std::move(done)](net::HttpRequest& r) {
        auto error = ReportError(r);
        if (error) VelkDebug::LogError("PostUploadPtk Error:" + *error, DebugSource::App);
        if (done) done(!error);
    };
    request->Send();
}

void UniOssManager::UploadImageInfo(const std::vector<std::string>& n, const std::string&,
                                    bool isBack, std::function<void()> action) {
    // Looks the UI manager up at the time of the call, so the handler below holds no pointer that
    // could go stale while the request runs.
    auto closeLoading = [] {
        if (auto* ui = UIManager::Existing()) ui->Exit(UIPanelType::UI_Loading_Avatar);
    };
    if (n.size() < 7) {
        // Seven pictures make a report; a shorter list is refused rather than read past its end.
        VelkDebug::LogError(
            "UploadImageInfo Error: " + std::to_string(n.size()) + " picture names, 7 needed",
            DebugSource::App);
        closeLoading();
        return;
    }
    net::Form form;
    // The positions in n are fixed: 0 is the url, 1 the head image, 2 to 6 the five pictures
    // joined by commas, and 7 an optional background.
    form.AddField("url", n[0]);
    form.AddField("avatar_id", AvatarID());
    form.AddField("imgs", n[2] + "," + n[3] + "," + n[4] + "," + n[5] + "," + n[6]);
    form.AddField("headimg", n[1]);
    // The background goes out only when an eighth name exists and isBack is false. With eight
    // names and isBack true, bgimg is empty and back_type is "world".
    form.AddField("bgimg", n.size() >= 8 && !isBack ? n[7] : std::string());
    form.AddField("back_type", isBack ? "world" : "");
    auto request = net::HttpRequest::PostForm(
        VelkSDK::VelkRestAPI::taskBackendBase + kUploadImagePath, std::move(form));
    request->SetTimeout(30);
    request->onDone = [action = std::move(action), closeLoading](net::HttpRequest& r) mutable {
        auto error = ReportError(r);
        if (!error) {
            // Moving the action out first means it can run only once, and what it captured is
            // released when this block ends. The lambda is mutable for this reason.
            auto run = std::move(action);
            action = nullptr;
            if (run) run();
            VelkDebug::Log(UniUtils::Unicode2String(r.text()), DebugSource::App);
        } else {
            VelkDebug::LogError("UploadImageInfo Error:" + *error, DebugSource::App);
        }
        // Runs after success and failure alike, so the loading panel does not stay open when the
        // report fails.
        closeLoading();
    };
    request->Send();
}

// Blocks until the object is fetched, then writes it below the data folder under its key. True
// means that the file was written.
bool UniOssManager::GetObject(const std::string& key) {
    if (!_client) return false;
    auto got = _client->GetObject(_bucket, key);
    if (!got.ok()) {
        VelkDebug::LogError("GetObject Error:" + got.Describe(), DebugSource::App);
        return false;
    }
    VelkDebug::Log("GetObject " + key + " " + std::to_string(got.contentLength), DebugSource::App);
    // Keys come from the bucket: one that would land outside the data folder is not written.
    fs::path relative = fs::path(key).lexically_normal();
    // Normalising folds inner parent references: "a/../b.gif" becomes "b.gif" and is accepted,
    // while "../b.gif" keeps its leading ".." and is refused. For a relative path, testing the
    // first element is therefore enough. Backslashes are refused separately, since they separate
    // folders only on some platforms.
    if (key.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == ".." ||
        key.find('\\') != std::string::npos) {
        VelkDebug::LogError("GetObject Error: key " + key + " leaves the data folder",
                            DebugSource::App);
        return false;
    }
    const std::string path = AppPaths::InData(relative.string());
    std::error_code ec;
    // A key such as "x/y/z.gif" needs its folders first. The error code is not examined, as a
    // folder that could not be made shows up as a failed write below.
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (!WriteFileAtomic(path, got.content)) {
        VelkDebug::LogError("GetObject Error: cannot write " + path, DebugSource::App);
        return false;
    }
    VelkDebug::Log("GetObject Successed " + path + " ", DebugSource::App);
    return true;
}

// Blocks for the request; false covers both a missing client and a refused delete, and only the
// second is logged.
bool UniOssManager::DeleteObject(const std::string& key) {
    if (!_client) return false;
    auto removed = _client->DeleteObject(_bucket, key);
    if (!removed.ok())
        VelkDebug::LogError("DeleteObject Error:" + removed.Describe(), DebugSource::App);
    return removed.ok();
}

// Fetches a single listing of at most 20 objects and hands it to listeners through an event. An
// empty bucket still sends the event, with an empty list, whereas a failure sends none.
void UniOssManager::ListFiles() {
    if (!_client) return;
    storage::ListObjectsOptions options;
    options.maxKeys = 20;
    auto listed = _client->ListObjects(_bucket, options);
    if (!listed.ok()) {
        VelkDebug::LogError("ListFiles Error:" + listed.Describe(), DebugSource::App);
        return;
    }
    VelkDebug::Log("List objects succeeded " + std::to_string(listed.objects.size()),
                   DebugSource::App);
    UniEventSystem::Instance()->SendEvent(UniEventDef::List_Oss_Files, listed.objects);
}

// The names go to the log only; nothing is returned or sent as an event.
void UniOssManager::ListAllBuckets() {
    if (!_client) return;
    auto listed = _client->ListBuckets();
    if (!listed.ok()) {
        VelkDebug::LogError("ListAllBuckets Error:" + listed.Describe(), DebugSource::App);
        return;
    }
    for (const auto& name : listed.buckets)
        VelkDebug::Log("ListAllBuckets " + name, DebugSource::App);
}

}  // namespace velk
