/*
 * Answers three fixed paths, two with HTML pages built on the spot and one with a section of the
 * account written as JSON. The account is read on each request, so the version file follows its
 * current state. The resolved path chooses the page, while the query comes from the request
 * itself.
 */
#include "site_routes.h"

namespace service {

using testbed::percentDecode;
using testbed::valueOf;

namespace {

const char* const kVersionFile = "/files/StelvaneVersion.json";
const char* const kTerms = "/terms-and-conditions";
const char* const kLicences = "/licences";

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Answer termsPage(const Incoming& in) {
  // Decoded first and escaped last, so "%22" ends up as "&quot;" and cannot close the lang
  // attribute early.
  const std::string lang = htmlEscaped(percentDecode(valueOf(in.query, "lang")));
  Answer a = Answer::text(200,
                          "<!DOCTYPE html>\n<html lang=\"" + lang +
                              "\"><head><meta charset=\"utf-8\"><title>Terms and conditions</title></head>\n"
                              "<body><h1>Terms and conditions</h1><p>lang=" +
                              lang + "</p></body></html>\n");
  a.contentType = "text/html; charset=utf-8";
  return a;
}

Answer licencesPage() {
  Answer a = Answer::text(200,
                          "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Licences</title></head>\n"
                          "<body><h1>Licences</h1></body></html>\n");
  a.contentType = "text/html; charset=utf-8";
  return a;
}

}  // namespace

Answer SiteRoutes::answer(const Incoming& in, const std::string& path) const {
  // The path is checked before the method: a POST to an unknown path gets 404, a POST to
  // "/licences" 405.
  if (path != kVersionFile && path != kTerms && path != kLicences) return Answer::text(404, "not found\n");
  if (in.method != "GET") return Answer::text(405, "method not allowed\n");
  if (path == kTerms) return termsPage(in);
  if (path == kLicences) return licencesPage();
  const Json::Value version = account_.section("versionFile");
  return version.isNull() ? Answer::text(404, "not found\n") : Answer::json(200, version);
}

}  // namespace service
