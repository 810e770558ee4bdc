/*
 * Loads, checks and publishes the deployment's service addresses and tokens. JSON text goes
 * through parsing, slash trimming, address checks and environment overrides, and the outcome is a
 * plain value without effect until Apply. Apply keeps a copy in one process-wide object and writes
 * the derived URLs into the static VelkRestAPI members; Reset later restores them from that copy.
 * Nothing here locks, so neither call may overlap with readers on other threads.
 */
#include "velk/sdk/service/VelkRestAPI.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "velk/base/VelkDebug.h"
#include "velk/core/Resources.h"
#include "velk/json/Json.h"
#include "velk/net/HttpRequest.h"
#include "velk/text/Text.h"

namespace VelkSDK {

namespace json = velk::json;

namespace {

// A function-local static is built on first use, so Reset and Current work before any Apply and
// then see empty settings.
DeploymentSettings& Applied() {
    static DeploymentSettings settings;
    return settings;
}

bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool StartsWith(const std::string& s, std::string_view p) {
    return s.rfind(p, 0) == 0;
}

// host[:port] (names, IPv4, [IPv6]) and nothing else: no path, user or query can ride along.
bool IsHostPort(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return velk::text::IsAlnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' ||
               c == '_';
    });
}

// An origin with one of `schemes`, or a bare host[:port] when `bareAllowed`.
bool IsOrigin(const std::string& s, std::initializer_list<std::string_view> schemes,
              bool bareAllowed) {
    for (auto scheme : schemes) {
        std::string head = std::string(scheme) + "://";
        if (StartsWith(s, head)) return IsHostPort(std::string_view(s).substr(head.size()));
    }
    return bareAllowed && IsHostPort(s);
}

std::string WithScheme(const std::string& hostOrOrigin) {
    if (hostOrOrigin.empty()) return {};
    if (hostOrOrigin.find("://") != std::string::npos) return hostOrOrigin;
    return "https://" + hostOrOrigin;
}

std::string StripSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

void VelkRestAPI::Reset() {
    const auto& d = Applied();
    prefix = d.Prefix();
    jobPrefix = d.JobPrefix();
    // The host's avatar token is dropped, while ttsToken returns to the configured speech token.
    // The extra CA file stays as Apply set it.
    avatarToken.clear();
    ttsToken = d.speechToken;
    ws_prefix = d.statusChannelPrefix;
    ws_status = d.statusChannelPath;
    taskBackendBase = d.taskBackendBase;
}

std::optional<DeploymentSettings> DeploymentSettings::Load(const std::string& path,
                                                           std::string* error) {
    std::string text;
    if (!velk::ReadFile(path, text, 1u << 20)) {
        if (error) *error = "cannot read deployment settings file " + path;
        return std::nullopt;
    }
    // This folder resolves a relative caFile: "/etc/velk/app.json" gives "/etc/velk". A bare file
    // name gives an empty folder, and caFile then stays as written.
    std::string dir;
    if (auto slash = path.find_last_of('/'); slash != std::string::npos)
        dir = path.substr(0, slash);
    return FromJsonText(text, dir, error);
}

