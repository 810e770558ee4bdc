/*
 * Keeps three strings in one shared holder, which the getters return by reference and the setters
 * overwrite in place.
 */
#include "velk/bridge/VelkServiceSettings.h"

namespace velk {
namespace {
struct Values {
    std::string prefix;
    std::string jobPrefix;
    std::string avatarToken;
};
Values& V() {
    // Never deleted, so references from the getters stay valid while other statics are destroyed
    // at exit.
    static Values* v = new Values();
    return *v;
}
}  // namespace

const std::string& VelkServiceSettings::prefix() {
    return V().prefix;
}
const std::string& VelkServiceSettings::jobPrefix() {
    return V().jobPrefix;
}
const std::string& VelkServiceSettings::avatarToken() {
    return V().avatarToken;
}
void VelkServiceSettings::set_prefix(std::string value) {
    V().prefix = std::move(value);
}
void VelkServiceSettings::set_jobPrefix(std::string value) {
    V().jobPrefix = std::move(value);
}
void VelkServiceSettings::set_avatarToken(std::string value) {
    V().avatarToken = std::move(value);
}
void VelkServiceSettings::Reset() {
    // Assigns into the same object, so references handed out earlier then show the defaults.
    V() = Values{};
}

}  // namespace velk
