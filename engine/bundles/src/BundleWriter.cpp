/*
 * Packs loose files from an input folder into zip archives and writes the JSON files that describe
 * them. A PackList is the shared input, parsed from an explicit list or derived from a folder
 * catalogue plus a scan of the folder. PackBundles then zips, hashes and writes one archive per
 * bundle and hands the collected records to Catalogue::Build for the cross-bundle checks. The
 * catalogue, version and manifest files come last, so an error in a bundle returns before they are
 * touched.
 */
#include "velk/bundles/BundleWriter.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "velk/core/Resources.h"
#include "velk/json/Json.h"
#include "velk/media/ZipArchive.h"
#include "velk/text/Text.h"

namespace velk::bundles {
namespace {

namespace fs = std::filesystem;

BundleError BadList(std::string message) {
    return MakeError(BundleErrorCode::InvalidArgument, std::move(message));
}

// Cuts the folders and the last extension: "ui/menu.hd.png" gives "menu.hd". A leading dot starts
// no extension, so ".config" stays whole.
std::string Stem(std::string_view file) {
    size_t slash = file.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return std::string(base);
}

// Anything but an array gives an empty list, and elements that are not strings are dropped without
// an error. Catalogue::Parse is stricter and rejects such lists.
std::vector<std::string> Texts(const Json& v) {
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& e : v)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

}  // namespace

std::string TypeForFile(std::string_view file) {
    std::string ext = text::ToLower(fs::path(std::string(file)).extension().string());
    if (ext == ".json") return "json";
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return "image";
    if (ext == ".gltf" || ext == ".glb") return "model";
    return "raw";
}

// Accepts relative paths with forward slashes. Refusing a leading slash, backslashes, colons and
// ".." parts means that the text of a path joined to inputDir cannot climb out of that folder.
bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The test is <= so that a trailing slash is seen: for "a/" the second round has start = 2 =
    // size, finds an empty part and refuses the path. For "a/b" start ends at 4, past the size of
    // 3, and the loop stops.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Checks only the structure: valid JSON, a "bundles" array and an "assets" array in each bundle.
// File names and paths are checked in PackBundles, keys and dependencies in Catalogue::Build.
Result<PackList> ParsePackList(std::string_view text) {
    std::string err;
    auto parsed = json::Parse(text, &err);
    if (!parsed) return BadList("pack list is not JSON: " + err);
    const Json& bundles = json::Member(*parsed, "bundles");
    if (!bundles.is_array()) return BadList("pack list has no \"bundles\" array");
    PackList list;
    for (const auto& b : bundles) {
        PackBundle pb;
        pb.name = json::Text(json::Member(b, "name"));
        pb.version = json::Text(json::Member(b, "version"));
        pb.dependencies = Texts(json::Member(b, "dependencies"));
        const Json& assets = json::Member(b, "assets");
        if (!assets.is_array()) return BadList("bundle " + pb.name + " has no \"assets\" array");
        for (const auto& a : assets) {
            PackAsset pa;
            pa.key = json::Text(json::Member(a, "key"));
            pa.file = json::Text(json::Member(a, "file"));
            pa.type = json::Text(json::Member(a, "type"));
            pa.name = json::Text(json::Member(a, "name"));
            pa.labels = Texts(json::Member(a, "labels"));
            pb.assets.push_back(std::move(pa));
        }
        pb.files = Texts(json::Member(b, "files"));
        list.bundles.push_back(std::move(pb));
    }
    return list;
}

// Makes a list with a single bundle. Files the catalogue names become assets with keys; other
// regular files found below inputDir go along as plain files. Entries of skip are compared as text
// with paths relative to inputDir, so they need forward slashes, as in "sub/notes.txt".
Result<PackList> PackListFromFolderCatalogue(std::string_view text, const std::string& inputDir,
                                             const std::string& bundleName,
                                             const std::vector<std::string>& skip) {
    std::string err;
    auto parsed = json::Parse(text, &err);
    if (!parsed) return BadList("folder catalogue is not JSON: " + err);
    const Json& assets = json::Member(*parsed, "assets");
    if (!assets.is_array()) return BadList("folder catalogue has no \"assets\" array");
    PackBundle b;
    b.name = bundleName;
    b.version = json::Text(json::Member(*parsed, "version"));
    // Starting with skip affects the folder scan only; a catalogue asset whose path is in skip is
    // still packed.
    std::set<std::string> listed(skip.begin(), skip.end());
    for (const auto& a : assets) {
        PackAsset pa;
        pa.key = json::Text(json::Member(a, "key"));
        pa.type = json::Text(json::Member(a, "type"));
        pa.file = json::Text(json::Member(a, "path"));
        pa.labels = Texts(json::Member(a, "labels"));
        listed.insert(pa.file);
        b.assets.push_back(std::move(pa));
    }
    std::error_code ec;
    std::vector<std::string> others;
    for (fs::recursive_directory_iterator it(inputDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // generic_string gives forward slashes on Windows too; the paths must match the
        // catalogue's and pass IsSafeRelativePath.
        std::string rel = fs::relative(it->path(), inputDir, ec).generic_string();
        if (!ec && !listed.count(rel)) others.push_back(rel);
    }
    if (ec) return MakeError(BundleErrorCode::IoError, "cannot list " + inputDir);
    std::sort(others.begin(),
              others.end());  // stable bundle contents whatever the file system order
    b.files = std::move(others);
    PackList list;
    list.bundles.push_back(std::move(b));
    return list;
}

Result<PackOutput> PackBundles(const PackList& list, const std::string& inputDir,
                               const std::string& outputDir) {
    std::error_code ec;
    fs::create_directories(outputDir, ec);
    if (ec) return MakeError(BundleErrorCode::IoError, "cannot create " + outputDir);

    PackOutput out;
    std::vector<BundleRecord> records;
    std::vector<AssetRecord> assets;
    for (const auto& b : list.bundles) {
        VelkSDK::VelkBundleInfo info;
        info.bundleName = b.name;
        info.dependencies = b.dependencies;
        if (!b.version.empty()) out.versions.versionInfos.push_back({b.name, b.version});
        // The version is recorded before the full name is asked for, since out.versions is the
        // object that builds it. A bundle without a version has no entry there and gets its
        // ".velk" suffix here.
        std::string file = out.versions.GetFullAbName(b.name);
        if (b.version.empty()) file += ".velk";
        if (!IsSafeFileName(file))
            return BadList("bundle name " + b.name + " does not make a safe file name");

        media::ZipWriter zip;
        // Zip entry names used so far in this bundle. A second asset with the same file is an
        // error, while a plain file already present is passed over.
        std::set<std::string> entries;
        for (const auto& a : b.assets) {
            if (!IsSafeRelativePath(a.file))
                return BadList("asset " + a.key + ": unsafe file path " + a.file);
            std::string bytes;
            std::string path = (fs::path(inputDir) / a.file).string();
            if (!ReadFile(path, bytes, size_t{1} << 30))
                return MakeError(BundleErrorCode::IoError, "cannot read " + path);
            if (!entries.insert(a.file).second)
                return BadList("bundle " + b.name + " lists " + a.file + " twice");
            std::string type = a.type.empty() ? TypeForFile(a.file) : a.type;
            // PNG and JPEG data is already compressed, so deflating it again costs time for little
            // gain. A type given in the list wins over the extension here.
            zip.Add(a.file, bytes, /*compress=*/type != "image");
            assets.push_back(
                {a.key, a.name.empty() ? Stem(a.file) : a.name, type, b.name, a.file, a.labels});
            info.assets.push_back(a.key);
        }
        for (const auto& f : b.files) {
            if (!IsSafeRelativePath(f))
                return BadList("bundle " + b.name + ": unsafe file path " + f);
            if (!entries.insert(f).second) continue;  // already stored as an asset
            std::string bytes;
            std::string path = (fs::path(inputDir) / f).string();
            if (!ReadFile(path, bytes, size_t{1} << 30))
                return MakeError(BundleErrorCode::IoError, "cannot read " + path);
            zip.Add(f, bytes, TypeForFile(f) != "image");
        }
        auto archive = zip.Finish();
        if (!archive)
            return MakeError(BundleErrorCode::BadBundle,
                             "bundle " + b.name + ": " + archive.error().message);
        const auto& bytes = archive.value();
        std::string outPath = (fs::path(outputDir) / file).string();
        if (!WriteFileAtomic(outPath, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                       bytes.size())))
            return MakeError(BundleErrorCode::IoError, "cannot write " + outPath);
        // Size and hash are taken from the finished archive, the same bytes just written to the
        // file.
        records.push_back({b.name, file, bytes.size(), Sha256Hex(bytes.data(), bytes.size()),
                           b.version, b.dependencies});
        out.manifest.bundleInfos.push_back(std::move(info));
    }
    // Rules that span bundles are checked here, such as a key used in two bundles or a dependency
    // on an unlisted bundle. The archives are already on disk by then.
    auto catalogue = Catalogue::Build(std::move(records), std::move(assets));
    if (!catalogue) return catalogue.error();
    out.catalogue = std::move(catalogue.value());

    const std::pair<const char*, std::string> files[] = {
        {"catalog.json", out.catalogue.ToJson()},
        {"versions.json", json::Pretty(out.versions.ToJson(), 2)},
        {"manifest.json", json::Pretty(out.manifest.ToJson(), 2)},
    };
    for (const auto& [name, text] : files) {
        std::string path = (fs::path(outputDir) / name).string();
        if (!WriteFileAtomic(path, text))
            return MakeError(BundleErrorCode::IoError, "cannot write " + path);
    }
    return out;
}

}  // namespace velk::bundles
