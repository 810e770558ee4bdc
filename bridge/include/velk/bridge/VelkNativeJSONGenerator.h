#pragma once
// Builds the messages sent to the host: compact JSON, keys in insertion order.
//   normal form: {"type":T} or {"type":T,"content":{k:"v",...}} (no "content" without data)
//   list form:   {"type":T,"content":{k:["a","b"],...}}
//   error form:  {"type":T,"errorId":E,"errorMsg":M}
// The two scratch objects are shared by every call (main thread only); each call replaces the
// previous message and returns independent text.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/json/Json.h"

namespace velk {

/// Ordered text → text pairs (the order is the order of the message's content keys).
using OrderedTextMap = std::vector<std::pair<std::string, std::string>>;
/// Ordered text → list-of-text pairs.
using OrderedTextListMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

class VelkNativeJSONGenerator {
public:
    static constexpr const char* TagType = "type";
    static constexpr const char* TagContent = "content";
    static constexpr const char* TagErrorId = "errorId";
    static constexpr const char* TagErrorMsg = "errorMsg";

    static std::string GenerateJson(std::string_view type, const OrderedTextMap& data = {});
    static std::string GenerateItemJson(std::string_view type, const OrderedTextListMap& data = {});
    static std::string GenerateErrorJson(std::string_view type, std::string_view errorId,
                                         std::string_view errorMsg);
    /// Removes every entry, from the last to the first.
    static void ClearJsonObject(Json& jsonObject);

private:
    static Json& JsonObject();
    static Json& JsonContentObject();
};

}  // namespace velk
