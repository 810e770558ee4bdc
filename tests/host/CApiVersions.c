/* Apps built against other versions of velk_host.h, from C: an older app's smaller config is
 * read with defaults for the fields it lacks, a newer app's larger one is refused. */
#include <string.h>

#include "velk/host/velk_host.h"

/* The config as an app of an older header had it: it ends after `clock`. */
typedef struct old_app_config {
    size_t struct_size;
    const char* data_dir;
    const char* content_dir;
    const char* settings_file;
    int clock;
} old_app_config;

/* The config of an app built against a header one field ahead of the library. */
typedef struct new_app_config {
    velk_host_config known;
    double field_from_the_future;
} new_app_config;

/* 0 when every check holds, else the number of the first check that failed. */
int velk_c_struct_sizes(const char* data_dir) {
    velk_host* host = NULL;
    old_app_config old_app;
    new_app_config new_app;
    const char* msg = "{\"type\":\"to_unity_init_cartoon_avatar\"}";
    double t;

    if (velk_host_version_number() != VELK_HOST_VERSION_NUMBER) return 1;

    memset(&old_app, 0, sizeof old_app);
    old_app.struct_size = sizeof old_app;
    old_app.data_dir = data_dir;
    old_app.clock = VELK_HOST_CLOCK_VIRTUAL;
    if (velk_host_create((const velk_host_config*)&old_app, &host) != VELK_HOST_OK) return 2;
    /* The missing fields took their defaults: 1/30 s frames, the default bridge name. */
    if (velk_host_step(host, 3) != VELK_HOST_OK) return 3;
    t = velk_host_time(host);
    if (t < 0.0999 || t > 0.1001) return 4;
    if (velk_host_send_message(host, msg, strlen(msg)) != VELK_HOST_OK) return 5;
    velk_host_destroy(host);
    host = NULL;

    velk_host_config_init(&new_app.known);
    new_app.known.struct_size = sizeof new_app;
    new_app.known.data_dir = data_dir;
    new_app.field_from_the_future = 1;
    if (velk_host_create(&new_app.known, &host) != VELK_HOST_ERROR_VERSION || host) return 6;
    if (!strstr(velk_host_last_error(NULL), "built against a newer velk_host.h")) return 7;

    /* Too small to hold even the data directory. */
    old_app.struct_size = sizeof(size_t);
    if (velk_host_create((const velk_host_config*)&old_app, &host) != VELK_HOST_ERROR_ARGUMENT)
        return 8;
    return 0;
}
