#include "trend_window.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "form_metrics.h"
#include "numbers.h"
#include "save_dialog.h"
#include "spreadsheet_csv.h"
#include "trend_csv.h"
#include "trend_sampler.h"

namespace {

constexpr int kSpanMinutes[] = {1, 5, 15, 60};
// Share of the plot's height that the Boolean tags' 0/1 band takes below
// the numeric values.
constexpr double kBandShare = 0.25;
constexpr double kBandLow = -0.15;
constexpr double kBandHigh = 1.15;
// Runs between gaps of one tag at most: more would cut its line at every
// pixel.
constexpr size_t kMaxRuns = 50;
// Above the plot's grid, where Qt Charts puts a series.
constexpr double kTracesZ = 4;
// Steps of the time labels, in seconds: round seconds, then round minutes.
constexpr int64_t kTimeSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
// Room a time label takes, in pixels.
constexpr double kTimeLabelPx = 75;
// A tick moves a long span by a fraction of a pixel: it is drawn once the
// view has moved a pixel, or this long after the last redraw.
constexpr int64_t kLatestMs = 2000;

const QColor kColours[] = {
    {0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}, {0xff, 0x7f, 0x0e},
    {0x94, 0x67, 0xbd}, {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f},
    {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf}, {0x00, 0x00, 0x80}, {0x80, 0x00, 0x00},
    {0x00, 0x64, 0x00}, {0xb8, 0x86, 0x0b}, {0x48, 0x3d, 0x8b}, {0x00, 0x80, 0x80},
    {0xff, 0x14, 0x93}, {0x55, 0x6b, 0x2f}, {0x46, 0x82, 0xb4}, {0x00, 0x00, 0x00}};

// Some six pixels of the plot's width at most, a power of two milliseconds,
// so that a few pixels more or less leave the buckets as they are; under a
// second, a quarter of one, so that every 500 ms tick keeps its point.
int64_t BucketFor(int64_t span, double width) {
  const double wanted = 6 * static_cast<double>(span) / std::max(width, 100.0);
  int64_t bucket = 1;
  while (static_cast<double>(2 * bucket) <= wanted) bucket *= 2;
  return bucket < 1024 ? std::min<int64_t>(bucket, 256) : bucket;
}

void Clear(QCategoryAxis* axis) {
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
}

QString ValueLabel(double value) { return QLocale::system().toString(value, 'g', 12); }

// The value as the monitor shows it.
QString ReadoutText(int32_t type, double value) {
  switch (type) {
    case 0: return TruthText(value != 0);
    case 3: return MonitorFloatText(static_cast<float>(value));
    default: return QString::number(static_cast<qlonglong>(value));
  }
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

// Every checked tag's runs, drawn over the plot area in one pass and placed
// as the axes stand when painted. A chart series would also work out a
// stroke of its whole line, for the mouse, whenever its points or an axis
// change: with 200 tags at the one-minute span that cost more than the
// drawing itself.
class TrendWindow::Traces : public QGraphicsItem {
 public:
  explicit Traces(const TrendWindow& window)
      : QGraphicsItem(window.chart_), window_(window), area_(window.chart_->plotArea()) {
    setZValue(kTracesZ);
  }

  QRectF boundingRect() const override { return area_; }
  void Moved(const QRectF& area) {
    prepareGeometryChange();
    area_ = area;
  }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    const QRectF area = area_;
    const QCategoryAxis* time = window_.time_axis_;
    if (area.isEmpty() || time->max() <= time->min()) return;
    // Half a pixel more where the area's edges fall between pixels, so
    // that a line along an edge still shows.
    const double left = area.left() - std::floor(area.left());
    const double top = area.top() - std::floor(area.top());
    const double right = area.width() + 0.5 - std::floor(area.width() + 0.5);
    const double bottom = area.height() + 0.5 - std::floor(area.height() + 0.5);
    painter->setClipRect(area.adjusted(-left, -top, std::max(left, right), std::max(top, bottom)));
    const double x_scale = area.width() / (time->max() - time->min());
    QList<QLineF> segments;
    for (const auto& [tag, plot] : window_.plots_) {
      const QCategoryAxis* values = plot.who.type == 0 ? window_.band_axis_
                                                       : window_.value_axes_.at(plot.who.type);
      if (values->max() <= values->min()) continue;
      const double y_scale = area.height() / (values->max() - values->min());
      const auto at = [&](QPointF point) {
        return QPointF(area.left() + (point.x() - time->min()) * x_scale,
                       area.bottom() - (point.y() - values->min()) * y_scale);
      };
      segments.clear();
      for (const QList<QPointF>& run : plot.runs)
        for (qsizetype k = 1; k < run.size(); ++k) segments.append({at(run[k - 1]), at(run[k])});
      painter->setPen(QPen(plot.colour, 1));
      painter->drawLines(segments);
    }
  }

 private:
  const TrendWindow& window_;
  // Kept, not asked of the chart: the chart goes first when the window
  // closes for good.
  QRectF area_;
};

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
  time_axis_ = new QCategoryAxis;
  time_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  band_axis_ = new QCategoryAxis;
  band_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  band_axis_->append(QStringLiteral("0"), 0);
  band_axis_->append(QStringLiteral("1"), 1);
  chart_->addAxis(time_axis_, Qt::AlignBottom);
  chart_->addAxis(band_axis_, Qt::AlignRight);
  traces_ = new Traces(*this);
  connect(chart_, &QChart::plotAreaChanged, this,
          [this](const QRectF& area) { traces_->Moved(area); });
  view_ = new QChartView(chart_);
  view_->setObjectName(QStringLiteral("TrendChart"));
  // Every tick moves the whole plot: one rectangle to repaint is cheaper
  // than the union of a series' each.
  view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  view_->scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
  view_->setMouseTracking(true);
  view_->viewport()->installEventFilter(this);
  cursor_ = new QFrame(view_->viewport());
  cursor_->setObjectName(QStringLiteral("TrendCursor"));
  cursor_->setStyleSheet(QStringLiteral("background: #606060"));
  cursor_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cursor_->hide();
  readout_ = new QLabel(view_->viewport());
  readout_->setObjectName(QStringLiteral("TrendReadout"));
  readout_->setTextFormat(Qt::RichText);
  readout_->setStyleSheet(QStringLiteral(
      "background: rgba(255, 255, 255, 230); border: 1px solid #a0a0a0; padding: 3px"));
  readout_->setAttribute(Qt::WA_TransparentForMouseEvents);
  readout_->hide();
  later_ = new QTimer(this);
  later_->setSingleShot(true);
  connect(later_, &QTimer::timeout, this, [this] {
    if (isVisible() && !paused_) Redraw();
  });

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

std::vector<QList<QPointF>> TrendWindow::Drawn(int32_t tag) const {
  const auto found = plots_.find(tag);
  return found == plots_.end() ? std::vector<QList<QPointF>>() : found->second.runs;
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
  if (!isVisible() || paused_) return;
  const double pixel_ms = static_cast<double>(end_ - from_) / chart_->plotArea().width();
  const bool moved = !(std::abs(static_cast<double>(End() - end_)) < pixel_ms);
  if (moved || !drawn_.isValid() || drawn_.elapsed() >= kLatestMs)
    Redraw();
  else if (!later_->isActive())
    later_->start(static_cast<int>(kLatestMs - drawn_.elapsed()));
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
  const TrendTag& who = tags_[tag];
  Plot& plot =
      plots_.try_emplace(tag, Plot{who, ColourFor(tag), TrendTrace(tag, who.type == 0), 0, {}, {}})
          .first->second;
  PlaceAxes();
  plot.line = NewLine(plot);
}

void TrendWindow::RemovePlot(int32_t tag) {
  const auto found = plots_.find(tag);
  if (found == plots_.end()) return;
  chart_->removeSeries(found->second.line);
  delete found->second.line;
  plots_.erase(found);
  PlaceAxes();
}

QLineSeries* TrendWindow::NewLine(const Plot& plot) {
  auto* line = new QLineSeries;
  line->setName(TrendTagTitle(plot.who));
  line->setPen(QPen(plot.colour, 1));
  chart_->addSeries(line);
  line->attachAxis(time_axis_);
  line->attachAxis(plot.who.type == 0 ? band_axis_ : value_axes_.at(plot.who.type));
  return line;
}

// Each numeric type checked has its scale; the axes are laid out afresh
// when the set of types changes.
void TrendWindow::PlaceAxes() {
  std::set<int32_t> types;
  for (const auto& [tag, plot] : plots_)
    if (plot.who.type != 0) types.insert(plot.who.type);
  if (types == placed_types_) return;
  for (auto& [type, axis] : value_axes_) {
    if (!placed_types_.contains(type)) continue;
    chart_->removeAxis(axis);
    axis->setParent(this);
  }
  for (int32_t type : types) {
    QCategoryAxis*& axis = value_axes_[type];
    if (axis == nullptr) {
      axis = new QCategoryAxis(this);
      axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
      axis->setTitleText(TypeName(type));
    }
    chart_->addAxis(axis, type == *types.begin() ? Qt::AlignLeft : Qt::AlignRight);
  }
  placed_types_ = types;
  for (const auto& [tag, plot] : plots_)
    if (plot.who.type != 0 && plot.line != nullptr)
      plot.line->attachAxis(value_axes_.at(plot.who.type));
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
  later_->stop();
  drawn_.start();
  const int64_t end = End();
  const int64_t span = int64_t{60'000} * span_->currentData().toInt();
  const int64_t from = end - span;
  from_ = from;
  end_ = end;
  // Buckets of a few pixels, each drawn as its least and greatest value:
  // the cost of a redraw follows the width, not the samples held, and a
  // minute's span still shows every sample. The buckets follow the ticks;
  // a new span or width starts them afresh.
  const double width = chart_->plotArea().width();
  const int64_t bucket = BucketFor(span, width);
  if (bucket != bucket_ms_) {
    bucket_ms_ = bucket;
    for (auto& [tag, plot] : plots_) plot.bucket_ms = bucket;
  }

  struct Range {
    double low = INFINITY, high = -INFINITY;
  };
  std::map<int32_t, Range> ranges;
  bool band = false;
  std::vector<std::pair<Plot*, TrendLines>> traced;
  for (auto& [tag, plot] : plots_) {
    // A station that keeps failing would cut the line into a series per
    // pixel; coarser buckets merge the gaps.
    if (plot.bucket_ms == 0) plot.bucket_ms = bucket;
    TrendLines lines;
    for (;;) {
      plot.trace.Follow(history_, from, end, plot.bucket_ms);
      lines = plot.trace.Lines();
      if (lines.runs.size() <= kMaxRuns || plot.bucket_ms >= span) break;
      plot.bucket_ms *= 2;
    }
    if (plot.who.type == 0) {
      band = true;
    } else {
      Range& range = ranges[plot.who.type];
      range.low = std::min(range.low, lines.low);
      range.high = std::max(range.high, lines.high);
    }
    traced.emplace_back(&plot, std::move(lines));
  }

  ScaleTime(from, end, width);
  for (int32_t type : placed_types_)
    Scale(type, ranges[type].low, ranges[type].high, band);
  band_axis_->setRange(kBandLow, placed_types_.empty()
                                     ? kBandHigh
                                     : kBandLow + (kBandHigh - kBandLow) / kBandShare);
  band_axis_->setVisible(band);

  for (auto& [plot, lines] : traced) plot->runs = std::move(lines.runs);
  traces_->update();
  ShowReadout();
}

// Labels on round seconds or minutes of the local time, as many as the
// width has room for.
void TrendWindow::ScaleTime(int64_t from, int64_t end, double width) {
  const double room = std::max(2.0, std::max(width, 100.0) / kTimeLabelPx);
  int64_t step = kTimeSteps[std::size(kTimeSteps) - 1] * 1000;
  for (int64_t seconds : kTimeSteps) {
    if (static_cast<double>(end - from) / (seconds * 1000.0) <= room) {
      step = seconds * 1000;
      break;
    }
  }
  const int64_t offset = int64_t{1000} * QDateTime::fromMSecsSinceEpoch(end).offsetFromUtc();
  const auto round_up = [&](int64_t time) {
    const int64_t local = time + offset;
    return local - (local % step + step) % step + (local % step != 0 ? step : 0) - offset;
  };
  const QString format = step < 60'000 ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm");
  // Only labels within the span: Qt draws the others at its edges. They
  // change, and the chart lays itself out again, once a step.
  const int64_t first = round_up(from);
  const QStringList labels = time_axis_->categoriesLabels();
  const auto last = static_cast<double>(first + (end - first) / step * step);
  if (labels.isEmpty() || time_axis_->startValue() != static_cast<double>(first) ||
      time_axis_->endValue(labels.back()) != last) {
    Clear(time_axis_);
    time_axis_->setStartValue(static_cast<double>(first));
    for (int64_t time = first; time <= end; time += step)
      time_axis_->append(QDateTime::fromMSecsSinceEpoch(time).toString(format),
                         static_cast<double>(time));
  }
  time_axis_->setRange(static_cast<double>(from), static_cast<double>(end));
}

// The type's values over the plot, above the Booleans' band when there is
// one, labelled at some five round steps (1, 2 or 5 times a power of ten)
// over the values only. The scale stays while the values fit it and fill
// half of it: a new one makes the chart lay out its labels again.
void TrendWindow::Scale(int32_t type, double low, double high, bool band) {
  if (low > high) low = 0, high = 1;
  double pad = (high - low) * 0.05;
  if (pad == 0) pad = std::max(std::abs(high) * 0.05, 0.5);
  const double top = high + pad;
  const double floor = low - pad;
  ValueScale& kept = scales_[type];
  if (kept.band == band && low >= kept.floor && high <= kept.top &&
      2 * (top - floor) >= kept.top - kept.floor)
    return;
  kept = {floor, top, band};

  const double rough = (top - floor) / 5;
  const double power = std::pow(10, std::floor(std::log10(rough)));
  const double step = rough / power < 2 ? power : rough / power < 5 ? 2 * power : 5 * power;
  QCategoryAxis* axis = value_axes_.at(type);
  Clear(axis);
  const double first = std::ceil(floor / step);
  axis->setStartValue(first * step);
  for (double k = first; k * step <= top; ++k) {
    const double value = k == 0 ? 0 : k * step;
    axis->append(ValueLabel(value), value);
  }
  axis->setRange(band ? top - (top - floor) / (1 - kBandShare) : floor, top);
}

// The tick nearest the mouse: its time and each checked tag's value there.
void TrendWindow::ShowReadout() {
  const QRectF plot = chart_->plotArea();
  const int count = history_.Count();
  if (!cursor_x_ || plots_.empty() || count == 0 || plot.width() <= 0) {
    cursor_->hide();
    readout_->hide();
    return;
  }
  const double share = (*cursor_x_ - plot.left()) / plot.width();
  const int64_t time = from_ + static_cast<int64_t>(share * static_cast<double>(end_ - from_));
  int i = history_.FirstFrom(time);
  if (i == count || (i > 0 && time - history_.Time(i - 1) < history_.Time(i) - time)) --i;
  const int64_t at = history_.Time(i);
  const bool near = std::abs(at - time) <= kTrendBreakMs && at >= from_ && at <= end_;
  const int64_t shown = near ? at : time;

  QString text = QStringLiteral("<b>%1</b>").arg(
      QDateTime::fromMSecsSinceEpoch(shown).toString(QStringLiteral("hh:mm:ss")));
  // As many tags as the plot's height has room for.
  const int line = readout_->fontMetrics().height();
  const int room = std::max(1, static_cast<int>(plot.height()) / line - 2);
  int listed = 0;
  for (const auto& [tag, plot_of] : plots_) {
    if (listed++ == room) {
      text += QStringLiteral("<br>… ещё %1").arg(plots_.size() - room);
      break;
    }
    const std::optional<double> value = near ? history_.Value(tag, i) : std::nullopt;
    text += QStringLiteral("<br><span style=\"color:%1\">&#9632;</span> %2: %3")
                .arg(plot_of.colour.name(), TrendTagTitle(plot_of.who).toHtmlEscaped(),
                     value ? ReadoutText(plot_of.who.type, *value) : QStringLiteral("—"));
  }
  readout_->setText(text);
  readout_->adjustSize();

  const double x = plot.left() + static_cast<double>(shown - from_) /
                                     static_cast<double>(end_ - from_) * plot.width();
  const QPoint top = view_->mapFromScene(chart_->mapToScene(QPointF(x, plot.top())));
  const QPoint bottom = view_->mapFromScene(chart_->mapToScene(QPointF(x, plot.bottom())));
  cursor_->setGeometry(top.x(), top.y(), 1, bottom.y() - top.y());
  cursor_->show();
  // Beside the line, on the side with room.
  const int right = view_->mapFromScene(chart_->mapToScene(plot.topRight())).x();
  int left = top.x() + 8;
  if (left + readout_->width() > right) left = top.x() - 8 - readout_->width();
  readout_->move(std::max(0, left), top.y());
  readout_->show();
  readout_->raise();
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const QPointF at = chart_->mapFromScene(
          view_->mapToScene(static_cast<QMouseEvent*>(event)->position().toPoint()));
      if (chart_->plotArea().contains(at))
        cursor_x_ = at.x();
      else
        cursor_x_.reset();
      ShowReadout();
    } else if (event->type() == QEvent::Leave) {
      cursor_x_.reset();
      ShowReadout();
    }
  }
  return QWidget::eventFilter(watched, event);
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
  SaveBytes(this, choice->path, csv);
}
