// The trend's samples without a window: the bounded history, the runs a
// chart draws from it and the CSV text.
#include <gtest/gtest.h>

#include <QList>
#include <QPointF>
#include <QString>
#include <QTemporaryDir>
#include <QFile>
#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "calc_cells.h"
#include "spreadsheet_csv.h"
#include "trend_csv.h"
#include "trend_history.h"
#include "trend_lines.h"

namespace {

constexpr int64_t kTick = 500;
constexpr auto kBad = std::nullopt;

// One tag per column, one tick per row, 500 ms apart from `start`.
TrendHistory Filled(const std::vector<TrendTag>& tags,
                    const std::vector<std::vector<std::optional<double>>>& rows,
                    int64_t start = 0) {
  TrendHistory history;
  history.SetTags(tags);
  int64_t time = start;
  for (const auto& row : rows) {
    history.Tick(time);
    time += kTick;
    for (size_t tag = 0; tag < row.size(); ++tag)
      if (row[tag]) history.Set(static_cast<int32_t>(tag), *row[tag]);
  }
  return history;
}

// A trace read afresh over the time from `from` to `to`.
TrendLines TraceLines(const TrendHistory& history, int32_t tag, int64_t from, int64_t to,
                      int64_t bucket_ms, bool steps) {
  TrendTrace trace(tag, steps);
  trace.Follow(history, from, to, bucket_ms);
  return trace.Lines();
}

std::vector<std::optional<double>> Column(const TrendHistory& history, int32_t tag) {
  std::vector<std::optional<double>> values;
  for (int i = 0; i < history.Count(); ++i) values.push_back(history.Value(tag, i));
  return values;
}

TEST(TrendHistory, KeepsAnHourAndNeverMoreThanItsCapacity) {
  TrendHistory history;
  history.SetTags({{1, QStringLiteral("A"), 1}});
  // Two hours at the monitor's rate: the last hour stays.
  for (int64_t time = 0; time <= 2 * TrendHistory::kKeptMs; time += kTick) {
    history.Tick(time);
    history.Set(0, static_cast<double>(time));
  }
  EXPECT_EQ(history.Count(), TrendHistory::kKeptMs / kTick + 1);
  EXPECT_EQ(history.Time(0), TrendHistory::kKeptMs);
  EXPECT_EQ(history.Value(0, 0), TrendHistory::kKeptMs);
  // A timer firing far too fast fills the capacity, not the memory.
  for (int i = 0; i < 3 * TrendHistory::kCapacity; ++i) history.Tick(3 * TrendHistory::kKeptMs + i);
  EXPECT_EQ(history.Count(), TrendHistory::kCapacity);
  EXPECT_EQ(history.Time(history.Count() - 1),
            3 * TrendHistory::kKeptMs + 3 * TrendHistory::kCapacity - 1);
}

TEST(TrendHistory, ANewTickIsNotGoodUntilSetAndTheClockNeverRunsBack) {
  TrendHistory history = Filled({{1, QStringLiteral("A"), 1}}, {{5}, {kBad}, {7}});
  EXPECT_EQ(Column(history, 0), (std::vector<std::optional<double>>{5, kBad, 7}));
  history.Tick(100);  // set back below the last tick at 1000
  EXPECT_EQ(history.Time(history.Count() - 1), 1000);
  EXPECT_EQ(history.FirstFrom(1000), 2);
  EXPECT_EQ(history.FirstFrom(1001), history.Count());
  EXPECT_EQ(history.FirstFrom(-5), 0);
}

TEST(TrendHistory, ATagKeepsItsSamplesUntilAnotherTakesItsSlot) {
  const TrendTag a{3, QStringLiteral("A"), 1}, b{3, QStringLiteral("B"), 1};
  const TrendTag c{4, QStringLiteral("C"), 3};
  TrendHistory history = Filled({a, b}, {{1, 2}, {3, 4}});
  // The same tags again, then a project with C where B was.
  history.SetTags({a, b});
  EXPECT_EQ(Column(history, 1), (std::vector<std::optional<double>>{2, 4}));
  history.SetTags({a, c});
  EXPECT_EQ(Column(history, 0), (std::vector<std::optional<double>>{1, 3}));
  EXPECT_EQ(Column(history, 1), (std::vector<std::optional<double>>{kBad, kBad}));
  // A shorter project: the tag beyond it reads as nothing.
  history.SetTags({a});
  EXPECT_EQ(history.Value(1, 0), std::nullopt);
  history.Set(1, 9);
  EXPECT_EQ(history.Tags().size(), 1u);
}

QList<QPointF> Points(std::initializer_list<std::pair<double, double>> points) {
  QList<QPointF> list;
  for (const auto& [x, y] : points) list.append({x, y});
  return list;
}

struct LinesCase {
  const char* what;
  std::vector<std::optional<double>> values;
  bool steps;
  std::vector<QList<QPointF>> runs;
};

TEST(TrendLines, GapsStepsAndDots) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const LinesCase cases[] = {
      {"one run", {1, 2, 3}, false, {Points({{0, 1}, {500, 2}, {1000, 3}})}},
      {"a gap, not a zero",
       {1, 2, kBad, kBad, 5},
       false,
       {Points({{0, 1}, {500, 2}}), Points({{2000, 5}, {2000, 5}})}},
      {"a float that is no number is a gap", {1, nan, 3}, false,
       {Points({{0, 1}, {0, 1}}), Points({{1000, 3}, {1000, 3}})}},
      {"nothing good", {kBad, kBad}, false, {}},
      {"steps hold the value until the next sample",
       {0, 1, 1, 0},
       true,
       {Points({{0, 0}, {500, 0}, {500, 1}, {1000, 1}, {1500, 1}, {1500, 0}})}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::optional<double>>> rows;
    for (const auto& value : c.values) rows.push_back({value});
    const TrendHistory history = Filled({{1, QStringLiteral("A"), c.steps ? 0 : 1}}, rows);
    const TrendLines lines = TraceLines(history, 0, 0, 10'000, 1, c.steps);
    EXPECT_EQ(lines.runs, c.runs);
  }
}

TEST(TrendLines, ShowsOnlyTheSpanAndBreaksWhereTheMonitorWasOff) {
  TrendHistory history;
  history.SetTags({{1, QStringLiteral("A"), 1}});
  for (int64_t time : {0, 500, 1000, 10'000, 10'500}) {
    history.Tick(time);
    history.Set(0, static_cast<double>(time));
  }
  const TrendLines all = TraceLines(history, 0, 0, 20'000, 1, false);
  ASSERT_EQ(all.runs.size(), 2u);
  EXPECT_EQ(all.runs[0].back(), QPointF(1000, 1000));
  EXPECT_EQ(all.runs[1].front(), QPointF(10'000, 10'000));
  EXPECT_EQ(all.low, 0);
  EXPECT_EQ(all.high, 10'500);
  const TrendLines late = TraceLines(history, 0, 700, 10'000, 1, false);
  ASSERT_EQ(late.runs.size(), 2u);
  EXPECT_EQ(late.runs[0], Points({{1000, 1000}, {1000, 1000}}));
  EXPECT_EQ(late.runs[1], Points({{10'000, 10'000}, {10'000, 10'000}}));
  // Buckets wider than the pause join the runs: the bucket with it is a gap.
  const TrendLines coarse = TraceLines(history, 0, 0, 20'000, 20'000, false);
  EXPECT_TRUE(coarse.runs.empty());
}

TEST(TrendLines, AnHourDrawsAtMostTwoPointsPerBucket) {
  TrendHistory history;
  history.SetTags({{1, QStringLiteral("Sine"), 3}});
  for (int64_t time = 0; time < TrendHistory::kKeptMs; time += kTick) {
    history.Tick(time);
    history.Set(0, 10 * std::sin(static_cast<double>(time) / 1000));
  }
  const int64_t bucket = TrendHistory::kKeptMs / 700;
  const TrendLines lines = TraceLines(history, 0, 0, TrendHistory::kKeptMs, bucket, false);
  ASSERT_EQ(lines.runs.size(), 1u);
  EXPECT_LE(lines.runs[0].size(), 2 * 701);
  EXPECT_GT(lines.runs[0].size(), 700);
  EXPECT_NEAR(lines.low, -10, 0.01);
  EXPECT_NEAR(lines.high, 10, 0.01);
}

// Followed tick by tick while the span moves on, a trace draws what one
// read afresh over the same span draws: gaps, pauses of the monitor, steps,
// and the first bucket cut where the span begins.
TEST(TrendLines, FollowingTheTicksDrawsWhatReadingTheSpanAfreshDraws) {
  struct Case {
    const char* what;
    bool steps;
    int64_t bucket_ms;
  };
  const Case cases[] = {
      {"a bucket per tick", false, 512},
      {"many ticks a bucket", false, 4096},
      {"steps", true, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrendHistory history;
    history.SetTags({{1, QStringLiteral("A"), c.steps ? 0 : 1}});
    TrendTrace followed(0, c.steps);
    constexpr int64_t span = 60'000;
    int64_t time = 1'000'000;
    for (int i = 0; i < 600; ++i) {
      // A pause of the monitor now and then, a tag not good for a while.
      time += i % 150 == 149 ? 5000 : kTick;
      history.Tick(time);
      const int phase = i % 97;
      if (phase < 80 || phase > 85)
        history.Set(0, c.steps ? (i / 7) % 2 : std::sin(i / 10.0) * 100 + i % 3);
      const int64_t from = time - span;
      followed.Follow(history, from, time, c.bucket_ms);
      if (i % 10 != 0 && i < 590) continue;
      const TrendLines fresh = TraceLines(history, 0, from, time, c.bucket_ms, c.steps);
      const TrendLines lines = followed.Lines();
      ASSERT_EQ(lines.runs, fresh.runs) << "tick " << i;
      EXPECT_EQ(lines.low, fresh.low);
      EXPECT_EQ(lines.high, fresh.high);
      for (const auto& run : lines.runs) ASSERT_GE(run.front().x(), static_cast<double>(from));
    }
  }
}

// A new bucket length, a start moved back, or ticks that left the history
// unseen read the span afresh.
TEST(TrendLines, AFollowedTraceStartsAfreshWhenItCannotFollow) {
  TrendHistory history;
  history.SetTags({{1, QStringLiteral("A"), 1}});
  const auto tick = [&](int64_t time) {
    history.Tick(time);
    history.Set(0, static_cast<double>(time % 7000));
  };
  for (int64_t time = 0; time <= 100'000; time += kTick) tick(time);
  TrendTrace trace(0, false);
  trace.Follow(history, 40'000, 100'000, 1024);
  EXPECT_EQ(trace.Lines().runs, TraceLines(history, 0, 40'000, 100'000, 1024, false).runs);
  trace.Follow(history, 40'000, 100'000, 4096);
  EXPECT_EQ(trace.BucketMs(), 4096);
  EXPECT_EQ(trace.Lines().runs, TraceLines(history, 0, 40'000, 100'000, 4096, false).runs);
  trace.Follow(history, 10'000, 100'000, 4096);
  EXPECT_EQ(trace.Lines().runs, TraceLines(history, 0, 10'000, 100'000, 4096, false).runs);
  // More ticks than the history holds between two looks.
  for (int i = 1; i <= TrendHistory::kCapacity + 10; ++i) tick(100'000 + i * kTick);
  const int64_t end = history.Time(history.Count() - 1);
  trace.Follow(history, end - 60'000, end, 4096);
  EXPECT_EQ(trace.Lines().runs, TraceLines(history, 0, end - 60'000, end, 4096, false).runs);
  // Nothing past `to` is taken until asked for.
  trace.Follow(history, end - 120'000, end - 60'000, 4096);
  tick(end + kTick);
  trace.Follow(history, end - 119'000, end - 59'000, 4096);
  EXPECT_EQ(trace.Lines().runs,
            TraceLines(history, 0, end - 119'000, end - 59'000, 4096, false).runs);
}

struct CsvCase {
  TrendTag tag;
  std::optional<double> value;
  const char* cell;
};

// Qt's locale and the C library's both set to a decimal comma where the
// system has them (CTest runs this with LC_ALL=ru_RU.UTF-8).
TEST(TrendCsv, ValueFormsWithAFullStopWhateverTheLocale) {
  std::setlocale(LC_ALL, "");
  const auto tag = [](int32_t type) { return TrendTag{7, QStringLiteral("T"), type}; };
  const CsvCase cases[] = {
      {tag(0), 0, "0"},
      {tag(0), 1, "1"},
      {tag(1), -5, "-5"},
      {tag(1), -32768, "-32768"},
      {tag(2), -1, "-1"},
      {tag(2), 2147483647, "2147483647"},
      {tag(3), 12.5, "12.5"},
      {tag(3), -2.25, "-2.25"},
      {tag(3), static_cast<float>(0.1), "0.1"},
      {tag(3), static_cast<float>(123456.7), "123456.7"},
      {tag(3), static_cast<float>(1e-5), "1e-05"},
      {tag(3), 3, "3"},
      {tag(1), kBad, ""},
      {tag(3), kBad, ""},
  };
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.cell);
    const TrendHistory history = Filled({c.tag}, {{c.value}}, 1'700'000'000'123);
    EXPECT_EQ(TrendCsv(history, {0}),
              QByteArray("time,7:T\n2023-11-14T22:13:20.123Z,") + c.cell + '\n');
  }
}

TEST(TrendCsv, ColumnsInTheOrderAskedAndNamesQuotedWhereNeeded) {
  const TrendHistory history = Filled(
      {{3, QStringLiteral("Насос"), 0}, {3, QStringLiteral("a,\"b\""), 1}, {5, QStringLiteral("X"), 1}},
      {{1, 2, 3}, {kBad, 4, kBad}});
  EXPECT_EQ(TrendCsv(history, {2, 0, 1}),
            QStringLiteral("time,5:X,3:Насос,\"3:a,\"\"b\"\"\"\n"
                           "1970-01-01T00:00:00.000Z,3,1,2\n"
                           "1970-01-01T00:00:00.500Z,,,4\n")
                .toUtf8());
  EXPECT_EQ(TrendCsv(history, {}), "time\n1970-01-01T00:00:00.000Z\n1970-01-01T00:00:00.500Z\n");
}

// For a spreadsheet: a byte-order mark, ";", the decimal comma, Floats in
// fixed notation (all digits of a large one's exact value), local times; a
// cell with a comma is quoted.
TEST(TrendSpreadsheetCsv, CellsASpreadsheetReadsAsNumbers) {
  const TrendHistory history =
      Filled({{3, QStringLiteral("Насос"), 0}, {3, QStringLiteral("a;b"), 1},
              {5, QStringLiteral("T"), 2}, {5, QStringLiteral("F"), 3}},
             {{1, -32768, 2147483647, 12.5},
              {0, 5, -1, -2.25},
              {kBad, kBad, kBad, kBad},
              {1, 0, 0, static_cast<float>(1e-5)},
              {0, 7, 3, static_cast<float>(123456.7)},
              {1, 1, 1, 3e20}},
             1'700'000'000'123);
  const QByteArray csv = TrendSpreadsheetCsv(history, {0, 1, 2, 3});
  auto time = [&](int i) { return SpreadsheetCsv::Time(history.Time(i)); };
  EXPECT_EQ(time(0).size(), 23) << time(0).toStdString();
  ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF")) << "a byte-order mark";
  EXPECT_EQ(csv.mid(3).toStdString(),
            QStringLiteral("Время;3:Насос;\"3:a;b\";5:T;5:F\r\n"
                           "\"%1\";1;-32768;2147483647;\"12,5\"\r\n"
                           "\"%2\";0;5;-1;\"-2,25\"\r\n"
                           "\"%3\";;;;\r\n"
                           "\"%4\";1;0;0;\"0,00001\"\r\n"
                           "\"%5\";0;7;3;\"123456,7\"\r\n"
                           "\"%6\";1;1;1;300000006012263202816\r\n")
                .arg(time(0), time(1), time(2), time(3), time(4), time(5))
                .toStdString());

  if (!CalcInstalled()) GTEST_SKIP() << "LibreOffice Calc is not installed: not opened in it";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("trend.csv"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(csv);
  file.close();
  const auto types = CalcCellTypes(path);
  ASSERT_TRUE(types);
  const QStringList header = {"string", "string", "string", "string", "string"};
  const QStringList values = {"date", "float", "float", "float", "float"};
  ASSERT_EQ(types->size(), 7u);
  EXPECT_EQ((*types)[0], header);
  for (size_t row = 1; row < types->size(); ++row)
    EXPECT_EQ((*types)[row], row == 3 ? QStringList({"date"}) : values) << "row " << row;
}

}  // namespace
