// Face-tracking records on arbitrary text: never crash, a failed record leaves the maps empty,
// and whatever parses writes back through the record writer into a record that parses to the
// same values (rotations go through a quaternion, so only their joints are compared).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velk/core/Transform.h"
#include "velk/log/Log.h"
#include "velk/sdk/assets/VelkParser.h"

namespace {
std::string Shortest(float v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) std::abort();
    return std::string(buf, end);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static velk::log::ScopedCapture quiet(true);
    quiet.sink().Clear();
    using VelkSDK::VelkParser;
    std::map<std::string, float> meta, bs;
    std::map<std::string, glm::vec3> pos, rot;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!VelkParser::Parse(input, meta, bs, pos, rot)) {
        if (!meta.empty() || !bs.empty() || !pos.empty() || !rot.empty()) std::abort();
        return 0;
    }
    VelkParser writer;
    for (const auto& [k, v] : meta) writer.Add(k, Shortest(v), VelkParser::DataType::META);
    for (const auto& [k, v] : bs) writer.Add(k, Shortest(v), VelkParser::DataType::BSP);
    for (const auto& [k, v] : pos) writer.Add(k, v, VelkParser::DataType::JNT);
    for (const auto& [k, v] : rot)
        writer.Add(k, velk::Transform::EulerToQuat(v), VelkParser::DataType::JNT);
    std::map<std::string, float> meta2, bs2;
    std::map<std::string, glm::vec3> pos2, rot2;
    if (!VelkParser::Parse(writer.Export(), meta2, bs2, pos2, rot2)) std::abort();
    if (meta2 != meta || bs2 != bs || pos2 != pos || rot2.size() != rot.size()) std::abort();
    return 0;
}
