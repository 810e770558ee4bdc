/*
 * Brings a realistic avatar into the cache from an archive address, or loads one already there,
 * and reports the outcome through a success or a failure event. Both ways first build the maps of
 * mesh and texture paths for the male and female variants, then fill the attributes and the hair
 * colour, and raise the success event last. A download unpacks into a staging folder and changes
 * the attributes and hair colour only after the commit. _avatarId links the steps, so it is set
 * before the others run.
 */
#include "velk/sdk/assets/VelkAvatarDownloader.h"

#include <exception>
#include <filesystem>

#include "CacheEntry.h"
#include "DownloadUtil.h"
#include "velk/base/VelkDebug.h"
#include "velk/net/HttpRequest.h"
#include "velk/net/ResumableGet.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;

namespace {
constexpr const char* kLocalMissing = "Local assets does not exist!";

// Adds no separator: the folder text must already end with one, which the gender prefixes supply.
std::string Join(const std::string& folder, const char* name) {
    return folder + name;
}
}  // namespace

std::string VelkAvatarDownloader::GetRootAssetPath(const std::string& avatarId) const {
    return download::AvatarRoot(avatarId);
}

// Returns false for an id without a root and leaves the maps as they were. Otherwise it rebuilds
// both from scratch, so entries of an earlier avatar do not linger. The paths are only put
// together here; whether the files exist is not checked.
bool VelkAvatarDownloader::ConstructLocalAssetMapping(const std::string& avatarId) {
    const std::string root = GetRootAssetPath(avatarId);
    if (root.empty()) return false;
    const std::string male = root + "/" + malePrefix;
    const std::string female = root + "/" + femalePrefix;
    // The folders are made without following a link; what cannot be made shows as missing
    // files later.
    const std::string maleName(malePrefix), femaleName(femalePrefix);
    // The last character of each prefix, its separator, is cut off because plain folder names are
    // wanted here.
    download::CreateEntryFolders(root, {maleName.substr(0, maleName.size() - 1),
                                        femaleName.substr(0, femaleName.size() - 1)});

    ObjMap.clear();
    ObjMap[AvatarBodyPart::ROOT] = VelkGenderAsset(male, female);
    ObjMap[AvatarBodyPart::HEAD] = VelkGenderAsset(Join(male, headObj), Join(female, headObj));
    ObjMap[AvatarBodyPart::TEETH] = VelkGenderAsset(Join(male, teethObj), Join(female, teethObj));
    ObjMap[AvatarBodyPart::EYE_LEFT] = VelkGenderAsset(Join(male, eyeLObj), Join(female, eyeLObj));
    ObjMap[AvatarBodyPart::EYE_RIGHT] = VelkGenderAsset(Join(male, eyeRObj), Join(female, eyeRObj));
    TexMap.clear();
    TexMap[AvatarBodyPart::ROOT] = VelkGenderAsset(male, female);
    TexMap[AvatarBodyPart::HEAD] = VelkGenderAsset(Join(male, headTex), Join(female, headTex));
    TexMap[AvatarBodyPart::HAND] = VelkGenderAsset(Join(male, handTex), Join(female, handTex));
    TexMap[AvatarBodyPart::BODY] = VelkGenderAsset(Join(male, bodyTex), Join(female, bodyTex));
    return true;
}

// Also rebuilds ObjMap and TexMap for this id, so they no longer describe the avatar asked about
// before. The attribute and hair colour files are not looked at; LoadLocalAssets checks those
// itself.
bool VelkAvatarDownloader::HasLocalAssets(const std::string& avatarId) {
    if (!ConstructLocalAssetMapping(avatarId)) return false;
    const std::string root = GetRootAssetPath(avatarId);
    const download::SafeFolder entry = download::OpenEntry(root);
    // Turns a mapped path back into one relative to the entry, as KindOf takes no absolute path:
    // with root "/d/a1", "/d/a1/m/h.obj" becomes "m/h.obj".
    auto isFile = [&](const std::string& path) {
        return path.compare(0, root.size() + 1, root + "/") == 0 &&
               entry.KindOf(path.substr(root.size() + 1)) == download::SafeFolder::Kind::File;
    };
    for (const auto* map : {&ObjMap, &TexMap})
        for (AvatarBodyPart part :
             {AvatarBodyPart::HEAD, AvatarBodyPart::HAND, AvatarBodyPart::BODY}) {
            auto it = map->find(part);
            if (it == map->end()) continue;  // the mesh map has no hand or body entry
            // Both variants must be there; one missing file is enough for false. Teeth and eye
            // meshes are not asked for.
            if (!isFile(it->second.maleAsset) || !isFile(it->second.femaleAsset)) return false;
        }
    return true;
}

void VelkAvatarDownloader::DownloadAvatarAssets(const std::string& zipUrl,
                                                const std::string& avatarId) {
    // DownloadTask reads the id from this member, so it must be set before the coroutine starts.
    _avatarId = avatarId;
    velk::StartCoroutine(this, DownloadTask(zipUrl));
}

