// aws-chunked upload bodies come from the network: any bytes must decode or be refused without
// a crash, in both forms; a body that decodes keeps the bytes of its chunks, and the unsigned
// form read back from its own encoding gives the same payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AwsChunked.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto plain = velk::devserver::DecodeAwsChunked(body, nullptr, "");
    if (plain.ok && plain.data.size() > size) std::abort();
    // Signed form with a fixed chunk signature: only the framing is exercised.
    auto sign = [](const std::string&, std::string_view) { return std::string(64, 'a'); };
    auto signedChunks = velk::devserver::DecodeAwsChunked(body, sign, std::string(64, 'a'));
    if (signedChunks.ok && signedChunks.data.size() > size) std::abort();

    // Round trip: the input as the payload of (at most) two chunks and a trailer.
    std::string encoded;
    auto chunk = [&](std::string_view part) {
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", part.size());
        encoded += head;
        encoded.append(part);
        encoded += "\r\n";
    };
    if (size / 2 > 0) chunk(body.substr(0, size / 2));
    if (size > 0) chunk(body.substr(size / 2));
    encoded += "0\r\nx-amz-checksum-crc32:AAAAAA==\r\n\r\n";
    auto back = velk::devserver::DecodeAwsChunked(encoded, nullptr, "");
    if (!back.ok || back.data != body || back.trailers.size() != 1) std::abort();
    return 0;
}
