// Форма3, the About box: the program's name and version.
#pragma once

#include <QDialog>

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent);
};
