/*
 * Keeps one avatar id for the whole process in a function-local static, empty until set.
 */
#include "velk/base/AvatarSession.h"

namespace velk {
namespace {
std::string& Id() {
    static std::string id;
    return id;
}
}  // namespace

const std::string& AvatarSession::AvatarID() {
    return Id();
}
void AvatarSession::SetAvatarID(std::string id) {
    Id() = std::move(id);
}

}  // namespace velk
