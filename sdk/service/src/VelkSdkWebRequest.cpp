/*
 * Sends one HTTP request and reports its end through events. HandleRequest stores the input,
 * creates the platform request, sets headers and timeout and starts the Exchange task. That task
 * sends, waits, and passes a transport failure to one handler and a reply to another, where the
 * reply's "msg" field picks the event. Dispose comes last because it clears the subscribers, so
 * subscribe before HandleRequest and do not count on the component after the outcome.
 */
#include "velk/sdk/service/VelkSdkWebRequest.h"

#include <cctype>

#include "velk/base/VelkDebug.h"
#include "velk/log/Log.h"
#include "velk/sdk/service/ErrorCode.h"
#include "velk/sdk/service/WebUtils.h"
#include "velk/text/Text.h"

namespace VelkSDK {

using velk::DebugSource;
using velk::VelkDebug;
using velk::net::HttpRequest;
namespace json = velk::json;

namespace {
const char* MethodName(VelkSdkServiceMethod m) {
    switch (m) {
        case VelkSdkServiceMethod::POST:
            return "POST";
        case VelkSdkServiceMethod::GET:
            return "GET";
    }
    return nullptr;
}
}  // namespace

const std::string& VelkSdkWebRequest::TimeoutErrorMsg() {
    static const std::string kMsg = WebUtils::FormatErrorCode("debug_error");
    return kMsg;
}

void VelkSdkWebRequest::HandleRequest(VelkSdkServiceMethod serviceMethod, const std::string& url,
                                      const std::optional<VelkHeaders>& header,
                                      const std::optional<VelkForm>& formData,
                                      const std::optional<std::string>& body,
                                      const std::optional<VelkSdkRequestParams>& requestParams) {
    _url = url;
    _requestHeader = header;
    _requestParams = requestParams;
    _serviceMethod = serviceMethod;
    _formData = formData;
    _body = body;

    switch (serviceMethod) {
        case VelkSdkServiceMethod::POST:
            // A form wins over a body when both are given; GET uses neither.
            if (formData)
                _www = HttpRequest::PostForm(url, *formData);
            else
                _www = HttpRequest::PostRaw(url, body.value_or(std::string()));
            break;
        case VelkSdkServiceMethod::GET:
            _www = HttpRequest::Get(url);
            break;
        default: {
            const char* name = MethodName(serviceMethod);
            // A value outside the enum has no name, so its number is shown: 7 gives "7 is not
            // supported". The task has not started, so no outcome event follows.
            throw velk::NotImplementedError(
                (name ? std::string(name) : std::to_string(static_cast<int>(serviceMethod))) +
                " is not supported");
        }
    }

    SetRequestHeader();

    // 60 applies only without params; params built without a timeout of their own carry 20.
    if (!requestParams) {
        _www->SetTimeout(_defaultTimeout);
    } else {
        _www->SetTimeout(requestParams->Timeout());
        _returnUploadProgress = requestParams->ShouldReturnUploadProgress();
    }
    velk::StartCoroutine(this, Exchange(_www));
}

void VelkSdkWebRequest::SetRequestHeader() {
    if (!_requestHeader) return;
    for (const auto& [name, value] : *_requestHeader) {
        std::string rejection;
        if (!_www->SetRequestHeader(name, value, &rejection)) {
            // The remaining headers are dropped; the request still goes out.
            OnTokenInvalid(rejection, _www->text());
            return;
        }
    }
}

velk::Task VelkSdkWebRequest::Exchange(std::shared_ptr<HttpRequest> www) {
    auto self = shared_from_this();  // handlers may destroy the plugin object
    www->Send();
    if (!_returnUploadProgress) {
        co_await www->Wait();
    } else {
        while (!www->isDone()) co_await velk::NextFrame{};
    }
    if (www->isNetworkError()) {
        // Only requests with upload progress raise OnTimeout. For the others a timeout goes to
        // OnRequestError below.
        if (_returnUploadProgress) {
            VelkDebug::Log("[VeLK-API] Web Request Json: " + www->text());
            if (www->netError().kind == velk::net::NetError::Kind::Timeout) {
                OnTimeout(WebUtils::FormatErrorCode(ErrorCode::unity_web_request_timeout));
                // This early exit skips the Dispose at the end, so it needs its own.
                Dispose();
                co_return;
            }
        }
        HandleRequestNetworkError(www->netError());
    } else {
        HandleRequestResponse();
    }
    Dispose();
}

void VelkSdkWebRequest::HandleRequestNetworkError(const velk::net::NetError& failure) {
    if (OnRequestError.Empty()) return;
    // Copied because the text may be replaced below, and the request's own error must stay as it
    // was.
    velk::net::NetError err = failure;
    // A service URL without a scheme is an endpoint path with no service address in front of
    // it (no deployment settings, no address from the host): the client refused it unsent.
    if (err.kind == velk::net::NetError::Kind::BadUrl && _url.find("://") == std::string::npos)
        err.text = kNoServiceAddress;
    // Picks the messageId: a timeout's own text, else a code found in the reply body, else the
    // error text plus a dot, such as "no service address configured.".
    std::string code;
    if (err.kind == velk::net::NetError::Kind::Timeout) {
        code = err.text;  // "Request timeout"
    } else if (auto parsed = WebUtils::ParseErrorCode(_www->text())) {
        code = *parsed;
    } else {
        code = err.text + ".";
    }
    OnRequestError(err.text, WebUtils::FormatErrorCode(code));
}

void VelkSdkWebRequest::HandleRequestResponse() {
    const std::string& text = _www->text();
    // Detail only: the outcome line of the service (IVelkSdkServiceBase) carries the same URL
    // and reply at the information level, so the default log shows each reply once.
    VelkDebug::LogDebug(_url + " " + text);
    std::string why;
    auto reply = json::Parse(text, &why);
    if (!reply || !reply->is_object()) {
        // Valid JSON such as [1] is no parse failure, so the reason has to be supplied here.
        if (reply) why = "the reply is no JSON object";
        VelkDebug::LogError("VelkSdkWebRequest exception: " + why);
        velk::log::Error("velksdkwebrequest got an error" + why);
        OnReturnStatusError("JSON parse error", text);
        return;
    }
    // The HTTP status code is not looked at here. "Success" matches after lowercasing, "Job in
    // progress: 40%" matches by substring, and anything else, such as "success!", is an error.
    const std::string msg = json::Text(json::Member(*reply, "msg"));
    const std::string lower = velk::text::ToLower(msg);
    if (lower == "successful" || lower == "success") {
        OnReturnStatusSuccess(*reply, text);
    } else if (lower.find("in progress") != std::string::npos) {
        OnReturnStatusPending(*reply, text);
    } else {
        OnReturnStatusError(msg, text);
    }
}

// Keeps the component and its subscribers: the waiting task still reports the end and then
// disposes.
void VelkSdkWebRequest::Abort() {
    if (_www) _www->Abort();
}

void VelkSdkWebRequest::Dispose() {
    OnRequestError.Clear();
    OnTimeout.Clear();
    OnReturnStatusError.Clear();
    OnReturnStatusSuccess.Clear();
    OnReturnStatusPending.Clear();
    OnTokenInvalid.Clear();
    // Handlers may call Dispose before Exchange does; the flag keeps Destroy to one call.
    if (!_disposed) {
        _disposed = true;
        velk::GameObject::Destroy(this);
    }
}

void VelkSdkWebRequest::OnDestroy() {
    // A request still in flight goes with its component.
    if (_www && _www->isSent() && !_www->isDone()) {
        // Cleared before Abort so that aborting cannot run the completion callback while the
        // component is being destroyed.
        _www->onDone = nullptr;
        _www->Abort();
    }
}

velk::GameObject* VelkPluginObject() {
    static velk::Ref<velk::GameObject> object;
    // Searching before creating reuses an existing object of that name instead of making a second
    // one.
    if (!object) object = velk::GameObject::Find(kPluginObjectName);
    if (!object) {
        velk::GameObject* made = velk::GameObject::Create(kPluginObjectName);
        velk::SceneManager::DontDestroyOnLoad(made);
        object = made;
    }
    return object.get();
}

}  // namespace VelkSDK
