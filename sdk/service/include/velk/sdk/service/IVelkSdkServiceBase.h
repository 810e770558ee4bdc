#pragma once
// The common base of every endpoint. One service object per call: StartRequest adds a request
// component to the SDK's plugin object, subscribes its outcome events, and delivers exactly one
// typed result record to the callback per outcome (a refused header delivers a "msg_911_error"
// result at once and the sent request its own result later).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velk/sdk/service/ErrorCode.h"
#include "velk/sdk/service/Results.h"
#include "velk/sdk/service/VelkSdkWebRequest.h"

namespace VelkSDK {

template <class T>
using VelkResultDelegate = std::function<void(T& result)>;

template <class T>
struct VelkResultFactory {
    static std::shared_ptr<T> GetResult() { return std::make_shared<T>(); }
};

class IVelkSdkServiceBase : public std::enable_shared_from_this<IVelkSdkServiceBase> {
public:
    virtual ~IVelkSdkServiceBase() = default;
    virtual VelkSdkServiceMethod Method() const = 0;
    /// The endpoint's URL without suffix, from the settings at call time.
    virtual std::string Url() const = 0;

    VelkSdkWebRequest* VelkWebRequest() const { return _velkWebRequest.get(); }

    /// Starts the call (the service must be owned by a shared_ptr).
    template <class T>
    void StartRequest(VelkResultDelegate<T> callback, const std::string& urlSuffix = "",
                      std::optional<VelkHeaders> header = std::nullopt,
                      std::optional<VelkForm> form = std::nullopt,
                      std::optional<std::string> body = std::nullopt,
                      std::optional<VelkSdkRequestParams> requestParams = std::nullopt);

    /// Makes a new T, fills it from the reply and hands it to `callback`.
    template <class T>
    static void HandleRequestResult(const std::string& resultMsg,
                                    const std::optional<std::string>& errorMsg,
                                    const VelkResultDelegate<T>& callback,
                                    bool transportFailure = false) {
        auto result = VelkResultFactory<T>::GetResult();
        result->HandleResult(resultMsg, errorMsg);
        result->transportFailure = transportFailure;
        if (callback) callback(*result);
    }

protected:
    velk::Ref<VelkSdkWebRequest> _velkWebRequest;
    std::optional<VelkHeaders> _header;
    std::optional<VelkForm> _form;
    std::optional<std::string> _body;
    std::optional<VelkSdkRequestParams> _requestParams;

private:
    // Non-template parts (logging, notices, the request component).
    VelkSdkWebRequest* BeginRequest(const std::string& urlSuffix);
    void LogOutcome(bool apiSource, const std::string& urlSuffix,
                    const std::string& rawResult) const;
    static void NoticeNetworkError();
    static void NoticeTimeout();
};

template <class T>
void IVelkSdkServiceBase::StartRequest(VelkResultDelegate<T> callback, const std::string& urlSuffix,
                                       std::optional<VelkHeaders> header,
                                       std::optional<VelkForm> form,
                                       std::optional<std::string> body,
                                       std::optional<VelkSdkRequestParams> requestParams) {
    _header = std::move(header);
    _form = std::move(form);
    _body = std::move(body);
    _requestParams = std::move(requestParams);
    VelkSdkWebRequest* request = BeginRequest(urlSuffix);
    auto self = shared_from_this();

    request->OnRequestError.Add(
        [self, urlSuffix, callback](const std::string& error, const std::string& raw) {
            self->LogOutcome(false, urlSuffix, raw);
            NoticeNetworkError();
            HandleRequestResult<T>(raw, error, callback, true);
        });
    request->OnTimeout.Add([self, urlSuffix, callback](const std::string& raw) {
        self->LogOutcome(false, urlSuffix, raw);
        NoticeTimeout();
        HandleRequestResult<T>(raw, std::string(ErrorCode::unity_web_request_timeout), callback,
                               true);
    });
    request->OnTokenInvalid.Add(
        [self, urlSuffix, callback](const std::string&, const std::string& raw) {
            self->LogOutcome(false, urlSuffix, raw);
            HandleRequestResult<T>(raw, std::string(ErrorCode::msg_911_error), callback);
        });
    request->OnReturnStatusPending.Add(
        [self, urlSuffix, callback](const velk::Json&, const std::string& raw) {
            self->LogOutcome(false, urlSuffix, raw);
            HandleRequestResult<T>(raw, std::nullopt, callback);
        });
    request->OnReturnStatusError.Add(
        [self, urlSuffix, callback](const std::string& error, const std::string& raw) {
            self->LogOutcome(true, urlSuffix, raw);
            HandleRequestResult<T>(raw, error, callback);
        });
    request->OnReturnStatusSuccess.Add(
        [self, urlSuffix, callback](const velk::Json&, const std::string& raw) {
            self->LogOutcome(true, urlSuffix, raw);
            HandleRequestResult<T>(raw, std::nullopt, callback);
        });
    request->HandleRequest(Method(), Url() + urlSuffix, _header, _form, _body, _requestParams);
}

}  // namespace VelkSDK
