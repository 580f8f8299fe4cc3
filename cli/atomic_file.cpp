/*
 * Writes output files in two steps. Staging resolves symbolic links, writes the content to a
 * synced temporary file beside the target and remembers the pair; committing renames the pairs in
 * order, syncs their directories, and only then writes the outputs that cannot be renamed over.
 * Those direct outputs hold views of the caller's bytes until the commit. Whatever is staged but
 * not renamed is unlinked by abandon, which the destructor and a commit also run.
 */
#include "cli/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

std::string systemError(const std::string& what, const std::string& path, int err) {
  return what + " '" + path + "': " + std::strerror(err);
}

// The directory part of path ("." when there is none) and the last component.
void splitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // One write asks for at most 1 GiB, and the loop continues after a short write: 2.5 GiB takes
    // at least three calls.
    const size_t chunk = left < (size_t(1) << 30) ? left : (size_t(1) << 30);
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

mode_t newFileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The umask can only be read by setting it, so it is zero for a moment and then put back. A
  // umask of 022 gives a new file 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The path a link finally names, the links followed one by one (a link
// relative to its folder), up to the kernel's limit; path itself when it is
// no link. Empty when the links loop.
std::string linkTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A failing lstat ends the walk too, so a new path, or the absent target of a dangling link,
    // is returned and gets created.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<size_t>(n));
    if (!target.empty() && target[0] != '/') {
      std::string dir, base;
      splitPath(path, &dir, &base);
      // A relative target counts from the link's own folder: /a/b pointing to c becomes /a/c.
      target = dir + "/" + target;
    }
    path = target;
  }
  return std::string();
}

// Whether path names something that exists and is not a regular file or a
// folder: a FIFO, a device, a socket.
bool isStream(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // best effort: the rename itself has happened
  ::close(fd);
}

}  // namespace

FileReplacer::~FileReplacer() {
  abandon();
}

void FileReplacer::abandon() {
  for (const Staged& s : staged_) ::unlink(s.temp.c_str());
  staged_.clear();
  direct_.clear();
}

bool FileReplacer::stage(const std::string& named, const std::vector<std::string_view>& pieces,
                         std::string* error) {
  // Tested before links are resolved; stat follows them, so a link to a FIFO or device is also
  // written directly.
  if (named == "-" || isStream(named)) {
    direct_.push_back(Direct{named, pieces});
    return true;
  }
  const std::string path = linkTarget(named);
  if (path.empty()) {
    *error = "cannot write '" + named + "': its symbolic links loop";
    return false;
  }
  std::string dir, base;
  splitPath(path, &dir, &base);
  if (base.empty() || base == "." || base == "..") {
    *error = "not a file name: '" + path + "'";
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "cannot write '" + path + "': it is a directory";
    return false;
  }

  // The temporary file shares the target's directory because rename cannot cross file systems.
  std::string temp = (dir == "/" ? "/" : dir + "/") + "." + base + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = systemError("cannot create a temporary file in", dir, errno);
    return false;
  }
  int err = 0;
  const char* what = nullptr;
  // mkostemp creates the file with mode 0600, which the rename would otherwise carry over to the
  // path.
  if (::fchmod(fd, newFileMode(path)) != 0) {
    err = errno;
    what = "cannot set the mode of";
  } else {
    for (std::string_view piece : pieces) {
      if (!writeAll(fd, piece)) {
        err = errno;
        what = "cannot write";
        break;
      }
    }
  }
  // Synced before any rename, so that after a crash the path does not name content that never
  // reached the disk.
  if (!what && ::fsync(fd) != 0) {
    err = errno;
    what = "cannot sync";
  }
  // The descriptor is closed on every path, but an earlier error keeps its message.
  if (::close(fd) != 0 && !what) {
    err = errno;
    what = "cannot write";
  }
  if (what) {
    ::unlink(temp.c_str());
    *error = systemError(what, path, err);
    return false;
  }
  staged_.push_back(Staged{path, temp});
  return true;
}

bool FileReplacer::commit(std::string* error) {
  // Taken out first, since abandon below clears direct_ as well.
  const std::vector<Direct> direct = std::move(direct_);
  direct_.clear();
  std::vector<std::string> dirs;
  bool ok = true;
  size_t done = 0;
  for (; done < staged_.size(); ++done) {
    const Staged& s = staged_[done];
    if (::rename(s.temp.c_str(), s.path.c_str()) != 0) {
      *error = systemError("cannot replace", s.path, errno);
      ok = false;
      break;
    }
    std::string dir, base;
    splitPath(s.path, &dir, &base);
    dirs.push_back(dir);
  }
  // Renamed entries leave the list, so abandon unlinks only the rest. If the third of four renames
  // fails, the first two files stay replaced and the last two temporary files are removed.
  staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(done));
  abandon();
  for (const std::string& dir : dirs) syncDirectory(dir);
  // Skipped entirely after a failed rename, and stopped at the first direct output that fails.
  for (size_t i = 0; ok && i < direct.size(); ++i) ok = writeDirect(direct[i], error);
  return ok;
}

bool FileReplacer::writeDirect(const Direct& d, std::string* error) {
  const bool toStdout = d.path == "-";
  // A FIFO's open waits for its reader, as a program writing to it should.
  const int fd = toStdout ? STDOUT_FILENO : ::open(d.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = systemError("cannot open", d.path, errno);
    return false;
  }
  bool ok = true;
  for (std::string_view piece : d.pieces) ok = ok && writeAll(fd, piece);
  const int err = errno;
  if (!toStdout && ::close(fd) != 0 && ok) ok = false;
  if (!ok) *error = systemError("cannot write", toStdout ? "standard output" : d.path, err);
  return ok;
}

bool replaceFile(const std::string& path, const std::vector<std::string_view>& pieces,
                 std::string* error) {
  FileReplacer replacer;
  return replacer.stage(path, pieces, error) && replacer.commit(error);
}

}  // namespace cli
