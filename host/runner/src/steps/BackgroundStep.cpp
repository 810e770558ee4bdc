// {"background": true|false}: the app goes to the background or comes back.
#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunBackground(const Json& step, ScriptRunner& runner, std::string& error) {
    const Json& value = step["background"];
    // Refusing everything but a JSON boolean here, 0, 1 and null included, means get<bool> below
    // never meets another type.
    if (!value.is_boolean()) {
        error = "\"background\" must be true or false";
        return StepStatus::BadLine;
    }
    // The boolean becomes the 1 or 0 the C call takes. The other statuses end the step as BadLine,
    // with the status text as its error.
    int status = velk_host_set_background(runner.host(), value.get<bool>() ? 1 : 0);
    if (status != VELK_HOST_OK) {
        error = velk_host_status_text(status);
        return StepStatus::BadLine;
    }
    return StepStatus::Ok;
}

}  // namespace

StepDef BackgroundStep() {
    return {"background",
            {},
            RunBackground,
            nullptr,
            R"(  {"background": true|false}       the app goes to the background / comes back
)"};
}

}  // namespace velk::host
