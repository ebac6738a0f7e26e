// The exported port state interface.
#include "platform.h"
#include "serial.h"
#include "zentrik/zentrik_port.h"

using namespace zentrik;

extern "C" {

int32_t ZENTRIK_CALL ZentrikPortState(void) { return PortState(); }

// Returns 1 while an error is recorded, else 0. Either pointer may be null, and a size of 0 or
// less leaves text untouched.
int32_t ZENTRIK_CALL ZentrikPortError(int32_t *code, char *text,
                                      int32_t size) {
  const int32_t e = plat::PortError();
  if (code != nullptr) *code = e;
  if (text != nullptr && size > 0) {
    // Terminated first, so with no error the caller reads an empty string and not stale bytes.
    text[0] = '\0';
    if (e != 0) plat::PortErrorText(e, text, size);
  }
  return e != 0 ? 1 : 0;
}

int32_t ZENTRIK_CALL ZentrikPortDevice(int32_t ncom, char *text,
                                       int32_t size) {
  const bool known = ncom == 1 || ncom == 2;
  if (text != nullptr && size > 0) {
    text[0] = '\0';
    if (known) plat::PortDevice(ncom, text, size);
  }
  return known ? 1 : 0;
}

}  // extern "C"
