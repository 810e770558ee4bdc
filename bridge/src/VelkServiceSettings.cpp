#include "velk/bridge/VelkServiceSettings.h"

#include "velk/sdk/service/VelkRestAPI.h"

namespace velk {

// The service client's settings are the single store: what the session manager writes here is
// what every endpoint reads at call time.
const std::string& VelkServiceSettings::prefix() {
    return VelkSDK::VelkRestAPI::prefix;
}
const std::string& VelkServiceSettings::jobPrefix() {
    return VelkSDK::VelkRestAPI::jobPrefix;
}
const std::string& VelkServiceSettings::avatarToken() {
    return VelkSDK::VelkRestAPI::avatarToken;
}
void VelkServiceSettings::set_prefix(std::string value) {
    VelkSDK::VelkRestAPI::prefix = std::move(value);
}
void VelkServiceSettings::set_jobPrefix(std::string value) {
    VelkSDK::VelkRestAPI::jobPrefix = std::move(value);
}
void VelkServiceSettings::set_avatarToken(std::string value) {
    VelkSDK::VelkRestAPI::avatarToken = std::move(value);
}
void VelkServiceSettings::Reset() {
    VelkSDK::VelkRestAPI::Reset();
}

}  // namespace velk
