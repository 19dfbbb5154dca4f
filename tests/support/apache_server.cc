/*
 * Writes an Apache configuration, a password file and a CGI script into a temp folder, then runs
 * Apache on a free port. start() prepares the files that do not depend on the port once; the
 * configuration is written for each port tried. Failures before the launch go to setupError_,
 * which log() puts ahead of the process's own output.
 */
#include "support/apache_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support/file_digest.h"

namespace testsupport {

namespace {

// config() builds both the module's name and its file name from each entry. A directive in
// config() needs its module here, or Apache refuses to start.
const char* const kModules[] = {"mpm_prefork", "authz_core", "authz_user", "authn_core",
                                "authn_file",  "auth_digest", "cgi",       "mime",
                                "alias"};

// Long enough to arrive in several reads.
std::string makeCgiBody() {
  std::string body;
  // The numbered lines make a lost or repeated piece visible. The last line takes the size to
  // 100000 or just past it.
  for (int i = 0; body.size() < 100000; ++i) body += "cgi line " + std::to_string(i) + "\n";
  return body;
}

}  // namespace

// docRoot_ is built from dir_, so dir_ must stay declared before it in the class.
ApacheServer::ApacheServer() : docRoot_(dir_.path() + "/docs"), cgiBody_(makeCgiBody()) {}

std::string ApacheServer::config() const {
  const std::string& d = dir_.path();
  std::ostringstream c;
  c << "ServerRoot " << d << "\n";
  for (const char* m : kModules) {
    c << "LoadModule " << m << "_module /usr/lib/apache2/modules/mod_" << m << ".so\n";
  }
  c << "Listen 127.0.0.1:" << port() << "\n"
    << "ServerName 127.0.0.1\n"
    << "PidFile " << d << "/apache.pid\n"
    << "DefaultRuntimeDir " << d << "\n"
    << "Mutex file:" << d << " default\n"
    << "ErrorLog " << d << "/error.log\n"
    << "LogLevel info\n"
    << "LogFormat \"%h %>s %B \\\"%r\\\"\" probe\n"
    << "CustomLog " << d << "/access.log probe\n"
    << "StartServers 2\nMinSpareServers 2\nMaxSpareServers 8\nMaxRequestWorkers 32\n"
    << "KeepAlive On\nKeepAliveTimeout 5\nMaxKeepAliveRequests 100\n"
    << "TypesConfig /dev/null\n"
    << "AddType text/plain .txt\n"
    << "DocumentRoot " << docRoot_ << "\n"
    << "<Directory />\n  Require all granted\n</Directory>\n"
    << "<Location /private/>\n"
    << "  AuthType Digest\n"
    << "  AuthName \"" << kRealm << "\"\n"
    << "  AuthDigestProvider file\n"
    << "  AuthUserFile " << d << "/htdigest\n"
    << "  AuthDigestQop auth\n"
    << "  Require valid-user\n"
    << "</Location>\n"
    << "ScriptAlias /cgi-bin/ " << d << "/cgi-bin/\n";
  // A root parent hands requests to unprivileged children.
  if (geteuid() == 0) c << "User www-data\nGroup www-data\n";
  return c.str();
}

bool ApacheServer::writeCgi() const {
  dir_.writeFile("cgi-body.txt", cgiBody_);
  // An nph script writes the whole answer itself, so Apache adds no framing.
  std::string script = dir_.writeFile(
      "cgi-bin/nph-close",
      "#!/bin/sh\n"
      "if [ \"$QUERY_STRING\" = 500 ]; then status='500 Internal Server Error'; "
      "else status='200 OK'; fi\n"
      "printf 'HTTP/1.1 %s\\r\\nContent-Type: text/plain\\r\\n\\r\\n' "
      "\"$status\"\n"
      "exec cat '" + dir_.path() + "/cgi-body.txt'\n");
  // The script is run as a program through its "#!" line, which needs the execute bit.
  return chmod(script.c_str(), 0755) == 0;
}

bool ApacheServer::start() {
  std::string apache = findProgram("apache2");
  if (apache.empty()) {
    setupError_ = "apache2 is not installed (scripts/setup installs it)";
    return false;
  }
  // htdigest only reads the password from a terminal: write its line directly.
  std::string ha1 = md5Hex(std::string(kUser) + ":" + kRealm + ":" + kPassword);
  // The hash covers user, realm and password together, so the realm here must equal AuthName in
  // config(), or no login would match.
  dir_.writeFile("htdigest", std::string(kUser) + ":" + kRealm + ":" + ha1 + "\n");
  dir_.writeFile("docs/private/.keep", "");
  if (!writeCgi()) {
    setupError_ = "cannot make the CGI script executable";
    return false;
  }
  std::string confPath = dir_.path() + "/apache.conf";
  process_.addLogFile(dir_.path() + "/error.log");
  // ports_ is set before config() runs, because config() reads it through port(); while it is
  // empty, the Listen line would name port -1.
  return startOnFreePorts(process_, 1, &ports_, [&](const std::vector<int>& ports) {
    ports_ = ports;
    dir_.writeFile("apache.conf", config());
    // FOREGROUND keeps Apache from detaching, so process_ holds the server itself and not a
    // launcher that exits at once.
    return process_.start({apache, "-d", dir_.path(), "-f", confPath, "-DFOREGROUND"},
                          dir_.path() + "/apache.log");
  });
}

// The path must begin with a slash, since none is added after the port.
std::string ApacheServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string ApacheServer::writeFile(const std::string& name, const std::string& content) const {
  return dir_.writeFile("docs/" + name, content);
}

std::string ApacheServer::accessLog() const { return readFile(dir_.path() + "/access.log"); }

std::string ApacheServer::log() const { return setupError_ + process_.log(); }

}  // namespace testsupport
