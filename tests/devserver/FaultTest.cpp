// Fault injection per path, seen by a plain HTTP client: delay, drop, reset mid-body, HTML
// status page, malformed JSON, slow body; counted faults; the fault table file.
#include <chrono>
#include <fstream>

#include "Support.h"

namespace velk::devserver::test {
namespace {

// Sets faults on the running server and checks what reaches an ordinary client through one shared
// request for avatar 1001. The first test sets the faults in code, one after another on the same
// path, and compares with a reply taken while no fault was set. The second loads them from a file
// through Restart, then shows that a server given a bad file does not start.
class FaultTest : public DevserverTest {
protected:
    httplib::Result Get() {
        return Client()->Get("/api/v1/users/getAvatarById?avatar_id=1001", Auth());
    }
};

TEST_F(FaultTest, EachFaultKindAsTheClientSeesIt) {
    // The fault path has no query, yet it applies to requests that carry ?avatar_id=1001.
    const std::string path = "/api/v1/users/getAvatarById";
    const std::string healthy = Get()->body;

    server->SetFault(path, {Fault::Kind::Delay, 150});
    auto start = std::chrono::steady_clock::now();
    auto delayed = Get();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    ASSERT_TRUE(delayed);
    EXPECT_EQ(delayed->body, healthy);

    server->SetFault(path, {Fault::Kind::Drop});
    auto dropped = Get();
    EXPECT_FALSE(dropped);

    server->SetFault(path, {Fault::Kind::Reset});
    auto reset = Get();
    EXPECT_FALSE(reset);  // the body ends early with a reset

    // The fields go by position: the second is the delay in milliseconds, unused here, and the
    // third is the status to send.
    server->SetFault(path, {Fault::Kind::Status, 0, 503});
    auto status = Get();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 503);
    EXPECT_EQ(status->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(status->body.find("<h1>503 Service Unavailable</h1></center>\r\n"), std::string::npos)
        << status->body;
    EXPECT_FALSE(json::Parse(status->body));

    server->SetFault(path, {Fault::Kind::Malformed});
    auto malformed = Get();
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 200);
    EXPECT_FALSE(json::Parse(malformed->body)) << malformed->body;

    // The 503 only fills its position before the last field; the body must still arrive whole and
    // unchanged.
    server->SetFault(path, {Fault::Kind::SlowBody, 2, 503, 64});
    auto slow = Get();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body, healthy);

    server->ClearFaults();
    EXPECT_EQ(Get()->body, healthy);

    // Requests dropped by a fault are still recorded, with no status.
    auto requests = server->Requests();
    ASSERT_GE(requests.size(), 3u);
    // Index 0 is the healthy request, 1 the delayed one and 2 the dropped one.
    EXPECT_EQ(requests[2].status, 0);
}

TEST_F(FaultTest, CountedAndPrefixFaultsFromTheTableFile) {
    std::string file = (dir->path() / "faults.json").string();
    std::ofstream(file) << R"({"faults":[
        {"path":"/api/v1/users/getAvatarById","kind":"status","status":502,"times":2},
        {"path":"/api1/*","kind":"malformed"},
        {"path":"/api/v1/users/getLatestAvatar","kind":"status","status":500,
         "body":{"status":{"status":"ERROR","messageId":"msg_911_error"}}}]})";
    Restart([&](Options& o) { o.faultsFile = file; });
    // With "times" set to 2, the fault covers two requests and the third is served normally.
    EXPECT_EQ(Get()->status, 502);
    EXPECT_EQ(Get()->status, 502);
    EXPECT_EQ(Get()->status, 200);
    auto task =
        Client()->Post("/api1/Task/getTask", "avatar_id=1001", "application/x-www-form-urlencoded");
    ASSERT_TRUE(task);
    EXPECT_FALSE(json::Parse(task->body));
    auto custom = Client()->Get("/api/v1/users/getLatestAvatar", Auth());
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->status, 500);
    // A "body" in the table replaces the HTML page and makes the reply JSON.
    EXPECT_EQ(custom->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(custom->body, "{\"status\":{\"status\":\"ERROR\",\"messageId\":\"msg_911_error\"}}");

    // A broken table stops the start with a clear error.
    std::ofstream(file) << R"({"faults":[{"path":"nope","kind":"explode"}]})";
    server->Stop();
    // A copy, so the fixture's own options keep their previous value.
    Options broken = options;
    broken.faultsFile = file;
    Server other(broken);
    std::string error;
    EXPECT_FALSE(other.Start(&error));
    EXPECT_NE(error.find("fault"), std::string::npos) << error;
}

}  // namespace
}  // namespace velk::devserver::test
