#pragma once
// Shared steps of the downloaders: request outcome texts, avatar roots and the blue-green-red
// colour conversions (files under a root are reached through SafeFolder).
#include <functional>
#include <string>
#include <vector>

#include "velk/json/Json.h"
#include "velk/net/HttpRequest.h"
#include "velk/net/ResumableGet.h"
#include "velk/sdk/assets/AssetStatus.h"
#include "velk/sdk/assets/AssetTypes.h"

namespace VelkSDK::download {

/// Text of a finished request's failure (HttpRequest::netError), for the failure events: the
/// client's text for a network error, "HTTP/1.1 <code> <reason>" for an HTTP error status.
std::string RequestErrorText(const velk::net::NetError& failure);

/// How avatar archives are fetched: a whole-download time-out of 60 s, a dropped connection
/// resumed up to three exchanges in all.
velk::net::ResumableGetOptions ArchiveFetchOptions();

/// The avatar root of an id: the app data directory joined with it; "" for unsafe ids.
std::string AvatarRoot(const std::string& avatarId);

/// Lines of a text as File.ReadAllLines would give them.
std::vector<std::string> LinesOf(const std::string& text);

/// r = c[2] / 255, g = c[1] / 255, b = c[0] / 255 of a "..._bgr" array, alpha 1.
Color ColorFromBgrArray(const velk::Json& array);
/// The first three lines as blue, green, red in 0..255.
AssetStatus BgrFromLines(const std::vector<std::string>& lines, Color& color);

/// Unpacking, writing, parsing and the success subscribers form one guarded step: `unpack`
/// runs, then `onSuccess` when it succeeded; anything thrown counts as a failure. A failure is
/// logged (SDK source) and returned, for the caller's failure event.
AssetStatus GuardedUnpack(const std::function<AssetStatus()>& unpack,
                          const std::function<void()>& onSuccess);

/// Parses "attribute.json" text.
AssetStatus ParseAttributes(const std::string& text, velk::Json& out);

}  // namespace VelkSDK::download
