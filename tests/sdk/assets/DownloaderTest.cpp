/*
 * Runs the asset downloaders against a local HTTP server and checks the events they raise and the
 * files they leave on disk. A test builds an archive in memory, puts it in the server's map,
 * starts a downloader whose handlers fill an outcome record, then steps the engine loop until an
 * event arrives. The server answers on its own thread, so the map of served files is guarded by a
 * mutex. Cache tests go on to damage, replace or link the unpacked files and load them again. The
 * last tests do the same for speech audio and for textures.
 */
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "velk/audio/AudioClip.h"
#include "velk/core/GameObject.h"
#include "velk/core/Resources.h"
#include "velk/media/Image.h"
#include "velk/media/ZipArchive.h"
#include "velk/net/HttpRequest.h"
#include "velk/render/Texture.h"
#include "velk/sdk/assets/TextureLoader.h"
#include "velk/sdk/assets/VelkAvatarDownloader.h"
#include "velk/sdk/assets/VelkCartoonAvatarDownloader.h"
#include "velk/sdk/assets/VelkDownloadCache.h"
#include "velk/sdk/assets/VelkTTSDownloader.h"
#include "velk/testing/EngineFixture.h"
#include "velk/testing/TempDir.h"

namespace fs = std::filesystem;
using namespace VelkSDK;

namespace {

// Packs the entries in the order given and passes their names on as they are, so tests can also
// build archives with "../" or absolute names for the downloader to refuse.
std::string Zip(std::initializer_list<std::pair<std::string, std::string>> entries) {
    velk::media::ZipWriter w;
    for (const auto& [name, bytes] : entries) w.Add(name, bytes);
    auto bytes = w.Finish().value();
    return std::string(bytes.begin(), bytes.end());
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, so a missing file and an empty one look alike here.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Colours are stored blue first: hair [10,20,30] must come out as red 30/255, green 20/255, blue
// 10/255. The skin values 255, 0 and 51 all differ, so a swapped channel shows up.
const char* kAttr = R"({"hair_bgr":[10,20,30],"skin_bgr":[255,0,51],"Male":0.8})";

// Outcome of one downloader call, counted per event.
struct Outcome {
    // Counters rather than flags, so that a second event for the same download is noticed.
    int successes = 0;
    int failures = 0;
    std::string error;
    velk::Json attr;
    std::vector<std::string> shape;
    // Starts from -1, which no colour expected in these tests uses, so a handler that never ran
    // cannot pass for one that delivered black.
    Color hair{-1}, skin{-1};
    GenderAssetMap objs, texs;
    bool done() const { return successes + failures > 0; }
};

// Each test gets a new fixture, and with it an empty temporary data directory, its own server and
// its own map of files. Nothing cached by one test is seen by the next.
class DownloaderTest : public velk::testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        velk::AppPaths::SetDataDirectory((_dataDir / "data").string());
        // The pattern takes all that follows /files/ as the key. The lookup happens per request,
        // so a test may add files while the server is already running. The handler runs on a
        // server thread, hence the lock.
        _server.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(_mutex);
            auto it = _files.find(req.matches[1].str());
            if (it == _files.end()) {
                res.status = 404;
                return;
            }
            // The type is the same for all bodies, including the WAV and text files of the speech
            // test, which must succeed all the same.
            res.set_content(it->second, "application/zip");
        });
        _server.set_keep_alive_max_count(1);  // one request per connection: no idle worker threads
        // Binding comes before the thread starts: the system picks a free port, and the number is
        // then known to Url() without any locking.
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() before the listen loop runs would be lost, and join() would wait for ever.
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: the client is reset while the server still answers, stop() makes the
    // listen call return, and join() waits for that. A std::thread destroyed while still joinable
    // would end the process.
    void TearDown() override {
        velk::net::HttpClient::Reset();
        _server.stop();
        _thread.join();
        EngineFixture::TearDown();
    }

    // Serving a name again replaces its earlier content. The lock keeps the write apart from a
    // request being answered.
    std::string Serve(const std::string& name, std::string bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        _files[name] = std::move(bytes);
        return Url(name);
    }
    // Does not check that the name is served; tests pass an unknown name here to get a 404.
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(_port) + "/files/" + name;
    }
    fs::path Root(const std::string& id) const { return _dataDir / "data" / id; }
    fs::path DataDir() const { return _dataDir; }

    // Makes a new object and downloader per call, so events of different calls never mix. The
    // handlers hold a reference to the outcome, which therefore has to stay in place until the
    // last event has been delivered.
    VelkCartoonAvatarDownloader* Cartoon(Outcome& out) {
        auto* d =
            velk::GameObject::Create("downloader")->AddComponent<VelkCartoonAvatarDownloader>();
        d->OnCartoonAvatarDownloadSuccess.Add([&out](const velk::Json& attr,
                                                     const std::vector<std::string>& shape,
                                                     const Color& hair, const Color& skin) {
            ++out.successes;
            out.attr = attr;
            out.shape = shape;
            out.hair = hair;
            out.skin = skin;
        });
        d->OnCartoonAvatarDownloadFail.Add([&out](const std::string& e) {
            ++out.failures;
            out.error = e;
        });
        return d;
    }
    // The realistic counterpart of Cartoon(): its success event carries asset maps for both
    // genders and no shape or skin, so those two fields keep their starting values.
    VelkAvatarDownloader* Realistic(Outcome& out) {
        auto* d = velk::GameObject::Create("downloader")->AddComponent<VelkAvatarDownloader>();
        d->OnAvatarDownloadSuccess.Add([&out](const GenderAssetMap& objs,
                                              const GenderAssetMap& texs, const velk::Json& attr,
                                              const Color& hair) {
            ++out.successes;
            out.objs = objs;
            out.texs = texs;
            out.attr = attr;
            out.hair = hair;
        });
        d->OnAvatarDownloadFail.Add([&out](const std::string& e) {
            ++out.failures;
            out.error = e;
        });
        return d;
    }
    void RunUntilDone(const Outcome& out) {
        // A failed ASSERT leaves this helper but not the test that called it, so callers still
        // check the counts themselves.
        ASSERT_TRUE(loop().RunUntil([&] { return out.done(); }, 30.0));
        loop().RunFor(0.2);  // nothing further may arrive
    }

