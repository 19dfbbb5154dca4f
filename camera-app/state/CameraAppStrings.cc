#include "camera-app/state/CameraAppStrings.h"

#include <map>

std::shared_ptr<const platform::Localization> cameraAppStrings() {
  static const auto table = std::make_shared<const platform::Localization>(std::map<std::string, std::string>{
      {"Cancel", "Cancel"},
      {"Communication_error_desc", "The camera service could not be reached. Please try again."},
      {"Communication_error_title", "Connection problem"},
      {"GSM", "Mobile network"},
      {"Invalid_username_password", "The user name or the password is not correct."},
      {"Logging_in_", "Logging in..."},
      {"Login", "Login"},
      {"Message", "Message"},
      {"No_access", "No access"},
      {"OK", "OK"},
      {"Password", "Password"},
      {"Please_wait_", "Please wait..."},
      {"Remember_me", "Remember me"},
      {"Reset", "Reset"},
      {"Reset_total", "Reset total"},
      {"Reset_total_confirmation", "Set the total counters back to zero?"},
      {"Retry", "Retry"},
      {"Save", "Save"},
      {"This_session", "This session"},
      {"Total", "Total"},
      {"Usage_counters", "Data usage"},
      {"Username", "User name"},
      {"Username_password", "Account"},
      {"WLAN", "Wi-Fi"},
  });
  return table;
}

std::string cameraText(const std::string& key) { return cameraAppStrings()->text(key); }
