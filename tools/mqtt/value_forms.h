// Stand-in for the tool's value forms until they are merged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
namespace ztool {
std::string FormatValue(int type, uint32_t bits);
uint32_t ParseValue(int type, std::string_view text);
std::string UtcNow();
}
