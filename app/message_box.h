// The configurator's message box: title "Tessaly", the text, one OK button,
// no icon.
#pragma once

#include <QString>

class QWidget;

void ShowMessage(QWidget* parent, const QString& text);

// Refuses a typed number that does not fit where it goes:
// "<subject> вне допустимого диапазона: <low> … <high>".
void ShowOutOfRange(QWidget* parent, const QString& subject, QString low, QString high);
