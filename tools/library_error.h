// The library's error codes (ErrorCode) in words, for the tool's messages.
#pragma once

#include <string>

namespace ztool {

// "library error 15: no configuration reply", the code and what it means.
std::string LibraryError(int code);

}  // namespace ztool
