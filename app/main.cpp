/*
 * Installs Qt's translation before building the main window, then runs the event loop.
 */
#include <QApplication>

#include "main_window.h"
#include "qt_translation.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  LoadQtTranslation(app);
  MainWindow window;
  window.show();
  return app.exec();
}
