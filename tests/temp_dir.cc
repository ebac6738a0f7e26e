/*
 * Makes a uniquely named directory under /tmp and deletes the whole tree on destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

TempDir::TempDir() {
  char tmpl[] = "/tmp/zentrik-scratch-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }
