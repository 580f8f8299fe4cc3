// Replacing files atomically: each file's new content goes to a temporary
// file in the same directory, is synced, and is renamed over the named path
// only when every staged file was written completely. A reader of the path
// sees the old content or the new one, never a part.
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
  // path and syncs it. On failure nothing of it is left and *error says why.
  // The file gets the mode of the file it replaces, else 0666 less the umask.
  bool stage(const std::string& path, const std::vector<std::string_view>& pieces,
             std::string* error);

  // Renames every staged file over its path, in the order staged, and syncs
  // the directories. On a failure the files not yet renamed are dropped.
  bool commit(std::string* error);

  // Drops every staged file.
  void abandon();

 private:
  struct Staged {
    std::string path;
    std::string temp;
  };
  std::vector<Staged> staged_;
};

// stage and commit for one file.
bool replaceFile(const std::string& path, const std::vector<std::string_view>& pieces,
                 std::string* error);

}  // namespace cli
