#include "State.h"
namespace velk::devserver {
bool EnsureSelfSignedCertificates(const std::string&, std::string*, std::string*, std::string*, std::string* error) {
    *error = "todo";
    return false;
}
}
