// Object-store replies (errors, listings) are read from the network: any bytes must parse or be
// refused without a crash, and an accepted tree never nests deeper than the reader allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "XmlReply.h"

namespace {
size_t Depth(const velk::storage::XmlNode& node) {
    size_t deepest = 0;
    for (const auto& child : node.children) {
        const size_t d = Depth(*child);
        if (d > deepest) deepest = d;
    }
    return deepest + 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto tree =
        velk::storage::ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!tree) return 0;
    if (Depth(*tree) > 33) std::abort();
    (void)tree->ChildText("Code");
    if (const auto* contents = tree->Child("Contents")) (void)contents->ChildText("Key");
    return 0;
}
