/*
 * Turns the library's numeric results into sentences for the user. ErrorCodeText maps a single
 * code, and ImportResultText falls back on it when an import failed with a code of its own.
 * ProjectFileText instead works out a likely reason by looking at the file system. Device names
 * and system reasons are asked for while the sentence is built, so they reflect that moment and
 * not the time of the failure.
 */
#include "error_text.h"

#include <QDir>
#include <QFileInfo>

#include "library.h"

namespace {

// "COM1 (/dev/ttyUSB0)", or "COM1" where the device is not told.
QString Port(int32_t ncom) {
  const QString device = lib::PortDevice(ncom);
  const QString com = QStringLiteral("COM%1").arg(ncom);
  // Either test alone gives the bare COM name: a device reported as "COM1" for port 1 stays "COM1"
  // and does not become "COM1 (COM1)".
  return device.isEmpty() || device == com ? com : QStringLiteral("%1 (%2)").arg(com, device);
}

// ": <the system's words>" when the library has them.
QString Reason() {
  // The colon travels with the reason, so a message that ends in this text has no stray colon when
  // there is none.
  const QString reason = lib::PortReason();
  return reason.isEmpty() ? QString() : QStringLiteral(": ") + reason;
}

}  // namespace

// A given code uses ncom or station but not both, so callers pass 0 for the one that does not
// apply.
QString ErrorCodeText(int32_t code, int32_t ncom, int32_t station) {
  const QString port = Port(ncom);
  const QString kon = QString::number(station);
  switch (code) {
    case ZENTRIK_OK: return {};
    case ZENTRIK_ERR_NCOM: return QStringLiteral("Не выбран COM-порт: есть только COM1 и COM2");
    // These two codes name the port themselves, so the sentence is right even when the caller
    // passed 0 as ncom.
    case ZENTRIK_ERR_OPEN_COM1:
    case ZENTRIK_ERR_OPEN_COM2:
      return QStringLiteral("Не удалось открыть %1%2. Проверьте, что устройство подключено, не "
                            "занято другой программой и доступно пользователю (группа dialout)")
          .arg(Port(code == ZENTRIK_ERR_OPEN_COM1 ? 1 : 2), Reason());
    case ZENTRIK_ERR_PORT_OPEN:
      return QStringLiteral("Порт уже открыт; другой порт и скорость вступят в силу после "
                            "перезапуска программы");
    case ZENTRIK_ERR_BAUD:
      return QStringLiteral("Не выбрана скорость: допустимы 9600, 19200, 38400, 57600 и 115200");
    case ZENTRIK_ERR_BUILD_LINE:
      return QStringLiteral("Не удалось составить параметры линии для %1").arg(port);
    case ZENTRIK_ERR_SET_LINE:
      return QStringLiteral("%1 не принимает параметры линии%2").arg(port, Reason());
    case ZENTRIK_ERR_GET_TIMEOUTS:
      return QStringLiteral("Не удалось прочитать тайм-ауты %1%2").arg(port, Reason());
    case ZENTRIK_ERR_SET_TIMEOUTS:
      return QStringLiteral("%1 не принимает тайм-ауты%2").arg(port, Reason());
    case ZENTRIK_ERR_NO_PORT:
      return QStringLiteral("Порт не открыт: сначала «Применить»");
    case ZENTRIK_ERR_PREAMBLE:
      return QStringLiteral("Станция %1: ответ не начинается с FF (помехи или другая скорость)")
          .arg(kon);
    case ZENTRIK_ERR_START_BYTE:
      return QStringLiteral("Станция %1: в ответе нет стартового байта 99").arg(kon);
    case ZENTRIK_ERR_HEAD_SUM:
      return QStringLiteral("Станция %1: неверная контрольная сумма заголовка ответа").arg(kon);
    case ZENTRIK_ERR_PING: return QStringLiteral("Станция %1 не отвечает").arg(kon);
    case ZENTRIK_ERR_CONFIG:
      return QStringLiteral("Станция %1 не ответила на запрос конфигурации").arg(kon);
    case ZENTRIK_ERR_DATA_SUM:
      return QStringLiteral("Станция %1: неверная контрольная сумма данных ответа").arg(kon);
    case ZENTRIK_ERR_OTHER_KON:
      return QStringLiteral("Станция %1 — не та, чья конфигурация прочитана последней").arg(kon);
    case ZENTRIK_ERR_GROP_EXISTS:
      return QStringLiteral("Группа станции %1 уже есть в проекте").arg(kon);
    case ZENTRIK_ERR_TABLE_FULL:
      return QStringLiteral("Нет места для тегов станции %1: в проекте не больше %2 тегов и %3 "
                            "групп")
          .arg(kon)
          .arg(ZENTRIK_TEGS)
          .arg(ZENTRIK_GROPS);
    // An unlisted code keeps its number in the text, so that it can still be told apart from
    // others.
    default: return QStringLiteral("Неизвестный код ошибки %1").arg(code);
  }
}

QString ImportResultText(int32_t result, int32_t code, int32_t station) {
  if (result == 0) return {};
  // A result of 1 can mean a failure with its own code or a single unread tag, and the code
  // decides. With ZENTRIK_ERR_PING it gives the "no answer" sentence, with ZENTRIK_OK it reports
  // one unread tag; a result of 5 reports five, whatever the code.
  if (result == 1 && code != ZENTRIK_OK) return ErrorCodeText(code, 0, station);
  return QStringLiteral("Станция %1: не прочитано тегов: %2; группа не добавлена")
      .arg(station)
      .arg(result);
}

// Result 1 is a failure to open; any other value is worded as a failed read or write, so this must
// not be called with the result of a success.
QString ProjectFileText(bool saving, int32_t result) {
  // A file name without a path is resolved against the current directory, so this is the folder in
  // which the checks below look.
  const QString folder = QDir::toNativeSeparators(QDir::currentPath());
  const QFileInfo file(QString::fromLatin1(ZENTRIK_PROJECT_FILE));
  QString what, why;
  if (result == 1) {
    what = QStringLiteral("Ошибка открытия файла");
    // The order goes from plain facts to what is left over. A missing file explains a failed load
    // but not a failed save, which may create it; a folder of that name blocks both; otherwise
    // access rights remain as the likely cause.
    if (!saving && !file.exists())
      why = QStringLiteral("файла нет в этой папке");
    else if (file.isDir())
      why = QStringLiteral("под этим именем папка");
    else if (saving)
      why = QStringLiteral("нет права записи или папки нет");
    else
      why = QStringLiteral("нет права чтения");
  } else {
    what = saving ? QStringLiteral("Ошибка записи файла") : QStringLiteral("Ошибка чтения файла");
    why = saving ? QStringLiteral("записан не полностью (нет места на диске?)")
                 : QStringLiteral("файл короче 8923 байт или повреждён");
  }
  // All four values go in with one arg call, so a folder whose name contains "%4" is not mistaken
  // for a placeholder.
  return QStringLiteral("%1 «%2» в папке «%3»: %4")
      .arg(what, QLatin1String(ZENTRIK_PROJECT_FILE), folder, why);
}
