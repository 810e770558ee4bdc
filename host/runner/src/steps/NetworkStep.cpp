// {"network": "down"|"up"}: the local services stop answering for a while, or answer again.
#include "velk/devserver/Server.h"

#include "Steps.h"

namespace velk::host {
namespace {

StepStatus RunNetwork(const Json& step, devserver::Server& local, std::string& error) {
    const std::string state = json::Text(step["network"]);
    const Json& seconds = json::Member(step, "seconds");
    // "up" matches only without "seconds". With them it falls through to the next test, which
    // refuses it because the state is not "down".
    if (state == "up" && seconds.is_null()) {
        local.EndOutage();
        return StepStatus::Ok;
    }
    // The type is tested before the value is read as a double. The lower bound is exclusive and
    // the upper one inclusive, so 0.5 and 3600 pass while 0 and 3601 are refused.
    if (state != "down" ||
        !(seconds.is_null() ||
          (seconds.is_number() && seconds.get<double>() > 0 && seconds.get<double>() <= 3600))) {
        error = "\"network\" must be \"down\" (with \"seconds\" from 0 to 3600) or \"up\"";
        return StepStatus::BadLine;
    }
    // A missing "seconds" is passed as 0.0, which stands for an outage that lasts until an "up"
    // step. That is why an explicit 0 must not get this far: it would ask for an endless outage.
    local.SetOutage(seconds.is_null() ? 0.0 : seconds.get<double>());
    return StepStatus::Ok;
}

}  // namespace

StepDef NetworkStep() {
    return {"network",
            {"seconds"},
            nullptr,
            RunNetwork,
            R"(  {"network": "down", "seconds": S}
                                   the local services stop answering for S seconds of wall
                                   time, as a partitioned link would (without "seconds":
                                   until an "up" step); requests sent meanwhile are answered
                                   once it is over, unless they timed out first (a request
                                   in flight holds the virtual clock, so its time-out counts
                                   the outage as on the real clock) (local services only)
  {"network": "up"}                the local services answer again (local services only)
)"};
}

}  // namespace velk::host
