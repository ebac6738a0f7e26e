#include "trend_csv.h"

#include <QDateTime>
#include <QTimeZone>
#include <charconv>
#include <cmath>

#include "spreadsheet_csv.h"

namespace {

// Quoted where the name holds a separator, a quote or a line break.
QByteArray Field(const QString& text) {
  QByteArray bytes = text.toUtf8();
  if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
      !bytes.contains('\r'))
    return bytes;
  return '"' + bytes.replace('"', "\"\"") + '"';
}

// Integers as integers; a Float as the shortest text that reads back as the
// same float, in that form or in fixed notation. std::to_chars ignores the
// locale.
void AppendValue(QByteArray& row, double value, int32_t type,
                 std::chars_format form = std::chars_format::general) {
  char text[64];
  std::to_chars_result end;
  if (type == 3)
    end = std::to_chars(text, text + sizeof text, static_cast<float>(value), form);
  else if (std::isfinite(value))
    end = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value));
  else
    return;
  row.append(text, end.ptr - text);
}

}  // namespace

QByteArray TrendCsv(const TrendHistory& history, const std::vector<int32_t>& tags) {
  QByteArray csv = "time";
  std::vector<int32_t> types;
  for (int32_t tag : tags) {
    const TrendTag& who = history.Tags()[tag];
    csv += ',' + Field(TrendTagTitle(who));
    types.push_back(who.type);
  }
  csv += '\n';
  for (int i = 0; i < history.Count(); ++i) {
    // Qt's ISO form writes UTC as +00:00; Z is the common spelling.
    csv += QDateTime::fromMSecsSinceEpoch(history.Time(i), QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
               .toLatin1();
    for (size_t k = 0; k < tags.size(); ++k) {
      csv += ',';
      if (const auto value = history.Value(tags[k], i)) AppendValue(csv, *value, types[k]);
    }
    csv += '\n';
  }
  return csv;
}

QByteArray TrendSpreadsheetCsv(const TrendHistory& history, const std::vector<int32_t>& tags) {
  SpreadsheetCsv csv;
  QStringList header = {QStringLiteral("Время")};
  std::vector<int32_t> types;
  for (int32_t tag : tags) {
    const TrendTag& who = history.Tags()[tag];
    header << TrendTagTitle(who);
    types.push_back(who.type);
  }
  csv.Row(header);
  for (int i = 0; i < history.Count(); ++i) {
    QStringList row = {SpreadsheetCsv::Time(history.Time(i))};
    for (size_t k = 0; k < tags.size(); ++k) {
      QByteArray cell;
      if (const auto value = history.Value(tags[k], i))
        AppendValue(cell, *value, types[k], std::chars_format::fixed);
      row << SpreadsheetCsv::Number(QString::fromLatin1(cell));
    }
    csv.Row(row);
  }
  return csv.Bytes();
}
