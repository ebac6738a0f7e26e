/*
 * Loads the Zentrik library at run time and wraps some of its calls in Qt types. Find reports a
 * missing library or function as null, while Resolve shows a message and ends the program, so its
 * callers need no null check. The port texts are optional and come back empty where the library
 * lacks the function for them.
 */
#include "library.h"

#include <QApplication>
#include <QLibrary>
#include <cstdlib>
#include <cstring>

#include "cp1251.h"
#include "message_box.h"
#include "numbers.h"

namespace lib {

namespace {

[[noreturn]] void Fail(const QString& text) {
  ShowMessage(QApplication::activeWindow(), text);
  std::exit(EXIT_FAILURE);
}

QLibrary& Library() {
  // The bare name with the major version (libZentrik.so.1 on Linux): the
  // platform's usual search finds it (next to the program, through the
  // program's run path).
  static QLibrary library(QStringLiteral("Zentrik"), TESSALY_LIBRARY_VERSION);
  return library;
}

}  // namespace

Address Find(const char* name) {
  QLibrary& library = Library();
  // Once the library is loaded, load returns true at once, so repeated lookups do not load it
  // again.
  return library.load() ? library.resolve(name) : nullptr;
}

Address Resolve(const char* name) {
  QLibrary& library = Library();
  if (!library.load()) Fail(QStringLiteral("Не найдена библиотека Zentrik"));
  const Address address = library.resolve(name);
  if (!address)
    Fail(QStringLiteral("Не найдена функция %1 в библиотеке Zentrik").arg(QLatin1String(name)));
  return address;
}

QString PortDevice(int32_t ncom) {
  if (!ZentrikPortDevice.Available()) return {};
  // Starts as an empty string, so a call that writes nothing gives an empty text.
  char text[256] = "";
  ZentrikPortDevice(ncom, text, static_cast<int32_t>(sizeof text));
  return QString::fromLocal8Bit(text);
}

QString PortReason() {
  if (!ZentrikPortError.Available()) return {};
  char text[256] = "";
  ZentrikPortError(nullptr, text, static_cast<int32_t>(sizeof text));
  return QString::fromLocal8Bit(text);
}

TagInfo GetTag(int32_t tag) {
  // The name bytes and the zero byte the library writes after the name.
  unsigned char name[ZENTRIK_NAME_LEN + 1];
  std::memset(name, '0', sizeof name);
  int32_t polled = 0, length = 0, type = 0, station = 0;
  const int32_t index = GetInfoTeg(tag, &polled, name, &length, &type, &station);
  const auto bytes = reinterpret_cast<const char*>(name);
  // The buffer was filled with the character '0', not with zero bytes, so the length depends on
  // the zero written after the name; without one, qstrnlen stops at the buffer's end.
  const std::string text = zentrik::Cp1251ToUtf8({bytes, qstrnlen(bytes, sizeof name)});
  return {index, polled != 0, QString::fromStdString(text), type, station};
}

std::optional<QString> ValueText(int32_t tag, int32_t type,
                                 QString (*float_text)(float, const QLocale&)) {
  switch (type) {
    case ZENTRIK_TYPE_BOOLEAN: return TruthText(static_cast<int16_t>(ValTegBoolean(tag)) != 0);
    // The cast reads the value as signed 16 bits, so 65535 shows as -1; the timer value below is
    // not narrowed.
    case ZENTRIK_TYPE_INTEGER: return QString::number(static_cast<int16_t>(ValTegInteger(tag)));
    case ZENTRIK_TYPE_TIMER: return QString::number(ValTegTimer(tag));
    case ZENTRIK_TYPE_FLOAT: return float_text(ValTegFloatVB(tag), QLocale::system());
    // Lets the caller tell a type without a text form from a value whose text is empty.
    default: return std::nullopt;
  }
}

}  // namespace lib
