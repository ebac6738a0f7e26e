/*
 * Looks up Qt's qtbase catalogue by system locale and installs it application-wide.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadQtTranslation(QCoreApplication& app) {
  // Must outlive this call: installTranslator keeps only the pointer, so the application owns it.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}
