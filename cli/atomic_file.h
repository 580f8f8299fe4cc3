// Writing the output files. A regular file (or a new path) is replaced
// atomically: its new content goes to a temporary file in the same
// directory, is synced, and is renamed over the path only when every staged
// file was written completely, so a reader of the path sees the old content
// or the new one, never a part. Through a symbolic link it is the link's
// target that is replaced; the link stays a link. What is not a regular file
// (a FIFO, a device such as /dev/null or /dev/stdout) is written directly,
// and "-" is standard output; these are written when the staged files are
// committed, after every regular file was staged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

class FileReplacer {
 public:
  FileReplacer() = default;
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;
  // Removes the temporary files of whatever was staged and not committed.
  ~FileReplacer();

  // Writes the pieces, one after another, to a new temporary file beside
  // path (beside its target, for a link) and syncs it. On failure nothing of
  // it is left and *error says why. The file gets the mode of the file it
  // replaces, else 0666 less the umask. For "-" and for paths that are not
  // regular files the pieces are kept (they must outlive commit) and written
  // by commit.
  bool stage(const std::string& path, const std::vector<std::string_view>& pieces,
             std::string* error);

  // Renames every staged file over its path, in the order staged, and syncs
  // the directories; then writes the direct outputs. On a failure the files
  // not yet renamed are dropped.
  bool commit(std::string* error);

  // Drops every staged file.
  void abandon();

 private:
  struct Staged {
    std::string path;  // the file renamed over: a link's target, not the link
    std::string temp;
  };
  struct Direct {
    std::string path;  // "-" for standard output
    std::vector<std::string_view> pieces;
  };
  bool writeDirect(const Direct& d, std::string* error);

  std::vector<Staged> staged_;
  std::vector<Direct> direct_;
};

// stage and commit for one file.
bool replaceFile(const std::string& path, const std::vector<std::string_view>& pieces,
                 std::string* error);

}  // namespace cli
