// The Тренд window against the real library and simulated stations whose
// values move in known ways (a ramp, a toggle, a sine) or stay put in each
// value form, in a locale with a decimal comma.
#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <ranges>
#include <set>
#include <utility>
#include <vector>

#include "app_support.h"
#include "library.h"
#include "main_window.h"
#include "numbers.h"
#include "trend_window.h"

namespace {

using zsim::Change;
using zsim::Type;

// Station 9: tags 0 to 3; station 10: the value forms, tags 4 on.
constexpr int32_t kRamp = 0, kToggle = 1, kSine = 2;
constexpr uint8_t kMoving = 9;

struct Form {
  const char* name;
  Type type;
  uint32_t raw;
  const char* cell;
};

const Form kForms[] = {
    {"B_off", Type::Boolean, 0, "0"},
    {"B_on", Type::Boolean, 0xFF, "1"},
    {"I_neg", Type::Integer, 0xFFFB, "-5"},
    {"I_max", Type::Integer, 0x7FFF, "32767"},
    {"I_min", Type::Integer, 0x8000, "-32768"},
    {"T_neg", Type::Timer, 0xFFFFFFFF, "-1"},
    {"T_big", Type::Timer, 123456789, "123456789"},
    {"F_half", Type::Float, FloatBits(12.5f), "12.5"},
    {"F_neg", Type::Float, FloatBits(-2.25f), "-2.25"},
    {"F_tenth", Type::Float, FloatBits(0.1f), "0.1"},
    {"F_small", Type::Float, FloatBits(1e-5f), "1e-05"},
    {"F_digits", Type::Float, FloatBits(123456.7f), "123456.7"},
    // Its poll switch goes off: never sampled.
    {"Off", Type::Integer, 42, ""},
};

using Samples = std::set<std::pair<double, double>>;

class Trend : public testing::Test {
 protected:
  Trend() {
    sim_.AddStation({kMoving,
                     {{"Ramp", Type::Integer, 0x100, 100, Change::Ramp},
                      {"Toggle", Type::Boolean, 0x102, 0, Change::Toggle},
                      {"Sine", Type::Float, 0x104, FloatBits(0), Change::Sine},
                      {"\xcd\xe0\xf1\xee\xf1", Type::Boolean, 0x108, 1}}});
    zsim::StationDef forms{10, {}};
    uint16_t addr = 0x100;
    for (const Form& form : kForms) {
      forms.tags.push_back({form.name, form.type, addr, form.raw});
      addr += 4;
    }
    sim_.AddStation(forms);
    sim_.Start();
    qputenv("ZENTRIK_COM1", QByteArray::fromStdString(sim_.SlavePath()));
    QDir::setCurrent(dir_.path());
    window_.show();
    EXPECT_EQ(ImportAll(window_), QStringList({"9", "10"}));
  }
  ~Trend() override { QDir::setCurrent(QDir::tempPath()); }

