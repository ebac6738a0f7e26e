/*
 * Builds the CSV in memory: the constructor puts the byte-order mark in front and each Row call
 * appends one finished line, so rows must be added in their final order.
 */
#include "spreadsheet_csv.h"

#include <QDateTime>

SpreadsheetCsv::SpreadsheetCsv() : bytes_("\xEF\xBB\xBF") {}

void SpreadsheetCsv::Row(const QStringList& cells) {
  bool first = true;
  for (const QString& cell : cells) {
    if (!first) bytes_ += ';';
    first = false;
    QByteArray text = cell.toUtf8();
    // Inner quotes are doubled before the outer ones go on: a"b becomes "a""b".
    if (text.contains(',') || text.contains(';') || text.contains('"') || text.contains('\t') ||
        text.contains('\n') || text.contains('\r'))
      text = '"' + text.replace('"', "\"\"") + '"';
    bytes_ += text;
  }
  bytes_ += "\r\n";
}

QString SpreadsheetCsv::Number(QString with_full_stop) { return with_full_stop.replace(u'.', u','); }

QString SpreadsheetCsv::Time(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss,zzz"));
}

QString SpreadsheetCsvFilter() { return QStringLiteral("CSV для Excel/LibreOffice (*.csv)"); }
