#pragma once
// Reading the service's XML documents (errors, listings) into a small element tree.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::storage {

struct XmlNode {
    std::string name;
    std::string text;  // character data directly inside the element
    std::vector<std::unique_ptr<XmlNode>> children;

    /// First child element of that name, or null.
    const XmlNode* Child(std::string_view childName) const;
    /// Text of the first child of that name, or "".
    std::string ChildText(std::string_view childName) const;
};

/// Parses a document; none when it is no well-formed XML or nests deeper than 32 levels.
std::optional<XmlNode> ParseXml(std::string_view document);

}  // namespace velk::storage
