/*
 * Splits a URL into its parts with libcurl's URL parser: the caller gets either a filled Url with
 * a host and a path, or nullopt and, if it passed `error`, the reason.
 */
#include "velk/net/Url.h"

#include <curl/curl.h>

#include <memory>

#include "velk/text/Text.h"

namespace velk::net {

namespace {
struct UrlHandleDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of the URL; empty when it has none.
std::string Part(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string out = value;
    // The string belongs to libcurl, so it is copied first and then released with curl_free.
    curl_free(value);
    return out;
}
}  // namespace

std::optional<Url> ParseUrl(std::string_view text, std::string* error, const char* defaultScheme) {
    auto fail = [&](std::string why) -> std::optional<Url> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (text.size() > (size_t{1} << 20)) return fail("the URL is longer than 1 MiB");
    std::string input(text);
    // libcurl is handed a C string, which would end at the first NUL and lose the rest without an
    // error.
    if (input.find('\0') != std::string::npos) return fail("the URL holds a NUL byte");
    if (defaultScheme && input.find("://") == std::string::npos)
        input = std::string(defaultScheme) + "://" + input;
    std::unique_ptr<CURLU, UrlHandleDeleter> u(curl_url());
    if (!u) return fail("out of memory");
    // The flag admits schemes this libcurl may have no handler for; ParseWsUrl relies on it for ws
    // and wss.
    const CURLUcode rc =
        curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    Url url;
    url.scheme = text::ToLower(Part(u.get(), CURLUPART_SCHEME));
    url.user = Part(u.get(), CURLUPART_USER);
    url.host = Part(u.get(), CURLUPART_HOST);
    url.port = Part(u.get(), CURLUPART_PORT);
    url.path = Part(u.get(), CURLUPART_PATH);
    url.query = Part(u.get(), CURLUPART_QUERY);
    if (url.path.empty()) url.path = "/";
    if (url.host.empty()) return fail("the URL has no host");
    return url;
}

}  // namespace velk::net
