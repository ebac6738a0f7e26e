// The save dialog of the windows that export: a file name and one of the
// window's formats, the first one the default. Choosing a format gives the
// name that format's suffix.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class QWidget;

struct SaveFormat {
  QString filter;  // "CSV (*.csv)"
  QString suffix;  // "csv"
};

struct SaveChoice {
  QString path;
  size_t format;  // index into the formats
};

// Nothing when the user cancels.
std::optional<SaveChoice> AskSavePath(QWidget* parent, const QString& title, const QString& path,
                                      const std::vector<SaveFormat>& formats);

// Writes `bytes` as the whole file at `path`. A failure at any step, a
// short write too, is told the user as "Не удалось записать файл «NAME» в
// папке «FOLDER»: REASON"; false then.
bool SaveBytes(QWidget* parent, const QString& path, const QByteArray& bytes);
