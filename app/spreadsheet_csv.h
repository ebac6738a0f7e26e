// "CSV для Excel/LibreOffice": the form a spreadsheet under a Russian
// locale opens as a table of numbers. UTF-8 with a byte-order mark (so the
// spreadsheet knows the encoding), ";" between cells, the decimal comma,
// local time as "dd.MM.yyyy HH:mm:ss,zzz", CRLF line ends. A cell holding
// a comma, ";", a quote, a tab or a line break is quoted: a spreadsheet set
// to split at commas too still reads "12,5" as one number.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

class SpreadsheetCsv {
 public:
  SpreadsheetCsv();

  void Row(const QStringList& cells);
  const QByteArray& Bytes() const { return bytes_; }

  // A number in fixed notation with a full stop ("-2.25") in the cell's
  // form ("-2,25"). No exponent: not every spreadsheet locale reads one.
  static QString Number(QString with_full_stop);
  // Milliseconds since the epoch as local time.
  static QString Time(int64_t ms);

 private:
  QByteArray bytes_;
};

// The save dialogs' name for this form.
QString SpreadsheetCsvFilter();
