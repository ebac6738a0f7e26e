// Picture of the Тренд window for the documentation: against the stations
// of app/screenshot.stations on COM1, a minute of station 17's ramp, sine
// and toggling Boolean, the mouse over the plot, then a grab of the window. app/screenshot.sh runs it under a
// virtual X server.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QMouseEvent>
#include <QTreeWidget>
#include <cstdio>

#include "app_support.h"
#include "main_window.h"
#include "trend_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: app_trend_screenshot OUTPUT.png\n", stderr);
    return 2;
  }
  MainWindow window;
  window.show();
  if (!ImportAll(window).contains(QStringLiteral("17"))) {
    std::fputs("app_trend_screenshot: station 17 did not answer on COM1\n", stderr);
    return 1;
  }
  Trigger(&window, QStringLiteral("TrendM"));
  auto* trend = Find<TrendWindow>(&window, QStringLiteral("TrendWindow"));
  auto* tags = Find<QTreeWidget>(trend, QStringLiteral("TrendTags"));
  int checked = 0;
  for (int row = 0; row < tags->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = tags->topLevelItem(row);
    const QString name = item->text(1);
    if (item->text(0) == "17" &&
        (name == QStringLiteral("Мешалка") || name == QStringLiteral("Счётчик_партий") ||
         name == QStringLiteral("Темп_на_выходе"))) {
      item->setCheckState(0, Qt::Checked);
      ++checked;
    }
  }
  Trigger(&window, QStringLiteral("MonitorM"));
  // A minute fills the shortest span.
  const int ticks = 121;
  const bool filled = WaitUntil([&] { return trend->History().Count() >= ticks; }, 90000);
  // The readout at two thirds of the span.
  auto* view = Find<QChartView>(trend, QStringLiteral("TrendChart"));
  const QRectF plot = view->chart()->plotArea();
  const QPoint at = view->mapFromScene(view->chart()->mapToScene(
      QPointF(plot.left() + plot.width() * 2 / 3, plot.top() + plot.height() / 3)));
  QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
  if (checked != 3 || !filled || !trend->grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fputs("app_trend_screenshot: no minute of samples, or the picture was not saved\n",
               stderr);
    return 1;
  }
  return 0;
}
