// The configurator's message box: title "Tessaly", the text, one OK button,
// no icon.
#pragma once

#include <QString>

class QWidget;

void ShowMessage(QWidget* parent, const QString& text);