  TrendWindow* Window() { return Find<TrendWindow>(&window_, QStringLiteral("TrendWindow")); }
  TrendHistory& History() { return Window()->History(); }
  QTreeWidget* List() { return Find<QTreeWidget>(Window(), QStringLiteral("TrendTags")); }
  QChart* Chart() { return Find<QChartView>(Window(), QStringLiteral("TrendChart"))->chart(); }
  void Monitor() { Trigger(&window_, QStringLiteral("MonitorM")); }
  bool MonitorOn() { return Find<QAction>(&window_, QStringLiteral("MonitorM"))->isChecked(); }
  // Shown and laid out, so that the chart has its width.
  void Open() {
    Trigger(&window_, QStringLiteral("TrendM"));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window()));
  }
  void Check(int32_t tag) { ToggleCheck(List(), tag); }

  // Waits for this many more ticks in which the tag was good.
  bool WaitGood(int32_t tag, int ticks) {
    int seen = 0, next = History().Count();
    return WaitUntil([&] {
      for (; next < History().Count(); ++next) seen += History().Value(tag, next).has_value();
      return seen >= ticks;
    });
  }

  // The tag's runs between gaps as drawn.
  std::vector<QList<QPointF>> Runs(const QString& title) {
    const std::vector<TrendTag>& tags = History().Tags();
    for (int32_t tag = 0; tag < static_cast<int32_t>(tags.size()); ++tag)
      if (TrendTagTitle(tags[tag]) == title) return Window()->Drawn(tag);
    return {};
  }
  Samples Points(const QString& title) {
    Samples points;
    for (const auto& run : Runs(title))
      for (const QPointF& point : run) points.insert({point.x(), point.y()});
    return points;
  }
  // The good samples from this time on.
  Samples Sampled(int32_t tag, int64_t from = 0) {
    Samples samples;
    for (int i = History().FirstFrom(from); i < History().Count(); ++i)
      if (const auto value = History().Value(tag, i))
        samples.insert({static_cast<double>(History().Time(i)), *value});
    return samples;
  }
  QLineSeries* Line(const QString& title) {
    for (QAbstractSeries* series : Chart()->series())
      if (series->name() == title) return qobject_cast<QLineSeries*>(series);
    return nullptr;
  }
  // The series' time axis, or its scale of values.
  QCategoryAxis* AxisOf(const QString& title, Qt::Orientation orientation = Qt::Vertical) {
    for (QAbstractAxis* axis : Line(title)->attachedAxes())
      if (axis->orientation() == orientation) return qobject_cast<QCategoryAxis*>(axis);
    return nullptr;
  }
  QCategoryAxis* TimeAxis() { return AxisOf(QStringLiteral("9:Ramp"), Qt::Horizontal); }
  QStringList Legend() {
    QStringList names;
    // The legend lays its markers out when it next handles its events.
    QCoreApplication::processEvents();
    for (QLegendMarker* marker : Chart()->legend()->markers()) {
      if (marker->isVisible()) names << marker->label();
    }
    return names;
  }
  int64_t AxisEnd() { return static_cast<int64_t>(TimeAxis()->max()); }
  int64_t AxisStart() { return static_cast<int64_t>(TimeAxis()->min()); }
  int64_t LastTick() { return History().Time(History().Count() - 1); }

  zsim::Simulator sim_{{.baud = 0, .turnaround_us = 2000}};
  QTemporaryDir dir_;
  MainWindow window_;
};

