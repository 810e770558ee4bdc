// {"task": {...}}: sets the task the local services' task backend answers for an avatar.
#include "velk/devserver/Server.h"

#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunTask(const Json& step, devserver::Server& local, std::string& error) {
    const Json& t = step["task"];
    const Json& id = json::Member(t, "avatar_id");
    // Zero is a valid avatar id. The id is read as a 64-bit integer only after this test has shown
    // that it is one.
    if (!t.is_object() || !id.is_number_integer() || id.get<int64_t>() < 0) {
        error = "\"task\" must be an object with a non-negative integer \"avatar_id\"";
        return StepStatus::BadLine;
    }
    devserver::TaskConfig config;
    config.kind = json::Text(json::Member(t, "kind"));
    // An empty kind becomes "single". Other text is passed on as written, with no check here
    // against the kinds the help lists.
    if (config.kind.empty()) config.kind = "single";
    // Only a leading slash makes this a local path: "/static/bgm.mp3" gets the base URL put in
    // front, while a full URL or an empty text stays as it is.
    config.bgm = json::Text(json::Member(t, "bgm"));
    // A path ("/static/bgm.mp3") is a file of the local services themselves.
    if (config.bgm.rfind('/', 0) == 0) config.bgm = local.baseUrl() + config.bgm;
    config.taskId = json::Text(json::Member(t, "task_id"));
    // The configuration is handed over complete, in one call, under the avatar's id. A refused
    // line returns earlier and so leaves the backend's tasks as they were.
    local.SetTask(id.get<int64_t>(), config);
    return StepStatus::Ok;
}

}  // namespace

StepDef TaskStep() {
    return {
        "task",
        {},
        nullptr,
        RunTask,
        R"(  {"task": {"avatar_id": N, "kind": "single|persons|video|none", "bgm": URL, "task_id": T}}
                                   the local services' task backend answers avatar N's task
                                   fetch with a task of that kind; a "bgm" path names a file
                                   of the local services ("/static/bgm.mp3", the content's
                                   music) (local services only)
)"};
}

}  // namespace velk::host
