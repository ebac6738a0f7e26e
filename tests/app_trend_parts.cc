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
  const double bucket = static_cast<double>(TrendHistory::kKeptMs) / 700;
  const TrendLines lines = TraceLines(history, 0, 0, TrendHistory::kKeptMs, bucket, false);
  ASSERT_EQ(lines.runs.size(), 1u);
  EXPECT_LE(lines.runs[0].size(), 2 * 701);
  EXPECT_GT(lines.runs[0].size(), 700);
  EXPECT_NEAR(lines.low, -10, 0.01);
  EXPECT_NEAR(lines.high, 10, 0.01);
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
