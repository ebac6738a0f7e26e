// Tag names as stations store them: bytes in Windows-1251, the code page of
// Russian Windows, where the names are usually written. Shared by the
// programs built on the library (configurator, command-line tool).
#pragma once

#include <string>
#include <string_view>

namespace zentrik {

// The bytes decoded from Windows-1251 to UTF-8. ASCII passes unchanged; the
// one byte the code page leaves undefined (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

}  // namespace zentrik
