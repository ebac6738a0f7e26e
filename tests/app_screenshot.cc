// Picture of the configurator for the documentation: the typical run
// against whatever stations answer on COM1 (import every station found,
// list the first group's tags, monitor on), then a grab of the main window.
// app/screenshot.sh runs it under a virtual X server.
#include <QApplication>
#include <QTreeWidget>
#include <cstdio>

#include "app_support.h"
#include "main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: app_screenshot OUTPUT.png\n", stderr);
    return 2;
  }
  MainWindow window;
  window.show();
  if (ImportAll(window).isEmpty()) {
    std::fputs("app_screenshot: no station answered on COM1\n", stderr);
    return 1;
  }
  auto* tags = Find<QTreeWidget>(&window, QStringLiteral("ListView2"));
  ClickRow(Find<QTreeWidget>(&window, QStringLiteral("ListView1")), 0);
  Trigger(&window, QStringLiteral("MonitorM"));
  const bool filled = WaitUntil([&] { return !Column(tags, 3).contains(QString()); }, 10000);
  tags->setCurrentItem(tags->topLevelItem(0));
  if (!filled || !window.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fputs("app_screenshot: no values to show, or the picture was not saved\n", stderr);
    return 1;
  }
  return 0;
}
