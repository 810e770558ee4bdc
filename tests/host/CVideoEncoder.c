/* An app's video encoder written against the embedding API in C, as a native app plugs in its
 * platform encoder: OpenH264 through its C interface, each frame's layers handed back through
 * the output callback as they come (an IDR frame's parameter sets in a call of their own). */
#include <stdlib.h>
#include <string.h>
#include <wels/codec_api.h>

#include "CVideoEncoder.h"

/* One session per successful open: test_open allocates it and test_close frees it. The encoder
   belongs to the session, while stats is the caller's struct and is only borrowed. */
typedef struct session {
    ISVCEncoder* encoder;
    velk_test_encoder_stats* stats;
} session;

static void* test_open(void* user_data, const velk_video_encoder_config* config) {
    velk_test_encoder_stats* stats = (velk_test_encoder_stats*)user_data;
    session* s = (session*)calloc(1, sizeof *s);
    SEncParamBase param;
    int format = videoFormatI420, quiet = WELS_LOG_QUIET;
    if (!s) return NULL;
    s->stats = stats;
    /* Each failure path from here releases what was made so far, the encoder before the session
       that points to it, and returns NULL with the stats untouched. */
    if (WelsCreateSVCEncoder(&s->encoder) != 0 || !s->encoder) {
        free(s);
        return NULL;
    }
    memset(&param, 0, sizeof param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = config->width;
    param.iPicHeight = config->height;
    param.iTargetBitrate = (int)config->bit_rate;
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = (float)config->frame_rate;
    (*s->encoder)->SetOption(s->encoder, ENCODER_OPTION_TRACE_LEVEL, &quiet);
    if ((*s->encoder)->Initialize(s->encoder, &param) != cmResultSuccess) {
        WelsDestroySVCEncoder(s->encoder);
        free(s);
        return NULL;
    }
    (*s->encoder)->SetOption(s->encoder, ENCODER_OPTION_DATAFORMAT, &format);
    /* Counted only once the encoder is initialised, so opens leaves out failed attempts. */
    stats->opens++;
    stats->width = config->width;
    stats->height = config->height;
    return s;
}

static int test_encode(void* handle, const velk_video_frame* frame, velk_video_output_fn output,
                       void* output_context) {
    session* s = (session*)handle;
    SSourcePicture picture;
    SFrameBSInfo info;
    int layer, nal;
    /* Must come before EncodeFrame so that the request applies to this very picture. */
    if (frame->key_frame) (*s->encoder)->ForceIntraFrame(s->encoder, 1);
    memset(&picture, 0, sizeof picture);
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = frame->width;
    picture.iPicHeight = frame->height;
    picture.iStride[0] = frame->stride_y;
    picture.iStride[1] = frame->stride_u;
    picture.iStride[2] = frame->stride_v;
    picture.pData[0] = (unsigned char*)frame->y;
    picture.pData[1] = (unsigned char*)frame->u;
    picture.pData[2] = (unsigned char*)frame->v;
    /* Milliseconds at 30 frames a second: index 45 gives 1500. */
    picture.uiTimeStamp = frame->index * 1000 / 30;
    memset(&info, 0, sizeof info);
    if ((*s->encoder)->EncodeFrame(s->encoder, &picture, &info) != cmResultSuccess) return 1;
    s->stats->frames++;
    /* A skipped frame has no bitstream: it counts in frames but not in outputs, and the call still
       succeeds without reaching the callback. */
    if (info.eFrameType == videoFrameTypeSkip) return 0;
    if (info.eFrameType == videoFrameTypeIDR) s->stats->key_frames++;
    for (layer = 0; layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo* l = &info.sLayerInfo[layer];
        size_t size = 0;
        /* A layer's NAL units lie back to back in pBsBuf, so their summed lengths are the layer's
           size: units of 12 and 8 bytes make one output of 20. */
        for (nal = 0; nal < l->iNalCount; ++nal) size += (size_t)l->pNalLengthInByte[nal];
        output(output_context, l->pBsBuf, size, frame->index, info.eFrameType == videoFrameTypeIDR);
        s->stats->outputs++;
    }
    return 0;
}

static int test_flush(void* handle, velk_video_output_fn output, void* output_context) {
    session* s = (session*)handle;
    (void)output;
    (void)output_context;
    /* Nothing is left to hand out here, because test_encode passes on a frame's layers before it
       returns. */
    s->stats->flushes++;
    return 0;
}

static void test_close(void* handle) {
    session* s = (session*)handle;
    /* The count and the encoder calls all go through s, so it is freed last. */
    s->stats->closes++;
    (*s->encoder)->Uninitialize(s->encoder);
    WelsDestroySVCEncoder(s->encoder);
    free(s);
}

int velk_test_use_c_encoder(velk_host* host, velk_test_encoder_stats* stats) {
    velk_video_encoder encoder;
    velk_video_encoder_init(&encoder);
    /* Becomes the user_data of test_open, and each session keeps the pointer, so stats must
       outlive every session opened with it. */
    encoder.user_data = stats;
    encoder.open = test_open;
    encoder.encode = test_encode;
    encoder.flush = test_flush;
    encoder.close = test_close;
    return velk_host_set_video_encoder(host, &encoder);
}
