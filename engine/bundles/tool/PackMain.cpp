// velk-bundle-pack: packs a folder of assets into content bundles with their catalogue.
//   velk-bundle-pack --list pack.json --input DIR --output DIR
//   velk-bundle-pack --folder-catalog DIR/catalog.json --input DIR --output DIR [--bundle NAME]
// The second form packs a generated content folder described by its folder catalogue into one
// bundle (default name "content").
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "velk/bundles/BundleWriter.h"
#include "velk/core/Resources.h"

// Exit status 2 means a mistake on the command line, 1 a failure to read, parse or pack, and 0
// success.
int main(int argc, char** argv) {
    std::string list, folderCatalog, input, output, bundle = "content";
    // Arguments are taken as pairs of name and value; the bound keeps argv[i + 1] inside the
    // array. A repeated option keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--list"))
            list = argv[i + 1];
        else if (!std::strcmp(argv[i], "--input"))
            input = argv[i + 1];
        else if (!std::strcmp(argv[i], "--output"))
            output = argv[i + 1];
        else if (!std::strcmp(argv[i], "--folder-catalog"))
            folderCatalog = argv[i + 1];
        else if (!std::strcmp(argv[i], "--bundle"))
            bundle = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // The two emptiness tests are equal when both list options or neither were given, so exactly
    // one of them must be present.
    if (list.empty() == folderCatalog.empty() || input.empty() || output.empty()) {
        std::fprintf(stderr,
                     "usage: velk-bundle-pack (--list pack.json | --folder-catalog catalog.json "
                     "[--bundle NAME])"
                     " --input DIR --output DIR\n");
        return 2;
    }
    const std::string& listFile = list.empty() ? folderCatalog : list;
    std::string text;
    // The list or catalogue may take up to 64 MiB (64 << 20 = 67108864 bytes).
    if (!velk::ReadFile(listFile, text, 64u << 20)) {
        std::fprintf(stderr, "cannot read %s\n", listFile.c_str());
        return 1;
    }
    std::vector<std::string> skip;
    if (!folderCatalog.empty()) {
        std::error_code ec;
        // The catalogue may lie inside the input folder, so its path relative to that folder is
        // passed on as one to skip: input "out" with "out/catalog.json" gives "catalog.json".
        // generic_string uses forward slashes on every platform. If no relative path can be
        // formed, nothing is skipped.
        auto rel = std::filesystem::relative(folderCatalog, input, ec).generic_string();
        if (!ec) skip.push_back(rel);
    }
    // Only the folder form uses the bundle name and the skip list; a pack list is parsed from its
    // text alone.
    auto parsed = list.empty()
                      ? velk::bundles::PackListFromFolderCatalogue(text, input, bundle, skip)
                      : velk::bundles::ParsePackList(text);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().message.c_str());
        return 1;
    }
    auto packed = velk::bundles::PackBundles(parsed.value(), input, output);
    if (!packed) {
        std::fprintf(stderr, "%s: %s\n", velk::bundles::BundleErrorName(packed.code()),
                     packed.error().message.c_str());
        return 1;
    }
    // The counts come from the catalogue that packing returned, not from the parsed list.
    std::printf("packed %zu bundles, %zu assets into %s\n", packed->catalogue.bundles().size(),
                packed->catalogue.assets().size(), output.c_str());
    return 0;
}
