#pragma once
// The one place where recordings and pictures leave the device: uploads GIFs, videos and
// captured pictures to the object-storage bucket of the deployment and reports them to the task
// backend. Each upload runs on a worker thread of its own; its result callback and the backend
// report are queued back to the main thread and run there in a later frame. Everything else
// (reports, maintenance operations) runs on the main thread.
//
// The storage endpoint, bucket, public URL prefix and access keys are deployment settings
// (VelkSDK::DeploymentSettings); the access key secret never reaches a log.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/app/record/ItemData.h"

namespace velk {

namespace storage {
class ObjectStorageClient;
struct ObjectSummary;
}  // namespace storage

/// Result of an upload: on success the uploaded file's name and its object key; on failure
/// (false, "", "").
using PutObjectResultDelegate =
    std::function<void(bool isSuccess, const std::string& filename, const std::string& ossFileKey)>;

/// How an upload ended.
enum class UploadEnd {
    Stored,     // the object is stored (and, for a recording of a step, reported)
    Failed,     // refused or lost on the way after every try; nothing reported
    TimedOut,   // nothing moved for the stall time-out: given up, nothing reported
    Cancelled,  // cancelled by the caller: given up, nothing reported
};

/// Options of an upload.
struct UploadOptions {
    /// Seconds without a byte moving after which the upload is given up (TimedOut): a slow link
    /// that keeps moving is no failure. 0: only the storage client's bound on a transfer.
    int stallTimeoutSeconds = 0;
    /// Set from the main thread to give the upload up: it stops at the next chance, nothing is
    /// reported, and the result says Cancelled.
    std::shared_ptr<std::atomic<bool>> cancel;
    /// Tries of an upload that failed on the way or was refused with a 5xx status, with a
    /// back-off of 1 s, 2 s, ... in between (a time-out or a cancel is not tried again).
    int tries = 3;
    /// Filled in by the manager: the multipart upload of the same key begun by an earlier run.
    std::string resumeUploadId;
};

/// Result of an upload with its end; `filename` and `ossFileKey` are set when Stored.
using UploadEndDelegate =
    std::function<void(UploadEnd end, const std::string& filename, const std::string& ossFileKey)>;

class UniOssManager {
public:
    /// Backend paths of the reports.
    static constexpr const char* kSaveFormPath = "/api1/Task/saveForm";
    static constexpr const char* kUploadImagePath = "/api1/Uploads/upImage";
    static constexpr const char* kUploadPtkPath = "/api1/Task/uploadPtk";
    static constexpr const char* kGetUploadsPath = "/api1/Task/getUploads";  // declared, unused

    /// The manager, created on first use; construction builds the storage client from the
    /// deployment settings applied at that moment.
    static UniOssManager& Instance();
    /// Drops the manager (tests, shutdown). Uploads in flight keep their own client.
    static void Reset();

    /// The current user's avatar id (shared with the session: VelkSDK task services read it).
    const std::string& AvatarID() const;
    void SetAvatarID(std::string id);

    /// The recording step whose output is being uploaded, or none (uploads made by the host's
    /// GIF commands). Main thread.
    std::optional<ItemData> CurrentData;

    /// Uploads a GIF or video file on a worker thread, then reports it (saveForm).
    void AsyncPutObject(const std::string& filepath, PutObjectResultDelegate OnPutObjectResult);
    /// The same with options, telling how it ended.
    void AsyncPutObject(const std::string& filepath, UploadOptions options,
                        UploadEndDelegate result);
    /// The blocking upload of AsyncPutObject (`index` is not used). Any thread; the callback and
    /// the report are queued to the main thread.
    void PutObject(const std::string& filepath, PutObjectResultDelegate OnPutObjectResult,
                   int index = 0);
    /// Uploads a picture under "Avatar/" on a worker thread (no backend report).
    void AsyncUpLoadImage(const std::string& filePath, PutObjectResultDelegate OnUpLoadResult);
    void UpLoadImage(const std::string& filepath, PutObjectResultDelegate OnUpLoadResult);

    /// Posts the picture report (upImage) of the names n[0]..n[7]; `ossFileKey` is not used;
    /// `isBack`: the capture returns to the world. `action` runs once after an accepted post.
    /// Closes the avatar loading panel either way.
    void UploadImageInfo(const std::vector<std::string>& fileName, const std::string& ossFileKey,
                         bool isBack, std::function<void()> action);
    /// Posts the saveForm report of an upload when a recording step is current.
    void PostAfterOssUpload(const std::string& gifName, const std::string& ossFileKey);

    /// Object keys of the uploads.
    static std::string GifKey(const std::string& fileName) { return "Avatar/Gif/" + fileName; }
    static std::string VideoKey(const std::string& fileName) { return "Avatar/Video/" + fileName; }
    static std::string ImageKey(const std::string& fileName) { return "Avatar/" + fileName; }
    /// Public address of an object: the public URL prefix + key.
    std::string PublicUrl(const std::string& key) const;
    /// The saveForm body for `data` and the object key (keys in wire order).
    std::string SaveFormBody(const ItemData& data, const std::string& ossFileKey) const;
    /// The uploadPtk body of a video-panel upload (sent by the video panel).
    static std::string UploadPtkBody(bool success, int64_t avatarId, const std::string& taskId,
                                     const std::string& ossFileKey);
    /// Posts an uploadPtk report; `done(ok)` runs on the main thread when it finished.
    void PostUploadPtk(bool success, int64_t avatarId, const std::string& taskId,
                       const std::string& ossFileKey, std::function<void(bool ok)> done = nullptr);

    // Maintenance operations on the bucket (block the calling thread).
    /// Downloads an object to the app data directory joined with its key; false on failure.
    bool GetObject(const std::string& key);
    bool DeleteObject(const std::string& key);
    /// Lists at most 20 objects and publishes them as UniEventDef::List_Oss_Files.
    void ListFiles();
    void ListAllBuckets();

    /// Transfer progress of an upload (not shown); called on the uploading thread.
    static void StreamProgressCallback(uint64_t sent, uint64_t total);

    /// The multipart upload of an object key still under way (begun by this run or an earlier
    /// one and kept in the settings store), "" when none; the next upload of the key goes on
    /// with it. Main thread.
    static std::string PendingUpload(const std::string& key);
    static void KeepPendingUpload(const std::string& key, const std::string& uploadId);

    /// The client shared by the uploads (null when the settings name no storage endpoint).
    std::shared_ptr<const storage::ObjectStorageClient> client() const { return _client; }
    const std::string& bucket() const { return _bucket; }

private:
    UniOssManager();
    enum class Kind { Recording, Picture };
    static void Upload(std::shared_ptr<const storage::ObjectStorageClient> client,
                       const std::string& bucket, const std::string& filepath,
                       const std::string& key, Kind kind, const UploadOptions& options,
                       UploadEndDelegate result);

    std::shared_ptr<const storage::ObjectStorageClient> _client;
    std::string _bucket;
    std::string _publicUrlPrefix;
};

}  // namespace velk
