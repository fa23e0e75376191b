#pragma once
// A fresh folder per test under the build's test area, removed afterwards,
// a listing of what it holds for checking that a read changed nothing, the
// names in a folder and a file's content.
// A folder that will hold Unix sockets is made under /tmp instead: a socket's
// path has room for 107 bytes, which a checkout's build folder may use up.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tracker_core::testing {

class TempFolder {
 public:
  enum class Where { TestArea, ShortForSockets };

  explicit TempFolder(Where where = Where::TestArea) {
    const char* base = std::getenv("QUORVANE_TEST_TMP");
    std::filesystem::path root = where == Where::ShortForSockets ? std::filesystem::path("/tmp")
                                 : base && *base                 ? std::filesystem::path(base)
                                                                 : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string pattern = (root / (where == Where::ShortForSockets ? "quorvane-test-XXXXXX" : "core-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed under " << root;
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes a file (and its folders) below the folder.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    const std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }

  // Every entry below the folder with its type, size and change time, sorted.
  std::vector<std::string> snapshot() const {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(path_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      out.push_back(it->path().string() + " mode " + std::to_string(st.st_mode) + " size " +
                    std::to_string(st.st_size) + " changed " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " status " + std::to_string(st.st_ctim.tv_sec) + "." +
                    std::to_string(st.st_ctim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file's whole content; empty when it can't be read.
inline std::string content_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tracker_core::testing
