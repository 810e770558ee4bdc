#pragma once
// velk-devserver: local stand-ins for the remote services the app talks to, served over real
// HTTP(S) and WebSocket on 127.0.0.1. One port serves the avatar service (/api/v1/users/,
// /api/v1/jobs/), the task backend (/api1/...), the object store (OSS-style bucket API), the
// generated result files (/results/...), static files (/static/...) and the job-status
// WebSocket (/ws/status). State lives in SQLite inside the data folder.
//
// Thread safety: every public method may be called from any thread while the server runs.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::devserver {

struct Options {
    int port = 0;      // 0: a free loopback port
    bool tls = false;  // with certFile/keyFile empty: self-signed CA + server cert in dataDir
    std::string certFile, keyFile;    // PEM server certificate (chain) and key
    std::string dataDir;              // state (SQLite), objects, generated CA; created if missing
    std::vector<std::string> tokens;  // valid "x-app-token" values (plus any in dataDir/tokens.txt)
    std::string staticDir;            // static files (music, content bundles) served under /static/
    std::string faultsFile;           // optional fault table (JSON, see README)
    int pollsBeforeDone = 3;          // "in progress" replies before SUCCESS

    // Object store. The development default credentials are documented in the README; a
    // deployment passes its own (or sets them in dataDir/oss.json).
    std::string ossAccessKeyId = "LTAIdevserverAccessKey01";            // 24 characters
    std::string ossAccessKeySecret = "devserverSecretKeyForLocalUse1";  // 30 characters
    std::vector<std::string> buckets = {"velk-dev"};
    bool ossPublicRead = true;  // anonymous GET of objects (the app's public URL prefix)
    std::string ossRegion = "cn-hangzhou";  // region of V4 signatures
    // Multipart uploads: every part but the last must hold at least minPartBytes; uploads
    // neither completed nor aborted within abandonedUploadSeconds are removed with their parts
    // (at start and then at most once a minute, on a multipart request).
    size_t minPartBytes = 5u << 20;
    int64_t abandonedUploadSeconds = 24 * 3600;

    int wsStepMillis = 200;           // interval between status messages on the WebSocket
    int threads = 4;                  // I/O threads
    size_t maxBodyBytes = 32u << 20;  // larger requests are refused with 413
    // Bytes of each request body kept in Requests(); a test that compares larger bodies raises it.
    size_t recordBodyBytes = 64u << 10;
    // Requests (and reports) kept in Requests() (Reports()); 0 keeps no requests (velk-devserver
    // itself, where nothing reads them).
    size_t recordCount = 10000;
    // Connections served at once. One slot is kept free for a new client: taking it closes the
    // connection that has waited longest without a request in progress (keep-alive, WebSocket,
    // or no complete header yet); with every connection busy, more wait in the listen queue.
    // Lowered at start to what the descriptor limit leaves room for (its soft limit is raised
    // to the hard one first).
    int maxConnections = 1024;
    // A new connection must complete its TLS handshake, and then its request header, within
    // this time; a keep-alive connection its next header from the first byte of it.
    int headerTimeoutMillis = 5000;
    int busyHeaderTimeoutMillis = 1000;  // the same while more than 3/4 of the cap is open
    int keepAliveMillis = 60000;         // a keep-alive connection between requests
    // A request body is cut off (and logged so) when no byte came for bodyStallMillis, or when
    // it averages less than minBodyBytesPerSecond over a window of bodyRateWindowMillis.
    int bodyStallMillis = 30000;
    int minBodyBytesPerSecond = 1024;
    int bodyRateWindowMillis = 60000;
    std::string speechDataDir;  // folder holding espeak-ng-data; empty: the system default
    bool seedAvatars = true;    // create demo avatars 1001 (male) and 1002 (female) on first start
    bool logRequests = true;    // one line per request to the engine log
};

/// One request exactly as it arrived (headers in the order the client sent them).
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // raw body bytes (the first Options::recordBodyBytes of larger bodies)
    bool bodyTruncated = false;
    std::string peer;  // "127.0.0.1:port"
    int status = 0;    // status of the reply (0: no reply, e.g. dropped by a fault)

    /// First header of that name (case-insensitive), or "".
    std::string Header(const std::string& name) const;
};

/// One task-backend report (saveForm, uploadPtk, upImage) after it passed validation.
struct Report {
    std::string kind;        // "saveForm", "uploadPtk" or "upImage"
    std::string body;        // raw body as received
    std::string fieldsJson;  // the report as a compact JSON object (form fields for upImage)
};

/// A fault for one path (exact path, or a prefix ending in '*').
struct Fault {
    enum class Kind { Delay, Drop, Reset, Status, Malformed, SlowBody };
    Kind kind = Kind::Delay;
    int millis = 0;       // Delay: wait before replying; SlowBody: pause between chunks
    int status = 503;     // Status: the HTTP status sent with the HTML page
    int chunkBytes = 16;  // SlowBody: bytes per chunk
    int times = -1;       // how many requests it hits (-1: every one)
    std::string body;     // Status: a body of your own instead of the HTML page
    std::string contentType = "text/html";  // Status: type of `body`
};

/// The task-backend answer for one avatar id: "single", "persons" or "video", or a literal
/// "task_data" array (set via taskDataJson).
struct TaskConfig {
    std::string kind = "single";
    std::string taskDataJson;  // non-empty: sent as data.task_data verbatim (must be JSON)
    std::string bgm;           // data.bgm (video tasks); empty: the built-in music URL or ""
    std::string taskId;        // data.task_id; empty: generated
};

class Server {
public:
    explicit Server(Options options);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Opens the state, listens on 127.0.0.1 and serves on its own threads.
    bool Start(std::string* error);
    void Stop();
    bool IsRunning() const;

    int port() const;
    std::string baseUrl()
        const;  // scheme://127.0.0.1:port — avatar service, job server, task backend, object store
    std::string wsUrl() const;  // the job-status WebSocket URL (ws:// or wss://); append "?token=T"
    std::string caFile() const;  // PEM of the CA that signed the server cert (TLS only)
    /// Public URL prefix of a bucket ("{baseUrl}/{bucket}/"), the address of anonymous reads.
    std::string publicUrlPrefix(const std::string& bucket = "velk-dev") const;
    /// The first configured token (handy for tests and the demo host).
    std::string defaultToken() const;

    // What clients sent, for tests.
    std::vector<RecordedRequest> Requests() const;
    std::vector<Report> Reports() const;
    void ClearRecords();

    // Faults (also loaded from Options::faultsFile at start).
    void SetFault(const std::string& path, Fault fault);
    void ClearFaults();
    /// The network goes down for `seconds` of wall time (0 or less: until EndOutage): requests
    /// that arrive meanwhile get no answer until it is over, as on a partitioned link, and are
    /// then answered as usual (unless their client gave up meanwhile).
    void SetOutage(double seconds);
    void EndOutage();

    // Tokens and task data at run time.
    void AddToken(const std::string& token);
    void SetTask(int64_t avatarId, TaskConfig config);
    /// The file that holds a stored object's bytes ("" when the object is not stored).
    std::string ObjectFile(const std::string& bucket, const std::string& key) const;

    /// Creates a finished avatar for `token`'s user from image bytes, as generateAvatar followed
    /// by its polls would. Returns the avatar id, or -1 with `error` set.
    int64_t CreateAvatar(const std::string& token, const std::string& imageBytes,
                         std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace velk::devserver
