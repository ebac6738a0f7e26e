// What a person types as a tag value or as a whole number (a tag index, a
// station address), read the same way by the configurator, the command-line
// tool and the MQTT gateway. The whole text must be the value: blanks around
// it, a decimal comma or full stop, digits in groups of three split by a
// space or a no-break space ("1 500,25"). Anything else is refused, so that
// a typing mistake never reaches a station as some other value.
#pragma once

#include <cstdint>
#include <string_view>

namespace zentrik {

enum class Reading {
  kValue,       // read
  kNotAValue,   // not a value of the type at all
  kOutOfRange,  // a number, but beyond the type's range
};

// A value ready to be queued: the integer for Boolean (1 true, 0 false),
// Integer and Timer, the float for Float.
struct TegValue {
  int type = 0;
  int32_t integer = 0;
  float real = 0;
};

// The UTF-8 text as a value of the tag type (0 Boolean .. 3 Float). A
// Boolean is True/False, Истина/Ложь, Да/Нет or 1/0 in any case; an Integer
// or Timer a whole number of its width; a Float a number with an optional
// fraction and exponent. Another type code reads nothing (kNotAValue).
Reading ReadTegValue(int type, std::string_view text, TegValue *value);

// The UTF-8 text as a whole number from lo to hi.
Reading ReadWholeNumber(std::string_view text, int64_t lo, int64_t hi, int64_t *number);

// The Boolean words taken, for messages: "True/False, Истина/Ложь, Да/Нет, 1/0".
std::string_view BooleanWords();

}  // namespace zentrik
