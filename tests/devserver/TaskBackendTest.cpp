// Task backend: getTask shapes per avatar id, and the three reports with their validation.
#include "Support.h"

namespace velk::devserver::test {
namespace {

class TaskBackendTest : public DevserverTest {
protected:
    // Posts the id as a form, checks the "success" envelope and returns what is under "data". Its
    // checks are non-fatal, so a failed request still reaches the caller's own expectations with
    // an empty value.
    Json GetTask(const std::string& avatarId) {
        auto res = Client()->Post("/api1/Task/getTask", "avatar_id=" + avatarId,
                                  "application/x-www-form-urlencoded");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "");
        Json reply = res ? ParseJson(res->body) : Json();
        EXPECT_EQ(json::Text(reply["msg"]), "success");
        return reply["data"];
    }
};

TEST_F(TaskBackendTest, GetTaskAnswersEachTaskShape) {
    // Default: one single task for the avatar, gender from its record.
    Json single = GetTask("1002");
    EXPECT_EQ(single["avatar_id"], 1002);
    ASSERT_TRUE(single["task_data"].is_array());
    // The name task_data occurs twice: the outer one lists tasks, and a single task has its own
    // inner list of steps.
    Json task = single["task_data"][0];
    EXPECT_EQ(task["task_type"], "single");
    EXPECT_EQ(task["avatar_id"], 1002);
    EXPECT_EQ(task["gender"], "female");
    ASSERT_EQ(task["task_data"].size(), 2u);
    EXPECT_EQ(task["task_data"][0]["animation_id"], "twist_f");
    for (const char* key :
         {"animation_id", "hair_id", "cloths_id", "pants_id", "shoes_id", "id", "bg_id"})
        EXPECT_TRUE(task["task_data"][1].contains(key)) << key;

    server->SetTask(1001, {"persons"});
    // For a pair the avatar_id is one string with both ids, where a single task has an integer.
    Json persons = GetTask("1001")["task_data"][0];
    EXPECT_NE(persons["task_type"], "single");
    EXPECT_EQ(persons["avatar_id"], "1001,1002");
    for (const char* key : {"id", "temp_id", "man", "woman"})
        EXPECT_TRUE(persons["task_data"][0][key].is_string()) << key;

    // The third and fourth values come back as bgm and task_id at the top level of the data. The
    // two video entries are flat, with avatar_id and animation_id directly in them.
    server->SetTask(1001, {"video", "", "http://127.0.0.1/static/bgm.mp3", "T-9"});
    Json video = GetTask("1001");
    EXPECT_EQ(video["task_id"], "T-9");
    EXPECT_EQ(video["bgm"], "http://127.0.0.1/static/bgm.mp3");
    ASSERT_EQ(video["task_data"].size(), 2u);
    for (const auto& entry : video["task_data"]) {
        EXPECT_EQ(entry["task_type"], "video");
        EXPECT_TRUE(entry["avatar_id"].is_number_integer());
        EXPECT_TRUE(entry["animation_id"].is_string());
    }

    // Task text given here is returned as it stands: the avatar_id remains -1 although 55 was
    // asked for. Comparing the compact form also pins the order of the keys.
    server->SetTask(55,
                    {"single", "[{\"task_type\":\"single\",\"avatar_id\":-1,\"task_data\":[]}]"});
    EXPECT_EQ(json::Compact(GetTask("55")["task_data"]),
              "[{\"task_type\":\"single\",\"avatar_id\":-1,\"task_data\":[]}]");
    // Having no task is still a "success" reply, since GetTask checks that; the task_data key is
    // simply absent.
    server->SetTask(56, {"none"});
    EXPECT_FALSE(GetTask("56").contains("task_data"));

    // A multipart form works too; a missing or non-numeric id does not.
    httplib::MultipartFormDataItems form = {{"avatar_id", "1002", "", ""}};
    EXPECT_EQ(Client()->Post("/api1/Task/getTask", form)->status, 200);
    EXPECT_EQ(Client()->Post("/api1/Task/getTask", "", "application/x-www-form-urlencoded")->status,
              400);
    // The value begins with a valid number, so this catches a parser that stops at the first
    // non-digit.
    EXPECT_EQ(
        Client()
            ->Post("/api1/Task/getTask", "avatar_id=1;DROP", "application/x-www-form-urlencoded")
            ->status,
        400);
    // The path exists for POST, hence 405 and not 404.
    EXPECT_EQ(Client()->Get("/api1/Task/getTask")->status, 405);
}

TEST_F(TaskBackendTest, ReportsAreValidatedAndRecorded) {
    auto client = Client();
    // One request with its exact body, its content type and the status it must get.
    struct Case {
        const char* path;
        std::string body;
        const char* type;
        int status;
    };
    // saveForm takes this absolute URL but refuses the relative one below, whereas uploadPtk
    // accepts a relative path, and even an empty one together with code "400".
    const std::string url = "\"url\":\"https://bucket.example/Avatar/Gif/ABC_twist.gif\"";
    // Refused bodies stay close to accepted ones. The pair without team_id, man and woman fails,
    // as does a form without an id. In uploadPtk the code must be a string and avatar_id a number,
    // so swapping either type gives 400. For upImage the refused forms have two images with an
    // empty back_type, or five images and no back_type.
    const Case cases[] = {
        {"/api1/Task/saveForm", "{\"avatar_id\":1001,\"id\":\"s1\"," + url + "}",
         "application/json", 200},
        {"/api1/Task/saveForm",
         "{\"avatar_id\":\"1001,1002\",\"team_id\":\"1001,1002\",\"man\":\"a\",\"woman\":\"b\","
         "\"id\":\"p1\"," +
             url + "}",
         "application/json", 200},
        {"/api1/Task/saveForm",
         "{\"avatar_id\":1001,\"task_type\":\"video\",\"id\":\"v1\"," + url + "}",
         "application/json", 200},
        {"/api1/Task/saveForm", "{\"avatar_id\":\"1001,1002\",\"id\":\"p1\"," + url + "}",
         "application/json", 400},
        {"/api1/Task/saveForm", "{\"avatar_id\":1001,\"id\":\"s1\",\"url\":\"Avatar/Gif/x.gif\"}",
         "application/json", 400},
        {"/api1/Task/saveForm", "{\"avatar_id\":1001," + url + "}", "application/json", 400},
        {"/api1/Task/saveForm", "avatar_id=1", "application/x-www-form-urlencoded", 400},
        {"/api1/Task/uploadPtk",
         "{\"code\":\"200\",\"avatar_id\":1001,\"task_id\":\"T1\",\"url\":\"Avatar/Video/a.mp4\"}",
         "application/json", 200},
        {"/api1/Task/uploadPtk",
         "{\"code\":\"400\",\"avatar_id\":1001,\"task_id\":\"T1\",\"url\":\"\"}",
         "application/json", 200},
        {"/api1/Task/uploadPtk",
         "{\"code\":200,\"avatar_id\":1001,\"task_id\":\"T1\",\"url\":\"x\"}", "application/json",
         400},
        {"/api1/Task/uploadPtk",
         "{\"code\":\"200\",\"avatar_id\":\"1001\",\"task_id\":\"T1\",\"url\":\"x\"}",
         "application/json", 400},
        {"/api1/Uploads/upImage",
         "url=Avatar%2F1.png&avatar_id=1001&imgs=a,b,c,d,e&headimg=h.png&bgimg=&back_type=world",
         "application/x-www-form-urlencoded", 200},
        {"/api1/Uploads/upImage",
         "url=Avatar%2F1.png&avatar_id=1001&imgs=a,b&headimg=h.png&bgimg=&back_type=",
         "application/x-www-form-urlencoded", 400},
        {"/api1/Uploads/upImage", "url=a&avatar_id=1001&imgs=a,b,c,d,e&headimg=h&bgimg=",
         "application/x-www-form-urlencoded", 400},
    };
    int accepted = 0;
    for (const auto& c : cases) {
        auto res = client->Post(c.path, c.body, c.type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
        Json reply = ParseJson(res->body);
        // The message in the body has to agree with the status in both directions.
        EXPECT_EQ(json::Text(reply["msg"]) == "success", c.status == 200) << res->body;
        // Adds 1 for an expected 200, which comes to 3 saveForm + 2 uploadPtk + 1 upImage = 6.
        accepted += c.status == 200;
    }
    auto reports = server->Reports();
    // Refused requests leave no report. This check is fatal because the indexes up to 5 below
    // depend on the count.
    ASSERT_EQ(static_cast<int>(reports.size()), accepted);
    EXPECT_EQ(reports[0].kind, "saveForm");
    EXPECT_EQ(reports[0].body, cases[0].body);
    // Reports keep arrival order with refusals left out: 0 to 2 are saveForm, 3 and 4 uploadPtk, 5
    // upImage.
    EXPECT_EQ(reports[3].kind, "uploadPtk");
    EXPECT_EQ(reports[5].kind, "upImage");
    // The form fields are stored decoded (%2F became a slash), in the order sent, and the empty
    // bgimg is kept.
    EXPECT_EQ(reports[5].fieldsJson,
              "{\"url\":\"Avatar/"
              "1.png\",\"avatar_id\":\"1001\",\"imgs\":\"a,b,c,d,e\",\"headimg\":\"h.png\","
              "\"bgimg\":\"\",\"back_type\":\"world\"}");
}

}  // namespace
}  // namespace velk::devserver::test