private:
    // Has to be declared before the reference below, which is bound to its path; members are
    // initialised in order of declaration.
    velk::testing::TempDir _tmp{"velk-assets"};
    const fs::path& _dataDir = _tmp.path();
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    std::mutex _mutex;
    std::map<std::string, std::string> _files;
};

}  // namespace

TEST_F(DownloaderTest, CartoonArchiveIsUnpackedParsedAndCached) {
    std::string url = Serve(
        "a.zip",
        Zip({{"preview.png", "png"}, {"attribute.json", kAttr}, {"shape.param", "0.5\n\n-1\n"}}));
    Outcome out;
    auto* d = Cartoon(out);
    EXPECT_FALSE(d->HasLocalAssets("av1"));
    d->DownloadAvatarAssets(url, "av1");
    RunUntilDone(out);
    ASSERT_EQ(out.successes, 1) << out.error;
    EXPECT_EQ(out.failures, 0);
    EXPECT_EQ(velk::json::Float(velk::json::Member(out.attr, "Male")), 0.8);
    // The blank line in the middle is kept as an empty entry, while the newline at the end adds
    // none: "0.5\n\n-1\n" gives three entries, not four.
    EXPECT_EQ(out.shape, (std::vector<std::string>{"0.5", "", "-1"}));
    EXPECT_EQ(out.hair, Color(30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1));
    EXPECT_EQ(out.skin, Color(51 / 255.0f, 0, 1, 1));
    EXPECT_EQ(ReadAll(Root("av1") / "attribute.json"), kAttr);
    // The preview was in the archive but is not among the files the downloader unpacks.
    EXPECT_FALSE(fs::exists(Root("av1") / "preview.png"));
    EXPECT_TRUE(logs().Contains("File name: attribute.json"));
    EXPECT_TRUE(logs().Contains("File written to path: " + (Root("av1") / "shape.param").string()));
    EXPECT_TRUE(d->HasLocalAssets("av1"));

    Outcome local;
    Cartoon(local)->LoadLocalAssets("av1");
    // Checked without running the loop: loading from the cache raises its event inside the call.
    EXPECT_EQ(local.successes, 1);
    EXPECT_EQ(local.shape, out.shape);
    EXPECT_EQ(local.hair, out.hair);

    Outcome fromPath;
    fs::create_directories(DataDir() / "elsewhere");
    // The folder holds attribute.json alone. Loading by path refuses it, although a downloaded
    // archive without shape.param is accepted.
    std::ofstream(DataDir() / "elsewhere" / "attribute.json") << "{}";
    auto* other = Cartoon(fromPath);
    other->LoadLocalAssetsFromLocalPate((DataDir() / "elsewhere").string());
    EXPECT_EQ(fromPath.error, "Local assets does not exist!");
    EXPECT_EQ(other->avatarId(), "");
}

