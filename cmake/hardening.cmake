# Debian's hardening flags for optimised builds (Release, RelWithDebInfo and
# the packages built from them): the gateways take input from the network.
option(ZENTRIK_HARDENING "Build optimised code with Debian's hardening flags" ON)
if(ZENTRIK_HARDENING AND NOT WIN32)
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options(
    $<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>
    -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
