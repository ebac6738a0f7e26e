/*
 * Asks where to save and in which format, then writes finished bytes to disk. The two steps share
 * no state: the caller builds the bytes between them, for the format index the first returns. Only
 * the writing step shows the user a message; a cancelled dialog just returns nothing.
 */
#include "save_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "message_box.h"

std::optional<SaveChoice> AskSavePath(QWidget* parent, const QString& title, const QString& path,
                                      const std::vector<SaveFormat>& formats) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  QStringList filters;
  for (const SaveFormat& f : formats) filters << f.filter;
  dialog.setNameFilters(filters);
  // Needs at least one format, since front() of an empty vector is undefined.
  dialog.setDefaultSuffix(formats.front().suffix);
  dialog.selectFile(path);
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
    const qsizetype k = filters.indexOf(filter);
    if (k < 0) return;
    dialog.setDefaultSuffix(formats[k].suffix);
    const QFileInfo typed(dialog.selectedFiles().value(0));
    // Only the last suffix is swapped: "a.b.txt" becomes "a.b.csv".
    if (!typed.fileName().isEmpty() && typed.suffix() != formats[k].suffix)
      dialog.selectFile(typed.completeBaseName() + u'.' + formats[k].suffix);
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // The filter decides, not the suffix, which two formats may share.
  const qsizetype k = filters.indexOf(dialog.selectedNameFilter());
  return SaveChoice{dialog.selectedFiles().front(), static_cast<size_t>(k < 0 ? 0 : k)};
}

bool SaveBytes(QWidget* parent, const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // QFile buffers, so a full disk may show only at the flush.
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
      file.flush())
    return true;
  const QFileInfo info(file.fileName());
  ShowMessage(parent, QStringLiteral("Не удалось записать файл «%1» в папке «%2»: %3")
                          .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()),
                               file.errorString()));
  return false;
}
