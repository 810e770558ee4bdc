/*
 * Gives the endpoint classes their shared steps: creating the request component, logging its
 * outcome and telling the user about network trouble.
 */
#include "velk/sdk/service/IVelkSdkServiceBase.h"

#include "velk/base/UserNotices.h"
#include "velk/base/VelkDebug.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;

VelkSdkWebRequest* IVelkSdkServiceBase::BeginRequest(const std::string& urlSuffix) {
    VelkDebug::Log("[VeLK - API] service request: " + Url() + urlSuffix);
    // The plugin object owns the component, not this service; the request removes itself once its
    // exchange has ended.
    auto* request = VelkPluginObject()->AddComponent<VelkSdkWebRequest>();
    _velkWebRequest = request;
    return request;
}

void IVelkSdkServiceBase::LogOutcome(bool apiSource, const std::string& urlSuffix,
                                     const std::string& rawResult) const {
    const char* head = apiSource ? "Service request: " : "[VeLK - API] service request: ";
    VelkDebug::Log(head + Url() + urlSuffix + "\n" + " result" + rawResult,
                   apiSource ? DebugSource::API : DebugSource::SDK);
}

void IVelkSdkServiceBase::NoticeNetworkError() {
    if (auto* notices = velk::UserNotices::Current()) notices->ShowNotice("网络错误");
}

void IVelkSdkServiceBase::NoticeTimeout() {
    // Without a current notice object nothing is shown. Unlike the network error, a timeout also
    // closes the loading panel.
    if (auto* notices = velk::UserNotices::Current()) {
        notices->ShowNotice("网络连接超时，稍后再试");
        notices->ExitPanel(velk::UIPanelType::UI_Loading_Avatar);
    }
}

}  // namespace VelkSDK
