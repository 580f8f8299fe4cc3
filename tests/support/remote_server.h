// nginx serving a folder on 127.0.0.1, and the tests' fault-injecting proxy
// in front of it (tests/remote/remote_server.py describes the faults a URL
// path can ask for, the HTTPS port and the /private/ prefix). Started by the constructor, stopped
// by the destructor; both go with the test process however it ends, since the server program stops
// them when its standard input closes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ServedRequest {
  std::string method, path, range;
  int status = 0;
  uint64_t bytesSent = 0;
};

class RemoteServer {
 public:
  // Serves root (nginx runs as the tests do).
  explicit RemoteServer(const std::string& root);
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  bool running() const { return child_ > 0 && nginxPort_ > 0; }
  // Through the proxy, with faults ("status=503,times=2") if given.
  std::string url(const std::string& name, const std::string& faults = "") const;
  // Straight from nginx.
  std::string directUrl(const std::string& name) const;
  // Straight from nginx over HTTPS, with a certificate (certFile(), which
  // signs itself) for 127.0.0.1 alone: another host fails verification.
  std::string httpsUrl(const std::string& name, const std::string& host = "127.0.0.1") const;
  const std::string& certFile() const { return certFile_; }
  // nginx serves the folder under /private/ too, to a request with
  // "Authorization: Bearer " and this token only.
  const std::string& privateToken() const { return privateToken_; }
  // nginx's access log, once it has stopped growing.
  std::vector<ServedRequest> requests() const;
  // The pid in nginx's pid file, or 0.
  pid_t nginxPid() const;
  // Stops both and waits for them; the destructor does it too.
  void stop();

 private:
  pid_t child_ = -1;
  int toChild_ = -1;
  int nginxPort_ = 0;
  int proxyPort_ = 0;
  int tlsPort_ = 0;
  std::string accessLog_, certFile_, privateToken_;
};
