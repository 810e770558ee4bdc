#pragma once
// The service address settings the session manager writes: the base URLs of the user and job
// endpoints and the avatar access token. These accessors read and write the service client's
// settings (VelkRestAPI), so every endpoint sees what the host sent.
#include <string>
#include <string_view>

namespace velk {

class VelkServiceSettings {
public:
    static const std::string& prefix();
    static const std::string& jobPrefix();
    static const std::string& avatarToken();
    static void set_prefix(std::string value);
    static void set_jobPrefix(std::string value);
    static void set_avatarToken(std::string value);
    /// Back to the values at start (empty until deployment settings provide hosts).
    static void Reset();
};

}  // namespace velk