// The files of a folder, relative, with their contents.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    // A missing root gives an empty map; the directory iterator would throw on it.
    if (!fs::exists(root)) return out;
    // Folders themselves are not recorded, so an empty one does not show in the result. Names use
    // forward slashes on all platforms.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = ReadAll(e.path());
    return out;
}

TEST_F(DownloaderTest, ACacheEntryIsReplacedWholeAndNothingIsLeftHalfWritten) {
    Outcome first;
    Cartoon(first)->DownloadAvatarAssets(
        Serve("v1.zip", Zip({{"attribute.json", R"({"v":1})"}, {"shape.param", "1\n"}})), "7");
    RunUntilDone(first);
    ASSERT_EQ(first.successes, 1) << first.error;
    // Something else of the same avatar beside the entry.
    fs::create_directories(Root("7") / "bs0701_Male");
    // This file is not part of the entry, so the second download must replace the entry without
    // clearing the whole avatar folder.
    std::ofstream(Root("7") / "bs0701_Male" / "head.obj") << "v 0 0 0\n";

    Outcome second;
    Cartoon(second)->DownloadAvatarAssets(
        Serve("v2.zip", Zip({{"attribute.json", R"({"v":2})"}, {"shape.param", "2\n2\n"}})), "7");
    RunUntilDone(second);
    ASSERT_EQ(second.successes, 1) << second.error;
    auto tree = Tree(Root("7"));
    EXPECT_EQ(tree["attribute.json"], R"({"v":2})");
    EXPECT_EQ(tree["shape.param"], "2\n2\n");
    EXPECT_EQ(tree["bs0701_Male/head.obj"], "v 0 0 0\n");
    EXPECT_EQ(tree.count(".velk-entry.json"), 1u);
    // The four are attribute.json, shape.param, the entry's record and the head.obj put beside
    // them. A leftover from the first version would raise the count.
    EXPECT_EQ(tree.size(), 4u);
    // A failing download leaves the entry as it was; no staging folder stays behind.
    Outcome bad;
    // attribute.json is valid and comes first in the archive; the entry after it is what fails.
    // Had files been written straight into the avatar folder, version 3 would now be mixed with
    // version 2.
    Cartoon(bad)->DownloadAvatarAssets(
        Serve("bad.zip", Zip({{"attribute.json", R"({"v":3})"}, {"sub/shape.param", "3\n"}})), "7");
    RunUntilDone(bad);
    EXPECT_EQ(bad.failures, 1);
    EXPECT_EQ(Tree(Root("7")), tree);
    // is_empty throws on a missing path, so the staging folder itself is expected to remain, with
    // nothing in it.
    EXPECT_TRUE(fs::is_empty(DataDir() / "data" / ".velk-staging"));
    Outcome local;
    auto* d = Cartoon(local);
    EXPECT_TRUE(d->CheckLocalAssets("7"));
    // Staging folders a crashed run left behind go once they are old; a recent one (another
    // download in flight) stays.
    const fs::path stale = DataDir() / "data" / ".velk-staging" / "7.new-crashed";
    const fs::path recent = DataDir() / "data" / ".velk-staging" / "8.new-running";
    fs::create_directories(stale);
    fs::create_directories(recent);
    // Only the modification time tells the two folders apart by age, so it is set back two hours
    // after the folder is made. The clean-up is then triggered by an ordinary download for the
    // same avatar.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    Outcome third;
    Cartoon(third)->DownloadAvatarAssets(Url("v1.zip"), "7");
    RunUntilDone(third);
    EXPECT_EQ(third.successes, 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent));
    // A name of the cache's own is no avatar id.
    EXPECT_EQ(d->GetRootAssetPath(".velk-staging"), "");
}

