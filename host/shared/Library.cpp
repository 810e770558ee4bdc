// libvelk is the embedding API linked as one shared library: every object of velk_host goes
// in (see CMakeLists.txt), and the export map leaves only the velk_host_* functions visible, so
// the engine's own symbols never clash with the app's.
#include "velk/host/velk_host.h"
