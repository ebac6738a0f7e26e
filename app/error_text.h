// The library's failures in words, beside the numbers the configurator
// shows: what went wrong, and with which port and device, station or file.
#pragma once

#include <QString>
#include <cstdint>

// The sentence for an error code of the library (ErrorCode), about COM
// number ncom (the one just asked for or opened) or the station asked;
// empty for 0.
QString ErrorCodeText(int32_t code, int32_t ncom, int32_t station);

// The sentence for New_Grop's result for the station: empty for 0.
QString ImportResultText(int32_t result, int32_t code, int32_t station);

// "Ошибка открытия файла «Sorvik.con» в папке «…»: …" and the other project
// file messages, for LoadFile's or SaveFile's result (1 or 2).
QString ProjectFileText(bool saving, int32_t result);
