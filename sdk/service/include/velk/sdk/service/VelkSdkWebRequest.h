#pragma once
// One HTTP exchange with the avatar service or the task backend. The request is a component on
// the SDK's plugin object so that it can run a frame task; HandleRequest builds and sends the
// request, the task waits for it, sorts the outcome into exactly one of the outcome events and
// then removes the component. A refused header raises OnTokenInvalid first and the request is
// still sent without the remaining headers.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/core/Core.h"
#include "velk/events/Delegate.h"
#include "velk/frame/Task.h"
#include "velk/json/Json.h"
#include "velk/net/HttpRequest.h"

namespace VelkSDK {

enum class VelkSdkServiceMethod : int { POST = 0, GET = 1 };

/// Header pairs in the order they are set.
using VelkHeaders = std::vector<std::pair<std::string, std::string>>;
using VelkForm = velk::net::Form;

class VelkSdkRequestParams {
public:
    VelkSdkRequestParams(bool isChunkedTransfer, bool shouldReturnUploadProgress, int timeout)
        : _isChunkedTransfer(isChunkedTransfer),
          _shouldReturnUploadProgress(shouldReturnUploadProgress),
          _timeout(timeout) {}
    VelkSdkRequestParams(bool isChunkedTransfer, bool shouldReturnUploadProgress)
        : VelkSdkRequestParams(isChunkedTransfer, shouldReturnUploadProgress, 20) {}
    explicit VelkSdkRequestParams(int timeout) : VelkSdkRequestParams(false, false, timeout) {}

    /// Stored only; the client decides the transfer framing itself.
    bool IsChunkedTransfer() const { return _isChunkedTransfer; }
    bool ShouldReturnUploadProgress() const { return _shouldReturnUploadProgress; }
    int Timeout() const { return _timeout; }

private:
    bool _isChunkedTransfer;
    bool _shouldReturnUploadProgress;
    int _timeout;
};

class VelkSdkWebRequest : public velk::Component {
public:
    using ErrorEvent = velk::Delegate<void(const std::string& error, const std::string& rawResult)>;
    using ReplyEvent = velk::Delegate<void(const velk::Json& json, const std::string& rawResult)>;
    using TimeoutEvent = velk::Delegate<void(const std::string& rawResult)>;

    /// The failure text of a request whose URL holds no service address (nothing configured).
    static constexpr const char* kNoServiceAddress = "no service address configured";

    /// The error JSON with messageId "debug_error".
    static const std::string& TimeoutErrorMsg();

    ErrorEvent OnRequestError;
    TimeoutEvent OnTimeout;
    ErrorEvent OnReturnStatusError;
    ReplyEvent OnReturnStatusSuccess;
    ReplyEvent OnReturnStatusPending;
    ErrorEvent OnTokenInvalid;

    /// Sets everything up and starts; returns at once. A method other than POST and GET raises
    /// velk::NotImplementedError ("<method> is not supported").
    void HandleRequest(VelkSdkServiceMethod serviceMethod, const std::string& url,
                       const std::optional<VelkHeaders>& header = std::nullopt,
                       const std::optional<VelkForm>& formData = std::nullopt,
                       const std::optional<std::string>& body = std::nullopt,
                       const std::optional<VelkSdkRequestParams>& requestParams = std::nullopt);
    /// Cancels the request in flight, if any (it then ends as a network error).
    void Abort();
    /// Drops the callbacks and removes the component.
    void Dispose();

    const std::string& Url() const { return _url; }
    /// The platform request (null before HandleRequest).
    const std::shared_ptr<velk::net::HttpRequest>& Www() const { return _www; }
    float UploadProgress() const { return _www ? _www->uploadProgress() : 0.0f; }
    int DefaultTimeout() const { return _defaultTimeout; }

    void OnDestroy() override;

private:
    velk::Task Exchange(std::shared_ptr<velk::net::HttpRequest> www);
    void SetRequestHeader();
    void HandleRequestNetworkError(const velk::net::NetError& err);
    void HandleRequestResponse();

    std::string _url;
    std::shared_ptr<velk::net::HttpRequest> _www;
    std::optional<VelkHeaders> _requestHeader;
    std::optional<VelkSdkRequestParams> _requestParams;
    VelkSdkServiceMethod _serviceMethod = VelkSdkServiceMethod::POST;
    std::optional<VelkForm> _formData;
    std::optional<std::string> _body;
    bool _returnUploadProgress = false;
    int _defaultTimeout = 60;
    bool _disposed = false;
};

/// Name of the SDK's hidden plugin object that carries request components.
inline constexpr const char* kPluginObjectName = "VelkSDKPluginObject";
/// The plugin object, made on first use (kept across scene loads) and made again if destroyed.
velk::GameObject* VelkPluginObject();

}  // namespace VelkSDK
