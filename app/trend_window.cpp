#include "trend_window.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "form_metrics.h"
#include "numbers.h"
#include "save_dialog.h"
#include "spreadsheet_csv.h"
#include "trend_csv.h"
#include "trend_lines.h"
#include "trend_sampler.h"

namespace {

constexpr int kSpanMinutes[] = {1, 5, 15, 60};
// Share of the plot's height that the Boolean tags' 0/1 band takes below
// the numeric values.
constexpr double kBandShare = 0.25;
constexpr double kBandLow = -0.15;
constexpr double kBandHigh = 1.15;
// Series of one tag at most, one per run between gaps.
constexpr size_t kMaxRuns = 50;

const QColor kColours[] = {
    {0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}, {0xff, 0x7f, 0x0e},
    {0x94, 0x67, 0xbd}, {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f},
    {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf}, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00},
    {0x00, 0x64, 0x00}, {0xb8, 0x86, 0x0b}, {0x48, 0x3d, 0x8b}, {0x00, 0x80, 0x80},
    {0xff, 0x14, 0x93}, {0x55, 0x6b, 0x2f}, {0x46, 0x82, 0xb4}, {0x00, 0x00, 0x00}};

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

TrendWindow::TrendWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("TrendWindow"));
  setWindowTitle(QStringLiteral("Тренд"));
  setFont(FormFont());
  // The program ends with its main window, whether this one is open or not.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(1000, 560);

  list_ = new QTreeWidget;
  list_->setObjectName(QStringLiteral("TrendTags"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setHeaderLabels(
      {QStringLiteral("Станция"), QStringLiteral("Имя тега"), QStringLiteral("Тип")});
  list_->setColumnWidth(0, 70);
  list_->setColumnWidth(1, 130);
  list_->setColumnWidth(2, 60);
  connect(list_, &QTreeWidget::itemChanged, this, &TrendWindow::TagChecked);

  span_ = new QComboBox;
  span_->setObjectName(QStringLiteral("TrendSpan"));
  for (int minutes : kSpanMinutes) span_->addItem(QStringLiteral("%1 мин").arg(minutes), minutes);
  connect(span_, &QComboBox::currentIndexChanged, this, &TrendWindow::Redraw);
  pause_ = NewButton(this, QStringLiteral("TrendPause"), QStringLiteral("Пауза"));
  pause_->setCheckable(true);
  connect(pause_, &QPushButton::toggled, this, &TrendWindow::Pause);
  QPushButton* save = NewButton(this, QStringLiteral("TrendSave"), QStringLiteral("Сохранить"));
  connect(save, &QPushButton::clicked, this, &TrendWindow::Save);

  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignBottom);
  time_axis_ = new QDateTimeAxis;
  time_axis_->setFormat(QStringLiteral("hh:mm:ss"));
  time_axis_->setTickCount(7);
  value_axis_ = new QValueAxis;
  value_axis_->setLabelFormat(QStringLiteral("%g"));
  value_axis_->setTickType(QValueAxis::TicksDynamic);
  value_axis_->setTickAnchor(0);
  band_axis_ = new QCategoryAxis;
  band_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  band_axis_->append(QStringLiteral("0"), 0);
  band_axis_->append(QStringLiteral("1"), 1);
  chart_->addAxis(time_axis_, Qt::AlignBottom);
  chart_->addAxis(value_axis_, Qt::AlignLeft);
  chart_->addAxis(band_axis_, Qt::AlignRight);
  view_ = new QChartView(chart_);
  view_->setObjectName(QStringLiteral("TrendChart"));

  auto* controls = new QHBoxLayout;
  controls->addWidget(span_);
  controls->addWidget(pause_);
  controls->addWidget(save);
  controls->addStretch();
  auto* right = new QWidget;
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(controls);
  column->addWidget(view_);
  auto* split = new QSplitter;
  split->addWidget(list_);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  split->setSizes({290, 710});
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(split);

  Redraw();
}

void TrendWindow::Sample() {
  SampleTags(history_, QDateTime::currentMSecsSinceEpoch());
  Update();
}