TEST_F(DownloaderTest, EveryTruncatedCacheFileIsFoundDamaged) {
    Outcome out;
    Cartoon(out)->DownloadAvatarAssets(
        Serve("a.zip", Zip({{"attribute.json", kAttr}, {"shape.param", "0.5\n-1\n0.25\n"}})), "9");
    RunUntilDone(out);
    ASSERT_EQ(out.successes, 1) << out.error;
    // Taken before any damage, both to list the files and to restore them. It includes the record
    // file, so a cut record is tested as well.
    const auto good = Tree(Root("9"));
    for (const auto& [name, bytes] : good) {
        // For the 12 bytes of shape.param the cuts are 0, 6 and 11. The last one drops just the
        // final newline and leaves all three numbers readable, so parsing alone would not reveal
        // it. Files must not be empty here, or size() - 1 would wrap round.
        for (size_t len : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE(name + " cut to " + std::to_string(len));
            fs::resize_file(Root("9") / name, len);
            Outcome local;
            auto* d = Cartoon(local);
            EXPECT_EQ(d->CheckLocalAssets("9").code, AssetErrorCode::DamagedCache);
            d->LoadLocalAssets("9");
            EXPECT_EQ(local.successes, 0);
            EXPECT_EQ(local.failures, 1);
            // Puts the file back whole, so each cut is judged alone. The temporary stream is
            // closed at the end of the statement, before the next check reads the file.
            std::ofstream(Root("9") / name, std::ios::binary) << bytes;
        }
    }
    // An entry without its record is not trusted either; a folder given by path needs none.
    fs::remove(Root("9") / ".velk-entry.json");
    Outcome unrecorded, byPath;
    EXPECT_EQ(Cartoon(unrecorded)->CheckLocalAssets("9").code, AssetErrorCode::DamagedCache);
    Cartoon(byPath)->LoadLocalAssetsFromLocalPate(Root("9").string());
    EXPECT_EQ(byPath.successes, 1) << byPath.error;
    // Dropping must also work on an entry that no longer passes the check, and it takes the whole
    // avatar folder with it.
    EXPECT_TRUE(Cartoon(unrecorded)->DropLocalAssets("9"));
    EXPECT_FALSE(fs::exists(Root("9")));
}

TEST_F(DownloaderTest, CartoonArchiveWithoutShapeParamStillSucceeds) {
    Outcome out;
    Cartoon(out)->DownloadAvatarAssets(Serve("b.zip", Zip({{"attribute.json", "{}"}})), "av2");
    RunUntilDone(out);
    ASSERT_EQ(out.successes, 1) << out.error;
    // A missing shape.param yields an empty list, not a failure.
    EXPECT_TRUE(out.shape.empty());
    // Absent colour keys read as 0.
    EXPECT_EQ(out.hair, Color(0, 0, 0, 1));
}

TEST_F(DownloaderTest, FailuresReportOneEventWithTheReason) {
    struct Case {
        std::string name;
        std::string archive;
        std::string id;
        std::string error;  // fragment
    } cases[] = {
        {"missing", "", "av", "HTTP/1.1 404 Not Found"},
        {"sub.zip", Zip({{"sub/attribute.json", "{}"}}), "av", "its folder does not exist"},
        {"slip.zip", Zip({{"attribute.json", "{}"}, {"../../evil.json", "{}"}}), "av",
         "\"..\" component"},
        {"abs.zip", Zip({{"/tmp/attribute.json", "{}"}}), "av", "absolute name"},
        {"json.zip", Zip({{"attribute.json", "{not json"}}), "av", "not valid JSON"},
        {"junk.zip", "this is not a zip archive at all", "av", "zip"},
        {"ok.zip", Zip({{"attribute.json", "{}"}}), "../escape", "Invalid avatar id"},
        {"ok.zip", Zip({{"attribute.json", "{}"}}), "", "Invalid avatar id"},
    };
    // Several cases share the id "av", so the final check that attribute.json is absent covers all
    // of them at once, including the archive whose JSON does not parse.
    for (const auto& c : cases) {
        // An empty archive field means the name is not served at all, which gives the 404 case.
        std::string url = c.archive.empty() ? Url(c.name) : Serve(c.name, c.archive);
        Outcome out;
        Cartoon(out)->DownloadAvatarAssets(url, c.id);
        RunUntilDone(out);
        EXPECT_EQ(out.successes, 0) << c.name;
        EXPECT_EQ(out.failures, 1) << c.name;
        EXPECT_NE(out.error.find(c.error), std::string::npos) << c.name << ": " << out.error;
    }
    // Nothing was written outside the avatar roots, and refused archives wrote nothing at all.
    EXPECT_FALSE(fs::exists(DataDir() / "evil.json"));
    // From data/av, "../../evil.json" ends beside the data folder; from a staging folder, one
    // level deeper, it ends inside data. Both places are therefore checked.
    EXPECT_FALSE(fs::exists(DataDir() / "data" / "evil.json"));
    EXPECT_FALSE(fs::exists(DataDir() / "data" / "escape"));
    EXPECT_FALSE(fs::exists(Root("av") / "attribute.json"));

    // Nothing is expected to listen on port 1, so there is no HTTP status to report. The error
    // text depends on the system, and the test asks only that there is one.
    Outcome refused;
    Cartoon(refused)->DownloadAvatarAssets("http://127.0.0.1:1/none.zip", "av");
    RunUntilDone(refused);
    EXPECT_EQ(refused.failures, 1);
    EXPECT_FALSE(refused.error.empty());
}

