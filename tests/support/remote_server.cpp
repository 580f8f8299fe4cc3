/*
 * Runs a Python server program as a child process and talks to it through two pipes. The
 * constructor waits for a single line on the child's standard output, which carries the ports,
 * file paths and token that the URL builders and accessors use later. The pipe to the child's
 * standard input carries no data: holding it open keeps the servers up, and stop() closes it and
 * then waits for the exit. What was served is learnt from files, the access log and the pid file
 * beside it.
 */
#include "tests/support/remote_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

const char* const kServeScript = OVLEN_SOURCE_DIR "/tests/remote/serve.py";

// Reads a byte at a time, so nothing past the newline is taken. End of file or an error also ends
// the line: a child that dies early gives an empty or cut one.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

RemoteServer::RemoteServer(const std::string& root) {
  ::chmod(root.c_str(), 0755);
  int in[2], out[2];
  // Close-on-exec keeps this process's pipe ends out of the child. If the child held the write end
  // of its own standard input, closing toChild_ would never give it end of file and stop() would
  // wait forever.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make the pipes to the server program";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/usr/bin/python3", kServeScript, root.c_str(), nullptr};
  const int failed =
      posix_spawn(&child_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  // The child's ends must be closed here too: with out[1] still open, readLine would block for
  // good on a child that died without writing.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = in[1];
  if (failed) {
    // A failed spawn leaves child_ unspecified, and stop() must not wait for a stray pid.
    child_ = -1;
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << kServeScript;
    return;
  }
  std::istringstream ready(readLine(out[0]));
  ::close(out[0]);
  // The order is fixed by what the program prints, and blanks separate the fields, so no path may
  // contain one. A missing field or a port that is no number fails the whole stream.
  ready >> nginxPort_ >> proxyPort_ >> accessLog_ >> tlsPort_ >> certFile_ >> privateToken_;
  if (!ready) {
    nginxPort_ = 0;
    ADD_FAILURE() << "the server program did not start nginx and the proxy";
    stop();
  }
}

RemoteServer::~RemoteServer() {
  stop();
}

void RemoteServer::stop() {
  // The close comes first because it is what makes the child exit. Resetting both members makes a
  // second call, such as the destructor's, do nothing.
  if (toChild_ >= 0) ::close(toChild_);
  toChild_ = -1;
  if (child_ > 0) {
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  child_ = -1;
}

std::string RemoteServer::url(const std::string& name, const std::string& faults) const {
  // With faults "status=503" and name "a.tif" the path becomes /_f/status=503/a.tif.
  std::string prefix = faults.empty() ? "" : "/_f/" + faults;
  return "http://127.0.0.1:" + std::to_string(proxyPort_) + prefix + "/" + name;
}

std::string RemoteServer::directUrl(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(nginxPort_) + "/" + name;
}

std::string RemoteServer::httpsUrl(const std::string& name, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(tlsPort_) + "/" + name;
}

// nginx writes a request's line once its last byte has gone out, which the
// client may have read before: the log counts once it has not grown for a
// while (at most two seconds in all).
namespace {
void awaitSettledLog(const std::string& path) {
  using namespace std::chrono;
  // With an error code a missing log does not throw: its size reads as the same error value each
  // time, which counts as quiet.
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(path, error);
  const auto deadline = steady_clock::now() + seconds(2);
  auto quietSince = steady_clock::now();
  while (steady_clock::now() < deadline && steady_clock::now() - quietSince < milliseconds(50)) {
    std::this_thread::sleep_for(milliseconds(5));
    const uintmax_t now = std::filesystem::file_size(path, error);
    if (now != size) {
      // Growth restarts the 50 ms of quiet, but never moves the deadline.
      size = now;
      quietSince = steady_clock::now();
    }
  }
}
}  // namespace

std::vector<ServedRequest> RemoteServer::requests() const {
  std::vector<ServedRequest> rows;
  // The log is read from its start on each call, so rows add up over the server's life.
  awaitSettledLog(accessLog_);
  std::ifstream log(accessLog_);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    ServedRequest r;
    std::string status, sent;
    std::getline(fields, r.method, '\t');
    std::getline(fields, r.path, '\t');
    std::getline(fields, r.range, '\t');
    std::getline(fields, status, '\t');
    std::getline(fields, sent, '\t');
    // nginx logs an empty value as "-"; here a request without a range has an empty string.
    if (r.range == "-") r.range.clear();
    r.status = std::atoi(status.c_str());
    r.bytesSent = std::strtoull(sent.c_str(), nullptr, 10);
    rows.push_back(r);
  }
  return rows;
}

// Gives 0 as well when the pid file is absent or does not start with a number.
pid_t RemoteServer::nginxPid() const {
  if (accessLog_.empty()) return 0;
  std::ifstream pidFile(std::filesystem::path(accessLog_).parent_path() / "nginx.pid");
  pid_t pid = 0;
  pidFile >> pid;
  return pid;
}
