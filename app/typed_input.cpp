/*
 * Reads typed text into a whole number or a tag value and explains a refusal in a message box.
 * Each function hands the text to the zentrik reader and branches on its verdict: a value is
 * returned at once, while out of range and not a value each show their own message and come back
 * as nullopt. The caller therefore needs no message of its own.
 */
#include "typed_input.h"

#include <cfloat>
#include <limits>

#include "message_box.h"
#include "numbers.h"
#include "zentrik/zentrik.h"

namespace {

// A true minus sign, as the range messages show them.
QString Signed(int64_t n) {
  // The 64-bit parameter matters: INT32_MIN widens first, so negating it gives 2147483648 without
  // overflow. INT64_MIN itself must not be passed.
  return n < 0 ? QChar(0x2212) + QString::number(-n) : QString::number(n);
}

template <typename Int>
void RefuseRange(QWidget* parent) {
  ShowOutOfRange(parent, QStringLiteral("Значение"),
                 QString::number(std::numeric_limits<Int>::min()),
                 QString::number(std::numeric_limits<Int>::max()));
}

}  // namespace

std::optional<int64_t> TypedWholeNumber(QWidget* parent, const QString& subject,
                                        const QString& text, int64_t lo, int64_t hi) {
  // Returned only on kValue; both refusals leave the switch for the nullopt at the end.
  int64_t n = 0;
  switch (zentrik::ReadWholeNumber(text.toStdString(), lo, hi, &n)) {
    case zentrik::Reading::kValue: return n;
    case zentrik::Reading::kOutOfRange:
      ShowOutOfRange(parent, subject, QString::number(lo), QString::number(hi));
      break;
    case zentrik::Reading::kNotAValue:
      ShowMessage(parent, QStringLiteral("«%1» — не число. %2: целое число от %3 до %4.")
                              .arg(text.trimmed(), subject, Signed(lo), Signed(hi)));
      break;
  }
  return std::nullopt;
}

std::optional<zentrik::TegValue> TypedTegValue(QWidget* parent, int32_t type, const QString& text) {
  zentrik::TegValue v;
  const zentrik::Reading r = zentrik::ReadTegValue(type, text.toStdString(), &v);
  if (r == zentrik::Reading::kValue) return v;
  if (r == zentrik::Reading::kOutOfRange) {
    // The limits shown follow the tag type: -32768 to 32767 for an integer, the 32-bit range for a
    // timer, and plus or minus FLT_MAX for the rest.
    if (type == ZENTRIK_TYPE_INTEGER) RefuseRange<int16_t>(parent);
    else if (type == ZENTRIK_TYPE_TIMER) RefuseRange<int32_t>(parent);
    else ShowOutOfRange(parent, QStringLiteral("Значение"), GeneralFloatText(-FLT_MAX),
                        GeneralFloatText(FLT_MAX));
    return std::nullopt;
  }
  QString taken;
  switch (type) {
    case ZENTRIK_TYPE_BOOLEAN:
      // Passed with its size, so the text need not end in a null.
      taken = QString::fromUtf8(zentrik::BooleanWords().data(), zentrik::BooleanWords().size()) +
              QStringLiteral(" (в любом регистре)");
      break;
    case ZENTRIK_TYPE_INTEGER:
      taken = QStringLiteral("целое число от %1 до %2, разряды можно отделять пробелом: 1 500")
                  .arg(Signed(INT16_MIN), Signed(INT16_MAX));
      break;
    case ZENTRIK_TYPE_TIMER:
      taken = QStringLiteral("целое число от %1 до %2, разряды можно отделять пробелом: 1 500")
                  .arg(Signed(INT32_MIN), Signed(INT32_MAX));
      break;
    default:
      taken = QStringLiteral("число с запятой или точкой, например 21,5 или 1 500,25");
  }
  // The three-argument arg() fills all places in one pass, so a typed "%2" is shown as typed and
  // not replaced.
  ShowMessage(parent, QStringLiteral("«%1» — не значение типа %2. Допустимо: %3. Ничего не записано.")
                          .arg(text.trimmed(), TypeName(type), taken));
  return std::nullopt;
}