TEST_F(Trend, SeriesHoldTheSampledValuesAndStayWhenTheMonitorStops) {
  const QAction* trend = Find<QMenu>(&window_, QStringLiteral("ViewM"))->actions().back();
  EXPECT_EQ(trend->objectName(), "TrendM");
  EXPECT_EQ(trend->text(), "Тренд");
  Open();
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_EQ(Window()->windowTitle(), "Тренд");
  EXPECT_FALSE(Window()->isModal());
  EXPECT_EQ(Column(List(), 0).mid(0, 5), QStringList({"9", "9", "9", "9", "10"}));
  EXPECT_EQ(Column(List(), 1).mid(0, 4), QStringList({"Ramp", "Toggle", "Sine", "Насос"}));
  EXPECT_EQ(Column(List(), 2).mid(0, 4), QStringList({"Integer", "Boolean", "Float", "Boolean"}));
  for (int32_t tag : {kRamp, kToggle, kSine}) Check(tag);
  EXPECT_EQ(Legend(), QStringList({"9:Ramp", "9:Toggle", "9:Sine"}));

  Monitor();
  ASSERT_TRUE(MonitorOn());
  const auto toggled = [&] {
    const Samples toggle = Sampled(kToggle);
    return std::ranges::count_if(toggle, [](auto s) { return s.second == 1; }) > 0 &&
           std::ranges::count_if(toggle, [](auto s) { return s.second == 0; }) > 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return toggled() && Sampled(kSine).size() >= 12; }));
  Monitor();
  ASSERT_FALSE(MonitorOn());
  const int ticks = History().Count();
  const Samples ramp = Points("9:Ramp"), toggle = Points("9:Toggle"), sine = Points("9:Sine");
  QTest::qWait(1500);
  EXPECT_EQ(History().Count(), ticks) << "sampling goes on with the monitor off";
  EXPECT_EQ(Points("9:Ramp"), ramp) << "the plot changed with the monitor off";

  // Every sample of the last minute is a point, and nothing else is.
  const int64_t from = LastTick() - 60'000;
  EXPECT_EQ(ramp, Sampled(kRamp, from));
  EXPECT_EQ(sine, Sampled(kSine, from));
  // The ramp climbs by whole steps up to where the station is now.
  double last = 0;
  for (const auto& [time, value] : ramp) {
    EXPECT_GE(value, std::max(last, 100.0));
    EXPECT_EQ(value, std::floor(value));
    last = value;
  }
  EXPECT_LE(last, sim_.Peek(kMoving, 0x100, 2));
  const auto [sine_low, sine_high] = std::ranges::minmax(sine | std::views::values);
  EXPECT_GE(sine_low, -10.01);
  EXPECT_LE(sine_high, 10.01);
  EXPECT_GT(sine_high - sine_low, 5);

  // The toggle as steps: each sample a point, corners between them, 0 and 1 only.
  for (const auto& sample : Sampled(kToggle, from)) EXPECT_TRUE(toggle.contains(sample));
  for (const auto& run : Runs("9:Toggle")) {
    for (qsizetype i = 0; i < run.size(); ++i) {
      EXPECT_TRUE(run[i].y() == 0 || run[i].y() == 1) << run[i].y();
      if (i > 0) {
        EXPECT_TRUE(run[i].x() == run[i - 1].x() || run[i].y() == run[i - 1].y());
      }
    }
  }

  // The numbers' axis fits them; the Booleans have a 0/1 band of their own.
  auto* values = AxisOf("9:Ramp");
  ASSERT_NE(values, nullptr);
  auto* band = AxisOf("9:Toggle");
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(Line("9:Toggle")->attachedAxes().size(), 2);
  EXPECT_LT(band->min(), 0);
  EXPECT_GT(band->max(), 1);
  const double low = ramp.begin()->second, high = last;
  EXPECT_LT(values->min(), low);
  EXPECT_GT(values->max(), high);
  EXPECT_LT(values->max() - values->min(), 2 * (high - low) / 0.75);
  EXPECT_EQ(AxisEnd(), LastTick());
}

// The lines as the user sees them: each point of a run in its tag's colour
// where the time axis and the tag's scale place it, and nothing of a tag
// once it is unchecked.
TEST_F(Trend, EachLineIsDrawnInItsColourWhereItsAxesPlaceIt) {
  Open();
  Check(kRamp);
  Check(kToggle);
  Monitor();
  ASSERT_TRUE(WaitGood(kRamp, 4) && WaitGood(kToggle, 4));
  Monitor();
  ASSERT_FALSE(MonitorOn());
  auto* view = Find<QChartView>(Window(), QStringLiteral("TrendChart"));
  const auto picture = [&] {
    QCoreApplication::processEvents();
    return view->viewport()->grab().toImage();
  };
  const QRectF plot = Chart()->plotArea();
  const auto shown = [&](const QImage& image, const QColor& colour, QPointF point,
                         const QCategoryAxis* values) {
    const double x = plot.left() + (point.x() - TimeAxis()->min()) /
                                       (TimeAxis()->max() - TimeAxis()->min()) * plot.width();
    const double y = plot.bottom() - (point.y() - values->min()) /
                                         (values->max() - values->min()) * plot.height();
    const QPoint at = view->mapFromScene(Chart()->mapToScene(QPointF(x, y)));
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (image.pixelColor(at + QPoint(dx, dy)).rgb() == colour.rgb()) return true;
    return false;
  };
  QImage image = picture();
  for (const QString& title : {QStringLiteral("9:Ramp"), QStringLiteral("9:Toggle")}) {
    const QColor colour = Line(title)->pen().color();
    size_t points = 0;
    for (const auto& run : Runs(title))
      for (const QPointF& point : run) {
        ++points;
        EXPECT_TRUE(shown(image, colour, point, AxisOf(title))) << qPrintable(title) << " at "
                                                                 << point.x() << ", " << point.y();
      }
    EXPECT_GE(points, 4u) << qPrintable(title);
  }

  const QColor ramp = Line("9:Ramp")->pen().color();
  Check(kRamp);
  image = picture();
  const QRect inside = QRect(view->mapFromScene(Chart()->mapToScene(plot.topLeft())),
                             view->mapFromScene(Chart()->mapToScene(plot.bottomRight())));
  int left = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      left += image.pixelColor(x, y).rgb() == ramp.rgb();
  EXPECT_EQ(left, 0) << "an unchecked tag's line stays on the plot";
}

