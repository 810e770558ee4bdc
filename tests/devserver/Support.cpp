/*
 * Runs a real server for one test at a time and gives that test the means to talk to it. SetUp
 * fills the fixture's options and starts the server; Restart swaps it for one with changed
 * options, and clients read its address when they are made. The image makers return encoded bytes
 * in a string, ready to be the upload that GenerateAndFinish posts and polls. Helpers that meet a
 * bad reply record a test failure and return an empty value, so the calling test carries on.
 */
#include "Support.h"

#include <png.h>
#include <turbojpeg.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "velk/log/Log.h"

namespace velk::devserver::test {

// The options stay in the fixture because Restart starts from them. A fatal failure here makes
// GoogleTest skip the test body but still run TearDown.
void DevserverTest::SetUp() {
    log::SetMinimumLevel(log::Level::Warning);
    dir = std::make_unique<TempDir>("velk-devserver-test");
    options.dataDir = (dir->path() / "data").string();
    options.tokens = {kToken, kOtherToken};
    options.pollsBeforeDone = 2;
    options.wsStepMillis = 5;
    options.threads = 2;
    server = std::make_unique<Server>(options);
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
}

// The null check covers a SetUp that ended before there was a server. The temporary folder is a
// fixture member and outlives the server that writes to it.
void DevserverTest::TearDown() {
    if (server) server->Stop();
    server.reset();
    log::SetMinimumLevel(log::Level::Info);
}

// Changes add up, since they go into the stored options: after a restart that sets tls, one with
// an empty change still uses TLS. The data folder is kept as well. Clients made before the call
// still hold the old address.
void DevserverTest::Restart(const std::function<void(Options&)>& change) {
    server->Stop();
    server.reset();
    change(options);
    server = std::make_unique<Server>(options);
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
}

std::unique_ptr<httplib::Client> DevserverTest::Client() const {
    auto client = std::make_unique<httplib::Client>(server->baseUrl());
    if (!server->caFile().empty()) client->set_ca_cert_path(server->caFile().c_str());
    client->set_read_timeout(10, 0);
    return client;
}

// Returns an empty id when no response arrives; another status is recorded as a failure and the
// body is still parsed.
std::string DevserverTest::GenerateAndFinish(const std::string& image, const std::string& token) {
    auto client = Client();
    httplib::MultipartFormDataItems form = {{"inputFile", image, "selfie.jpg", "image/jpg"}};
    auto res = client->Post("/api/v1/jobs/generateAvatar", Auth(token), form);
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return {};
    std::string id = json::Text(json::Member(ParseJson(res->body), "avatar_id"));
    // The bound is inclusive, so there is one poll more than pollsBeforeDone: with 2, i runs 0, 1,
    // 2.
    for (int i = 0; i <= options.pollsBeforeDone; ++i)
        client->Get("/api/v1/jobs/getResult?biz_id=" + id, Auth(token));
    return id;
}

Json ParseJson(const std::string& text) {
    auto value = json::Parse(text);
    EXPECT_TRUE(value.has_value()) << "not JSON: " << text;
    return value ? *value : Json();
}

std::string MakeJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The null output pointer lets TurboJPEG allocate the buffer, which is why it is copied and
    // then released with tjFree. Pitch 0 means tightly packed rows. No chroma subsampling and
    // quality 95 keep the flat colour close to the input.
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// Expects exactly width * height * 3 bytes in RGB order; the size of the vector is not checked.
static std::string EncodePng(int width, int height, const std::vector<uint8_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer this call only stores the needed size, and the second call writes into a
    // string of that size.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

std::string MakePng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    return EncodePng(width, height, pixels);
}

// With size 80 the hair band is rows 0 to 15 (80 / 5 = 16) and the rest is skin.
std::string MakeSelfie(std::array<uint8_t, 3> hair, std::array<uint8_t, 3> skin) {
    const int size = 80;
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(static_cast<size_t>(y) * size + x) * 3 + c] =
                    y < size / 5 ? hair[c] : skin[c];
    return EncodePng(size, size, pixels);
}

std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller, so they must stay alive until the
    // archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it must be freed
        // here.
        if (source) zip_source_free(source);
        ADD_FAILURE() << "not a zip archive";
        return entries;
    }
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        entries.emplace_back(stat.name, std::move(data));
    }
    zip_close(archive);
    return entries;
}

httplib::Result GetUrl(const std::string& url, const std::string& caFile) {
    // scheme://host:port/path
    size_t start = url.find("://") + 3;
    size_t slash = url.find('/', start);
    httplib::Client client(url.substr(0, slash));
    if (!caFile.empty()) client.set_ca_cert_path(caFile.c_str());
    return client.Get(url.substr(slash).c_str());
}

// Without the variable, three steps up from the running executable give the build root:
// /b/tests/devserver/prog becomes /b.
std::string DevserverProgram() {
    const char* binary = std::getenv("VELK_BINARY_DIR");
    const std::string build = binary ? binary
                                     : std::filesystem::read_symlink("/proc/self/exe")
                                           .parent_path()
                                           .parent_path()
                                           .parent_path()
                                           .string();
    return build + "/devserver/app/velk-devserver";
}

}  // namespace velk::devserver::test
