#pragma once
/* A video encoder of the embedding API written in C (CVideoEncoder.c). */
#include "velk/host/velk_host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velk_test_encoder_stats {
    int opens, frames, outputs, key_frames, flushes, closes;
    int width, height;
} velk_test_encoder_stats;

/* Makes `host`'s recordings use the C encoder, counting its calls in `stats`. */
int velk_test_use_c_encoder(velk_host* host, velk_test_encoder_stats* stats);

#ifdef __cplusplus
}
#endif