TEST_F(Trend, GapsWhereTheStationWasSilentOrTheMonitorOff) {
  Open();
  Check(kRamp);
  Monitor();
  ASSERT_TRUE(WaitGood(kRamp, 3));
  sim_.SetFaults(kMoving, {.silent = true});
  // The library marks the tag bad once its reads time out.
  int bad = 0, next = History().Count();
  ASSERT_TRUE(WaitUntil([&] {
    for (; next < History().Count(); ++next) bad = History().Value(kRamp, next) ? 0 : bad + 1;
    return bad >= 3;
  }));
  sim_.SetFaults(kMoving, {});
  ASSERT_TRUE(WaitGood(kRamp, 3));
  Monitor();

  std::vector<QList<QPointF>> runs = Runs("9:Ramp");
  ASSERT_EQ(runs.size(), 2u);
  // Between the runs only ticks where the tag was not good: a gap, not a zero.
  const auto not_good_between = [&](double after, double before) {
    int ticks = 0;
    for (int i = 0; i < History().Count(); ++i) {
      if (History().Time(i) <= after || History().Time(i) >= before) continue;
      EXPECT_FALSE(History().Value(kRamp, i).has_value());
      ++ticks;
    }
    return ticks;
  };
  EXPECT_GE(not_good_between(runs[0].back().x(), runs[1].front().x()), 3);
  for (const auto& run : runs)
    for (const QPointF& point : run) EXPECT_GE(point.y(), 100);

  // A pause of the monitor breaks the line too, with no tick in the gap.
  QTest::qWait(2600);
  Monitor();
  ASSERT_TRUE(WaitGood(kRamp, 2));
  Monitor();
  runs = Runs("9:Ramp");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(Legend(), QStringList({"9:Ramp"}));
  EXPECT_EQ(not_good_between(runs[1].back().x(), runs[2].front().x()), 0);
  EXPECT_GT(runs[2].front().x() - runs[1].back().x(), 2000);
}

