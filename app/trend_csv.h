// The trend's samples as CSV: a header "time,STATION:NAME,…", one row per
// tick with its time in UTC ISO 8601 with milliseconds, values with a full
// stop whatever the locale, and an empty cell where a value was not good.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "trend_history.h"

// The columns of these tags (indices into the history's tags), in this
// order, for every tick held.
QByteArray TrendCsv(const TrendHistory& history, const std::vector<int32_t>& tags);

// The same columns as "CSV для Excel/LibreOffice" (spreadsheet_csv.h): a
// header "Время;STATION:NAME;…", local times, Floats in fixed notation.
QByteArray TrendSpreadsheetCsv(const TrendHistory& history, const std::vector<int32_t>& tags);
