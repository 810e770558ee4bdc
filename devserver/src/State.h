#pragma once
// State shared by the transport and the endpoint handlers of one server.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Connections.h"
#include "Http.h"
#include "ObjectReply.h"
#include "RecordRing.h"
#include "RequestLog.h"
#include "Store.h"
#include "velk/devserver/Server.h"

namespace velk::devserver {

struct JobStatusInfo {
    bool found = false;
    int64_t id = 0;
    std::string kind;    // "avatar" or "tts"
    std::string result;  // URL of the main result
};

class State {
public:
    explicit State(Options options)
        : options(std::move(options)),
          _requests(std::max<size_t>(1, this->options.recordCount)),
          _reports(std::max<size_t>(1, this->options.recordCount)) {}
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    Options options;
    std::string dataDir;
    std::string scheme = "http";
    std::atomic<int> port{0};
    Connections connections;
    ConnectionLimits limits;  // set at start from the options
    RequestLog requestLog;    // started and stopped with the server
    Store store;

    std::string BaseUrl() const { return scheme + "://127.0.0.1:" + std::to_string(port.load()); }

    // Tokens (the store keeps only their hashes as owner ids).
    void AddToken(const std::string& token);
    bool IsValidToken(const std::string& token) const;
    std::string FirstToken() const;
    static std::string OwnerOf(const std::string& token);

    // Records for tests.
    void Record(RecordedRequest request);
    void RecordReport(Report report);
    std::vector<RecordedRequest> Requests() const;
    std::vector<Report> Reports() const;
    void ClearRecords();

    // Faults.
    void SetFault(const std::string& path, Fault fault);
    void ClearFaults();
    std::optional<Fault> TakeFault(const std::string& path);
    bool LoadFaults(const std::string& file, std::string* error);

    // Outage: while it lasts no request is answered (each waits, as on a partitioned network,
    // and is answered once it ends, unless its client gave up).
    void SetOutage(double seconds);
    void EndOutage();
    bool InOutage() const;

    // Endpoint handlers (Services.cpp).
    bool OpenState(std::string* error);
    HttpResponse Handle(const HttpRequest& request);
    JobStatusInfo JobStatus(const std::string& channel);
    /// Creates an avatar job and its record; `fixedId` > 0 picks the id, `done` skips the polls.
    int64_t CreateAvatar(const std::string& owner, const std::string& imageBytes,
                         const std::string& genderHint, std::string* error, int64_t fixedId = 0,
                         bool done = false);
    void SetTask(int64_t avatarId, const TaskConfig& config);

    // Object store (ObjectStore.cpp).
    HttpResponse HandleObjectStore(const HttpRequest& request);
    /// Whether `path` is answered by the object store (its errors are XML documents).
    static bool IsObjectStorePath(const std::string& path);
    /// The reply to a request the transport refuses before it reaches a handler (413 body too
    /// large, 431 header too large), in the form the path's service answers errors.
    HttpResponse TransportError(int status, const std::string& path) const;

private:
    int64_t NextJobId();  // caller holds store.Mutex()
    HttpResponse AvatarService(const HttpRequest& request);
    HttpResponse TaskBackend(const HttpRequest& request);
    HttpResponse Results(const HttpRequest& request);
    HttpResponse StaticFile(const HttpRequest& request);

    // Object store internals (ObjectStore.cpp, Multipart.cpp).
    bool OpenObjectStore(std::string* error);
    std::string ObjectPath(const std::string& bucket, const std::string& key) const;
    /// Moves the finished file `temp` into place as the object and records it, as one step for
    /// readers. `headers` is the JSON of the stored reply headers.
    bool CommitObject(const std::string& bucket, const std::string& key, const std::string& temp,
                      int64_t size, const std::string& etag, const std::string& contentType,
                      const std::string& headers);
    HttpResponse ReadObject(const ObjectRequest& request, bool anonymous);
    HttpResponse MultipartUpload(const ObjectRequest& request);
    HttpResponse ListUploads(const ObjectRequest& request);
    /// Removes uploads created more than abandonedUploadSeconds ago, their parts, and part
    /// folders no upload owns.
    void SweepUploads();
    void SweepUploadsIfDue();  // SweepUploads, when the last sweep is a minute old

    std::mutex _objectWriteMutex;  // a conditional put and its write as one step
    // Held shared while a reader looks an object up and opens its file, and exclusively while
    // a writer swaps the file and its record, so no reader pairs one with the other's bytes.
    std::shared_mutex _objectSwapMutex;
    std::atomic<int64_t> _lastUploadSweep{0};
    int _staticRoot = -1;  // the static folder, opened once (O_PATH)
    mutable std::mutex _tokenMutex;
    std::vector<std::string> _tokens;
    // The most recent requests and reports; bodies count against one byte budget each, the
    // oldest bodies are let go first.
    mutable std::mutex _recordMutex;
    RecordRing<RecordedRequest> _requests;
    size_t _requestBodyBytes = 0;
    size_t _oldestBody = 0;  // sequence number of the oldest request that may still hold a body
    RecordRing<Report> _reports;
    size_t _reportBytes = 0;
    std::mutex _faultMutex;
    std::vector<std::pair<std::string, Fault>> _faults;
    std::atomic<size_t> _faultCount{0};  // _faults.size(), read without the lock
    // End of the outage in steady-clock nanoseconds; 0: none, max: until EndOutage.
    std::atomic<int64_t> _outageUntil{0};
    std::mutex _idMutex;
};

/// Makes (or reuses) a CA and a server certificate for 127.0.0.1/localhost in `dir`.
bool EnsureSelfSignedCertificates(const std::string& dir, std::string* caFile,
                                  std::string* certFile, std::string* keyFile, std::string* error);

}  // namespace velk::devserver
