/*
 * Builds the application's text table and answers lookups in it. The table is made once, on the
 * first call of cameraAppStrings, and each later call shares that same constant object.
 */
#include "camera-app/state/CameraAppStrings.h"

#include <map>

std::shared_ptr<const platform::Localization> cameraAppStrings() {
  // The keys go into a std::map, so a key listed twice keeps one of its texts without any error.
  // Keys are part of the contract with the screens: renaming one here makes its callers show the
  // bare key.
  static const auto table = std::make_shared<const platform::Localization>(std::map<std::string, std::string>{
      {"Cancel", "Cancel"},
      {"Communication_error_desc", "The camera service could not be reached. Please try again."},
      {"Communication_error_title", "Connection problem"},
      {"Delete", "Delete"},
      {"Dismiss", "Dismiss"},
      {"Done", "Done"},
      {"Error", "Error"},
      {"Error_media_player", "The clip could not be played."},
      {"Event_not_deleted", "The recording could not be deleted. Please try again."},
      {"GSM", "Mobile network"},
      {"Invalid_username_password", "The user name or the password is not correct."},
      {"List", "List"},
      {"Loading_", "Loading..."},
      {"Logging_in_", "Logging in..."},
      {"Login", "Login"},
      {"Message", "Message"},
      {"Next", "Next"},
      {"No_access", "No access"},
      {"OK", "OK"},
      {"Password", "Password"},
      {"Play", "Play"},
      {"Please_wait_", "Please wait..."},
      {"Previous", "Previous"},
      {"Push_motion_alarm", "Motion seen by %@ at %@"},
      {"Recordings", "Recordings"},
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
      {"Video_unavailable", "The clip is not available yet."},
      {"View", "View"},
      {"WLAN", "Wi-Fi"},
  });
  return table;
}

// No arguments are passed to the lookup, so the caller has to fill in a text with "%@" marks, such
// as "Push_motion_alarm" with its two.
std::string cameraText(const std::string& key) { return cameraAppStrings()->text(key); }
