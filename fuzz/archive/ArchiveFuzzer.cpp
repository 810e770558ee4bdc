// Archive extraction on arbitrary bytes: never crash, stay within the caps, and never hand out
// a path that leaves the avatar root. At start the fuzzer writes a few valid avatar archives
// into its first corpus folder, so mutation starts from real zip structure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "velk/media/ZipArchive.h"
#include "velk/sdk/assets/AvatarArchive.h"

namespace {

void WriteSeed(const std::string& dir, const std::string& name, velk::media::ZipWriter& writer) {
    auto bytes = writer.Finish();
    if (!bytes) return;
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
}

void WriteSeeds(const std::string& dir) {
    {
        velk::media::ZipWriter w;
        w.Add("attribute.json", R"({"hair_bgr":[10,20,30],"skin_bgr":[200,180,160],"Male":0.9})");
        w.Add("shape.param", "0.5\n-0.25\n\n1\n", false);
        w.Add("preview.png", "not really a png");
        WriteSeed(dir, "seed-cartoon.zip", w);
    }
    {
        velk::media::ZipWriter w;
        w.Add("attribute.json", "{}");
        w.Add("hair_color.txt", "10\n20\n30\n");
        w.AddDirectory("bs0701_Male");
        w.Add("bs0701_Male/head.obj", "v 1 2 3\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n");
        w.Add("bs1701_Female/tex_head_diff_2048_02_03.jpg", std::string(200, '\xff'), false);
        WriteSeed(dir, "seed-realistic.zip", w);
    }
    {
        velk::media::ZipWriter w;
        w.Add("../attribute.json", "{}");
        w.Add("sub/./x/../../../shape.param", "1\n");
        WriteSeed(dir, "seed-slip.zip", w);
    }
}

bool Escapes(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return true;
    size_t start = 0;
    for (;;) {
        size_t end = relative.find('/', start);
        std::string_view part = std::string_view(relative).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The first argument that is not a flag is the corpus folder libFuzzer writes to.
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (!arg.empty() && arg[0] != '-') {
            WriteSeeds(arg);
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VelkSDK::AvatarArchiveLimits limits;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 2 << 20;
    for (auto kind : {VelkSDK::AvatarArchiveKind::Cartoon, VelkSDK::AvatarArchiveKind::Realistic}) {
        std::vector<VelkSDK::AvatarArchiveFile> files;
        if (!VelkSDK::ReadAvatarArchive(data, size, kind, files, limits)) {
            if (!files.empty()) std::abort();
            continue;
        }
        uint64_t total = 0;
        for (const auto& f : files) {
            if (Escapes(f.relativePath) || f.bytes.size() > limits.maxEntryBytes) std::abort();
            total += f.bytes.size();
        }
        if (total > limits.maxTotalBytes) std::abort();
    }
    return 0;
}
