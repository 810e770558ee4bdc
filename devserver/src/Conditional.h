#pragma once
// Conditional and ranged reads (GET/HEAD) shared by the object store and the static files:
// If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and Range with If-Range, in
// the order HTTP evaluates them.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "Http.h"

namespace velk::devserver {

/// What a read is evaluated against: the current entity tag (quoted), modification time and
/// size of the resource.
struct ResourceState {
    std::string etag;
    time_t modified = 0;
    uint64_t size = 0;
};

struct ReadPlan {
    int status = 200;            // 200 whole, 206 one range, 304, 412 or 416
    uint64_t first = 0;          // first byte to send (200/206)
    uint64_t length = 0;         // bytes to send (200/206)
    const char* condition = "";  // the header that failed (412)
};

/// Evaluates the request's preconditions and its Range against `resource`. A Range of several
/// ranges, of another unit or of bad syntax is ignored (the whole resource is sent); a range
/// that starts past the end is 416.
ReadPlan PlanRead(const HttpRequest& request, const ResourceState& resource);

/// Sets what a reply of `plan` carries besides its body: Accept-Ranges, Content-Range (206 and
/// 416), and ETag and Last-Modified (every status but 412 and 416).
void SetReadHeaders(HttpResponse& reply, const ReadPlan& plan, const ResourceState& resource);

}  // namespace velk::devserver
