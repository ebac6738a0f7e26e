// Qt's own texts (the buttons and captions of its standard dialogs) in the
// system's language, from Qt's translations (qtbase_ru for Russian).
#pragma once

class QCoreApplication;

// Installs the translation of the system locale into the application;
// false when Qt has none for it (the texts stay English).
bool LoadQtTranslation(QCoreApplication& app);
