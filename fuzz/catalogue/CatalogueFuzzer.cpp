// Bundle catalogues and configuration tables arrive from a server: parse them from untrusted
// text. The same bytes are tried as a catalogue and as each of the four tables.
#include <cstdint>
#include <string_view>

#include "velk/app/content/ConfigTables.h"
#include "velk/bundles/Catalogue.h"
#include "velk/json/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)velk::bundles::Catalogue::Parse(text);
    auto json = velk::json::Parse(text);
    if (!json) return 0;
    (void)velk::Config_Acc_Table::FromJson(*json);
    (void)velk::Config_Animation_Table::FromJson(*json);
    (void)velk::Config_Animation_Template_Table::FromJson(*json);
    (void)velk::Config_Background_Table::FromJson(*json);
    return 0;
}
