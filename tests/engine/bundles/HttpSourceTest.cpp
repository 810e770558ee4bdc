/*
 * Runs the bundle loader's HTTP source against an in-process server that serves the fixture's
 * packed files and can corrupt, cut or refuse its replies. The server counts requests per file,
 * which lets a test tell a network fetch from a disk cache hit. Each test points the loader at the
 * server, requests assets or download sizes, and waits for the callback before it looks at
 * results, hit counts and cache files. Configuring a new source over the same cache folder plays
 * the part of a program restart.
 */
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "BundleTestSupport.h"
#include "velk/net/HttpRequest.h"

namespace velk::bundles {
namespace {

using testsupport::BundleFixture;
namespace fs = std::filesystem;

// Serves the packed output folder under /content/ on 127.0.0.1, counting requests per file.
class ContentServer {
public:
    // CutBundles: the next `cuts` bundle replies break off halfway (the connection closes).
    enum class Mode { Normal, CorruptBundles, NotFound, CutBundles };

    explicit ContentServer(std::string folder) : _folder(std::move(folder)) {
        _server.Get(R"(/content/([A-Za-z0-9._-]+))", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
            std::string file = req.matches[1];
            Mode mode;
            {
                std::lock_guard lock(_mutex);
                // Counted before the mode is looked at, so refused, corrupted and cut replies are
                // hits too, and the totals the tests expect include them.
                _hits[file]++;
                mode = _mode;
            }
            std::string bytes;
            if (mode == Mode::NotFound || !ReadFile(_folder + "/" + file, bytes)) {
                res.status = 404;
                return;
            }
            // The catalogue stays intact so that the loader gets as far as the bundle. One flipped
            // bit keeps the length, leaving only the hash to show the damage.
            if (mode == Mode::CorruptBundles && file != "catalog.json")
                bytes[bytes.size() / 2] ^= 0x20;
            if (mode == Mode::CutBundles && file != "catalog.json" && _cuts > 0) {
                --_cuts;
                const std::string half = bytes.substr(0, bytes.size() / 2);
                // The full size is announced but only the first half is written; returning false
                // on the next call makes httplib drop the connection, so the client gets fewer
                // bytes than promised. The provider runs after this handler has returned, hence
                // the capture of `half` by value.
                res.set_content_provider(bytes.size(), "application/octet-stream",
                                         [half](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) sink.write(half.data(), half.size());
                                             return offset == 0;  // then the connection is dropped
                                         });
                return;
            }
            res.set_content(bytes, "application/octet-stream");
        });
        _server.set_keep_alive_max_count(1);  // no idle connections to wait for on stop
        // Binding before the thread starts means the port is already known when BaseUrl is first
        // called. The constructor then waits until the server runs, so a test can send requests at
        // once.
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping makes the listening call return, which lets the join finish. The thread and the
    // handler both use `this`, so they must be done before the members go.
    ~ContentServer() {
        _server.stop();
        _thread.join();
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_port) + "/content"; }
    int Hits(const std::string& file) {
        std::lock_guard lock(_mutex);
        // A file that was never requested gets a new entry here and reads as 0.
        return _hits[file];
    }
    void SetMode(Mode mode, int cuts = 0) {
        std::lock_guard lock(_mutex);
        _mode = mode;
        _cuts = cuts;
    }

private:
    std::string _folder;
    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::map<std::string, int> _hits;
    Mode _mode = Mode::Normal;
    int _cuts = 0;
};

class HttpSourceTest : public BundleFixture {
protected:
    void SetUp() override {
        BundleFixture::SetUp();
        cache = root + "/cache";
    }
    void TearDown() override {
        // Loader and client are reached through static calls and would carry their state into the
        // next test, so they are reset before the base fixture is torn down.
        BundleLoader::Reset();
        net::HttpClient::Reset();
        BundleFixture::TearDown();
    }
    // Starts over with a new source on the unchanged cache folder: what the loader held in memory
    // is dropped, what is on disk remains. A source from an earlier call still gives valid cache
    // paths, since the folder is the same.
    std::shared_ptr<HttpSource> UseServer(const std::string& baseUrl, int timeout = 0) {
        BundleLoader::Reset();
        HttpSourceOptions o;
        o.baseUrl = baseUrl;
        o.cacheDirectory = cache;
        o.timeoutSeconds = timeout;
        auto source = std::make_shared<HttpSource>(o);
        BundleLoader::Configure(source);
        return source;
    }
    // Turns the asynchronous load into a blocking call: the callback copies the result out and
    // sets the flag that Run waits for. If Run gives up, the test is marked failed and a
    // default-made result is returned.
    LoadResult<JsonAsset> Load(const std::string& key) {
        LoadResult<JsonAsset> out;
        bool done = false;
        BundleLoader::LoadAsset<JsonAsset>(key, [&](const LoadResult<JsonAsset>& r) {
            out = r;
            done = true;
        });
        EXPECT_TRUE(Run([&] { return done; }, 120));
        return out;
    }
    // Gives the bytes still to be fetched for `key`, dependencies included, so a key whose bundles
    // are all cached gives 0. A failed query also fails the test.
    uint64_t DownloadSize(const std::string& key) {
        SizeResult out;
        bool done = false;
        BundleLoader::GetDownloadSize(key, [&](const SizeResult& r) {
            out = r;
            done = true;
        });
        EXPECT_TRUE(Run([&] { return done; }, 120));
        EXPECT_TRUE(out.ok()) << out.error.message;
        return out.bytes;
    }
    std::string cache;
};