void TrendWindow::Open() {
  history_.SetTags(ProjectTags());
  if (history_.Tags() != tags_) ShowTags();
  show();
  raise();
  activateWindow();
  Redraw();
}

void TrendWindow::Update() {
  if (history_.Tags() != tags_) ShowTags();
  if (isVisible() && !paused_) Redraw();
}

// A tag that is no longer at its index leaves the chart.
void TrendWindow::ShowTags() {
  tags_ = history_.Tags();
  for (auto it = plots_.begin(); it != plots_.end();) {
    const int32_t tag = (it++)->first;
    if (tag >= static_cast<int32_t>(tags_.size()) || plots_.at(tag).who != tags_[tag])
      RemovePlot(tag);
  }
  const QSignalBlocker quiet(list_);
  list_->clear();
  for (int32_t tag = 0; tag < static_cast<int32_t>(tags_.size()); ++tag) {
    const TrendTag& who = tags_[tag];
    auto* row = new QTreeWidgetItem({QString::number(who.station), who.name, TypeName(who.type)});
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    row->setCheckState(0, plots_.contains(tag) ? Qt::Checked : Qt::Unchecked);
    row->setData(0, Qt::UserRole, tag);
    list_->addTopLevelItem(row);
  }
  Redraw();
}

void TrendWindow::TagChecked(QTreeWidgetItem* row, int column) {
  if (column != 0) return;
  const int32_t tag = row->data(0, Qt::UserRole).toInt();
  if (row->checkState(0) == Qt::Checked)
    AddPlot(tag);
  else
    RemovePlot(tag);
  Redraw();
}

void TrendWindow::AddPlot(int32_t tag) {
  if (plots_.contains(tag) || tag >= static_cast<int32_t>(tags_.size())) return;
  Plot& plot = plots_[tag];
  plot.who = tags_[tag];
  plot.colour = ColourFor(tag);
  plot.lines.push_back(NewLine(plot, true));
}

void TrendWindow::RemovePlot(int32_t tag) {
  const auto found = plots_.find(tag);
  if (found == plots_.end()) return;
  for (QLineSeries* line : found->second.lines) {
    chart_->removeSeries(line);
    delete line;
  }
  plots_.erase(found);
}

QLineSeries* TrendWindow::NewLine(const Plot& plot, bool in_legend) {
  auto* line = new QLineSeries;
  line->setName(TrendTagTitle(plot.who));
  line->setPen(QPen(plot.colour, 1));
  chart_->addSeries(line);
  line->attachAxis(time_axis_);
  line->attachAxis(plot.who.type == 0 ? static_cast<QAbstractAxis*>(band_axis_) : value_axis_);
  if (!in_legend)
    for (QLegendMarker* marker : chart_->legend()->markers(line)) marker->setVisible(false);
  return line;
}

// The colour the tag had before, unless another checked tag holds it now;
// else the first colour that no tag had, or failing that the first that no
// checked tag holds.
QColor TrendWindow::ColourFor(int32_t tag) {
  auto held = [&](const QColor& colour) {
    return std::ranges::any_of(plots_, [&](const auto& p) {
      return p.first != tag && p.second.colour == colour;
    });
  };
  auto given = [&](const QColor& colour) {
    return std::ranges::any_of(colours_, [&](const auto& c) { return c.second == colour; });
  };
  const auto before = colours_.find(tag);
  if (before != colours_.end() && !held(before->second)) return before->second;
  auto free = std::ranges::find_if(kColours, [&](const QColor& c) { return !given(c); });
  if (free == std::end(kColours))
    free = std::ranges::find_if(kColours, [&](const QColor& c) { return !held(c); });
  const QColor colour = free != std::end(kColours) ? *free : kColours[tag % std::size(kColours)];
  colours_[tag] = colour;
  return colour;
}

void TrendWindow::Pause(bool on) {
  paused_end_ = End();
  paused_ = on;
  if (!on) Redraw();
}

// The view ends at the latest sample, so that it stands still while the
// monitor is off; while paused it ends where the pause began.
int64_t TrendWindow::End() const {
  if (paused_) return paused_end_;
  if (history_.Count() > 0) return history_.Time(history_.Count() - 1);
  return QDateTime::currentMSecsSinceEpoch();
}

