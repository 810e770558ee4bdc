/* Drives the embedding API from C, as a native host does. */
#include <string.h>

#include "velk/host/velk_host.h"

/* Keeps adding up over the life of the process, so a second velk_c_smoke call returns the total of
   both. */
static int g_messages = 0;

static void on_message(void* user, const char* message, size_t length) {
    (void)user;
    /* strstr needs a terminator, so the byte just past the counted length is checked first. */
    if (length > 0 && message[length] == '\0' && strstr(message, "from_unity_request_token"))
        ++g_messages;
}

/* Returns -1 when creation fails, -2 when the message is refused, otherwise the token request
   count. */
int velk_c_smoke(const char* data_dir) {
    velk_host_config config;
    velk_host* host = NULL;
    velk_host_config_init(&config);
    config.data_dir = data_dir;
    if (velk_host_create(&config, &host) != VELK_HOST_OK) return -1;
    velk_host_set_message_sink(host, on_message, NULL);
    {
        const char* msg = "{\"type\":\"to_unity_init_cartoon_avatar\"}";
        if (velk_host_send_message(host, msg, strlen(msg)) != VELK_HOST_OK) return -2;
    }
    velk_host_step(host, 2);
    velk_host_set_background(host, 1);
    velk_host_set_background(host, 0);
    velk_host_destroy(host);
    return g_messages;
}
