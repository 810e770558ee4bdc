// velk-bundle-pack: packs a folder of assets into content bundles with their catalogue.
//   velk-bundle-pack --list pack.json --input DIR --output DIR
#include <cstdio>
#include <cstring>
#include <string>

#include "velk/bundles/BundleWriter.h"
#include "velk/core/Resources.h"

int main(int argc, char** argv) {
    std::string list, input, output;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--list")) list = argv[i + 1];
        else if (!std::strcmp(argv[i], "--input")) input = argv[i + 1];
        else if (!std::strcmp(argv[i], "--output")) output = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (list.empty() || input.empty() || output.empty()) {
        std::fprintf(stderr, "usage: velk-bundle-pack --list pack.json --input DIR --output DIR\n");
        return 2;
    }
    std::string text;
    if (!velk::ReadFile(list, text, 16u << 20)) {
        std::fprintf(stderr, "cannot read %s\n", list.c_str());
        return 1;
    }
    auto parsed = velk::bundles::ParsePackList(text);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().message.c_str());
        return 1;
    }
    auto packed = velk::bundles::PackBundles(parsed.value(), input, output);
    if (!packed) {
        std::fprintf(stderr, "%s: %s\n", velk::bundles::BundleErrorName(packed.code()), packed.error().message.c_str());
        return 1;
    }
    std::printf("packed %zu bundles, %zu assets into %s\n", packed->catalogue.bundles().size(),
                packed->catalogue.assets().size(), output.c_str());
    return 0;
}
