/*
 * Builds a fixed-size tool dialog in its constructor alone: two labels and one button are placed
 * by twip coordinates, and the button is wired to accept, so a click closes the dialog.
 */
#include "about_box.h"

#include <QLabel>
#include <QPushButton>

#include "form_metrics.h"

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Форма3"));
  setWindowTitle(QStringLiteral("О программе"));
  setWindowFlags(CloseBoxOnly(Qt::Tool));
  setFont(FormFont());
  // 3870 by 1590 twips come to 258 by 106 pixels, since Twips adds 7 before it divides by 15.
  setFixedSize(Twips(3870), Twips(1590));

  auto* name = Place<QLabel>(this, QStringLiteral("Метка1"), 420, 180, 3075, 315);
  name->setText(QStringLiteral("Конфигуратор  Zentrik.dll"));
  name->setFont(FormFont(9.75, true));
  SetTextColour(*name, QColor(0, 0, 255));

  Place<QLabel>(this, QStringLiteral("Метка2"), 960, 600, 1815, 255)
      ->setText(QStringLiteral("Версия 1.0 Beta  2006 г."));

  auto* ok = Place<QPushButton>(this, QStringLiteral("Комманда1"), 1140, 1080, 1515, 315);
  ok->setText(QStringLiteral("OK"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // Centred on the screen, not on the main window.
  CenterOnScreen(*this);
}
