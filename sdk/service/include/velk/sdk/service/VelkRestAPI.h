#pragma once
// Service addresses and tokens, and the deployment settings they start from.
//
// VelkRestAPI holds what every endpoint reads at call time. It starts from the deployment
// settings (a JSON file, see DeploymentSettings); the session manager later replaces `prefix`,
// `jobPrefix` and `avatarToken` with what the host sends.
#include <optional>
#include <string>

namespace VelkSDK {

struct VelkRestAPI {
    /// Base URL of the user endpoints ("https://HOST/api/v1/users/").
    static inline std::string prefix;
    /// Base URL of the job endpoints ("https://HOST/api/v1/jobs/").
    static inline std::string jobPrefix;
    static inline std::string avatarToken;
    static inline std::string ttsToken;
    /// The two halves of the job-status channel URL.
    static inline std::string ws_prefix;
    static inline std::string ws_status;
    /// Origin of the app's task backend ("https://HOST", no trailing slash).
    static inline std::string taskBackendBase;

    static std::string WS_status() { return ws_prefix + ws_status; }
    /// Back to the built-in deployment (the last applied DeploymentSettings), tokens emptied.
    static void Reset();
};

/// The deployment's service hosts, read from a JSON settings file. Keys (all optional):
///   "avatarServiceHost"   host[:port] of the avatar service → prefix https://HOST/api/v1/users/
///   "jobServerHost"       host[:port] of the job server, or an origin with its scheme
///                         ("http://10.0.0.5:8080") → jobPrefix ORIGIN/api/v1/jobs/ (https when
///                         no scheme is given)
///   "taskBackendBase"     origin of the task backend ("https://backend.example.com")
///   "statusChannelPrefix" first half of the status channel URL ("wss://jobs.example.com")
///   "statusChannelPath"   second half ("/ws/status")
///   "caFile"              PEM file of extra trusted CAs; relative to the settings file's folder
/// Object storage (uploads of recordings and pictures):
///   "storageEndpoint"        origin or host[:port] of the object store (https when no scheme)
///   "storageRegion"          region of V4 signatures (default: "cn-hangzhou" for oss-v4,
///                            "us-east-1" for s3-v4)
///   "storageSignature"       "oss-v4" (default), "oss-v1" or "s3-v4"
///   "storageBucket"          bucket of every object operation
///   "storagePublicUrlPrefix" http(s) base address of the bucket, ending with "/"
///   "storageAccessKeyId"     access key id
///   "storageAccessKeySecret" access key secret; better kept out of the file: the environment
///                            variable VELK_STORAGE_ACCESS_KEY_SECRET, when set, takes its place
struct DeploymentSettings {
    std::string avatarServiceHost;
    std::string jobServerHost;
    std::string taskBackendBase;
    std::string statusChannelPrefix;
    std::string statusChannelPath;
    std::string caFile;
    std::string storageEndpoint;
    std::string storageRegion;
    std::string storageSignature;
    std::string storageBucket;
    std::string storagePublicUrlPrefix;
    std::string storageAccessKeyId;
    std::string storageAccessKeySecret;  // never logged
    /// The access token of speech calls (VelkRestAPI::ttsToken); never logged.
    std::string speechToken;

    /// Reads and checks a settings file. On failure returns none and sets `error`.
    static std::optional<DeploymentSettings> Load(const std::string& path,
                                                  std::string* error = nullptr);
    /// Reads settings from JSON text; `baseDir` resolves a relative "caFile".
    static std::optional<DeploymentSettings> FromJsonText(const std::string& text,
                                                          const std::string& baseDir = {},
                                                          std::string* error = nullptr);
    /// One origin for everything (as the local devserver serves): avatar service, job server,
    /// task backend and object store at `origin` (scheme://host:port), the status channel at
    /// ORIGIN's ws(s) form; bucket "velk-dev" with its public prefix ORIGIN/velk-dev/. The
    /// storage access keys stay empty: the caller sets those of its server.
    static DeploymentSettings ForOrigin(const std::string& origin, const std::string& caFile = {});

    std::string Prefix() const;
    std::string JobPrefix() const;

    /// Writes the settings into VelkRestAPI and the HTTP client's extra CA file, and keeps them
    /// as the built-in deployment for VelkRestAPI::Reset.
    void Apply() const;
    /// The settings last applied (empty before any).
    static const DeploymentSettings& Current();
};

}  // namespace VelkSDK
