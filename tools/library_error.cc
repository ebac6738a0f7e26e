/*
 * Turns a library error code into message text by using the code as an index into a table of
 * phrases.
 */
#include "library_error.h"

#include "zentrik/zentrik.h"

namespace ztool {

std::string LibraryError(int code) {
  // The position is the code, so a new phrase belongs at its code's place and never in between:
  // code 15 gives "no configuration reply".
  static const char *const kWords[] = {
      "no error",
      "no such COM number (1 or 2)",
      "COM1 cannot be opened",
      "COM2 cannot be opened",
      "a port is already open",
      "baud rate not 9600, 19200, 38400, 57600 or 115200",
      "line settings cannot be built",
      "the port refuses the line settings",
      "the port's timeouts cannot be read",
      "the port refuses the timeouts",
      "no port is open",
      "the reply does not start with FF (noise, or another baud rate?)",
      "no start byte 99 after FF in the reply",
      "wrong header checksum in the reply",
      "the ping was not acknowledged",
      "no configuration reply",
      "wrong data checksum in the reply",
      "not the station whose configuration was read last",
      "the station's group is already in the project",
      "the tag table (200) or group table (64) is full",
  };
  std::string text = "library error " + std::to_string(code);
  // A code outside the table, such as -1, gives just its number.
  if (code >= 0 && code <= ZENTRIK_ERR_TABLE_FULL) text += std::string(": ") + kWords[code];
  return text;
}

}  // namespace ztool
