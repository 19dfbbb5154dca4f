#include "comm/CommClient.h"

#include <exception>
#include <utility>

#include "codec/PercentEncode.h"
#include "config/Configuration.h"
#include "config/JsonRead.h"
#include "http/HTTPClient.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"
#include "runtime/GlobalEnv.h"

CommClient::CommClient(std::shared_ptr<Configuration> configuration) : configuration_(std::move(configuration)) {}

CommClient::~CommClient() = default;

void CommClient::activateLanDevice(const std::string& baseUrl, const std::string& code) {
  sendAccountRequest("GET", baseUrl + "/kv/ld/activate?code=" + percentEncode(code), &CommClient::onActivateReply);
}

void CommClient::unshareLanDevice(const std::string& baseUrl, int lanDeviceId, const std::string& email) {
  sendAccountRequest("POST",
                     baseUrl + "/kv/ld/unshare?lanDeviceId=" + std::to_string(lanDeviceId) +
                         "&email=" + percentEncode(email),
                     &CommClient::onUnshareReply);
}

void CommClient::removeGatewayClient(const std::string& baseUrl, uint32_t gatewayClientId) {
  sendAccountRequest("DELETE", baseUrl + "/kv/gc/" + std::to_string(gatewayClientId),
                     &CommClient::onRemoveGatewayClientReply);
}

void CommClient::sendAccountRequest(const std::string& method, const std::string& url,
                                    void (CommClient::*handler)(std::shared_ptr<HTTPClient>)) {
  auto self = shared_from_this();
  auto client = std::make_shared<HTTPClient>(
      [self, handler](std::shared_ptr<HTTPClient> c) {
        try {
          ((*self).*handler)(std::move(c));
        } catch (...) {
          // A listener threw; the event loop goes on.
        }
      },
      false);
  try {
    auto request = std::make_shared<HTTPRequest>(url, 0);
    request->setMethod(method);
    request->setCookie("JSESSIONID", configuration_ ? configuration_->getSessionId() : std::string());
    client->send(request, -1.0f);
  } catch (const std::exception& e) {
    client->errorString(e.what());
    auto fail = [self, handler, client] {
      try {
        ((*self).*handler)(client);
      } catch (...) {
      }
    };
    try {
      GlobalEnv::getInstance()->execute(fail);
    } catch (...) {
      fail();
    }
  }
}

CommClient::Outcome CommClient::readReply(const std::shared_ptr<HTTPClient>& client, std::string* status,
                                          std::string* cameraActivationStatus) {
  if (!client) return Outcome::kFailed;
  std::shared_ptr<HTTPResponse> response = client->getResponse();
  std::string code = response ? response->getStatus() : std::string();
  if (!code.empty() && code.compare(0, 3, "200") != 0) return Outcome::kCatchAll;
  if (client->hasError()) {
    // Headers of a "200" arrived and then the answer broke off: the
    // catch-all, as for an answer cut before its end.
    return code.empty() ? Outcome::kFailed : Outcome::kCatchAll;
  }
  if (!client->isComplete()) return Outcome::kCatchAll;
  Json::Value root;
  if (!jsonread::parse(client->getBody(), &root)) return Outcome::kCatchAll;
  *status = jsonread::text(root, "status");
  *cameraActivationStatus = jsonread::text(root, "cameraActivationStatus");
  return Outcome::kBody;
}

void CommClient::onActivateReply(std::shared_ptr<HTTPClient> client) {
  std::string status, camera;
  LanDeviceActivationStatus value = ACTIVATION_UNKNOWN;
  switch (readReply(client, &status, &camera)) {
    case Outcome::kFailed: value = ACTIVATION_ERROR; break;
    case Outcome::kCatchAll: value = ACTIVATION_UNKNOWN; break;
    case Outcome::kBody: value = activationStatusOf(status, camera); break;
  }
  if (client) client->cancel();
  activationResult(value);
}

void CommClient::onRemoveGatewayClientReply(std::shared_ptr<HTTPClient> client) {
  std::string status, unused;
  GatewayClientRemoveStatus value = REMOVE_UNKNOWN;
  if (readReply(client, &status, &unused) == Outcome::kBody) value = removeStatusOf(status);
  if (client) client->cancel();
  removeResult(value);
}

void CommClient::onUnshareReply(std::shared_ptr<HTTPClient> client) {
  std::string status, unused;
  LanDeviceUnshareStatus value = UNSHARE_UNKNOWN;
  if (readReply(client, &status, &unused) == Outcome::kBody) value = unshareStatusOf(status);
  if (client) client->cancel();
  unshareResult(value);
}

CommClient::LanDeviceActivationStatus CommClient::activationStatusOf(const std::string& s, const std::string& c) {
  if (s == "SUCCESS" && c == "OK") return ACTIVATION_OK;
  if (s == "ALREADYACTIVATED") return ACTIVATION_ALREADY_ACTIVATED;
  if (s == "NOTCONNECTED") return ACTIVATION_NOT_CONNECTED;
  if (s == "INCORRECTCODE") return ACTIVATION_INCORRECT_CODE;
  if (s == "ERROR") return ACTIVATION_ERROR;
  if (c == "FAILED_NOTCONNECTED") return ACTIVATION_NOT_CONNECTED;
  if (c == "FAILED_CODEINCORRECT") return ACTIVATION_INCORRECT_CODE;
  if (c == "MANUAL") return ACTIVATION_MANUAL;
  if (c == "NOTSUPPORTED") return ACTIVATION_NOT_SUPPORTED;
  if (c == "FAILED_ANOTHERACCOUNTASSIGNED") return ACTIVATION_ANOTHER_ACCOUNT_ASSIGNED;
  if (c == "FAILED_REACHEDMAXDEVICECOUNT") return ACTIVATION_REACHED_MAX_DEVICE_COUNT;
  if (c == "NOANSWER") return ACTIVATION_NO_ANSWER;
  if (c == "NOACCESS") return ACTIVATION_NO_ACCESS;
  if (c == "FAILED_ACTIVATIONOUTSIDEDEVICELOCALNETWORK") return ACTIVATION_OUTSIDE_DEVICE_LOCAL_NETWORK;
  return ACTIVATION_UNKNOWN;
}

CommClient::GatewayClientRemoveStatus CommClient::removeStatusOf(const std::string& s) {
  if (s == "OK") return REMOVE_OK;
  if (s == "FAILED") return REMOVE_FAILED;
  if (s == "ERROR") return REMOVE_ERROR;
  return REMOVE_UNKNOWN;
}

CommClient::LanDeviceUnshareStatus CommClient::unshareStatusOf(const std::string& s) {
  if (s == "SUCCESS") return UNSHARE_SUCCESS;
  if (s == "FAILED_DEVICEIDUNDEFINED") return UNSHARE_DEVICE_ID_UNDEFINED;
  if (s == "FAILED_EMAILUNDEFINED") return UNSHARE_EMAIL_UNDEFINED;
  if (s == "FAILED_DEVICENOTFOUND") return UNSHARE_DEVICE_NOT_FOUND;
  if (s == "FAILED_DEVICENOTSHARED") return UNSHARE_DEVICE_NOT_SHARED;
  if (s == "FAILED_EMAILPROBLEM") return UNSHARE_EMAIL_PROBLEM;
  if (s == "FAILED_ERRO") return UNSHARE_ERRO;
  return UNSHARE_UNKNOWN;
}
