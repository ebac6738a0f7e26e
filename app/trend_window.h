// Тренд: the checked tags' values against time. A non-modal window that the
// main window keeps for the program's life: it samples every tag at each
// monitor tick whether it is shown or not, so closing it keeps the samples.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "trend_history.h"
#include "trend_lines.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QFrame;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TrendWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TrendWindow(QWidget* parent);

  // The monitor's tick: samples every tag, then Update.
  void Sample();
  // Shows the window, raised, with the project's tags and the latest
  // samples.
  void Open();
  // Follows the samples held: the tag list when the project changed, the
  // chart when shown and not paused.
  void Update();

  // The samples; the tests and the benchmark fill it without a monitor.
  TrendHistory& History() { return history_; }
  // The tag's runs between gaps as last drawn; none when it is not checked.
  std::vector<QList<QPointF>> Drawn(int32_t tag) const;

 private:
  class Traces;

  struct Plot {
    TrendTag who;
    QColor colour;
    TrendTrace trace;
    // The trace's bucket: the chart's, or coarser for a tag with many gaps.
    int64_t bucket_ms = 0;
    // Holds no points: the tag's legend entry and its axes.
    QLineSeries* line = nullptr;
    // The runs between gaps as drawn, x in milliseconds since the epoch.
    std::vector<QList<QPointF>> runs;
  };

  void ShowTags();
  void TagChecked(QTreeWidgetItem* row, int column);
  void AddPlot(int32_t tag);
  void RemovePlot(int32_t tag);
  QLineSeries* NewLine(const Plot& plot);
  QColor ColourFor(int32_t tag);
  void PlaceAxes();
  void Pause(bool on);
  int64_t End() const;
  void Redraw();
  void ScaleTime(int64_t from, int64_t end, double width);
  void Scale(int32_t type, double low, double high, bool band);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void ShowReadout();
  void Save();

  TrendHistory history_;
  // The tags the list shows.
  std::vector<TrendTag> tags_;
  std::map<int32_t, Plot> plots_;
  // A tag keeps its colour while checking and unchecking others.
  std::map<int32_t, QColor> colours_;
  bool paused_ = false;
  int64_t paused_end_ = 0;
  // The bucket for the chart's span and width.
  int64_t bucket_ms_ = 0;
  // The time shown, as last drawn, and when.
  int64_t from_ = 0, end_ = 0;
  QElapsedTimer drawn_;
  // A tick that moved the view by less than a pixel is drawn by then.
  QTimer* later_;
  // The mouse over the plot, in the chart's coordinates.
  std::optional<double> cursor_x_;

  QTreeWidget* list_;
  QComboBox* span_;
  QPushButton* pause_;
  QChartView* view_;
  QChart* chart_;
  Traces* traces_;
  QCategoryAxis* time_axis_;
  // A scale of its own for each numeric type checked: the first on the
  // left, the others on the right.
  std::map<int32_t, QCategoryAxis*> value_axes_;
  std::set<int32_t> placed_types_;
  // The numbers' part of each scale, kept while the values fit it.
  struct ValueScale {
    double floor = 0, top = -1;
    bool band = false;
  };
  std::map<int32_t, ValueScale> scales_;
  QCategoryAxis* band_axis_;
  QFrame* cursor_;
  QLabel* readout_;
};
