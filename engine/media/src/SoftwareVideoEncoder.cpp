#include "SoftwareVideoEncoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

namespace velk::media {

int SoftwareVideoEncoder::RateControl::Start(int64_t rate, int fps, uint32_t pixels) {
    bitRate = static_cast<double>(rate);
    frameBits = bitRate / std::max(1, fps);
    balance = 0;
    complexity[0] = complexity[1] = 0;
    // Starting guesses from the bits per pixel (QP 30 at 0.05), refined by the first frames.
    const double bpp = frameBits / std::max<uint32_t>(1, pixels);
    const int qp =
        std::clamp(int(std::lround(30 - 6 * std::log2(std::max(bpp, 1e-4) / 0.05))), 12, 40);
    lastQp[0] = qp + 2;
    lastQp[1] = qp;
    return qp;
}

int SoftwareVideoEncoder::RateControl::QpFor(bool intra) const {
    const int t = intra ? 1 : 0;
    // Intra frames get twice a P frame's share, P frames pay back any surplus over a second.
    const double fps = bitRate / frameBits;
    const double want = std::clamp(frameBits * (intra ? 3.0 : 1.0) - balance / fps, frameBits * 0.3,
                                   frameBits * (intra ? 6.0 : 2.0));
    int qp = lastQp[t];
    if (complexity[t] > 0) qp = int(std::lround(6 * std::log2(complexity[t] / want)));
    if (!intra && complexity[0] > 0) qp = std::clamp(qp, lastQp[0] - 3, lastQp[0] + 3);
    return std::clamp(qp, 8, 45);
}

void SoftwareVideoEncoder::RateControl::Update(bool intra, int qp, double bits) {
    const int t = intra ? 1 : 0;
    const double c = bits * std::exp2(qp / 6.0);
    complexity[t] = complexity[t] > 0 ? 0.5 * complexity[t] + 0.5 * c : c;
    lastQp[t] = qp;
    if (intra && complexity[0] == 0) lastQp[0] = qp + 2;
    balance += bits - frameBits;
}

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
    p.iRCMode = RC_OFF_MODE;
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
    p.bEnableBackgroundDetection = false;  // it costs 1 dB on a plain background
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
    // The frame QP comes from our own rate control (RateControl below): the encoder's own
    // holds key frames at QP 22 and above whatever the bit rate, so each key frame and the
    // frames after it lose about 1 dB.
    layer.iDLayerQp = _rate.Start(s.bitRate, s.frameRate, s.width * s.height);
    _lastQp = layer.iDLayerQp;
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
    // The encoder codes a key frame at its interval and on request.
    const bool key = f.index % std::max(1, _settings.keyFrameInterval) == 0 || f.keyFrame;
    if (f.keyFrame && f.index % std::max(1, _settings.keyFrameInterval) != 0)
        _encoder->ForceIntraFrame(true);
    const int frameQp = _rate.QpFor(key);
    if (frameQp != _lastQp) {
        // A new QP only: the encoder takes it without starting over.
        SEncParamExt p;
        if (_encoder->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) == cmResultSuccess) {
            p.sSpatialLayers[0].iDLayerQp = frameQp;
            if (_encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) == cmResultSuccess)
                _lastQp = frameQp;
        }
    }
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
    _rate.Update(info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI,
                 _lastQp, double(_unit.size()) * 8);
    if (output) output(EncodedVideo{_unit, f.index, info.eFrameType == videoFrameTypeIDR});
    return {};
}

MediaError SoftwareVideoEncoder::Flush(const Output&) {
    return {};  // every frame comes out of Encode
}

}  // namespace velk::media
