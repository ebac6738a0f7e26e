// Tag values as text: Boolean true/false, Integer as signed 16-bit, Timer
// as signed 32-bit, Float in the shortest form that reads back the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output.h"
#include "value_reader.h"

namespace ztool {

using Value = zentrik::TegValue;

// The text as a value of the type, read as people type it (see
// value_reader.h); throws UsageError naming `what` and saying what is
// taken when it is not one or out of the type's range.
Value ParseValue(int type, std::string_view text, std::string_view what);

// The 32 bits of a value of the type, as the output field.
Field ValueField(uint32_t bits, int type);
Field ValueField(const Value &v);

// Queues the write of the value to the tag.
void QueueWrite(int teg, const Value &v);

}  // namespace ztool