void TrendWindow::Redraw() {
  const int64_t end = End();
  const int64_t span = int64_t{60'000} * span_->currentData().toInt();
  const int64_t from = end - span;
  // A bucket per three pixels of the plot's width, drawn as its least and
  // greatest value: the cost of a redraw follows the width, not the samples
  // held, and a minute's span still shows every sample.
  const double width = std::max(chart_->plotArea().width(), 100.0);
  const double first_bucket = 3 * static_cast<double>(span) / width;

  double low = INFINITY, high = -INFINITY;
  bool numbers = false, band = false;
  std::vector<std::pair<Plot*, TrendLines>> traced;
  for (auto& [tag, plot] : plots_) {
    const bool boolean = plot.who.type == 0;
    (boolean ? band : numbers) = true;
    // A station that keeps failing would cut the line into a series per
    // pixel; coarser buckets merge the gaps.
    TrendLines lines;
    for (double bucket = first_bucket;; bucket *= 2) {
      lines = TraceLines(history_, tag, from, end, bucket, boolean);
      if (lines.runs.size() <= kMaxRuns || bucket >= static_cast<double>(span)) break;
    }
    if (!boolean) {
      low = std::min(low, lines.low);
      high = std::max(high, lines.high);
    }
    traced.emplace_back(&plot, std::move(lines));
  }

  // Each series works out its whole geometry again for a change of an axis
  // as for new points; emptied first, they do that work once.
  for (auto& [plot, lines] : traced)
    for (QLineSeries* line : plot->lines)
      if (line->count() > 0) line->clear();
  time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(end));
  if (low > high) low = 0, high = 1;
  double pad = (high - low) * 0.05;
  if (pad == 0) pad = std::max(std::abs(high) * 0.05, 0.5);
  const double top = high + pad;
  double bottom = low - pad;
  if (band) bottom = top - (top - bottom) / (1 - kBandShare);
  // Labels at round numbers: 1, 2 or 5 times a power of ten, some five
  // steps over the numbers' part of the plot. The axis lays out its ticks
  // at each change, so neither the old step over the new range nor the new
  // step over the old range may come between.
  const double rough = (top - low + pad) / 5;
  const double power = std::pow(10, std::floor(std::log10(rough)));
  const double step = rough / power < 2 ? power : rough / power < 5 ? 2 * power : 5 * power;
  value_axis_->setTickInterval(std::max(step, value_axis_->tickInterval()));
  value_axis_->setRange(bottom, top);
  value_axis_->setTickInterval(step);
  value_axis_->setVisible(numbers);
  band_axis_->setRange(kBandLow, numbers ? kBandLow + (kBandHigh - kBandLow) / kBandShare
                                         : kBandHigh);
  band_axis_->setVisible(band);

  for (auto& [plot, lines] : traced) {
    const size_t wanted = std::max<size_t>(lines.runs.size(), 1);
    while (plot->lines.size() > wanted) {
      chart_->removeSeries(plot->lines.back());
      delete plot->lines.back();
      plot->lines.pop_back();
    }
    while (plot->lines.size() < wanted) plot->lines.push_back(NewLine(*plot, false));
    for (size_t k = 0; k < lines.runs.size(); ++k) plot->lines[k]->replace(lines.runs[k]);
  }
}

void TrendWindow::Save() {
  const QString name = QDateTime::currentDateTime().toString(
      QStringLiteral("'trend-'yyyyMMdd-HHmmss'.csv'"));
  const auto choice = AskSavePath(
      this, QStringLiteral("Сохранить"), QDir::current().filePath(name),
      {{QStringLiteral("CSV (*.csv)"), QStringLiteral("csv")},
       {SpreadsheetCsvFilter(), QStringLiteral("csv")}});
  if (!choice) return;
  std::vector<int32_t> tags;
  for (const auto& entry : plots_) tags.push_back(entry.first);
  const QByteArray csv =
      choice->format == 0 ? TrendCsv(history_, tags) : TrendSpreadsheetCsv(history_, tags);
  QFile file(choice->path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) < 0 ||
      !file.flush())
    ShowWriteFailed(this, file);
}
