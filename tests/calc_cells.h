// What LibreOffice Calc makes of a CSV file in Russian (ru-RU): the
// value type Calc gives each cell ("float", "date", "string", or "" for
// an empty one), row by row. Calc runs headless with a profile of its own,
// splitting at commas, semicolons and tabs alike, as its import dialog
// offers by default.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Whether Calc is installed; the tests that need it skip without it.
bool CalcInstalled();

// Nothing when Calc fails to convert the file (the failure is reported).
std::optional<std::vector<QStringList>> CalcCellTypes(const QString& csv_path);
