// "Статистика линии": the line counters of each station and of the whole
// line, refreshed while the window is open.
#pragma once

#include <QWidget>

class QTimer;
class QTreeWidget;

class LineStatsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit LineStatsWindow(QWidget* parent);

  // Shows the window, or brings it to the front.
  void Open();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Refresh();
  void Reset();

  QTreeWidget* table_;
  QTimer* timer_;
};
