/*
 * Builds an element tree from an XML document with expat. ParseXml runs the parser over the whole
 * text, and the handlers grow the tree through a Builder whose stack holds the currently open
 * elements, innermost last. Attributes are ignored.
 */
#include "XmlReply.h"

#include <expat.h>

namespace velk::storage {

namespace {

constexpr size_t kMaxDepth = 32;

struct Builder {
    XmlNode root;
    std::vector<XmlNode*> stack;
    bool tooDeep = false;
    XML_Parser parser = nullptr;
};

void OnStart(void* user, const XML_Char* name, const XML_Char**) {
    auto* b = static_cast<Builder*>(user);
    // Stopping the parser caps the depth of the tree, and so the recursion when it is destroyed.
    // The 33rd nested element triggers it.
    if (b->stack.size() >= kMaxDepth) {
        b->tooDeep = true;
        XML_StopParser(b->parser, XML_FALSE);
        return;
    }
    XmlNode* parent = b->stack.empty() ? nullptr : b->stack.back();
    XmlNode* node = nullptr;
    if (!parent) {
        node = &b->root;
    } else {
        // Nodes are allocated separately, so the pointers on the stack stay valid when the
        // children vector grows.
        parent->children.push_back(std::make_unique<XmlNode>());
        node = parent->children.back().get();
    }
    node->name = name;
    b->stack.push_back(node);
}

void OnEnd(void* user, const XML_Char*) {
    auto* b = static_cast<Builder*>(user);
    if (!b->stack.empty()) b->stack.pop_back();
}

void OnText(void* user, const XML_Char* text, int length) {
    auto* b = static_cast<Builder*>(user);
    // Expat may deliver one text in several pieces, so it is appended.
    if (!b->stack.empty() && length > 0)
        b->stack.back()->text.append(text, static_cast<size_t>(length));
}

}  // namespace

const XmlNode* XmlNode::Child(std::string_view childName) const {
    for (const auto& child : children)
        if (child->name == childName) return child.get();
    return nullptr;
}

std::string XmlNode::ChildText(std::string_view childName) const {
    const XmlNode* child = Child(childName);
    return child ? child->text : std::string();
}

std::optional<XmlNode> ParseXml(std::string_view document) {
    // XML_Parse takes the length as an int, so larger input is refused before the cast.
    if (document.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    Builder b;
    b.parser = XML_ParserCreate("UTF-8");
    if (!b.parser) return std::nullopt;
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(b.parser, OnText);
    const bool ok = XML_Parse(b.parser, document.data(), static_cast<int>(document.size()),
                              XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(b.parser);
    if (!ok || b.tooDeep || b.root.name.empty()) return std::nullopt;
    return std::move(b.root);
}

}  // namespace velk::storage
