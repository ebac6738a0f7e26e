// A scratch directory, removed with everything in it. Free of the test
// framework, so that the benchmarks use it too.
#pragma once

#include <string>

class TempDir {
 public:
  // Throws when the directory cannot be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
