// Endpoints of the avatar service, the job server, the task backend, the result files and the
// static files.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Archive.h"
#include "Conditional.h"
#include "Images.h"
#include "Speech.h"
#include "State.h"
#include "velk/log/Log.h"
#include "velk/storage/Digest.h"

namespace velk::devserver {

namespace fs = std::filesystem;

namespace {

// The status appears twice, as the HTTP status and as the number "code" in the JSON body, so a
// client that reads just the body still learns the result.
HttpResponse Error(int status, const std::string& msg) {
    return HttpResponse::JsonReply(status, Json{{"msg", msg}, {"code", status}});
}

// The reply of a planned read that sends no body: a failed precondition, a range past the end,
// or not modified. False when the plan sends the resource.
bool BodilessReply(const ReadPlan& plan, HttpResponse& reply) {
    // A 412 or 416 still carries the small JSON message; it is the resource itself that stays out.
    // A false return leaves `reply` untouched, and the caller then fills it with the planned
    // bytes.
    if (plan.status == 412 || plan.status == 416) {
        reply = Error(plan.status,
                      plan.status == 412 ? "precondition failed" : "range not satisfiable");
        return true;
    }
    // A 304 gets its status here and nothing else. The callers add the read headers afterwards
    // with SetReadHeaders, for this outcome as for the others.
    if (plan.status == 304) {
        reply.status = 304;
        return true;
    }
    return false;
}

// Sends status 200 whatever the body says. The "code" member is left to the caller because the two
// services differ: the avatar service answers with text such as "0", the task backend with the
// number 200.
HttpResponse Ok(Json reply) {
    return HttpResponse::JsonReply(200, reply);
}

// Guards the std::stoll calls on ids taken from requests. Empty text, signs and spaces fail, and
// with at most 18 digits the largest value is 999999999999999999, which fits a signed 64-bit
// integer, so the conversion cannot throw. Raising maxLength above 18 would end that guarantee.
bool IsDigits(const std::string& text, size_t maxLength = 18) {
    return !text.empty() && text.size() <= maxLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes to a neighbour with ".tmp" appended and renames it at the end, so the final name never
// refers to a file that is still being filled. The temporary file sits in the same folder because
// a rename works within one file system.
bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    // The error code is not looked at here: if the folder could not be made, opening the temporary
    // file fails just below and the method returns false there.
    fs::create_directories(path.parent_path(), ec);
    fs::path temp = path;
    temp += ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename gives the file
        // its final name.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    fs::rename(temp, path, ec);
    return !ec;
}

// Loads a whole file, or gives nullopt when it is missing, larger than maxBytes or unreadable. The
// size is checked before the buffer is allocated, so an oversized file costs no memory.
std::optional<std::string> ReadFile(const fs::path& path, uintmax_t maxBytes) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > maxBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(size, '\0');
    // Asks for exactly the measured size. If the file has shrunk since then, the read comes up
    // short, the stream goes into its failed state and the caller gets nullopt instead of a string
    // padded with zero bytes.
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (!in) return std::nullopt;
    return bytes;
}

// Looks at the last extension alone and ignores its case, so "Pose.PNG" gives "image/png". A name
// with no extension or an unlisted one falls back to "application/octet-stream".
std::string ContentTypeFor(const std::string& name) {
    auto ext = text::ToLower(fs::path(name).extension().string());
    static const std::map<std::string, std::string> types = {{".json", "application/json"},
                                                             {".zip", "application/zip"},
                                                             {".wav", "audio/wav"},
                                                             {".mp3", "audio/mpeg"},
                                                             {".ogg", "audio/ogg"},
                                                             {".png", "image/png"},
                                                             {".jpg", "image/jpeg"},
                                                             {".jpeg", "image/jpeg"},
                                                             {".gif", "image/gif"},
                                                             {".mp4", "video/mp4"},
                                                             {".txt", "text/plain; charset=utf-8"},
                                                             {".anim", "text/plain; charset=utf-8"},
                                                             {".html", "text/html; charset=utf-8"},
                                                             {".glb", "model/gltf-binary"},
                                                             {".gltf", "model/gltf+json"}};
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// A relative path from a URL that stays inside its folder: no empty, "." or ".." segments,
// no backslashes or control characters.
bool IsSafeRelative(const std::string& rel) {
    if (rel.empty() || rel.size() > 1024 || rel.front() == '/') return false;
    size_t start = 0;
    // The bound is <= so that a trailing slash is noticed. For "a/" the first segment ends at 1
    // and start becomes 2, which equals the size; one more pass finds an empty segment and refuses
    // the path. Without a trailing slash, start ends at size + 1 and the loop stops.
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string segment = rel.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return std::none_of(rel.begin(), rel.end(), [](char c) {
        return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// Opens `rel` below the folder `rootFd` in one lookup that the kernel keeps inside the folder
// (no "..", absolute or symbolic-link way out). -1 with `unsupported` set on kernels without
// openat2.
static int OpenBeneath(int rootFd, const std::string& rel, bool* unsupported) {
    // The braces zero the structure. openat2 rejects settings it does not know, so no field may
    // hold leftover stack data.
    open_how how{};
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY
    // keeps a terminal device from becoming the controlling one. StaticFile turns such files away
    // after the open, once fstat shows what they are.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how));
    // Written on failure alone; after a success the flag keeps the caller's value. ENOSYS means
    // the kernel lacks the call, while any other error is an answer about this path and must not
    // lead to the fallback lookup.
    if (fd < 0) *unsupported = errno == ENOSYS;
    return fd;
}

// The folder descriptor is opened in OpenState and kept for the life of the object. A negative
// value means there is none to close.
State::~State() {
    if (_staticRoot >= 0) close(_staticRoot);
}

// Prepares the static folder, the database, the object store and the demo avatars, in that order.
// The seeding comes last because CreateAvatar needs the tables. On failure it returns false with
// the reason in *error.
bool State::OpenState(std::string* error) {
    // O_PATH gives a descriptor that serves as the starting point of lookups and not for reading.
    // A failed open does not stop the start: the value is then negative and StaticFile resolves
    // paths by name.
    if (!options.staticDir.empty())
        _staticRoot = open(options.staticDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!store.Open((fs::path(dataDir) / "devserver.sqlite").string(), error)) return false;
    const char* schema[] = {
        "CREATE TABLE IF NOT EXISTS jobs(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, owner TEXT "
        "NOT NULL,"
        " polls INTEGER NOT NULL DEFAULT 0, done INTEGER NOT NULL DEFAULT 0, secret TEXT NOT NULL, "
        "created INTEGER)",
        "CREATE TABLE IF NOT EXISTS avatars(id INTEGER PRIMARY KEY, owner TEXT NOT NULL, gender "
        "TEXT NOT NULL,"
        " secret TEXT NOT NULL, profile TEXT, created INTEGER)",
        "CREATE TABLE IF NOT EXISTS tasks(avatar_id INTEGER PRIMARY KEY, config TEXT NOT NULL)",
    };
    // Each statement says IF NOT EXISTS, so a restart on the same data folder keeps its rows. An
    // avatar has the same id in jobs and in avatars, which is what the join in AvatarService
    // relies on.
    for (const char* sql : schema)
        if (!store.Exec(sql, {}, nullptr, error)) return false;
    if (!OpenObjectStore(error)) return false;
    if (options.seedAvatars) {
        struct Seed {
            int64_t id;
            const char* gender;
            std::array<int, 3> skin, hair;
        };
        // Both demo avatars get an empty owner, which getResult and saveAvatarProfile accept for
        // every caller, and are stored as done, so the first poll already returns their files.
        for (const Seed& seed : {Seed{1001, "male", {224, 182, 150}, {40, 30, 25}},
                                 Seed{1002, "female", {236, 196, 170}, {120, 80, 45}}}) {
            // Makes seeding repeatable: an id that is already in jobs is left as it is, along with
            // any profile saved for it.
            if (store.Scalar("SELECT id FROM jobs WHERE id = ?", {seed.id})) continue;
            std::string bytes = EncodeJpeg(SyntheticSelfie(seed.skin, seed.hair));
            std::string err;
            if (CreateAvatar("", bytes, seed.gender, &err, seed.id, true) < 0) {
                // Another server on the same data folder may have seeded it meanwhile.
                if (store.Scalar("SELECT id FROM jobs WHERE id = ?", {seed.id})) continue;
                *error = "cannot seed demo avatars: " + err;
                return false;
            }
        }
    }
    return true;
}

// Turns a picture into a stored avatar and returns its id, or -1 with the reason in *error. It
// decodes the image, derives the traits, builds both archives, writes the files and inserts the
// rows last, so an id handed to a client refers to files that are already in place.
int64_t State::CreateAvatar(const std::string& owner, const std::string& imageBytes,
                            const std::string& genderHint, std::string* error, int64_t fixedId,
                            bool done) {
    auto image = DecodeImage(imageBytes, error);
    if (!image) return -1;
    AvatarTraits traits = DeriveTraits(*image, genderHint);
    std::string cartoon = CartoonArchive(traits), realistic = RealisticArchive(traits);
    if (cartoon.empty() || realistic.empty()) {
        *error = "cannot build the avatar archive";
        return -1;
    }
    // The folder gets a random name, not the job id, and that name becomes part of the public URL.
    // Results accepts exactly 32 hex digits there, so a change of length must be made in both
    // places.
    std::string secret = storage::RandomHex(16);
    fs::path folder = fs::path(dataDir) / "results" / secret;
    // The selfie is kept as the uploaded bytes, not encoded again. A decoded format other than
    // "png" is stored under the .jpg name; Results lists both names.
    if (!WriteFile(folder / "cartoon.zip", cartoon) ||
        !WriteFile(folder / "realistic.zip", realistic) ||
        !WriteFile(folder / (image->format == "png" ? "selfie.png" : "selfie.jpg"), imageBytes)) {
        *error = "cannot store the avatar files";
        return -1;
    }
    // NextJobId reads the highest id and the insert uses it, so both must happen under one lock;
    // otherwise two requests could pick the same id. The slow image and file work above stays
    // outside the lock.
    std::lock_guard lock(store.Mutex());
    // A positive fixedId is used as given, which is how the seeding obtains 1001 and 1002. Zero or
    // a negative value asks for the next free id.
    int64_t id = fixedId > 0 ? fixedId : NextJobId();
    if (!store.Exec("INSERT INTO jobs(id, kind, owner, secret, created, done) VALUES(?, 'avatar', "
                    "?, ?, ?, ?)",
                    {id, owner, secret, Now(), int64_t(done ? 1 : 0)}, nullptr, error) ||
        !store.Exec("INSERT INTO avatars(id, owner, gender, secret, profile, created) VALUES(?, ?, "
                    "?, ?, NULL, ?)",
                    {id, owner, std::string(traits.male ? "male" : "female"), secret, Now()},
                    nullptr, error))
        return -1;
    return id;
}

// Takes no lock itself, so a caller has to hold the store mutex from this call until its row is
// inserted. Avatars and speech jobs draw from the same sequence. With no rows the maximum is 0 and
// the result is max(1002, 0) + 1 = 1003; with 1007 as the highest id it is 1008.
int64_t State::NextJobId() {
    // Ids 1001 and 1002 belong to the demo avatars; generated jobs follow them.
    return std::max<int64_t>(
               1002,
               std::stoll(store.Scalar("SELECT COALESCE(MAX(id), 0) FROM jobs").value_or("0"))) +
           1;
}

// Keeps one task per avatar: avatar_id is the primary key, so a new configuration replaces the
// earlier one. task_data is stored as text inside the JSON, and getTask parses it a second time.
// The four member names must match those read there.
void State::SetTask(int64_t avatarId, const TaskConfig& config) {
    Json value = {{"kind", config.kind},
                  {"task_data", config.taskDataJson},
                  {"bgm", config.bgm},
                  {"task_id", config.taskId}};
    store.Exec("INSERT OR REPLACE INTO tasks(avatar_id, config) VALUES(?, ?)",
               {avatarId, json::Compact(value)});
}

// Describes a job without counting as a poll: polls and done stay as they are, unlike in
// getResult. A channel that is not a number or names no job returns the info as constructed. The
// result URL is filled in whether or not the job is done.
JobStatusInfo State::JobStatus(const std::string& channel) {
    JobStatusInfo info;
    if (!IsDigits(channel)) return info;
    std::vector<Store::Row> rows;
    store.Exec("SELECT id, kind, secret FROM jobs WHERE id = ?", {std::stoll(channel)}, &rows);
    if (rows.empty()) return info;
    info.found = true;
    info.id = std::stoll(*rows[0][0]);
    info.kind = *rows[0][1];
    std::string base = BaseUrl() + "/results/" + *rows[0][2] + "/";
    info.result = base + (info.kind == "tts" ? "speech.wav" : "cartoon.zip");
    return info;
}

// ---------------------------------------------------------------------------------------------

HttpResponse State::Handle(const HttpRequest& request) {
    // A prefix match at position 0 picks the service. The prefixes end in a slash, so "/results"
    // without one is not a results request and goes to the object store, as does every path not
    // matched here.
    const std::string& path = request.path;
    if (path.rfind("/api/v1/users/", 0) == 0 || path.rfind("/api/v1/jobs/", 0) == 0)
        return AvatarService(request);
    if (path.rfind("/api1/", 0) == 0) return TaskBackend(request);
    if (path.rfind("/results/", 0) == 0) return Results(request);
    if (path.rfind("/static/", 0) == 0) return StaticFile(request);
    if (path == "/healthz") return Ok(Json{{"msg", "success"}});
    return HandleObjectStore(request);
}

HttpResponse State::AvatarService(const HttpRequest& request) {
    const bool jobs = request.path.rfind("/api/v1/jobs/", 0) == 0;
    // Cuts off the prefix: "/api/v1/jobs/" has 13 characters and "/api/v1/users/" has 14. The
    // endpoints below test both the prefix and the name, so a known name under the other prefix
    // ends in the 404 at the bottom.
    const std::string name = request.path.substr(jobs ? 13 : 14);
    std::string token = request.Header("x-app-token");
    if (!request.HasHeader("x-app-token") || token.empty())
        return Error(401, "missing x-app-token");
    if (!IsValidToken(token)) return Error(401, "invalid x-app-token");
    // The owner comes from the token, never from a request field, and is the value stored with new
    // rows and compared in the ownership checks.
    const std::string owner = OwnerOf(token);

    auto method = [&](const char* expected) { return request.method == expected; };
    // Builds the JSON of one avatar from a row in the column order of avatarColumns. The indexes
    // are positions, so a change to that SELECT has to be repeated here.
    auto avatarRecord = [&](const Store::Row& row) {
        // row: id, gender, secret, profile, created, done
        Json data = Json::object();
        data["id"] = std::stoll(*row[0]);
        data["gender"] = *row[1];
        data["created_at"] = std::stoll(row[4].value_or("0"));
        // The links appear once the job is marked done; until then result_json is present but
        // null. The flag lives in jobs, which is why the query joins the two tables.
        if (row[5].value_or("0") == "1") {
            std::string base = BaseUrl() + "/results/" + *row[2] + "/";
            data["result_json"] = {{"result", base + "cartoon.zip"},
                                   {"realistic", base + "realistic.zip"}};
        } else {
            data["result_json"] = nullptr;
        }
        // A profile that was never saved and one that does not parse both come out as null, so the
        // member is there in either case.
        auto profile = row[3] ? json::Parse(*row[3]) : std::nullopt;
        data["profile"] = profile ? *profile : Json(nullptr);
        return data;
    };
    const std::string avatarColumns =
        "SELECT a.id, a.gender, a.secret, a.profile, a.created, j.done FROM avatars a JOIN jobs j "
        "ON j.id = a.id ";

    if (jobs && name == "generateAvatar") {
        if (!method("POST")) return Error(405, "method not allowed");
        std::string error;
        auto parts = ParseMultipart(request.Header("Content-Type"), request.body, &error);
        if (!parts) return Error(400, "expected a multipart form with inputFile: " + error);
        // Points into `parts`, which therefore has to outlive its use. The loop has no break, so
        // with several inputFile parts the last one counts. A plain form field of that name is
        // passed over.
        const MultipartPart* file = nullptr;
        for (const auto& part : *parts)
            if (part.name == "inputFile" && part.isFile) file = &part;
        if (!file || file->data.empty()) return Error(400, "inputFile is missing");
        int64_t id = CreateAvatar(owner, file->data, "", &error);
        if (id < 0) return Error(400, "inputFile is not a usable image: " + error);
        return Ok(Json{{"msg", "success"}, {"code", "0"}, {"avatar_id", std::to_string(id)}});
    }
    if (jobs && name == "getResult") {
        if (!method("GET")) return Error(405, "method not allowed");
        std::string id = request.Query("biz_id");
        if (!IsDigits(id)) return Error(400, "biz_id must be a job id");
        // Reading the counter and writing it back form one step under the lock. Without it two
        // polls at the same time could store the same count.
        std::lock_guard lock(store.Mutex());
        std::vector<Store::Row> rows;
        store.Exec("SELECT kind, owner, polls, done, secret FROM jobs WHERE id = ?",
                   {std::stoll(id)}, &rows);
        // A job of another owner gets the same 404 as a missing one, so the reply does not reveal
        // that the id exists. Jobs with an empty owner are open to all callers.
        if (rows.empty() || (!rows[0][1]->empty() && *rows[0][1] != owner))
            return Error(404, "job not found");
        // Progress is simulated by counting polls. With pollsBeforeDone = 2 the first poll reports
        // 1 * 100 / 3 = 33, the second 66, and the third exceeds 2 and succeeds. With 0 the first
        // poll succeeds. Once stored, done stays set, even if the option is larger after a
        // restart.
        int64_t polls = std::stoll(*rows[0][2]) + 1;
        bool done = *rows[0][3] == "1" || polls > options.pollsBeforeDone;
        store.Exec("UPDATE jobs SET polls = ?, done = ? WHERE id = ?",
                   {polls, int64_t(done ? 1 : 0), std::stoll(id)});
        if (!done) {
            // Reached with polls no greater than pollsBeforeDone, so the quotient stays below 100
            // and the divisor is at least 2.
            int progress = static_cast<int>(polls * 100 / (options.pollsBeforeDone + 1));
            return Ok(Json{{"msg", "in progress"},
                           {"status", "IN_PROGRESS"},
                           {"code", "1"},
                           {"progress", std::to_string(progress)}});
        }
        std::string base = BaseUrl() + "/results/" + *rows[0][4] + "/";
        Json paths;
        // Speech jobs list the same sound under two keys and add the viseme file. Any other kind
        // is answered as an avatar with its two archives.
        if (*rows[0][0] == "tts") {
            paths = {{"result", base + "speech.wav"},
                     {"/YR2_slower_v2.wav", base + "speech.wav"},
                     {"/YR2_slower_v2.anim", base + "speech.anim"}};
        } else {
            paths = {{"result", base + "cartoon.zip"}, {"realistic", base + "realistic.zip"}};
        }
        return Ok(Json{{"msg", "success"},
                       {"status", "SUCCESS"},
                       {"code", "0"},
                       {"progress", "100"},
                       {"data", {{"biz_id", id}, {"s3_result_path", paths}}}});
    }
    if (!jobs && name == "getAvatarById") {
        if (!method("GET")) return Error(405, "method not allowed");
        std::string id = request.Query("avatar_id");
        if (!IsDigits(id)) return Error(400, "avatar_id must be an avatar id");
        std::vector<Store::Row> rows;
        store.Exec(avatarColumns + "WHERE a.id = ?", {std::stoll(id)}, &rows);
        if (rows.empty()) return Error(404, "avatar not found");
        return Ok(Json{{"msg", "success"}, {"code", "0"}, {"data", avatarRecord(rows[0])}});
    }
    if (!jobs && name == "getLatestAvatar") {
        if (!method("GET")) return Error(405, "method not allowed");
        std::vector<Store::Row> rows;
        // New ids are one above the highest so far, so the largest id of an owner is the latest
        // avatar.
        store.Exec(avatarColumns + "WHERE a.owner = ? ORDER BY a.id DESC LIMIT 1", {owner}, &rows);
        if (rows.empty()) return Error(404, "no avatar yet");
        return Ok(Json{{"msg", "success"}, {"code", "0"}, {"data", avatarRecord(rows[0])}});
    }
    if (!jobs && name == "getAvatars") {
        if (!method("GET")) return Error(405, "method not allowed");
        std::vector<Store::Row> rows;
        // Newest first and cut at 200, so an owner with more avatars sees the latest 200. An owner
        // with none gets an empty list, not the 404 of getLatestAvatar.
        store.Exec(avatarColumns + "WHERE a.owner = ? ORDER BY a.id DESC LIMIT 200", {owner},
                   &rows);
        Json list = Json::array();
        for (const auto& row : rows) list.push_back(avatarRecord(row));
        return Ok(Json{{"msg", "success"}, {"code", "0"}, {"data", list}});
    }
    if (!jobs && name == "saveAvatarProfile") {
        if (!method("POST")) return Error(405, "method not allowed");
        // The size is checked before parsing, so a huge body is refused without building a JSON
        // tree from it.
        if (request.body.size() > 256 * 1024) return Error(413, "profile too large");
        std::string parseError;
        auto body = json::Parse(request.body, &parseError);
        if (!body || !body->is_object()) return Error(400, "body must be a JSON object");
        const Json& id = json::Member(*body, "avatar_id");
        const Json& profile = json::Member(*body, "profile");
        // Here the id must be a JSON integer; the text "1003" is refused, although generateAvatar
        // returns its id as text.
        if (!id.is_number_integer()) return Error(400, "avatar_id must be a number");
        if (!profile.is_object()) return Error(400, "profile must be a JSON object");
        // The lock spans the ownership check and the update, so the row that was checked is the
        // row that is changed.
        std::lock_guard lock(store.Mutex());
        auto avatarOwner =
            store.Scalar("SELECT owner FROM avatars WHERE id = ?", {id.get<int64_t>()});
        if (!avatarOwner) return Error(404, "avatar not found");
        if (!avatarOwner->empty() && *avatarOwner != owner)
            return Error(403, "avatar belongs to another user");
        // Replaces the whole profile; members absent from the new object are not carried over from
        // the old one.
        store.Exec("UPDATE avatars SET profile = ? WHERE id = ?",
                   {json::Compact(profile), id.get<int64_t>()});
        return Ok(Json{{"msg", "success"}, {"code", "0"}});
    }
    if (!jobs && name == "textToSpeech") {
        if (!method("POST")) return Error(405, "method not allowed");
        if (request.body.size() > 64 * 1024) return Error(413, "text too large");
        auto body = json::Parse(request.body);
        if (!body || !body->is_object()) return Error(400, "body must be a JSON object");
        // All three members are checked first because the get calls below need them to exist and
        // to be strings. The reply names the first one that fails.
        for (const char* key : {"language", "speaker_model_id", "text"})
            if (!json::Member(*body, key).is_string())
                return Error(400, std::string(key) + " must be a string");
        SpeechResult speech;
        std::string error;
        if (!Synthesize((*body)["text"].get<std::string>(), (*body)["language"].get<std::string>(),
                        (*body)["speaker_model_id"].get<std::string>(), options.speechDataDir,
                        &speech, &error))
            return Error(400, error);
        // The same order as in CreateAvatar: files first, row second. A job that getResult can
        // find therefore has its sound and viseme files on disk.
        std::string secret = storage::RandomHex(16);
        fs::path folder = fs::path(dataDir) / "results" / secret;
        if (!WriteFile(folder / "speech.wav", speech.wav) ||
            !WriteFile(folder / "speech.anim", speech.visemes))
            return Error(500, "cannot store the speech files");
        std::lock_guard lock(store.Mutex());
        int64_t jobId = NextJobId();
        // polls and done are left to their defaults of 0, so a speech job passes through the same
        // simulated progress as an avatar. The identifier in the reply is what the client sends to
        // getResult as biz_id.
        if (!store.Exec(
                "INSERT INTO jobs(id, kind, owner, secret, created) VALUES(?, 'tts', ?, ?, ?)",
                {jobId, owner, secret, Now()}))
            return Error(500, "cannot store the speech job");
        return Ok(Json{{"msg", "success"}, {"code", "0"}, {"identifier", std::to_string(jobId)}});
    }
    return Error(404, "no such endpoint");
}

// ---------------------------------------------------------------------------------------------

namespace {

std::optional<std::vector<std::pair<std::string, std::string>>> FormFields(
    const HttpRequest& request, std::string* error) {
    // The lower-case copy serves the type test alone. ParseMultipart gets the original header,
    // since the boundary inside it is case-sensitive.
    std::string type = text::ToLower(request.Header("Content-Type"));
    if (type.rfind("multipart/form-data", 0) == 0) {
        auto parts = ParseMultipart(request.Header("Content-Type"), request.body, error);
        if (!parts) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> fields;
        for (auto& part : *parts)
            if (!part.isFile) fields.emplace_back(part.name, part.data);
        return fields;
    }
    // Everything that is not multipart is read as a URL-encoded form, including a request with no
    // Content-Type.
    auto fields = ParseUrlEncoded(request.body);
    if (!fields) *error = "malformed URL-encoded form";
    return fields;
}

// Returns the first field of that name, so later duplicates are ignored. A missing field and an
// empty one both give an empty string; a caller that must tell them apart passes `present`.
std::string Field(const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::string& name, bool* present = nullptr) {
    for (const auto& [key, value] : fields) {
        if (key == name) {
            if (present) *present = true;
            return value;
        }
    }
    if (present) *present = false;
    return {};
}

// Looks at the lower-case scheme and the length; the rest of the text is not examined and nothing
// is fetched.
bool IsHttpUrl(const std::string& text) {
    return (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) && text.size() < 4096;
}

}  // namespace

HttpResponse State::TaskBackend(const HttpRequest& request) {
    const std::string& path = request.path;
    if (request.method != "POST") return Error(405, "method not allowed");
    if (request.body.size() > 1024 * 1024) return Error(413, "request too large");

    if (path == "/api1/Task/getTask") {
        std::string error;
        auto fields = FormFields(request, &error);
        if (!fields) return Error(400, error);
        std::string avatar = Field(*fields, "avatar_id");
        if (!IsDigits(avatar)) return Error(400, "avatar_id must be an avatar id");
        int64_t avatarId = std::stoll(avatar);
        TaskConfig config;
        // With no stored task, or one that does not parse, config keeps the defaults of TaskConfig
        // and the kind branches below work from those.
        if (auto stored =
                store.Scalar("SELECT config FROM tasks WHERE avatar_id = ?", {avatarId})) {
            if (auto value = json::Parse(*stored)) {
                config.kind = json::Text(json::Member(*value, "kind"));
                config.taskDataJson = json::Text(json::Member(*value, "task_data"));
                config.bgm = json::Text(json::Member(*value, "bgm"));
                config.taskId = json::Text(json::Member(*value, "task_id"));
            }
        }
        // An avatar id without a row is treated as male, so getTask answers for every numeric id
        // and not just for known ones.
        std::string gender =
            store.Scalar("SELECT gender FROM avatars WHERE id = ?", {avatarId}).value_or("male");
        const bool male = gender == "male";
        // The partner is the demo avatar of the other gender: avatar 1005, if female, dances with
        // 1001. The two demo avatars thus become each other's partner.
        std::string partner = male ? "1002" : "1001";
        Json taskData;
        // Stored task data overrides the kind. Text that is not valid JSON turns into an empty
        // list, and a literal null leaves the member out, just as kind "none" does.
        if (!config.taskDataJson.empty()) {
            auto literal = json::Parse(config.taskDataJson);
            taskData = literal ? *literal : Json::array();
        } else if (config.kind == "persons") {
            // The man comes first in the pair whichever of the two was asked for. For a female
            // avatar 1005 the ids read "1001,1005", for a male one "1005,1002".
            std::string man = male ? avatar : partner, woman = male ? partner : avatar;
            taskData = Json::array({{{"task_type", "persons"},
                                     {"avatar_id", man + "," + woman},
                                     {"task_data", Json::array({{{"id", "p" + avatar + "-1"},
                                                                 {"temp_id", "1"},
                                                                 {"man", man},
                                                                 {"woman", woman}}})}}});
        } else if (config.kind == "video") {
            // Both dancers of a video task name the same two-person routine.
            constexpr const char* kVideoRoutine = "anim_010_cute-dance_02";
            // One entry per dancer, with the avatar ids as numbers here, while the "persons" task
            // joins them as text. The suffixes -1 and -2 keep the two entry ids apart.
            taskData = Json::array({{{"avatar_id", avatarId},
                                     {"id", "v" + avatar + "-1"},
                                     {"task_type", "video"},
                                     {"animation_id", kVideoRoutine}},
                                    {{"avatar_id", std::stoll(partner)},
                                     {"id", "v" + avatar + "-2"},
                                     {"task_type", "video"},
                                     {"animation_id", kVideoRoutine}}});
        } else if (config.kind == "none") {
            taskData = nullptr;  // no task: the member is left out
        } else {
            // Any other kind, the empty one included, gives a single dancer two steps. For a male
            // avatar 1005 these are "s1005-1" with "twist_m" and "s1005-2" with "hiphop_1_m".
            const char* suffix = male ? "_m" : "_f";
            auto step = [&](int n, const std::string& anim) {
                return Json{{"id", "s" + avatar + "-" + std::to_string(n)},
                            {"animation_id", anim},
                            {"hair_id", ""},
                            {"cloths_id", ""},
                            {"pants_id", ""},
                            {"shoes_id", ""},
                            {"bg_id", ""}};
            };
            taskData = Json::array(
                {{{"task_type", "single"},
                  {"avatar_id", avatarId},
                  {"gender", gender},
                  {"task_data", Json::array({step(1, std::string("twist") + suffix),
                                             step(2, std::string("hiphop_1") + suffix)})}}});
        }
        Json data = {{"avatar_id", avatarId},
                     {"task_id", config.taskId.empty() ? "task-" + avatar : config.taskId},
                     {"bgm", config.bgm}};
        if (!taskData.is_null()) data["task_data"] = taskData;
        return Ok(Json{{"msg", "success"}, {"code", 200}, {"data", data}});
    }

    if (path == "/api1/Task/saveForm" || path == "/api1/Task/uploadPtk") {
        auto body = json::Parse(request.body);
        if (!body || !body->is_object()) return Error(400, "body must be a JSON object");
        const Json& b = *body;
        // This test has to come before a lookup with [], because b is const and a missing member
        // cannot be created on access. The conditions below depend on their left-to-right order
        // for that reason.
        auto isText = [&](const char* key) { return json::Member(b, key).is_string(); };
        if (path == "/api1/Task/saveForm") {
            if (!isText("id")) return Error(400, "id must be a string");
            if (!isText("url") || !IsHttpUrl(b["url"].get<std::string>()))
                return Error(400, "url must be an http(s) URL");
            const Json& avatar = json::Member(b, "avatar_id");
            // The type of avatar_id decides the form: text stands for a pair and then requires
            // team_id, man and woman as strings, while an integer stands for one dancer and needs
            // none of them.
            if (avatar.is_string()) {
                for (const char* key : {"team_id", "man", "woman"})
                    if (!isText(key))
                        return Error(400,
                                     std::string(key) + " must be a string for a two-person task");
            } else if (!avatar.is_number_integer()) {
                return Error(400, "avatar_id must be a number or the two ids as text");
            }
            // task_type may be absent; if it is there, "video" is the one accepted value.
            if (b.contains("task_type") && json::Text(b["task_type"]) != "video")
                return Error(400, "unknown task_type");
        } else {
            if (!isText("code") || (b["code"] != "200" && b["code"] != "400"))
                return Error(400, "code must be \"200\" or \"400\"");
            if (!json::Member(b, "avatar_id").is_number_integer())
                return Error(400, "avatar_id must be a number");
            if (!isText("task_id")) return Error(400, "task_id must be a string");
            if (!isText("url")) return Error(400, "url must be a string");
            // The url must be present as a string with either code, but it may be empty with
            // "400".
            if (b["code"] == "200" && b["url"].get<std::string>().empty())
                return Error(400, "url is empty");
        }
        // Recorded after all checks have passed, so refused requests leave no report. It holds
        // both the body as received and its compact JSON form.
        RecordReport({path == "/api1/Task/saveForm" ? "saveForm" : "uploadPtk", request.body,
                      json::Compact(b)});
        return Ok(Json{{"msg", "success"}, {"code", 200}});
    }

    if (path == "/api1/Uploads/upImage") {
        std::string error;
        auto fields = FormFields(request, &error);
        if (!fields) return Error(400, error);
        Json report = Json::object();
        // All six fields must be in the form, though an empty value passes here; which of them may
        // stay empty is settled below. The values are kept as strings, avatar_id too.
        for (const char* key : {"url", "avatar_id", "imgs", "headimg", "bgimg", "back_type"}) {
            bool present = false;
            report[key] = Field(*fields, key, &present);
            if (!present) return Error(400, std::string(key) + " is missing");
        }
        if (!IsDigits(report["avatar_id"].get<std::string>()))
            return Error(400, "avatar_id must be an avatar id");
        for (const char* key : {"url", "headimg"})
            if (report[key].get<std::string>().empty())
                return Error(400, std::string(key) + " is empty");
        std::string imgs = report["imgs"].get<std::string>();
        // Four commas separate five names, as in "a,b,c,d,e". The names themselves may be empty,
        // so ",,,," passes.
        if (std::count(imgs.begin(), imgs.end(), ',') != 4)
            return Error(400, "imgs must hold five names");
        std::string back = report["back_type"].get<std::string>();
        if (!back.empty() && back != "world")
            return Error(400, "back_type must be \"world\" or empty");
        RecordReport({"upImage", request.body, json::Compact(report)});
        return Ok(Json{{"msg", "success"}, {"code", 200}});
    }
    // A fixed reply with an empty list; the request body is not read.
    if (path == "/api1/Task/getUploads")
        return Ok(Json{{"msg", "success"}, {"code", 200}, {"data", Json::array()}});
    return Error(404, "no such endpoint");
}

HttpResponse State::Results(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD")
        return Error(405, "method not allowed");
    // /results/<32 hex>/<file>
    std::string rest = request.path.substr(9);
    size_t slash = rest.find('/');
    if (slash != 32) return Error(404, "not found");
    std::string secret = rest.substr(0, 32), file = rest.substr(33);
    static const std::set<std::string> files = {"cartoon.zip", "realistic.zip", "speech.wav",
                                                "speech.anim", "selfie.jpg",    "selfie.png"};
    // The folder may hold hex digits alone and the file must be one of the six listed names. No
    // dots or further slashes from the URL can therefore reach the path built below. The cast is
    // needed because isxdigit is undefined for negative char values.
    if (!std::all_of(secret.begin(), secret.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) ||
        !files.count(file))
        return Error(404, "not found");
    const fs::path path = fs::path(dataDir) / "results" / secret / file;
    // The file is read whole because its digest is taken over all bytes, even when a small range
    // is asked for. Files above 64 MiB are answered like missing ones.
    auto bytes = ReadFile(path, 64u << 20);
    if (!bytes) return Error(404, "not found");
    // Ranged and conditional reads, so a download cut off can fetch the rest. A generated file
    // never changes: its tag is its digest.
    struct stat info {};
    const time_t modified = stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
    // The quotes are part of an HTTP entity tag. The same content gives the same tag after a
    // restart, so a client can go on with a download it began earlier.
    ResourceState resource{"\"" + storage::HexLower(storage::Md5(*bytes)) + "\"", modified,
                           bytes->size()};
    const ReadPlan plan = PlanRead(request, resource);
    HttpResponse reply;
    // Sends the planned slice: with first = 100 and length = 50, bytes 100 to 149 go out.
    if (!BodilessReply(plan, reply))
        reply = HttpResponse::Text(plan.status, ContentTypeFor(file),
                                   bytes->substr(plan.first, plan.length));
    SetReadHeaders(reply, plan, resource);
    return reply;
}

HttpResponse State::StaticFile(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD")
        return Error(405, "method not allowed");
    if (options.staticDir.empty()) return Error(404, "no static folder");
    // Drops the 8 characters of "/static/". What remains is checked as text first, before either
    // lookup touches the file system.
    std::string rel = request.path.substr(8);
    if (!IsSafeRelative(rel)) return Error(404, "not found");
    int fd = -1;
    // Without a folder descriptor the lookup by name is used from the start; with one, only ENOSYS
    // leads there. A file that openat2 refused must not get a second chance through the other
    // route, hence the 404 below.
    bool unsupported = _staticRoot < 0;
    if (_staticRoot >= 0) {
        fd = OpenBeneath(_staticRoot, rel, &unsupported);
        if (fd < 0 && !unsupported) return Error(404, "not found");
    }
    if (fd < 0) {
        std::error_code ec;
        // Both paths are resolved through their symbolic links first, so the comparison sees where
        // the file really lies.
        fs::path root = fs::weakly_canonical(options.staticDir, ec);
        fs::path file = fs::weakly_canonical(root / rel, ec);
        if (ec) return Error(404, "not found");
        // Symbolic links must not lead out of the folder either.
        auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        // The comparison goes by path component, not by character. With root /srv/www, the file
        // /srv/www2/a differs at the last root component and is refused, although the root's text
        // is a prefix of it.
        if (rootEnd != root.end()) return Error(404, "not found");
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return Error(404, "not found");
    }
    struct stat info {};
    // fstat asks about the opened descriptor, so type and size belong to the file that will be
    // sent, even if the name is pointed elsewhere meanwhile. Folders, FIFOs and devices are
    // refused, as are files above 512 MiB.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (512 << 20)) {
        close(fd);
        return Error(404, "not found");
    }
    // The entity tag names this version of the file: its size and modification time.
    char tag[64];
    // A size of 4096 bytes and a time of 2 s and 5 ns give "1000-77359405" in hex. The nanoseconds
    // let two writes within one second yield different tags. Two 16-digit numbers, the dash, the
    // quotes and the final zero take 36 bytes, so 64 are enough.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(info.st_mtim.tv_nsec));
    ResourceState resource{tag, info.st_mtim.tv_sec, static_cast<uint64_t>(info.st_size)};
    const ReadPlan plan = PlanRead(request, resource);
    HttpResponse reply;
    if (!BodilessReply(plan, reply)) {
        reply.status = plan.status;
        // The type follows the requested name, not the name of a file that a symbolic link leads
        // to.
        reply.SetHeader("Content-Type", ContentTypeFor(rel));
        // The reply takes the descriptor along, so this path returns without closing it; a close
        // here would cut off the body before it is sent.
        reply.SetFileBody(fd, plan.first, plan.length);  // sent from the file by the transport
        SetReadHeaders(reply, plan, resource);
        return reply;
    }
    // No file body was attached on this path, so the descriptor is still held here and has to be
    // closed.
    close(fd);
    SetReadHeaders(reply, plan, resource);
    return reply;
}

}  // namespace velk::devserver
