#pragma once
// Inside the host library: the frame loop of an engine made through the embedding API.
#include "velk/frame/FrameLoop.h"
#include "velk/host/velk_host.h"

namespace velk::host {

FrameLoop* LoopOf(velk_host* host);

}  // namespace velk::host