// Takes the address by value: the coroutine outlives the call that started it, and a reference
// could dangle after the first suspension.
velk::Task VelkAvatarDownloader::DownloadTask(std::string zipUrl) {
    if (!ConstructLocalAssetMapping(_avatarId)) {
        AvatarDownloadFail("Invalid avatar id: \"" + _avatarId.substr(0, 80) + "\"");
        co_return;
    }
    // A dropped connection is resumed where it broke off (the service still has the file).
    auto got = std::make_shared<velk::net::ResumableGet>();
    co_await velk::net::FetchResumable(got, zipUrl, download::ArchiveFetchOptions());
    if (got->error.failed()) {
        AvatarDownloadFail(download::RequestErrorText(got->error));
        co_return;
    }
    // The success event is raised inside the guard, so an exception from a subscriber also ends in
    // AvatarDownloadFail. The archive bytes are let go before the subscribers run.
    const AssetStatus status = download::GuardedUnpack(
        [&] {
            AssetStatus s = Unpack(got->body);
            got.reset();
            return s;
        },
        [&] { AvatarDownloadSuccess(ObjMap, TexMap, AttrJson, HairColorVal); });
    if (!status) AvatarDownloadFail(status.message);
}

// Works in the order read, check, stage, commit, publish. A failure in any step before the commit
// returns early, with AttrJson and HairColorVal still holding their earlier values.
AssetStatus VelkAvatarDownloader::Unpack(const std::string& body) {
    std::vector<AvatarArchiveFile> files;
    if (auto s = ReadAvatarArchive(body.data(), body.size(), AvatarArchiveKind::Realistic, files,
                                   archiveLimits);
        !s)
        return s;
    // The small text files are checked before anything is written.
    for (const auto& file : files) {
        // Throwaway targets: this pass only finds out whether the texts parse.
        velk::Json check;
        Color colour(0.0f);
        if (file.role == ArchiveEntryRole::Attributes) {
            if (auto s = download::ParseAttributes(file.bytes, check); !s) return s;
        } else if (file.role == ArchiveEntryRole::HairColor) {
            if (auto s = download::BgrFromLines(download::LinesOf(file.bytes), colour); !s)
                return s;
        }
    }
    // The files go to a staging folder that replaces the avatar root whole.
    download::StagedEntry entry(GetRootAssetPath(_avatarId));
    if (auto s = entry.Begin(); !s) return s;
    if (auto s = entry.CreateFolder(malePrefix); !s) return s;
    if (auto s = entry.CreateFolder(femalePrefix); !s) return s;
    for (const auto& file : files)
        if (auto s = WriteFile(entry, file.relativePath, file.bytes); !s) return s;
    // Until this succeeds the files exist only in the staging folder.
    if (auto s = entry.Commit(); !s) return s;
    // The same bytes parsed without error above, so the results are not looked at again.
    for (const auto& file : files) {
        if (file.role == ArchiveEntryRole::Attributes) {
            download::ParseAttributes(file.bytes, AttrJson);
        } else if (file.role == ArchiveEntryRole::HairColor) {
            ReadHairColor(file.bytes);
        }
    }
    return AssetStatus::Ok();
}

AssetStatus VelkAvatarDownloader::ReadHairColor(const std::string& text) {
    // The lines come in the order blue, green, red: "10", "20", "30" means red 30, green 20 and
    // blue 10.
    AssetStatus s = download::BgrFromLines(download::LinesOf(text), HairColorVal);
    // The file gives no alpha; the colour is opaque.
    if (s) HairColorVal.a = 1.0f;
    return s;
}

AssetStatus VelkAvatarDownloader::WriteFile(download::StagedEntry& entry,
                                            const std::string& fileName, const std::string& data) {
    if (auto s = entry.Write(fileName, data); !s) return s;
    VelkDebug::Log("File name: " + fileName, DebugSource::SDK);
    // Shows the path under the avatar root, where the file is found after the commit, not the
    // staging folder it is written to first.
    VelkDebug::Log("File written to path: " + GetRootAssetPath(_avatarId) + "/" + fileName,
                   DebugSource::SDK);
    return AssetStatus::Ok();
}

void VelkAvatarDownloader::LoadLocalAssets(const std::string& avatarId) {
    _avatarId = avatarId;
    if (!ConstructLocalAssetMapping(avatarId)) {
        AvatarDownloadFail("Invalid avatar id: \"" + avatarId.substr(0, 80) + "\"");
        return;
    }
    using Kind = download::SafeFolder::Kind;
    const std::string root = GetRootAssetPath(avatarId);
    std::string error;
    const download::SafeFolder entry = download::OpenEntry(root, &error);
    // A missing file gets the fixed text for absent assets; an entry of the wrong kind passes here
    // and fails in ReadFile with a text of its own.
    if (!entry.ok() || entry.KindOf(attrJson) == Kind::Missing ||
        entry.KindOf(hairColorTxt) == Kind::Missing) {
        AvatarDownloadFail(kLocalMissing);
        return;
    }
    // Read without following a link: a link or FIFO in place of a file fails here.
    std::string attrText, hairText;
    velk::Json attr;
    AssetStatus s;
    // Each file may hold up to 64 << 20 = 67108864 bytes. The second read is skipped when the
    // first fails, so error describes the file that failed.
    if (!entry.ReadFile(attrJson, attrText, 64u << 20, &error) ||
        !entry.ReadFile(hairColorTxt, hairText, 64u << 20, &error))
        s = AssetStatus::Fail(AssetErrorCode::ReadFailed, "Could not read " + error);
    // Each step runs only while the status is good. The attributes stay in a local until the hair
    // colour has been read too, so a failed load keeps the previous AttrJson.
    if (s) s = download::ParseAttributes(attrText, attr);
    if (s) s = ReadHairColor(hairText);
    if (!s) {
        AvatarDownloadFail(s.message);
        return;
    }
    AttrJson = std::move(attr);
    AvatarDownloadSuccess(ObjMap, TexMap, AttrJson, HairColorVal);
}

}  // namespace VelkSDK
