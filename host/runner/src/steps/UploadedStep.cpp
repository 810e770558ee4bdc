// {"uploaded": "PREFIX"}: logs where the recordings reported to the local task backend lie in
// the local object store.
#include "velk/devserver/Server.h"
#include "velk/log/Log.h"

#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunUploaded(const Json& step, devserver::Server& local, std::string& error) {
    const Json& prefix = step["uploaded"];
    if (!prefix.is_string()) {
        error = "\"uploaded\" must be the object key prefix to list";
        return StepStatus::BadLine;
    }
    for (const devserver::Report& report : local.Reports()) {
        auto body = json::Parse(report.fieldsJson);
        const std::string key = body ? json::Text(json::Member(*body, "url")) : std::string();
        if (key.empty() || key.rfind(prefix.get<std::string>(), 0) != 0) continue;
        // Standard output carries host messages only: the answer goes to the log.
        log::Info("velk-host: " + report.kind + " reported " + key +
                  ", in the local object store at " + local.publicUrlPrefix() + key + " (file " +
                  local.ObjectFile("velk-dev", key) + ")");
    }
    return StepStatus::Ok;
}

}  // namespace

StepDef UploadedStep() {
    return {
        "uploaded",
        {},
        nullptr,
        RunUploaded,
        R"(  {"uploaded": "PREFIX"}           logs each upload the task backend was told of whose object
                                   key starts with PREFIX: its address in the local object
                                   store and the file that holds it (local services only)
)"};
}

}  // namespace velk::host
