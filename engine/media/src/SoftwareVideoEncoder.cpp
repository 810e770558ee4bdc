#include "SoftwareVideoEncoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <string>
#include <thread>

namespace velk::media {

SoftwareVideoEncoder::~SoftwareVideoEncoder() {
    if (_encoder) {
        _encoder->Uninitialize();
        WelsDestroySVCEncoder(_encoder);
    }
}

MediaError SoftwareVideoEncoder::Open(const VideoEncoderSettings& s) {
    if (_encoder) return MakeError(MediaErrorCode::InvalidState, "video encoder already open");
    if (WelsCreateSVCEncoder(&_encoder) != 0 || !_encoder) {
        _encoder = nullptr;
        return MakeError(MediaErrorCode::EncoderMissing, "the H.264 encoder cannot be created");
    }
    _settings = s;
    SEncParamExt p;
    _encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(s.width);
    p.iPicHeight = static_cast<int>(s.height);
    p.iTargetBitrate = static_cast<int>(s.bitRate);
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = static_cast<float>(s.frameRate);
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.iComplexityMode = MEDIUM_COMPLEXITY;
    p.uiIntraPeriod = static_cast<unsigned>(std::max(1, s.keyFrameInterval));
    p.iNumRefFrame = 1;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    p.iEntropyCodingModeFlag = 1;  // CABAC
    // Every frame is coded (the file has one sample per frame) and the output is the same on
    // every run (no load balancing between the slice threads).
    p.bEnableFrameSkip = false;
    p.bUseLoadBalancing = false;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = true;
    p.bEnableAdaptiveQuant = true;
    p.bEnableSceneChangeDetect = false;
    // Large pictures are coded as up to four slices, one per thread. The slice count follows
    // the picture size alone, so the bytes are the same whatever the machine's core count.
    const int rows = static_cast<int>(s.height / 16);
    const int slices = std::clamp(rows / 30, 1, 4);
    int cores = std::max(1, int(std::thread::hardware_concurrency()));
    if (s.threads > 0) cores = std::min(cores, s.threads);
    const int threads = std::min(slices, cores);
    p.iMultipleThreadIdc = static_cast<unsigned short>(threads);
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = p.fMaxFrameRate;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.uiProfileIdc = PRO_HIGH;
    layer.uiLevelIdc = LEVEL_UNKNOWN;
    layer.sSliceArgument.uiSliceMode = slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(slices);
    // BT.601 limited range, as the colour conversion writes it.
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_BT470BG;
    layer.uiTransferCharacteristics = TRC_SMPTE170M;
    layer.uiColorMatrix = CM_BT470BG;
    int quiet = WELS_LOG_QUIET;
    _encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    if (_encoder->InitializeExt(&p) != cmResultSuccess)
        return MakeError(MediaErrorCode::EncodeFailed, "the H.264 encoder refuses " +
                                                           std::to_string(s.width) + "x" +
                                                           std::to_string(s.height) + " at " +
                                                           std::to_string(s.bitRate) + " bit/s");
    _encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    int format = videoFormatI420;
    _encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return {};
}

MediaError SoftwareVideoEncoder::Encode(const VideoFrame& f, const Output& output) {
    if (!_encoder) return MakeError(MediaErrorCode::InvalidState, "video encoder is not open");
    if (f.width != _settings.width || f.height != _settings.height)
        return MakeError(MediaErrorCode::InvalidArgument, "video frame of the wrong size");
    if (f.keyFrame && f.index % std::max(1, _settings.keyFrameInterval) != 0)
        _encoder->ForceIntraFrame(true);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(f.width);
    pic.iPicHeight = static_cast<int>(f.height);
    pic.iStride[0] = f.strideY;
    pic.iStride[1] = f.strideU;
    pic.iStride[2] = f.strideV;
    pic.pData[0] = const_cast<uint8_t*>(f.y);
    pic.pData[1] = const_cast<uint8_t*>(f.u);
    pic.pData[2] = const_cast<uint8_t*>(f.v);
    pic.uiTimeStamp = f.index * 1000 / std::max(1, _settings.frameRate);
    SFrameBSInfo info{};
    if (_encoder->EncodeFrame(&pic, &info) != cmResultSuccess)
        return MakeError(MediaErrorCode::EncodeFailed,
                         "H.264 encoding failed at frame " + std::to_string(f.index));
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
        return {};
    _unit.clear();
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            size += static_cast<size_t>(layer.pNalLengthInByte[n]);
        _unit.insert(_unit.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    if (output) output(EncodedVideo{_unit, f.index, info.eFrameType == videoFrameTypeIDR});
    return {};
}

MediaError SoftwareVideoEncoder::Flush(const Output&) {
    return {};  // every frame comes out of Encode
}

}  // namespace velk::media
