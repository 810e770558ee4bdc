#pragma once
// Decoder of "aws-chunked" request bodies (Content-Encoding: aws-chunked), the streaming upload
// form of the S3 dialect:
//   STREAMING-AWS4-HMAC-SHA256-PAYLOAD   chunks "hex-size;chunk-signature=sig\r\ndata\r\n", the
//                                        last of size 0; each signature chains from the previous
//                                        one, the first from the request's own signature
//   STREAMING-UNSIGNED-PAYLOAD-TRAILER   chunks "hex-size\r\ndata\r\n", the last "0\r\n" followed
//                                        by trailer lines "name:value\r\n" and an empty line
// Takes untrusted bytes: never reads past them, bounds every size by what is left.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::devserver {

struct AwsChunkedResult {
    bool ok = false;
    std::string error;                                          // why not, when !ok
    std::string data;                                           // the payload, chunks joined
    std::vector<std::pair<std::string, std::string>> trailers;  // names in lower case
};

/// `chunkSignature(previous, data)` gives the expected signature of a chunk (signed form);
/// null for the unsigned form, where chunks carry no signature and trailers may follow.
AwsChunkedResult DecodeAwsChunked(
    std::string_view body,
    const std::function<std::string(const std::string& previous, std::string_view data)>&
        chunkSignature,
    std::string seedSignature);

}  // namespace velk::devserver