TEST_F(DownloaderTest, BombArchiveIsRefused) {
    Outcome out;
    auto* d = Cartoon(out);
    // The limit is 1048576 bytes, set on this downloader before it starts; the entry unpacks to
    // 4194304, four times as much. The error has to name the limit.
    d->archiveLimits.maxEntryBytes = 1 << 20;
    d->DownloadAvatarAssets(Serve("bomb.zip", Zip({{"shape.param", std::string(4 << 20, '0')}})),
                            "av");
    RunUntilDone(out);
    EXPECT_EQ(out.failures, 1);
    EXPECT_NE(out.error.find("limit 1048576"), std::string::npos) << out.error;
    EXPECT_FALSE(fs::exists(Root("av") / "shape.param"));
}

TEST_F(DownloaderTest, EveryTruncatedArchiveGivesOneFailure) {
    const std::string zip = Zip({{"attribute.json", kAttr}, {"shape.param", "1\n2\n"}});
    // Covers all proper prefixes, from the empty body up to one byte short. A zip file keeps its
    // closing directory record at the end, so each cut damages that at least.
    for (size_t len = 0; len < zip.size(); ++len)
        Serve("cut" + std::to_string(len), zip.substr(0, len));
    // One download at a time, each on its own downloader.
    std::vector<Outcome> outs(zip.size());
    for (size_t len = 0; len < zip.size(); ++len) {
        // The handlers refer to elements of outs, which is why the vector has its full size from
        // the start; growing it would leave those references dangling.
        Cartoon(outs[len])->DownloadAvatarAssets(Url("cut" + std::to_string(len)), "av");
        ASSERT_TRUE(loop().RunUntil([&] { return outs[len].done(); }, 30.0)) << len;
    }
    // The counts are read after this extra time, so a second failure arriving late from any of the
    // downloads is still caught.
    loop().RunFor(0.2);
    for (size_t len = 0; len < zip.size(); ++len) {
        EXPECT_EQ(outs[len].failures, 1) << len;
        EXPECT_EQ(outs[len].successes, 0) << len;
    }
    EXPECT_FALSE(fs::exists(Root("av") / "attribute.json"));
}

namespace {
// A realistic archive: both gender folders with every mesh and texture, and a file to skip.
std::string RealisticZip() {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"attribute.json", kAttr}, {"hair_color.txt", "10\n20\n30\n"}, {"readme.txt", "skip"}};
    // Each file's content is its own path within the archive, so a test can tell from the bytes
    // which gender and which part it was given.
    for (const char* folder : {"bs0701_Male/", "bs1701_Female/"})
        for (const char* file : {"head.obj", "teeth.obj", "tex_head_diff_2048_02_03.jpg",
                                 "tex_hand_diff_512_02_03.jpg", "tex_body_diff_1024_02_03.jpg"})
            entries.emplace_back(std::string(folder) + file, std::string(folder) + file);
    // Uses the writer directly because Zip() takes a fixed initializer list, while these entries
    // are put together at run time.
    velk::media::ZipWriter w;
    for (const auto& [n, b] : entries) w.Add(n, b);
    auto bytes = w.Finish().value();
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

