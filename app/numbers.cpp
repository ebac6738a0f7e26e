#include "numbers.h"

#include <cmath>
#include <limits>

#include "zentrik/zentrik.h"

namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsSeparator(QChar c) { return c == u'.' || c == u','; }

template <typename Int>
std::optional<Int> RoundTo(double value) {
  // nearbyint rounds in the default mode: to nearest, ties to even.
  const double rounded = std::nearbyint(value);
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  // Rounding comes first: 32767.5 becomes 32768 and does not fit an int16_t.
  if (!(rounded >= std::numeric_limits<Int>::min() && rounded <= std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(rounded);
}

QString WithSeparator(QString text, const QLocale& locale) {
  return text.replace(u'.', locale.decimalPoint());
}

// Fixed notation of a value of at least 0.1 in magnitude, rounded to seven
// significant digits; those end at or before the seventh fraction digit.
QString SevenSignificantFixed(double magnitude) {
  const QString e = QString::number(magnitude, 'e', 6);  // d.dddddde+XX
  const int exponent = e.mid(e.indexOf(u'e') + 1).toInt();
  // Drops the point: 1234.5 gives 1.234500e+03, so the digits are 1234500 and the exponent 3, and
  // the result is 1234.500.
  const QString digits = e.left(1) + e.mid(2, 6);
  // Pads with zeros past the seventh digit: 12345678 becomes 12345680 with a closing point, which
  // the caller relies on when it strips zeros.
  if (exponent >= 6) return digits + QString(exponent - 6, u'0') + u'.';
  if (exponent >= 0) return digits.left(exponent + 1) + u'.' + digits.mid(exponent + 1);
  return QStringLiteral("0.") + digits;  // exponent -1
}

}  // namespace

double ReadNumber(QStringView text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto skip_digits = [&] {
    const qsizetype from = i;
    while (i < n && IsDigit(text[i])) ++i;
    return i - from;
  };
  auto skip_sign = [&] {
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
  };

  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  const qsizetype start = i;
  skip_sign();
  qsizetype digits = skip_digits();
  qsizetype separator = -1;
  if (i < n && IsSeparator(text[i])) {
    separator = i++;
    digits += skip_digits();
  }
  // A lone sign or separator is no number.
  if (digits == 0) return 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    const qsizetype mantissa_end = i;
    ++i;
    skip_sign();
    // An exponent without digits is not part of the number: "12e+" reads as 12.
    if (skip_digits() == 0) i = mantissa_end;
  }
  QString number = text.sliced(start, i - start).toString();
  if (separator >= 0) number[separator - start] = u'.';
  // On overflow toDouble gives the infinity, on underflow 0.
  return number.toDouble();
}

std::optional<int32_t> ToInt32(double value) { return RoundTo<int32_t>(value); }

std::optional<int16_t> ToInt16(double value) { return RoundTo<int16_t>(value); }

QString TruthText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString TypeName(int32_t type) {
  switch (type) {
    case ZENTRIK_TYPE_BOOLEAN: return QStringLiteral("Boolean");
    case ZENTRIK_TYPE_INTEGER: return QStringLiteral("Integer");
    case ZENTRIK_TYPE_TIMER: return QStringLiteral("Timer");
    case ZENTRIK_TYPE_FLOAT: return QStringLiteral("Float");
    default: return QStringLiteral("Error");
  }
}

QString MonitorFloatText(float value, const QLocale& locale) {
  const double v = value;
  if (!std::isfinite(v)) return QString::number(v);
  QString text = std::abs(v) >= 0.1 ? SevenSignificantFixed(std::abs(v))
                                    : QString::number(std::abs(v), 'f', 7);
  while (text.endsWith(u'0')) text.chop(1);
  // The point stops the stripping, so 100.0000 shrinks to "100." and becomes "100.0", keeping its
  // whole part.
  if (text.endsWith(u'.')) text += u'0';
  // A value that rounds to zero shows no sign.
  if (v < 0 && text != QStringLiteral("0.0")) text.prepend(u'-');
  return WithSeparator(text, locale);
}

QString GeneralFloatText(float value, const QLocale& locale) {
  return WithSeparator(QString::number(double{value}, 'g', 7), locale);
}