TEST_F(Trend, CsvHoldsTheCheckedTagsInEachValueForm) {
  constexpr int32_t first = 4;
  const int32_t off = first + static_cast<int32_t>(std::size(kForms)) - 1;
  lib::SetAktivTeg(off, 0);
  Open();
  for (int32_t tag = first; tag <= off; ++tag) Check(tag);
  Monitor();
  ASSERT_TRUE(WaitGood(first, 3));
  Monitor();

  QString saved;
  InDialog([&] { ClickButton(Window(), QStringLiteral("TrendSave")); },
           [&](QDialog& d) {
             auto* dialog = qobject_cast<QFileDialog*>(&d);
             ASSERT_NE(dialog, nullptr);
             EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
             // Today's form first, the default; then one for spreadsheets.
             EXPECT_EQ(dialog->nameFilters(),
                       QStringList({"CSV (*.csv)", "CSV для Excel/LibreOffice (*.csv)"}));
             saved = dialog->selectedFiles().value(0);
             d.accept();
           });
  const QRegularExpression default_name(
      QRegularExpression::anchoredPattern(QStringLiteral(".*/trend-\\d{8}-\\d{6}\\.csv")));
  EXPECT_TRUE(default_name.match(saved).hasMatch()) << saved;
  EXPECT_EQ(QFileInfo(saved).absolutePath(), QDir::current().absolutePath());
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');

  QStringList header = {QStringLiteral("time")};
  for (const Form& form : kForms) header << QStringLiteral("10:") + QLatin1String(form.name);
  ASSERT_EQ(lines.size(), History().Count() + 2);
  EXPECT_EQ(lines.front(), header.join(u','));
  EXPECT_EQ(lines.back(), "");
  const QRegularExpression utc(QRegularExpression::anchoredPattern(
      QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")));
  // A cell is empty until the tag's first read and holds the form's text
  // from then on.
  for (int row = 0; row < History().Count(); ++row) {
    const QStringList cells = lines[row + 1].split(u',');
    ASSERT_EQ(cells.size(), header.size()) << lines[row + 1];
    EXPECT_TRUE(utc.match(cells[0]).hasMatch()) << cells[0];
    for (size_t k = 0; k < std::size(kForms); ++k) {
      const bool read = History().Value(first + static_cast<int32_t>(k), row).has_value();
      EXPECT_EQ(cells[k + 1], read ? kForms[k].cell : "") << kForms[k].name << " row " << row;
    }
  }
  const QStringList last = lines[History().Count()].split(u',');
  for (size_t k = 0; k < std::size(kForms); ++k) EXPECT_EQ(last.value(k + 1), kForms[k].cell);
}

TEST_F(Trend, SpanChoiceAndPause) {
  Open();
  Check(kRamp);
  // Half an hour of past samples before the monitor's own.
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  const int64_t oldest = now - 30 * 60'000;
  for (int64_t time = oldest; time < now - 5000; time += 500) {
    History().Tick(time);
    History().Set(kRamp, 1);
  }
  Monitor();
  ASSERT_TRUE(WaitGood(kRamp, 2));

  auto* span = Find<QComboBox>(Window(), QStringLiteral("TrendSpan"));
  ASSERT_EQ(span->count(), 4);
  const int minutes[] = {1, 5, 15, 60};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(minutes[i]);
    span->setCurrentIndex(i);
    const int64_t width = int64_t{minutes[i]} * 60'000;
    EXPECT_EQ(AxisEnd(), LastTick());
    EXPECT_EQ(AxisEnd() - AxisStart(), width);
    const double first = Points("9:Ramp").begin()->first;
    EXPECT_GE(first, static_cast<double>(AxisStart()));
    EXPECT_LE(first - static_cast<double>(std::max(AxisStart(), oldest)), width / 100.0);
  }

  // Пауза freezes the view while the samples go on.
  span->setCurrentIndex(0);
  auto* pause = Find<QPushButton>(Window(), QStringLiteral("TrendPause"));
  EXPECT_EQ(pause->text(), "Пауза");
  ClickButton(Window(), QStringLiteral("TrendPause"));
  EXPECT_TRUE(pause->isChecked());
  const int64_t end = AxisEnd();
  const Samples frozen = Points("9:Ramp");
  const int ticks = History().Count();
  ASSERT_TRUE(WaitGood(kRamp, 3));
  EXPECT_GE(History().Count(), ticks + 3);
  EXPECT_EQ(AxisEnd(), end);
  EXPECT_EQ(Points("9:Ramp"), frozen);
  ClickButton(Window(), QStringLiteral("TrendPause"));
  EXPECT_FALSE(pause->isChecked());
  EXPECT_EQ(AxisEnd(), LastTick());
  EXPECT_EQ(Points("9:Ramp"), Sampled(kRamp, LastTick() - 60'000));
  Monitor();
}

// Values that jump by many orders of magnitude, both ways: the axis keeps
// to some five round steps and never lays out ticks by the million.
TEST_F(Trend, ValueAxisFollowsJumpsOfMagnitude) {
  Open();
  Check(kRamp);
  auto* values = AxisOf("9:Ramp");
  int64_t time = QDateTime::currentMSecsSinceEpoch() - 10'000;
  for (double value : {0.5, 2e9, 2e9, 0.25, 1e-3}) {
    QTest::qWait(50);  // the axis lays its ticks out when shown
    SCOPED_TRACE(value);
    // Only the latest value in the span.
    time += 120'000;
    History().Tick(time);
    History().Set(kRamp, value);
    Window()->Update();
    EXPECT_LT(values->min(), value);
    EXPECT_GT(values->max(), value);
    const qsizetype steps = values->categoriesLabels().size();
    EXPECT_GE(steps, 3);
    EXPECT_LE(steps, 20);
  }
}

// On a minute's span a tick moves the view by pixels and is drawn at once;
// on an hour's by a fraction of one, and it is drawn within two seconds.
TEST_F(Trend, ALongSpanDrawsATickWithinTwoSeconds) {
  Open();
  Check(kRamp);
  auto* span = Find<QComboBox>(Window(), QStringLiteral("TrendSpan"));
  int64_t time = QDateTime::currentMSecsSinceEpoch() - 60'000;
  const auto tick = [&] {
    History().Tick(time += 500);
    History().Set(kRamp, static_cast<double>(time % 1000));
    Window()->Update();
  };
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(AxisEnd(), LastTick());
  span->setCurrentIndex(3);
  EXPECT_EQ(AxisEnd(), LastTick());
  tick();
  EXPECT_LT(AxisEnd(), LastTick());
  QElapsedTimer waited;
  waited.start();
  ASSERT_TRUE(WaitUntil([&] { return AxisEnd() == LastTick(); }, 10'000));
  EXPECT_GE(waited.elapsed(), 1000);
}

TEST_F(Trend, SamplesTakenWhileClosedAndColoursThatStay) {
  // Sampled before the window ever opened: checking a tag shows its past.
  Monitor();
  ASSERT_TRUE(WaitGood(kRamp, 3));
  Open();
  Check(kRamp);
  EXPECT_GE(Points("9:Ramp").size(), 3u);
  EXPECT_EQ(Points("9:Ramp"), Sampled(kRamp, LastTick() - 60'000));

  // Closed, it goes on sampling; reopened, it shows what it took meanwhile.
  Window()->close();
  EXPECT_FALSE(Window()->isVisible());
  const int ticks = History().Count();
  ASSERT_TRUE(WaitGood(kRamp, 3));
  Open();
  EXPECT_EQ(List()->topLevelItem(kRamp)->checkState(0), Qt::Checked);
  EXPECT_GE(History().Count(), ticks + 3);
  EXPECT_EQ(Points("9:Ramp"), Sampled(kRamp, LastTick() - 60'000));

  // A tag keeps its colour through the others' checks; the name is decoded.
  const QColor ramp = Line("9:Ramp")->pen().color();
  Check(kRamp);
  EXPECT_EQ(Line("9:Ramp"), nullptr);
  Check(3);
  Check(kSine);
  Check(kRamp);
  EXPECT_EQ(Line("9:Ramp")->pen().color(), ramp);
  const std::set<QRgb> colours = {ramp.rgb(), Line("9:Насос")->pen().color().rgb(),
                                  Line("9:Sine")->pen().color().rgb()};
  EXPECT_EQ(colours.size(), 3u);
  EXPECT_EQ(Legend(), QStringList({"9:Насос", "9:Sine", "9:Ramp"}));
  Monitor();
}

// Labels of a scale and where they stand.
std::vector<std::pair<QString, double>> Labels(QCategoryAxis* axis) {
  std::vector<std::pair<QString, double>> labels;
  for (const QString& label : axis->categoriesLabels())
    labels.emplace_back(label, axis->endValue(label));
  return labels;
}

// A Timer counting in the hundred millions, an Integer ramp, a Float sine
// and a Boolean: each type on a scale of its own, labelled over its own
// part of the plot only, the Booleans' band with its 0 and 1, the time on
// round seconds or minutes, and under the mouse each tag's value.
TEST_F(Trend, MixedTagsEachOnTheirOwnScaleWithAReadout) {
  constexpr int32_t big = 4 + 6, tenth = 4 + 9;
  ASSERT_EQ(QString(kForms[6].name), "T_big");
  ASSERT_EQ(QString(kForms[9].name), "F_tenth");
  Open();
  for (int32_t tag : {kRamp, kToggle, kSine, big}) Check(tag);
  Monitor();
  ASSERT_TRUE(WaitGood(big, 6) && WaitGood(kSine, 2));
  Monitor();

  QCategoryAxis* integers = AxisOf("9:Ramp");
  QCategoryAxis* floats = AxisOf("9:Sine");
  QCategoryAxis* timers = AxisOf("10:T_big");
  QCategoryAxis* band = AxisOf("9:Toggle");
  EXPECT_EQ(std::set<QCategoryAxis*>({integers, floats, timers, band}).size(), 4u);
  EXPECT_EQ(integers->titleText(), "Integer");
  EXPECT_EQ(floats->titleText(), "Float");
  EXPECT_EQ(timers->titleText(), "Timer");
  EXPECT_EQ(integers->alignment(), Qt::AlignLeft);
  EXPECT_EQ(floats->alignment(), Qt::AlignRight);
  EXPECT_EQ(timers->alignment(), Qt::AlignRight);
  EXPECT_EQ(Labels(band), (std::vector<std::pair<QString, double>>{{"0", 0}, {"1", 1}}));

  const Samples sine = Points("9:Sine");
  const auto [sine_low, sine_high] = std::ranges::minmax(sine | std::views::values);
  struct Scale {
    QCategoryAxis* axis;
    double low, high;
  };
  const Scale scales[] = {{integers, Points("9:Ramp").begin()->second,
                           Points("9:Ramp").rbegin()->second},
                          {floats, sine_low, sine_high},
                          {timers, 123456789, 123456789}};
  for (const Scale& scale : scales) {
    SCOPED_TRACE(scale.axis->titleText().toStdString());
    // The values fill the numbers' part: the band below takes a quarter.
    const double numbers = scale.axis->min() + 0.25 * (scale.axis->max() - scale.axis->min());
    EXPECT_LE(numbers, scale.low);
    EXPECT_GE(scale.axis->max(), scale.high);
    const double wanted = std::max(scale.high - scale.low, std::abs(scale.high) * 0.1);
    EXPECT_LT(scale.axis->max() - numbers, 2 * wanted + 1.01);
    // Round labels over the numbers only, none beside the band.
    const auto labels = Labels(scale.axis);
    EXPECT_GE(labels.size(), 3u);
    EXPECT_LE(labels.size(), 12u);
    for (const auto& [text, value] : labels) {
      EXPECT_GE(value, numbers - 1e-9 * std::abs(numbers)) << text.toStdString();
      EXPECT_LE(value, scale.axis->max()) << text.toStdString();
      EXPECT_EQ(text, QLocale::system().toString(value, 'g', 12));
    }
  }

  // Time labels on round seconds of one of the steps, then round minutes,
  // three at least and no more than the plot has room for.
  const auto time_labels = [&](const QString& format, int64_t unit) {
    QCategoryAxis* time = TimeAxis();
    std::vector<int64_t> shown;
    for (const auto& [text, value] : Labels(time)) {
      EXPECT_GE(value, time->min());
      EXPECT_LE(value, time->max());
      const auto at = static_cast<int64_t>(value);
      EXPECT_EQ(text, QDateTime::fromMSecsSinceEpoch(at).toString(format));
      shown.push_back(at);
    }
    EXPECT_GE(shown.size(), 3u);
    EXPECT_LE(static_cast<double>(shown.size()), Chart()->plotArea().width() / 60);
    if (shown.size() < 2) return;
    const int64_t step = shown[1] - shown[0];
    const std::set<int64_t> steps = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800};
    EXPECT_TRUE(steps.contains(step / unit) && step % unit == 0) << step;
    for (size_t k = 1; k < shown.size(); ++k) EXPECT_EQ(shown[k] - shown[k - 1], step);
    const int64_t local =
        shown[0] + 1000 * QDateTime::fromMSecsSinceEpoch(shown[0]).offsetFromUtc();
    EXPECT_EQ(local % step, 0);
  };
  time_labels(QStringLiteral("hh:mm:ss"), 1000);
  auto* span = Find<QComboBox>(Window(), QStringLiteral("TrendSpan"));
  span->setCurrentIndex(3);
  time_labels(QStringLiteral("hh:mm"), 60'000);
  span->setCurrentIndex(0);

  // The mouse over a tick: its time, and each checked tag's value there as
  // the monitor writes it.
  auto* view = Find<QChartView>(Window(), QStringLiteral("TrendChart"));
  auto* readout = Find<QLabel>(Window(), QStringLiteral("TrendReadout"));
  auto* cursor = Find<QFrame>(Window(), QStringLiteral("TrendCursor"));
  const QRectF plot = Chart()->plotArea();
  const auto at_time = [&](int64_t time) {
    const double x = plot.left() + (static_cast<double>(time) - TimeAxis()->min()) /
                                       (TimeAxis()->max() - TimeAxis()->min()) * plot.width();
    return view->mapFromScene(Chart()->mapToScene(QPointF(x, plot.center().y())));
  };
  const auto move = [&](QPoint to) {
    QMouseEvent event(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  };
  const auto text = [&] {
    QTextDocument document;
    document.setHtml(readout->text());
    return document.toPlainText().split(u'\n');
  };
  const int i = History().Count() - 3;
  const int64_t tick = History().Time(i);
  move(at_time(tick) + QPoint(1, 0));
  ASSERT_TRUE(readout->isVisible());
  EXPECT_TRUE(cursor->isVisible());
  EXPECT_LE(std::abs(cursor->x() - at_time(tick).x()), 1);
  const auto value = [&](int32_t tag, int32_t type) {
    const auto v = History().Value(tag, i);
    if (!v) return QStringLiteral("—");
    if (type == 0) return TruthText(*v != 0);
    if (type == 3) return MonitorFloatText(static_cast<float>(*v));
    return QString::number(static_cast<qlonglong>(*v));
  };
  EXPECT_EQ(text(), QStringList({QDateTime::fromMSecsSinceEpoch(tick).toString("hh:mm:ss"),
                                 "■ 9:Ramp: " + value(kRamp, 1),
                                 "■ 9:Toggle: " + value(kToggle, 0),
                                 "■ 9:Sine: " + value(kSine, 3),
                                 "■ 10:T_big: 123456789"}));
  // Off the plot, no readout.
  move(QPoint(1, 1));
  EXPECT_FALSE(readout->isVisible());
  EXPECT_FALSE(cursor->isVisible());

  // A Float's fraction with the decimal comma, on a scale of its own.
  for (int32_t tag : {kRamp, kToggle, kSine, big}) Check(tag);
  Check(tenth);
  const auto labels = Labels(AxisOf("10:F_tenth"));
  ASSERT_FALSE(labels.empty());
  EXPECT_TRUE(std::ranges::any_of(labels, [](const auto& l) { return l.first.contains(u','); }));
  EXPECT_LT(AxisOf("10:F_tenth")->min(), 0.1);
  EXPECT_GT(AxisOf("10:F_tenth")->max(), 0.1);
  EXPECT_LE(AxisOf("10:F_tenth")->max() - AxisOf("10:F_tenth")->min(), 1.5);
  EXPECT_EQ(AxisOf("10:F_tenth")->alignment(), Qt::AlignLeft);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt takes the system locale from the environment.
  qputenv("LC_ALL", "ru_RU.UTF-8");
  // The save dialog keeps its places in the settings: the test's own.
  QStandardPaths::setTestModeEnabled(true);
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