std::optional<DeploymentSettings> DeploymentSettings::FromJsonText(const std::string& text,
                                                                   const std::string& baseDir,
                                                                   std::string* error) {
    std::string why;
    auto parsed = json::Parse(text, &why);
    if (!parsed || !parsed->is_object()) {
        Fail(error, "deployment settings are no JSON object" + (why.empty() ? "" : ": " + why));
        return std::nullopt;
    }
    DeploymentSettings s;
    // Each row points into `s`, so `s` must stay in place while the table is in use. A new setting
    // needs a row here; names without one are ignored.
    struct Key {
        const char* name;
        std::string* field;
    };
    const Key keys[] = {{"avatarServiceHost", &s.avatarServiceHost},
                        {"jobServerHost", &s.jobServerHost},
                        {"taskBackendBase", &s.taskBackendBase},
                        {"statusChannelPrefix", &s.statusChannelPrefix},
                        {"statusChannelPath", &s.statusChannelPath},
                        {"caFile", &s.caFile},
                        {"storageEndpoint", &s.storageEndpoint},
                        {"storageRegion", &s.storageRegion},
                        {"storageSignature", &s.storageSignature},
                        {"storageBucket", &s.storageBucket},
                        {"storagePublicUrlPrefix", &s.storagePublicUrlPrefix},
                        {"storageAccessKeyId", &s.storageAccessKeyId},
                        {"storageAccessKeySecret", &s.storageAccessKeySecret},
                        {"speechToken", &s.speechToken}};
    for (const auto& k : keys) {
        const auto& v = json::Member(*parsed, k.name);
        if (v.is_null()) continue;
        if (!v.is_string()) {
            Fail(error, std::string("deployment setting \"") + k.name + "\" must be a text");
            return std::nullopt;
        }
        *k.field = v.get<std::string>();
    }
    s.taskBackendBase = StripSlash(s.taskBackendBase);
    s.statusChannelPrefix = StripSlash(s.statusChannelPrefix);
    auto bad = [&](const char* key) {
        Fail(error, std::string("deployment setting \"") + key + "\" is not a valid address");
        return std::nullopt;
    };
    if (!s.avatarServiceHost.empty() && !IsOrigin(s.avatarServiceHost, {"https", "http"}, true))
        return bad("avatarServiceHost");
    if (!s.jobServerHost.empty() && !IsOrigin(s.jobServerHost, {"https", "http"}, true))
        return bad("jobServerHost");
    // A bare host is refused here and for the status channel, because both are used as written and
    // do not go through WithScheme.
    if (!s.taskBackendBase.empty() && !IsOrigin(s.taskBackendBase, {"https", "http"}, false))
        return bad("taskBackendBase");
    if (!s.statusChannelPrefix.empty() && !IsOrigin(s.statusChannelPrefix, {"wss", "ws"}, false))
        return bad("statusChannelPrefix");
    // The cast keeps bytes above 0x7f positive. Where char is signed they would otherwise compare
    // below 0x20, and paths with UTF-8 text would be refused.
    if (!s.statusChannelPath.empty() &&
        (s.statusChannelPath[0] != '/' ||
         std::any_of(s.statusChannelPath.begin(), s.statusChannelPath.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })))
        return bad("statusChannelPath");
    if (!s.storageEndpoint.empty() && !IsOrigin(s.storageEndpoint, {"https", "http"}, true))
        return bad("storageEndpoint");
    if (!s.storagePublicUrlPrefix.empty() && (!(StartsWith(s.storagePublicUrlPrefix, "https://") ||
                                                StartsWith(s.storagePublicUrlPrefix, "http://")) ||
                                              s.storagePublicUrlPrefix.back() != '/'))
        return bad("storagePublicUrlPrefix");
    if (!s.storageSignature.empty() && s.storageSignature != "oss-v4" &&
        s.storageSignature != "oss-v1" && s.storageSignature != "s3-v4") {
        Fail(error, "deployment setting \"storageSignature\" must be oss-v4, oss-v1 or s3-v4");
        return std::nullopt;
    }
    // The environment overrides the file, but an empty variable counts as unset, so it cannot
    // blank a value from the file.
    if (const char* secret = std::getenv("VELK_STORAGE_ACCESS_KEY_SECRET"); secret && *secret)
        s.storageAccessKeySecret = secret;
    if (const char* token = std::getenv("VELK_SPEECH_TOKEN"); token && *token)
        s.speechToken = token;
    if (!s.caFile.empty() && s.caFile[0] != '/' && !baseDir.empty())
        s.caFile = baseDir + "/" + s.caFile;
    return s;
}

DeploymentSettings DeploymentSettings::ForOrigin(const std::string& origin,
                                                 const std::string& caFile) {
    DeploymentSettings s;
    std::string o = StripSlash(origin);
    s.avatarServiceHost = o;
    s.jobServerHost = o;
    s.taskBackendBase = o;
    if (StartsWith(o, "https://"))
        s.statusChannelPrefix = "wss://" + o.substr(8);
    else if (StartsWith(o, "http://"))
        s.statusChannelPrefix = "ws://" + o.substr(7);
    s.statusChannelPath = "/ws/status";
    s.caFile = caFile;
    s.storageEndpoint = o;  // the region: the default of the signature in use
    s.storageBucket = "velk-dev";
    s.storagePublicUrlPrefix = o + "/velk-dev/";
    return s;
}

// An empty host must give an empty prefix: a request URL built on it then has no "://", which
// VelkSdkWebRequest reports as a missing service address.
std::string DeploymentSettings::Prefix() const {
    return avatarServiceHost.empty() ? std::string()
                                     : WithScheme(avatarServiceHost) + "/api/v1/users/";
}

std::string DeploymentSettings::JobPrefix() const {
    return jobServerHost.empty() ? std::string() : WithScheme(jobServerHost) + "/api/v1/jobs/";
}

// Leaves avatarToken alone, unlike Reset, so a token from the host survives a change of
// deployment.
void DeploymentSettings::Apply() const {
    Applied() = *this;
    VelkRestAPI::prefix = Prefix();
    VelkRestAPI::jobPrefix = JobPrefix();
    VelkRestAPI::ws_prefix = statusChannelPrefix;
    VelkRestAPI::ws_status = statusChannelPath;
    VelkRestAPI::taskBackendBase = taskBackendBase;
    VelkRestAPI::ttsToken = speechToken;
    velk::net::HttpClient::SetExtraCaFile(caFile);
    // Tests the derived URLs, not the raw hosts: a bare host has become https by now and an unset
    // one is empty, so neither triggers the warning.
    if (StartsWith(VelkRestAPI::prefix, "http://") || StartsWith(VelkRestAPI::jobPrefix, "http://"))
        velk::VelkDebug::LogWarning(
            "service requests without TLS: access tokens travel in the clear");
}

// Refers to the live object, which the next Apply overwrites, so copy whatever must last.
const DeploymentSettings& DeploymentSettings::Current() {
    return Applied();
}

}  // namespace VelkSDK