TEST_F(HttpSourceTest, DownloadsOnceThenServesFromTheDiskCache) {
    ContentServer server(output);
    // The expected sizes, file names and hashes come from the packer's own catalogue, not from the
    // download under test.
    const BundleRecord& tables = *pack.catalogue.FindBundle("tables");
    const BundleRecord& icons = *pack.catalogue.FindBundle("icons");
    auto source = UseServer(server.BaseUrl());

    // Icons need their dependency too.
    EXPECT_EQ(DownloadSize("Icon_BG"), tables.size + icons.size);
    EXPECT_EQ(DownloadSize("Config_Acc"), tables.size);
    auto first = Load("Config_Acc");
    ASSERT_TRUE(first.ok()) << first.error.message;
    EXPECT_EQ(server.Hits(tables.file), 1);
    EXPECT_EQ(DownloadSize("Config_Acc"), 0u);
    EXPECT_TRUE(fs::exists(source->CachePath(tables)));

    // A fresh start with the same cache: the catalogue is asked again, the bundle is not.
    UseServer(server.BaseUrl());
    // Another key than before but from the same bundle, so it needs no new request for the bundle
    // file.
    auto second = Load("Config_BG");
    ASSERT_TRUE(second.ok()) << second.error.message;
    // One catalogue request for each source configured so far; the size queries and the load of
    // the first source shared theirs.
    EXPECT_EQ(server.Hits("catalog.json"), 2);
    EXPECT_EQ(server.Hits(tables.file), 1);

    // Bundles the catalogue no longer names leave the cache; other files stay.
    ASSERT_TRUE(WriteFileAtomic(cache + "/tables_2.velk", "old"));
    ASSERT_TRUE(WriteFileAtomic(cache + "/notes.txt", "keep"));
    // Both files are in place before the new source starts, and the clean-up must have happened by
    // the time its load completes.
    UseServer(server.BaseUrl());
    ASSERT_TRUE(Load("Config_BG").ok());
    EXPECT_FALSE(fs::exists(cache + "/tables_2.velk"));
    EXPECT_TRUE(fs::exists(cache + "/notes.txt"));
    EXPECT_TRUE(fs::exists(source->CachePath(tables)));
}

// The service still has a bundle whose download broke off: it is fetched again after a
// back-off, up to three exchanges; three breaks in a row are a network error and nothing is
// cached.
TEST_F(HttpSourceTest, ABrokenDownloadIsFetchedAgain) {
    ContentServer server(output);
    const BundleRecord& tables = *pack.catalogue.FindBundle("tables");
    server.SetMode(ContentServer::Mode::CutBundles, 2);
    auto source = UseServer(server.BaseUrl(), 30);
    auto r = Load("Config_Acc");
    ASSERT_TRUE(r.ok()) << r.error.message;
    // Two cut replies and then a whole one.
    EXPECT_EQ(server.Hits(tables.file), 3);
    EXPECT_TRUE(fs::exists(source->CachePath(tables)));

    // With the file still cached, the next load would be served from disk and never meet the cut
    // replies.
    fs::remove(source->CachePath(tables));
    server.SetMode(ContentServer::Mode::CutBundles, 3);
    UseServer(server.BaseUrl(), 30);
    auto lost = Load("Config_Acc");
    EXPECT_FALSE(lost.ok());
    EXPECT_EQ(lost.error.code, BundleErrorCode::NetworkError) << lost.error.message;
    // The server's count runs on across sources: 3 from the first load plus 3 broken exchanges.
    EXPECT_EQ(server.Hits(tables.file), 6);
    EXPECT_FALSE(fs::exists(source->CachePath(tables)));
}