TEST_F(DownloaderTest, RealisticArchiveFillsBothGenderFolders) {
    Outcome out;
    auto* d = Realistic(out);
    EXPECT_FALSE(d->HasLocalAssets("real"));
    d->DownloadAvatarAssets(Serve("real.zip", RealisticZip()), "real");
    RunUntilDone(out);
    ASSERT_EQ(out.successes, 1) << out.error;
    EXPECT_EQ(out.hair, Color(30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1));
    const std::string root = Root("real").string();
    EXPECT_EQ(out.objs.at(AvatarBodyPart::HEAD),
              VelkGenderAsset(root + "/bs0701_Male/head.obj", root + "/bs1701_Female/head.obj"));
    // ROOT stands for the two gender folders themselves, with a trailing slash, not for a texture
    // file.
    EXPECT_EQ(out.texs.at(AvatarBodyPart::ROOT),
              VelkGenderAsset(root + "/bs0701_Male/", root + "/bs1701_Female/"));
    // The archive has a hand texture but no hand mesh, so the mesh map must have no entry for it,
    // not an empty one.
    EXPECT_EQ(out.objs.count(AvatarBodyPart::HAND), 0u);
    EXPECT_EQ(ReadAll(out.texs.at(AvatarBodyPart::BODY).femaleAsset),
              "bs1701_Female/tex_body_diff_1024_02_03.jpg");
    EXPECT_FALSE(fs::exists(Root("real") / "readme.txt"));
    EXPECT_TRUE(d->HasLocalAssets("real"));

    Outcome local;
    Realistic(local)->LoadLocalAssets("real");
    EXPECT_EQ(local.successes, 1) << local.error;
    EXPECT_EQ(local.hair, out.hair);

    Outcome shortHair;
    // Two lines where a colour needs three: the download must fail, and the load further down
    // shows that nothing usable was stored under this id.
    Realistic(shortHair)->DownloadAvatarAssets(
        Serve("short.zip", Zip({{"hair_color.txt", "10\n20\n"}})), "real2");
    RunUntilDone(shortHair);
    EXPECT_EQ(shortHair.failures, 1);
    EXPECT_NE(shortHair.error.find("3 needed"), std::string::npos) << shortHair.error;

    Outcome missing;
    Realistic(missing)->LoadLocalAssets("real2");
    EXPECT_EQ(missing.error, "Local assets does not exist!");
}

TEST_F(DownloaderTest, AGenderFolderThatIsALinkIsNeverFollowed) {
    Outcome first;
    Realistic(first)->DownloadAvatarAssets(Serve("real.zip", RealisticZip()), "real");
    RunUntilDone(first);
    ASSERT_EQ(first.successes, 1) << first.error;
    // A scratch folder with a whole male folder's files, which a followed link would find.
    const fs::path scratch = DataDir() / "scratch";
    fs::copy(Root("real") / "bs0701_Male", scratch);
    // Sorted because directory order is unspecified. Pairing name and content makes an added,
    // removed or overwritten file show up in the comparison.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch))
            names.push_back(e.path().filename().string() + ":" + ReadAll(e.path()));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto intact = listing();
    // Kernels without openat2 (before 5.6, many phones) resolve a path one part at a time.
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "the component walk" : "openat2");
        if (walk) ::setenv("VELK_TEST_NO_OPENAT2", "1", 1);
        // In the second round this removes the real folder that the first round's download put in
        // place of the link.
        fs::remove_all(Root("real") / "bs0701_Male");
        fs::create_directory_symlink(scratch, Root("real") / "bs0701_Male");
        Outcome out;
        auto* d = Realistic(out);
        // The link leads to a complete set of files, so a check that followed it would answer
        // true.
        EXPECT_FALSE(d->HasLocalAssets("real"));
        d->DownloadAvatarAssets(Serve("real.zip", RealisticZip()), "real");
        RunUntilDone(out);
        EXPECT_EQ(out.successes, 1) << out.error;
        // symlink_status looks at the path itself and not at its target: the download must have
        // replaced the link with a real folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(Root("real") / "bs0701_Male")));
        EXPECT_TRUE(d->HasLocalAssets("real"));
        // The scratch files must be neither overwritten nor deleted, which would happen if the
        // replacement had gone through the link.
        EXPECT_EQ(listing(), intact);
        ::unsetenv("VELK_TEST_NO_OPENAT2");
    }
}

namespace {
struct SpeechOutcome {
    int successes = 0, failures = 0;
    std::string error;
    std::shared_ptr<velk::AudioClip> clip;
    std::string anim;
};
}  // namespace

