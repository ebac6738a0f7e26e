// Texts to numbers and numbers to texts, as every window of the
// configurator reads and shows them.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

// The number at the start of a text the program wrote itself (a list
// row's tag index): leading blanks, a sign, digits, a fraction after a full
// stop or a comma, an exponent. A text that does not begin with a number
// reads 0; one too large for a double reads as an infinity, so that no
// conversion below accepts it. What people type goes through
// typed_input.h instead.
double ReadNumber(QStringView text);

// Nearest integer, a half going to the even neighbour; nothing when the
// result does not fit.
std::optional<int32_t> ToInt32(double value);
std::optional<int16_t> ToInt16(double value);

QString TruthText(bool value);
// "Boolean", "Integer", "Timer", "Float", or "Error" for any other code.
QString TypeName(int32_t type);

// Pattern "#0.0######": one to seven fraction digits. Shows at most the
// seven significant digits a float holds.
QString MonitorFloatText(float value, const QLocale& locale = QLocale::system());
// General form: seven significant digits, no trailing zeros, no separator
// for a whole number, exponent notation below 1e-4 and from 1e7 on.
QString GeneralFloatText(float value, const QLocale& locale = QLocale::system());
