// velk-host: the desktop host runner. See `velk-host --help`.
#include <iostream>

#include "SdlWindow.h"
#include "velk/host/runner/ScriptRunner.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return velk::host::RunMain(argc, argv, std::cin, std::cout, std::cerr, {},
                               velk::host::MakeSdlWindow);
}