TEST_F(DownloaderTest, SpeechAssetsArriveTogetherOrFailSeparately) {
    // 800 mono samples at 16000 per second, so 0.05 s of sound; the sample count must survive the
    // trip through WAV.
    auto clip = velk::AudioClip::Create("tone", 800, 1, 16000);
    auto wav = velk::EncodeWav16(*clip);
    std::string wavUrl = Serve("speech.wav", std::string(wav.begin(), wav.end()));
    std::string animUrl = Serve("speech.txt", "25 visemeJawOpen\n0 0.5\n");

    auto make = [](SpeechOutcome& out) {
        auto* d = velk::GameObject::Create("tts")->AddComponent<VelkTTSDownloader>();
        d->OnTTSDownloadSuccess.Add(
            [&out](const std::shared_ptr<velk::AudioClip>& c, const std::string& a) {
                ++out.successes;
                out.clip = c;
                out.anim = a;
            });
        d->OnTTSDownloadFail.Add([&out](const std::string& e) {
            ++out.failures;
            out.error = e;
        });
        return d;
    };
    SpeechOutcome ok;
    make(ok)->DownloadAssets(wavUrl, animUrl);
    ASSERT_TRUE(loop().RunUntil([&] { return ok.successes + ok.failures > 0; }, 30.0));
    loop().RunFor(0.2);
    EXPECT_EQ(ok.successes, 1) << ok.error;
    ASSERT_TRUE(ok.clip);
    EXPECT_EQ(ok.clip->samples(), 800);
    EXPECT_EQ(ok.anim, "25 visemeJawOpen\n0 0.5\n");

    SpeechOutcome audioFails;
    make(audioFails)->DownloadAssets(Url("missing.wav"), animUrl);
    // Runs for a fixed time and does not stop at the first event, because the test also counts
    // what comes after it.
    loop().RunFor(1.0);
    EXPECT_EQ(audioFails.failures, 1);
    EXPECT_EQ(audioFails.successes, 0);
    EXPECT_EQ(audioFails.error, "HTTP/1.1 404 Not Found");

    SpeechOutcome bothFail;
    make(bothFail)->DownloadAssets(animUrl, Url("missing.txt"));  // text is no WAV, and a 404
    loop().RunFor(1.0);
    // Audio and text each report their own failure, so two events arrive for one call.
    EXPECT_EQ(bothFail.failures, 2);
    EXPECT_EQ(bothFail.successes, 0);
}

TEST_F(DownloaderTest, TexturesComeFromFilesOrTheByteCache) {
    velk::media::Image img;
    img.width = 3;
    img.height = 2;
    // 3 by 2 pixels with 4 bytes each, 24 in all. The unusual width of 3 is what later identifies
    // the loaded texture.
    img.rgba.assign(3 * 2 * 4, 200);
    auto png = velk::media::EncodePng(img).value();
    const std::string path = (DataDir() / "tex.png").string();
    fs::create_directories(DataDir());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

    auto* loader = velk::GameObject::Create("textures")->AddComponent<TextureLoader>();
    std::vector<std::pair<int, TexMap>> got;
    loader->OnTextureloadSuccess.Add([&got](VelkAvatar*, const std::shared_ptr<velk::Texture2D>& t,
                                            TexMap slot) { got.emplace_back(t->width(), slot); });
    // The last argument chooses the source: true reads the string as a file path, false as a key
    // in the byte cache.
    loader->LoadTexture(nullptr, path, TexMap::HEAD, true);
    EXPECT_TRUE(got.empty());  // arrives in a later frame
    loader->LoadTexture(nullptr, path + ".missing", TexMap::BODY, true);
    loop().RunFor(0.2);
    // Two requests but one event: the missing file is only logged.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(3, TexMap::HEAD));
    EXPECT_TRUE(logs().Contains("Cannot read texture file"));

    auto& cache = VelkDownloadCache::Instance();
    cache.AddToFileCache("mem://hand", std::string(png.begin(), png.end()));
    cache.AddToCache("mem://stream", std::make_shared<std::stringstream>("v 1 2 3"));
    loader->LoadTexture(nullptr, "mem://hand", TexMap::HAND, false);
    // An unknown key raises no success event, so the count below rises by one and not by two.
    loader->LoadTexture(nullptr, "mem://none", TexMap::HAND, false);
    loop().RunFor(0.2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].second, TexMap::HAND);
    // Clears the cached file bytes but leaves the stream entries, which are kept separately.
    cache.ClearCache();
    EXPECT_FALSE(cache.GetFileCache("mem://hand"));
    EXPECT_TRUE(cache.GetCache("mem://stream"));
}