TEST_F(HttpSourceTest, DamagedCacheEntryIsFetchedAgain) {
    ContentServer server(output);
    const BundleRecord& tables = *pack.catalogue.FindBundle("tables");
    auto source = UseServer(server.BaseUrl());
    ASSERT_TRUE(Load("Config_Acc").ok());
    const std::string path = source->CachePath(tables);

    std::string bytes;
    ASSERT_TRUE(ReadFile(path, bytes));
    bytes[10] ^= 0x01;
    ASSERT_TRUE(WriteFileAtomic(path, bytes));
    UseServer(server.BaseUrl());
    // Same size, so the size query trusts it; the load checks the hash.
    auto r = Load("Config_Acc");
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(server.Hits(tables.file), 2);
    EXPECT_TRUE(logs().Contains("is damaged"));

    // A wrong length is noticed by the size query already, which reports the whole bundle as still
    // to be fetched.
    ASSERT_TRUE(WriteFileAtomic(path, "short"));
    UseServer(server.BaseUrl());
    EXPECT_EQ(DownloadSize("Config_Acc"), tables.size);
    ASSERT_TRUE(Load("Config_Acc").ok());
    EXPECT_EQ(server.Hits(tables.file), 3);
    std::string repaired;
    ASSERT_TRUE(ReadFile(path, repaired));
    // Hashing the file on disk shows that the fetched copy replaced the short one, beyond the load
    // itself having succeeded.
    EXPECT_EQ(Sha256Hex(repaired.data(), repaired.size()), tables.sha256);
}

TEST_F(HttpSourceTest, BadRepliesAreErrorsAndNeverCached) {
    ContentServer server(output);
    const BundleRecord& tables = *pack.catalogue.FindBundle("tables");
    auto source = UseServer(server.BaseUrl());
    server.SetMode(ContentServer::Mode::CorruptBundles);
    EXPECT_EQ(Load("Config_Acc").error.code, BundleErrorCode::HashMismatch);
    EXPECT_FALSE(fs::exists(source->CachePath(tables)));

    // The catalogue arrived before; now the bundle is missing on the server.
    server.SetMode(ContentServer::Mode::NotFound);
    // The same source is asked again and reports the new cause, so the earlier hash failure was
    // not kept as the answer for this bundle.
    EXPECT_EQ(Load("Config_Acc").error.code, BundleErrorCode::HttpError);

    // Without a cached catalogue a missing catalogue fails every request.
    fs::remove_all(cache);
    UseServer(server.BaseUrl());
    EXPECT_EQ(Load("Config_Acc").error.code, BundleErrorCode::HttpError);
}

TEST_F(HttpSourceTest, OfflineStartUsesTheCachedCatalogueAndBundles) {
    std::string deadUrl;
    {
        // The server lives only in this block. Afterwards its URL leads to a port it no longer
        // listens on, while the catalogue and the tables bundle stay in the cache.
        ContentServer server(output);
        deadUrl = server.BaseUrl();
        UseServer(server.BaseUrl());
        ASSERT_TRUE(Load("Config_Acc").ok());
    }
    UseServer(deadUrl, 5);
    auto cached = Load("Config_Acc");
    ASSERT_TRUE(cached.ok()) << cached.error.message;
    EXPECT_TRUE(logs().Contains("using the cached copy"));
    // A bundle never fetched cannot come from anywhere.
    EXPECT_EQ(Load("icon_bg_01").error.code,
              BundleErrorCode::WrongType);  // json asked of a picture
    // Asked for with its right type, the same key gets as far as the download and fails there.
    // Load handles JsonAsset only, so the wait is written out here.
    LoadResult<media::Image> icon;
    bool done = false;
    BundleLoader::LoadAsset<media::Image>("icon_bg_01", [&](const LoadResult<media::Image>& r) {
        icon = r;
        done = true;
    });
    ASSERT_TRUE(Run([&] { return done; }, 120));
    EXPECT_EQ(icon.error.code, BundleErrorCode::NetworkError) << icon.error.message;

    fs::remove_all(cache);
    UseServer(deadUrl, 5);
    // With no cached catalogue to fall back on, the load fails as a NetworkError because no reply
    // came at all; a server that answers 404 gives HttpError instead.
    EXPECT_EQ(Load("Config_Acc").error.code, BundleErrorCode::NetworkError);
}

}  // namespace
}  // namespace velk::bundles
