#include "velk/app/customize/UniActionPanel.h"

namespace velk {

void UniActionPanel::Reload() {}

}  // namespace velk
