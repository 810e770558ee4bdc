#pragma once
// A GET of a whole file that survives a dropped connection: when the connection breaks, the
// request is sent again after a back-off and, when the server named the version it sent (an
// entity tag or a modification date), asks only for the rest ("Range: bytes=N-" with
// "If-Range"); a server that answers the whole file again (200) restarts it. At most `tries`
// exchanges, all within the one time-out. Failures that another try would not mend (an error
// status, a time-out, an oversized reply) end it at once.
//   auto got = std::make_shared<net::ResumableGet>();
//   co_await net::FetchResumable(got, url, {.timeoutSeconds = 60});
//   if (got->error.failed()) ... else got->body
#include <memory>
#include <string>

#include "velk/frame/Task.h"
#include "velk/net/NetError.h"

namespace velk::net {

struct ResumableGetOptions {
    int timeoutSeconds = 60;  // the whole fetch, every try and back-off included
    int tries = 3;
    size_t maxBytes = size_t{256} << 20;
};

struct ResumableGet {
    NetError error;     // how it failed in the end (None on success)
    long status = 0;    // status of the last reply
    std::string body;   // the whole file on success
    int exchanges = 0;  // requests sent
    int resumed = 0;    // of them, answered with the rest of the file (206)
};

/// The fetch as a frame task; the outcome lands in `out` when it ends.
Task FetchResumable(std::shared_ptr<ResumableGet> out, std::string url,
                    ResumableGetOptions options = {});

}  // namespace velk::net
