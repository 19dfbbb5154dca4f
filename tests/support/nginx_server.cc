/*
 * Runs nginx on loopback from a configuration generated into a temp folder, and reads its access
 * log back as records. start() prepares the certificate, password file and folders, then writes
 * the configuration for the ports it is given and launches the process. The URL helpers need those
 * ports, so they are of use only after start(). Files may be added to the document folder while
 * nginx runs.
 */
#include "support/nginx_server.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/file_digest.h"

namespace testsupport {

namespace {

// accessEntries() reads the fields in this order, the request being the quoted rest of the line,
// so the two have to change together.
const char kLogFormat[] = "$connection $connection_requests $status $body_bytes_sent \"$request\"";

// "user:$apr1$..." for the Basic auth file, hashed by openssl.
bool makeHtpasswdLine(const TempDir& dir, const std::string& user, const std::string& password,
                      std::string* line, std::string* error) {
  std::string out = dir.path() + "/passwd.out";
  if (runCommand({"openssl", "passwd", "-apr1", password}, out) != 0) {
    *error = "openssl passwd failed: " + readFile(out);
    return false;
  }
  // openssl ends its output with a line break, which has to go before user and hash are joined
  // into one line.
  std::string hash = readFile(out);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  *line = user + ":" + hash + "\n";
  return true;
}

}  // namespace

NginxOptions benchmarkNginxOptions() {
  NginxOptions options;
  options.sendfile = true;
  options.workerProcesses = "auto";
  return options;
}

// docRoot_ is built from dir_, so the class has to declare dir_ first.
NginxServer::NginxServer(NginxOptions options)
    : options_(std::move(options)), docRoot_(dir_.path() + "/docs") {}

std::string NginxServer::config() const {
  const std::string& d = dir_.path();
  std::ostringstream c;
  // Workers of a root master switch to this user; root keeps the temp folder readable.
  if (geteuid() == 0) c << "user root root;\n";
  // /gzip/text.txt and /slow/text.txt both serve docs/text.txt, the first compressed and the
  // second at a limited rate, because alias replaces the location's prefix. /private/ has no
  // alias, so its files lie in docs/private. The lock, pid and temp paths all point into the temp
  // folder instead of nginx's built-in locations.
  c << "worker_processes " << options_.workerProcesses << ";\n"
    << "pid " << d << "/nginx.pid;\n"
    << "lock_file " << d << "/nginx.lock;\n"
    << "error_log stderr info;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n"
    << "  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
    << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  types { text/plain txt; text/html html; }\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format probe '" << kLogFormat << "';\n"
    << "  access_log " << d << "/access.log probe;\n"
    << "  sendfile " << (options_.sendfile ? "on" : "off") << ";\n"
    << "  keepalive_requests " << options_.keepaliveRequests << ";\n"
    << "  keepalive_timeout " << options_.keepaliveTimeout << ";\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << httpPort() << ";\n"
    << "    listen 127.0.0.1:" << httpsPort() << " ssl;\n"
    << "    server_name localhost;\n"
    << "    ssl_certificate " << cert_.certPath << ";\n"
    << "    ssl_certificate_key " << cert_.keyPath << ";\n"
    << "    root " << docRoot_ << ";\n"
    << "    error_page 404 /404.html;\n"
    << "    location = /404.html { root " << d << "/errors; internal; }\n"
    << "    location = /error500 { return 500 '" << kServerErrorBody << "'; }\n"
    << "    location /gzip/ {\n"
    << "      alias " << docRoot_ << "/;\n"
    << "      gzip on;\n"
    << "      gzip_min_length 1;\n"
    << "      gzip_types text/plain application/octet-stream;\n"
    << "    }\n"
    << "    location /slow/ {\n"
    << "      alias " << docRoot_ << "/;\n"
    << "      limit_rate " << kSlowBytesPerSecond << ";\n"
    << "    }\n"
    << "    location /private/ {\n"
    << "      auth_basic \"Restricted Area\";\n"
    << "      auth_basic_user_file " << d << "/htpasswd;\n"
    << "    }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

// Prepares everything that does not depend on a port first, so a missing program or a failed
// certificate ends the start before any process runs, with the reason in setupError_.
bool NginxServer::start() {
  std::string nginx = findProgram("nginx");
  if (nginx.empty()) {
    setupError_ = "nginx is not installed (scripts/setup installs it)";
    return false;
  }
  std::string line;
  if (!makeSelfSignedCert(dir_.path(), &cert_, &setupError_) ||
      !makeHtpasswdLine(dir_, kUser, kPassword, &line, &setupError_)) {
    return false;
  }
  dir_.writeFile("htpasswd", line);
  dir_.writeFile("errors/404.html", kNotFoundBody);
  // nginx creates tmp/body and its siblings itself but not their parent, so tmp has to exist
  // before it starts.
  dir_.writeFile("tmp/.keep", "");
  dir_.writeFile("docs/private/.keep", "");
  std::string confPath = dir_.path() + "/nginx.conf";
  return startOnFreePorts(process_, 2, &ports_, [&](const std::vector<int>& ports) {
    // config() takes the ports from the object, so they have to be stored before the configuration
    // is written.
    ports_ = ports;
    dir_.writeFile("nginx.conf", config());
    // "daemon off" keeps nginx in the foreground, so process_ holds the master itself and not a
    // parent that exits at once. "-e stderr" covers messages from before the configuration is
    // read.
    return process_.start({nginx, "-e", "stderr", "-p", dir_.path(), "-c", confPath, "-g",
                           "daemon off;"},
                          dir_.path() + "/nginx.log");
  });
}

std::string NginxServer::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort()) + path;
}

std::string NginxServer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort()) + path;
}

std::string NginxServer::writeFile(const std::string& name, const std::string& content) const {
  return dir_.writeFile("docs/" + name, content);
}

// Writes an empty file first to learn its full path, then fills it. The namespace prefix selects
// the free function; without it the call would find this member.
std::string NginxServer::writeGeneratedFile(const std::string& name, uint64_t size) const {
  std::string path = writeFile(name, "");
  return testsupport::writeGeneratedFile(path, size);
}

std::string NginxServer::accessLog() const { return readFile(dir_.path() + "/access.log"); }

// A line such as 7 2 404 9 "GET /missing HTTP/1.1" gives connection 7, its 2nd request, status
// 404, 9 body bytes and the text between the quotes.
std::vector<NginxAccessEntry> NginxServer::accessEntries() const {
  std::vector<NginxAccessEntry> entries;
  std::istringstream in(accessLog());
  std::string line;
  while (std::getline(in, line)) {
    NginxAccessEntry e;
    std::istringstream fields(line);
    fields >> e.connection >> e.connectionRequests >> e.status >> e.bodyBytes;
    size_t open = line.find('"');
    size_t close = line.rfind('"');
    // Skips a line whose numbers do not parse or that lacks two separate quotes, for example one
    // still being written.
    if (!fields || open == std::string::npos || close <= open) continue;
    e.request = line.substr(open + 1, close - open - 1);
    entries.push_back(e);
  }
  return entries;
}

// nginx logs a request only after answering it, so a client can be done before its line exists.
// Polls until count entries are there or 20 s have passed; the result may then be shorter, so
// callers check its size.
std::vector<NginxAccessEntry> NginxServer::waitForAccessEntries(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<NginxAccessEntry> entries = accessEntries();
  while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    entries = accessEntries();
  }
  return entries;
}

std::string NginxServer::log() const { return setupError_ + process_.log(); }

}  // namespace testsupport
