#include "calc_cells.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

QString Soffice() { return QStandardPaths::findExecutable(QStringLiteral("soffice")); }

}  // namespace

bool CalcInstalled() { return !Soffice().isEmpty(); }

std::optional<std::vector<QStringList>> CalcCellTypes(const QString& csv_path) {
  QTemporaryDir work;
  QProcess calc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Any UTF-8 locale for the file names; the Russian one need not be
  // generated on the machine, Calc is told the language below.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  calc.setProcessEnvironment(env);
  calc.setProcessChannelMode(QProcess::MergedChannels);
  // Separators comma, semicolon and tab; quote "; UTF-8 (76); from line 1;
  // numbers and dates read as in Russian (1049).
  calc.start(Soffice(), {QStringLiteral("-env:UserInstallation=file://") + work.path() +
                             QStringLiteral("/profile"),
                         QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:44/59/9,34,76,1,,1049"),
                         QStringLiteral("--convert-to"), QStringLiteral("fods"),
                         QStringLiteral("--outdir"), work.path(), csv_path});
  if (!calc.waitForFinished(120000)) {
    ADD_FAILURE() << "Calc did not finish";
    calc.kill();
    return std::nullopt;
  }
  const QString out = QString::fromUtf8(calc.readAll());
  QFile fods(work.filePath(QFileInfo(csv_path).completeBaseName() + QStringLiteral(".fods")));
  if (!fods.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "Calc converted nothing: " << out.toStdString();
    return std::nullopt;
  }
  std::vector<QStringList> rows;
  QXmlStreamReader xml(&fods);
  while (!xml.atEnd()) {
    if (!xml.readNextStartElement()) continue;
    if (xml.name() == u"table-row") {
      rows.emplace_back();
    } else if (xml.name() == u"table-cell" && !rows.empty()) {
      const auto attributes = xml.attributes();
      const int repeated =
          attributes.value(QStringLiteral("table:number-columns-repeated")).toInt();
      const QString type = attributes.value(QStringLiteral("office:value-type")).toString();
      for (int i = 0; i < std::max(repeated, 1); ++i) rows.back() << type;
    }
  }
  // Calc pads rows and the sheet with empty cells.
  for (QStringList& row : rows)
    while (!row.isEmpty() && row.back().isEmpty()) row.removeLast();
  while (!rows.empty() && rows.back().isEmpty()) rows.pop_back();
  return rows;
}
