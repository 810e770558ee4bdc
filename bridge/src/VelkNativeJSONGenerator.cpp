/*
 * Builds the JSON messages for the host: a type tag, then an optional content object or two error
 * texts. Two objects, made on first use and never freed, serve all calls as scratch space, so each
 * generator clears what it is about to fill and calls must not overlap. The result is a finished
 * compact string.
 */
#include "velk/bridge/VelkNativeJSONGenerator.h"

namespace velk {

Json& VelkNativeJSONGenerator::JsonObject() {
    static Json* object = new Json(Json::object());
    return *object;
}

Json& VelkNativeJSONGenerator::JsonContentObject() {
    static Json* object = new Json(Json::object());
    return *object;
}

// Empties the object in place from its last entry, so references to it stay valid; a value that is
// no object is replaced by an empty one.
void VelkNativeJSONGenerator::ClearJsonObject(Json& jsonObject) {
    if (jsonObject.is_object()) {
        while (!jsonObject.empty()) {
            auto last = jsonObject.end();
            --last;
            jsonObject.erase(last);
        }
    } else {
        jsonObject = Json::object();
    }
}

std::string VelkNativeJSONGenerator::GenerateJson(std::string_view type,
                                                  const OrderedTextMap& data) {
    Json& message = JsonObject();
    ClearJsonObject(message);
    message[TagType] = std::string(type);
    // Empty data leaves the content tag out altogether instead of sending an empty object.
    if (!data.empty()) {
        Json& content = JsonContentObject();
        ClearJsonObject(content);
        for (const auto& [key, value] : data) content[key] = value;
        message[TagContent] = content;
    }
    return json::Compact(message);
}

std::string VelkNativeJSONGenerator::GenerateItemJson(std::string_view type,
                                                      const OrderedTextListMap& data) {
    Json& message = JsonObject();
    ClearJsonObject(message);
    message[TagType] = std::string(type);
    if (!data.empty()) {
        Json& content = JsonContentObject();
        ClearJsonObject(content);
        for (const auto& [key, values] : data) {
            // Starting as an array makes an empty value list come out as [] and not null.
            Json list = Json::array();
            for (const auto& v : values) list.push_back(v);
            content[key] = std::move(list);
        }
        message[TagContent] = content;
    }
    return json::Compact(message);
}

std::string VelkNativeJSONGenerator::GenerateErrorJson(std::string_view type,
                                                       std::string_view errorId,
                                                       std::string_view errorMsg) {
    Json& message = JsonObject();
    ClearJsonObject(message);
    message[TagType] = std::string(type);
    message[TagErrorId] = std::string(errorId);
    message[TagErrorMsg] = std::string(errorMsg);
    return json::Compact(message);
}

}  // namespace velk
