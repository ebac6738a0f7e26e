// trend_bench [SECONDS] [--tags N]: what the Тренд window costs. N checked
// tags (20 unless asked) with an hour of samples, a new tick and a redraw
// every 500 ms as the monitor gives them; prints the user-interface
// thread's CPU time as a share of one core for each span, and the memory
// the samples take. Runs on Qt's offscreen platform unless another is
// asked for.
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "trend_history.h"
#include "trend_window.h"

namespace {

constexpr int64_t kTickMs = 500;
// The bound is exclusive: a span at exactly 5 % is over.
constexpr double kBudgetPercent = 5;

// The four types in turn, five tags a station, moving as the simulator's
// demo tags do.
std::vector<TrendTag> Tags(int count) {
  // Tag 7, for example, belongs to station 2 and has type 3.
  std::vector<TrendTag> tags;
  for (int i = 0; i < count; ++i)
    tags.push_back({1 + i / 5, QStringLiteral("Tag_%1").arg(i), i % 4});
  return tags;
}

// Tick comes first, so that the values set after it belong to the new time. The switch follows the
// same i % 4 as Tags, which keeps each value in step with its tag's type.
void Sample(TrendHistory& history, int64_t time) {
  history.Tick(time);
  for (int32_t tag = 0; tag < static_cast<int32_t>(history.Tags().size()); ++tag) {
    const double t = static_cast<double>(time) / 1000;
    switch (tag % 4) {
      case 0: history.Set(tag, (time / 2000 + tag) % 2); break;
      // The cast keeps the low 16 bits, so the ramp climbs by one a tick and wraps round.
      case 1: history.Set(tag, static_cast<int16_t>(time / kTickMs + tag * 100)); break;
      case 2: history.Set(tag, static_cast<double>(time % 100'000)); break;
      case 3: history.Set(tag, 20 + tag + 10 * std::sin(t + tag)); break;
    }
  }
}

// Counts the calling thread alone, so work done on other threads stays out of the share.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// stol skips the padding before the figure and stops at the unit after it. Gives -1 when the line
// is not there.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // The base filter returns false, so the paint still reaches the widget.
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, whose constructor picks the platform plugin.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int seconds = 20, tags = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tags") == 0 && i + 1 < argc)
      tags = std::atoi(argv[++i]);
    else
      seconds = std::atoi(argv[i]);
  }
  // Also catches text that is no number, and a "--tags" with nothing after it: both go through
  // atoi as 0.
  if (seconds < 1 || tags < 1 || tags > TrendHistory::kTags) {
    std::fprintf(stderr, "usage: trend_bench [SECONDS] [--tags 1..%d]\n", TrendHistory::kTags);
    return 2;
  }

  TrendWindow window(nullptr);
  TrendHistory& history = window.History();
  history.SetTags(Tags(tags));
  // Taken after SetTags, so whatever the tag list itself needs is in the baseline.
  const long empty_kib = ResidentKiB();
  const int64_t start = QDateTime::currentMSecsSinceEpoch();
  for (int64_t time = start - TrendHistory::kKeptMs; time < start; time += kTickMs)
    Sample(history, time);
  const long hour_kib = ResidentKiB();

  window.resize(1000, 560);
  window.show();
  window.Update();
  auto* list = window.findChild<QTreeWidget*>(QStringLiteral("TrendTags"));
  for (int row = 0; row < list->topLevelItemCount(); ++row)
    list->topLevelItem(row)->setCheckState(0, Qt::Checked);
  auto* view = window.findChild<QChartView*>(QStringLiteral("TrendChart"));
  PaintCounter counter;
  // A chart view is a scroll area, whose paint events go to its viewport; a filter on the view
  // itself would miss them.
  view->viewport()->installEventFilter(&counter);
  auto* span = window.findChild<QComboBox*>(QStringLiteral("TrendSpan"));

  std::printf("Тренд, %d checked tags, an hour of samples, a tick every %lld ms\n", tags,
              static_cast<long long>(kTickMs));
  std::printf("%-8s %5s %7s %7s %12s %12s\n", "span", "tags", "ticks", "paints", "CPU % core",
              "RSS KiB");
  bool within = true;
  QTimer tick;
  tick.setInterval(static_cast<int>(kTickMs));
  int ticks = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++ticks;
    Sample(history, QDateTime::currentMSecsSinceEpoch());
    window.Update();
  });
  for (int i = 0; i < span->count(); ++i) {
    span->setCurrentIndex(i);
    // Lets the redraw caused by the new span finish before the counters and the CPU clock are
    // read, so that only the steady ticks are measured.
    QApplication::processEvents();
    ticks = counter.paints = 0;
    QElapsedTimer wall;
    const double cpu = ThreadCpuSeconds();
    wall.start();
    tick.start();
    // A nested loop keeps timer and paints running on this thread until the single shot ends it;
    // 20 seconds give about 40 ticks.
    QEventLoop run;
    QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
    run.exec();
    tick.stop();
    // CPU time over wall time: 0.5 s of work in 20 s is 2.5 %.
    const double percent =
        100 * (ThreadCpuSeconds() - cpu) / (static_cast<double>(wall.elapsed()) / 1000);
    // One span over the budget fails the whole run, and with it the exit status.
    within = within && percent < kBudgetPercent;
    std::printf("%s %5d %7d %7d %12.2f %12ld\n", qPrintable(span->currentText().leftJustified(8)),
                tags, ticks, counter.paints, percent, ResidentKiB());
  }

  // Another two hours of samples at full speed, then a redraw: the memory
  // stays where it was.
  int64_t time = QDateTime::currentMSecsSinceEpoch();
  // The times run on from now into the future, one tick apart, without waiting for the clock.
  for (int i = 0; i < 2 * TrendHistory::kKeptMs / kTickMs; ++i) Sample(history, time += kTickMs);
  window.Update();
  QApplication::processEvents();
  // With 20 tags a tick counts 8 + 20 x 9 = 188 bytes. The 64-bit factor keeps the product from
  // overflowing an int.
  const long bound_kib = static_cast<long>(
      (int64_t{TrendHistory::kCapacity} * (8 + tags * 9)) / 1024);
  std::printf("memory: %ld KiB resident with no samples, %ld with an hour, %ld after three hours"
              " (the samples of %d tags take at most %ld KiB)\n",
              empty_kib, hour_kib, ResidentKiB(), tags, bound_kib);
  std::printf("budget %.0f %% of one core: %s\n", kBudgetPercent, within ? "within" : "OVER");
  return within ? 0 : 1;
}
