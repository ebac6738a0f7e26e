#include "message_box.h"

#include <QMessageBox>

void ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tessaly"), text, QMessageBox::Ok, parent);
  box.exec();
}

void ShowOutOfRange(QWidget* parent, const QString& subject, QString low, QString high) {
  // A true minus sign: the hyphen of a number text reads as a dash here.
  for (QString* bound : {&low, &high})
    if (bound->startsWith(u'-')) bound->replace(0, 1, QChar(0x2212));
  ShowMessage(parent, QStringLiteral("%1 вне допустимого диапазона: %2 … %3")
                          .arg(subject, low, high));
}
