// What a person types into the windows, read with the programs' shared
// reader (value_reader.h). A text that is not a value is refused with a
// message saying what is taken, and nothing comes back.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "value_reader.h"

class QWidget;

// A whole number from lo to hi; `subject` names the field in the message
// ("Индекс тега").
std::optional<int64_t> TypedWholeNumber(QWidget* parent, const QString& subject,
                                        const QString& text, int64_t lo, int64_t hi);

// A value of the tag type.
std::optional<zentrik::TegValue> TypedTegValue(QWidget* parent, int32_t type, const QString& text);
