// Avatar service and job server over loopback HTTP: tokens, generation, polling, archives,
// records and profiles.
#include <cmath>
#include <sstream>

#include "Support.h"
#include "velk/testing/GermanLocale.h"

namespace velk::devserver::test {
namespace {

// Checks the avatar service by sending real HTTP requests to the fixture's server and comparing
// status codes, JSON fields and the bytes of downloaded archives. An image posted to
// generateAvatar gives an id, polling getResult with that id leads to SUCCESS, and the avatar's
// record then holds the URL of an archive that is fetched and unzipped. Restart puts changed
// options into force where a test needs them. Ids 1001 and 1002 belong to demo avatars that can be
// read without generating anything first.
class AvatarServiceTest : public DevserverTest {};

TEST_F(AvatarServiceTest, MissingOrUnknownTokenIsRefusedWithMsg) {
    auto client = Client();
    struct Case {
        const char* path;
        httplib::Headers headers;
        const char* msg;
    };
    // An empty token counts as a missing one, so the first two cases expect the same message. The
    // avatar 1001 exists, yet a wrong token gets 401 for it and not the record.
    const Case cases[] = {
        {"/api/v1/users/getLatestAvatar", {}, "missing x-app-token"},
        {"/api/v1/users/getLatestAvatar", {{"x-app-token", ""}}, "missing x-app-token"},
        {"/api/v1/users/getAvatarById?avatar_id=1001",
         {{"x-app-token", "nope"}},
         "invalid x-app-token"},
        {"/api/v1/jobs/getResult?biz_id=1001",
         {{"x-app-token", "test-token-012345678"}},
         "invalid x-app-token"},
    };
    for (const auto& c : cases) {
        auto res = client->Get(c.path, c.headers);
        // An httplib result holds no response when the connection failed, so it is tested before
        // the arrow operator reads from it. ASSERT ends the test here, where EXPECT would go on
        // and use the empty result.
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 401) << c.path;
        EXPECT_EQ(json::Text(ParseJson(res->body)["msg"]), c.msg) << c.path;
    }
}

TEST_F(AvatarServiceTest, TokensFileInDataFolderIsAccepted) {
    Restart([&](Options& o) {
        // An ofstream does not create missing directories, so the folder has to exist before the
        // file is opened.
        std::filesystem::create_directories(o.dataDir);
        // The stream is a temporary that closes at the end of this statement, so the tokens are
        // written out before the lambda returns.
        std::ofstream(std::filesystem::path(o.dataDir) / "tokens.txt")
            << "# comment\nfile-token-1\n";
    });
    auto res = Client()->Get("/api/v1/users/getAvatarById?avatar_id=1001", Auth("file-token-1"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(AvatarServiceTest, GenerateAcceptsOnlyRealImages) {
    auto client = Client();
    struct Case {
        std::string bytes;
        const char* field;
        int status;
    };
    // A signature alone is not enough: the fourth case starts with the three bytes of a JPEG and
    // is still refused. The last case holds a good JPEG under another field name.
    const Case cases[] = {
        {MakeJpeg(32, 32, 200, 150, 120), "inputFile", 200},
        {MakePng(32, 32, 200, 150, 120), "inputFile", 200},
        {"GIF89a not an image we take", "inputFile", 400},
        {"\xFF\xD8\xFF garbage after a JPEG signature", "inputFile", 400},
        {"plain text", "inputFile", 400},
        {MakeJpeg(32, 32, 1, 2, 3), "otherField", 400},
    };
    for (const auto& c : cases) {
        // File name and type are the same for every case, so the replies can differ only through
        // the bytes and the field name. The PNG is accepted although it is labelled image/jpg.
        httplib::MultipartFormDataItems form = {{c.field, c.bytes, "selfie.jpg", "image/jpg"}};
        auto res = client->Post("/api/v1/jobs/generateAvatar", Auth(), form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        Json reply = ParseJson(res->body);
        if (c.status == 200) {
            EXPECT_EQ(json::Text(reply["msg"]), "success");
            EXPECT_TRUE(reply["avatar_id"].is_string());
            // The id arrives as a string and is converted for the comparison. New ids must lie
            // above the demo ids 1001 and 1002.
            EXPECT_GT(std::stoll(reply["avatar_id"].get<std::string>()), 1002);
        } else {
            EXPECT_FALSE(json::Text(reply["msg"]).empty());
        }
    }
    // A form without a file at all, and broken multipart bodies.
    struct Raw {
        const char* type;
        std::string body;
    };
    const std::string jpeg = MakeJpeg(8, 8, 1, 2, 3);
    // In order: a form of another type, a multipart type without a boundary, a body where the
    // boundary does not occur, a part without a closing delimiter, and a part whose header is not
    // ended by a blank line. The last two carry a good JPEG, so their 400 comes from the framing.
    const Raw raws[] = {
        {"application/x-www-form-urlencoded", "avatar=1"},
        {"multipart/form-data", "--x\r\n\r\n"},
        {"multipart/form-data; boundary=x", "no delimiter here"},
        {"multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; name=\"inputFile\"; filename=\"a.jpg\"\r\n\r\n" +
             jpeg},
        {"multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; name=\"inputFile\"; filename=\"a.jpg\"" + jpeg},
    };
    for (const auto& raw : raws) {
        auto res = client->Post("/api/v1/jobs/generateAvatar", Auth(), raw.body, raw.type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << raw.type;
        EXPECT_FALSE(json::Text(ParseJson(res->body)["msg"]).empty());
    }
    // The same file, well framed, is accepted.
    std::string framed =
        "--x\r\nContent-Disposition: form-data; name=\"inputFile\"; filename=\"a.jpg\"\r\n"
        "Content-Type: image/jpg\r\n\r\n" +
        jpeg + "\r\n--x--\r\n";
    EXPECT_EQ(
        client
            ->Post("/api/v1/jobs/generateAvatar", Auth(), framed, "multipart/form-data; boundary=x")
            ->status,
        200);
}

TEST_F(AvatarServiceTest, PollingReportsRisingProgressThenSuccessWithArchiveUrl) {
    // With 3, the first three polls must say "in progress" and the fourth must report success. The
    // loop count below has to change together with this number.
    Restart([](Options& o) { o.pollsBeforeDone = 3; });
    auto client = Client();
    httplib::MultipartFormDataItems form = {
        {"inputFile", MakeJpeg(40, 40, 90, 60, 50), "a.jpg", "image/jpg"}};
    auto res = client->Post("/api/v1/jobs/generateAvatar", Auth(), form);
    ASSERT_TRUE(res && res->status == 200);
    std::string id = ParseJson(res->body)["avatar_id"];

    // Starts below zero so that a first progress of 0 passes. After that the value must rise
    // strictly and stay below 100: 0, 40, 80 would pass, 0, 40, 40 would not.
    int last = -1;
    for (int i = 0; i < 3; ++i) {
        auto poll = client->Get("/api/v1/jobs/getResult?biz_id=" + id, Auth());
        ASSERT_TRUE(poll);
        Json reply = ParseJson(poll->body);
        EXPECT_EQ(json::Text(reply["msg"]), "in progress");
        EXPECT_EQ(json::Text(reply["code"]), "1");
        EXPECT_EQ(json::Text(reply["status"]).find("SUCCESS"), std::string::npos);
        int progress = std::stoi(json::Text(reply["progress"]));
        EXPECT_GT(progress, last);
        EXPECT_LT(progress, 100);
        last = progress;
    }
    auto done = client->Get("/api/v1/jobs/getResult?biz_id=" + id, Auth());
    ASSERT_TRUE(done);
    Json reply = ParseJson(done->body);
    EXPECT_EQ(json::Text(reply["msg"]), "success");
    EXPECT_EQ(json::Text(reply["status"]), "SUCCESS");
    std::string url = json::Text(json::Path(reply, "data.s3_result_path.result"));
    // rfind with position 0 can match only at the very start, so a result of 0 means that the URL
    // begins with this prefix.
    EXPECT_EQ(url.rfind(server->baseUrl() + "/results/", 0), 0u) << url;
    // Further polls stay finished.
    auto again = client->Get("/api/v1/jobs/getResult?biz_id=" + id, Auth());
    EXPECT_EQ(json::Text(ParseJson(again->body)["status"]), "SUCCESS");

    // Someone else's job and unknown jobs are not found; a bad id is refused.
    EXPECT_EQ(client->Get("/api/v1/jobs/getResult?biz_id=" + id, Auth(kOtherToken))->status, 404);
    // An unknown id gets the same 404 as another token's job, so the status does not tell the two
    // apart.
    EXPECT_EQ(client->Get("/api/v1/jobs/getResult?biz_id=999999", Auth())->status, 404);
    // The %20 decodes to a space, so the id reads "1 OR 1". It must be a number as a whole; taking
    // just the leading 1 would turn this into a lookup of job 1.
    EXPECT_EQ(client->Get("/api/v1/jobs/getResult?biz_id=1%20OR%201", Auth())->status, 400);
}

TEST_F(AvatarServiceTest, CartoonArchiveHoldsAttributesAndShapeFromTheSelfie) {
    // Declared outside the block because the parsing below must not run under the German locale:
    // std::stod follows the C locale and would stop at the point, reading "1.5" as 1.
    std::vector<std::pair<std::string, std::string>> entries;
    {
        // Made under a German locale, the archive's numbers still have a decimal point.
        velk::testing::GermanLocale german;
        ASSERT_EQ(german.error(), "");
        std::string id = GenerateAndFinish(MakeSelfie({30, 20, 10}, {220, 180, 150}));
        auto res = Client()->Get("/api/v1/users/getAvatarById?avatar_id=" + id, Auth());
        ASSERT_TRUE(res && res->status == 200);
        // The record's result_json holds archive URLs by kind: "result" is followed here,
        // "realistic" in the next test.
        std::string url = json::Text(json::Path(ParseJson(res->body), "data.result_json.result"));
        auto archive = GetUrl(url);
        ASSERT_TRUE(archive && archive->status == 200);
        entries = ReadZip(archive->body);
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "attribute.json");
    EXPECT_EQ(entries[1].first, "shape.param");

    Json attributes = ParseJson(entries[0].second);
    for (const char* key :
         {"Male", "No_Beard", "Eyeglasses", "Wavy_Hair", "Bangs", "Bald", "Goatee", "Mustache",
          "Sideburns", "Black_Hair", "Blond_Hair", "Brown_Hair", "Gray_Hair"}) {
        // A missing key reads as null and fails here, before get<double> would throw on it.
        ASSERT_TRUE(attributes[key].is_number()) << key;
        EXPECT_GE(attributes[key].get<double>(), -1.0) << key;
        EXPECT_LE(attributes[key].get<double>(), 1.0) << key;
    }
    // The sign carries the decision the app reads with its zero thresholds.
    EXPECT_EQ(attributes["Male"].get<double>() > 0.0, attributes["gender"] == "male");
    // Colours are blue, green, red of the sampled regions.
    EXPECT_EQ(attributes["hair_bgr"], Json::array({10, 20, 30}));
    // The selfie was made with skin {220, 180, 150} in red, green, blue order, so the reversed
    // triple must come back exactly.
    EXPECT_EQ(attributes["skin_bgr"], Json::array({150, 180, 220}));
    EXPECT_GT(attributes["Black_Hair"].get<double>(), 0.0);

    std::istringstream lines(entries[1].second);
    std::string line;
    int count = 0;
    double sumSquares = 0;
    while (std::getline(lines, line)) {
        // The allowed characters leave out the comma and also the letter e, so a coefficient
        // written as 1e-05 fails as well. An empty line passes this check, but stod then throws on
        // it.
        ASSERT_EQ(line.find_first_not_of("-0123456789."), std::string::npos) << line;
        double value = std::stod(line);
        EXPECT_LE(std::abs(value), 25.0);
        // The sum of squares is zero only if every coefficient is zero, so the check after the
        // loop rejects a flat shape.
        sumSquares += value * value;
        ++count;
    }
    EXPECT_EQ(count, 400);
    EXPECT_GT(sumSquares, 0.0);

    // The same picture gives the same avatar; another picture another face shape.
    auto archiveOf = [&](const std::string& selfie) {
        std::string avatar = GenerateAndFinish(selfie);
        auto record = Client()->Get("/api/v1/users/getAvatarById?avatar_id=" + avatar, Auth());
        return ReadZip(
            GetUrl(json::Text(json::Path(ParseJson(record->body), "data.result_json.result")))
                ->body);
    };
    // Compares names and full contents with the archive made under the German locale. Nothing in
    // either file may therefore depend on the avatar id, the time or the locale.
    EXPECT_EQ(archiveOf(MakeSelfie({30, 20, 10}, {220, 180, 150})), entries);
    auto other = archiveOf(MakeSelfie({200, 160, 90}, {150, 110, 90}));
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(ParseJson(other[0].second)["hair_bgr"], Json::array({90, 160, 200}));
    std::istringstream mine(entries[1].second), theirs(other[1].second);
    int compared = 0, differ = 0;
    // The loop stops at the end of the shorter list, so 400 compared pairs show that the second
    // shape has no fewer lines than the first.
    for (std::string x, y; std::getline(mine, x) && std::getline(theirs, y); ++compared)
        if (std::abs(std::stod(x) - std::stod(y)) > 1e-6) ++differ;
    EXPECT_EQ(compared, 400);
    EXPECT_GT(differ, 300) << "coefficients that differ between the two faces";
}

TEST_F(AvatarServiceTest, RealisticArchiveHasBothGenderFolders) {
    auto res = Client()->Get("/api/v1/users/getAvatarById?avatar_id=1002", Auth());
    ASSERT_TRUE(res && res->status == 200);
    auto archive =
        GetUrl(json::Text(json::Path(ParseJson(res->body), "data.result_json.realistic")));
    ASSERT_TRUE(archive && archive->status == 200);
    std::map<std::string, std::string> entries;
    // The map makes the checks independent of the order in the archive, unlike the cartoon test,
    // which indexes by position.
    for (auto& [name, data] : ReadZip(archive->body)) entries[name] = data;
    ASSERT_TRUE(entries.count("attribute.json"));
    ASSERT_TRUE(entries.count("hair_color.txt"));
    for (const char* folder : {"bs0701_Male/", "bs1701_Female/"}) {
        for (const char* file : {"head.obj", "teeth.obj", "l_eyeBall.obj", "r_eyeBall.obj",
                                 "tex_head_diff_2048_02_03.jpg", "tex_hand_diff_512_02_03.jpg",
                                 "tex_body_diff_1024_02_03.jpg"}) {
            std::string name = std::string(folder) + file;
            // Asserted before entries[name] is read, because operator[] would insert an empty
            // string for a missing file.
            ASSERT_TRUE(entries.count(name)) << name;
            // Pictures must start with the JPEG signature. The .obj models must have a line
            // starting with "f ", which is a face, so a file of vertices alone fails.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg")
                EXPECT_EQ(entries[name].substr(0, 3), "\xFF\xD8\xFF") << name;
            else
                EXPECT_NE(entries[name].find("\nf "), std::string::npos) << name;
        }
    }
    std::istringstream lines(entries["hair_color.txt"]);
    int values = 0;
    // A newline at the end of the file adds no extra line, so three numbers give exactly three
    // values with or without it.
    for (std::string line; std::getline(lines, line); ++values) {
        int v = std::stoi(line);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
    }
    EXPECT_EQ(values, 3);
}

TEST_F(AvatarServiceTest, RecordsListsAndProfiles) {
    auto client = Client();
    // A new user has no latest avatar; the demo avatars are readable by id for everybody.
    EXPECT_EQ(client->Get("/api/v1/users/getLatestAvatar", Auth())->status, 404);
    auto demo = client->Get("/api/v1/users/getAvatarById?avatar_id=1001", Auth(kOtherToken));
    ASSERT_EQ(demo->status, 200);
    Json record = ParseJson(demo->body)["data"];
    EXPECT_EQ(record["id"], 1001);
    EXPECT_TRUE(record["profile"].is_null());
    // Tells a filled object from an empty one by the length of its text: "null" has 4 characters
    // and "{}" has 2, while {"a":1} already has 7.
    EXPECT_GE(json::Compact(record["result_json"]).size(), 7u);

    std::string first = GenerateAndFinish(MakeJpeg(24, 24, 10, 10, 10));
    std::string second = GenerateAndFinish(MakeJpeg(24, 24, 200, 10, 10));
    auto latest = client->Get("/api/v1/users/getLatestAvatar", Auth());
    ASSERT_EQ(latest->status, 200);
    EXPECT_EQ(json::Text(ParseJson(latest->body)["data"]["id"]), second);
    auto list = client->Get("/api/v1/users/getAvatars", Auth());
    Json avatars = ParseJson(list->body)["data"];
    ASSERT_EQ(avatars.size(), 2u);
    // The avatar made first stands at index 1, so the list runs from newest to oldest and agrees
    // with getLatestAvatar.
    EXPECT_EQ(json::Text(avatars[1]["id"]), first);
    EXPECT_EQ(
        ParseJson(client->Get("/api/v1/users/getAvatars", Auth(kOtherToken))->body)["data"].size(),
        0u);

    // Save a profile and read it back; the background path stays as sent.
    std::string body = "{\"avatar_id\":" + first +
                       ",\"profile\":{\"gender\":\"male\",\"bg\":\"bg/sea.jpg\",\"init\":1}}";
    auto saved = client->Post("/api/v1/users/saveAvatarProfile", Auth(), body, "application/json");
    ASSERT_EQ(saved->status, 200);
    EXPECT_EQ(json::Text(ParseJson(saved->body)["msg"]), "success");
    auto read = client->Get("/api/v1/users/getAvatarById?avatar_id=" + first, Auth());
    // Comparing the text also fixes the order of the keys and the types: sorted keys would put
    // "bg" before "gender", and 1 must not come back as "1".
    EXPECT_EQ(json::Compact(ParseJson(read->body)["data"]["profile"]),
              "{\"gender\":\"male\",\"bg\":\"bg/sea.jpg\",\"init\":1}");

    struct Case {
        std::string body;
        const char* token;
        int status;
    };
    // The id must be a JSON number and the profile an object that is present. The last body is
    // valid and differs only in the token, so saving to another user's avatar gives 403, whereas
    // polling another user's job gives 404.
    const Case invalid[] = {
        {"not json", kToken, 400},
        {"{\"avatar_id\":\"" + first + "\",\"profile\":{}}", kToken, 400},
        {"{\"avatar_id\":" + first + ",\"profile\":\"text\"}", kToken, 400},
        {"{\"avatar_id\":" + first + "}", kToken, 400},
        {"{\"avatar_id\":424242,\"profile\":{}}", kToken, 404},
        {"{\"avatar_id\":" + first + ",\"profile\":{}}", kOtherToken, 403},
    };
    for (const auto& c : invalid) {
        auto res = client->Post("/api/v1/users/saveAvatarProfile", Auth(c.token), c.body,
                                "application/json");
        EXPECT_EQ(res->status, c.status) << c.body;
        EXPECT_NE(json::Text(ParseJson(res->body)["msg"]), "success");
    }
    EXPECT_EQ(client->Get("/api/v1/users/getAvatarById?avatar_id=abc", Auth())->status, 400);
    EXPECT_EQ(client->Get("/api/v1/users/getAvatarById?avatar_id=77777", Auth())->status, 404);
}

TEST_F(AvatarServiceTest, StateSurvivesARestart) {
    std::string id = GenerateAndFinish(MakeJpeg(24, 24, 10, 80, 10));
    // The empty lambda changes no option, so the new server finds the same data folder.
    Restart([](Options&) {});
    auto res = Client()->Get("/api/v1/users/getLatestAvatar", Auth());
    ASSERT_EQ(res->status, 200);
    Json data = ParseJson(res->body)["data"];
    EXPECT_EQ(json::Text(data["id"]), id);
    // baseUrl is read after the restart, so the archive URL must point at the server now running,
    // even if its port has changed.
    EXPECT_EQ(json::Text(data["result_json"]["result"]).rfind(server->baseUrl(), 0), 0u);
}

TEST_F(AvatarServiceTest, RecordsEveryRequestWithHeadersInOrderAndBodyBytes) {
    // Drops the records made so far, so that the single request below is the only one counted.
    server->ClearRecords();
    httplib::Client client(server->baseUrl());
    client.set_keep_alive(false);
    httplib::Headers headers = {{"x-app-token", kToken}};
    auto res = client.Post("/api/v1/users/textToSpeech?x=1", headers,
                           "{\"language\":\"EN\",\"speaker_model_id\":\"1001\",\"text\":\"hi\"}",
                           "application/json");
    ASSERT_TRUE(res);
    auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v1/users/textToSpeech?x=1");
    EXPECT_EQ(r.body, "{\"language\":\"EN\",\"speaker_model_id\":\"1001\",\"text\":\"hi\"}");
    // The header was sent as "x-app-token", so the lookup has to ignore case, as HTTP header names
    // do.
    EXPECT_EQ(r.Header("X-App-Token"), kToken);
    EXPECT_EQ(r.status, 200);
    // Only the address is compared, because the system picks the client's port anew for a
    // connection.
    EXPECT_EQ(r.peer.rfind("127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace velk::devserver::test
