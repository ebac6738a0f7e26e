// The line statistics and exchange log windows against the real library
// and simulated stations, with the monitor off and on.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <iostream>

#include "app_support.h"
#include "calc_cells.h"
#include "main_window.h"

namespace {

class LineWindows : public testing::Test {
 protected:
  LineWindows() {
    QDir::setCurrent(dir_.path());
    window_.show();
  }
  ~LineWindows() override { QDir::setCurrent(QDir::tempPath()); }

  // The window the menu item opened, by its caption.
  QWidget* Open(const char* action, const QString& caption) {
    Trigger(&window_, QString::fromLatin1(action));
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == caption) return w;
    ADD_FAILURE() << "no window " << caption;
    return nullptr;
  }
  void Monitor(bool on) {
    auto* monitor = Find<QAction>(&window_, QStringLiteral("MonitorM"));
    if (monitor->isChecked() != on) Trigger(&window_, QStringLiteral("MonitorM"));
    ASSERT_EQ(monitor->isChecked(), on);
  }

  Plant plant_;
  QTemporaryDir dir_;
  MainWindow window_;
};

// The texts of a row's cells.
QStringList Row(const QTreeWidget* list, int row) {
  QStringList texts;
  for (int k = 0; k < list->columnCount(); ++k) texts << list->topLevelItem(row)->text(k);
  return texts;
}

int ColumnOf(const QTreeWidget* list, const QString& title) {
  for (int k = 0; k < list->columnCount(); ++k)
    if (list->headerItem()->text(k) == title) return k;
  ADD_FAILURE() << "no column " << title;
  return 0;
}

TEST_F(LineWindows, ViewMenuOpensThemAfterTheMonitor) {
  QStringList items;
  for (QAction* a : Find<QMenu>(&window_, QStringLiteral("ViewM"))->actions()) items << a->text();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items.mid(0, 3), QStringList({"Монитор", "Статистика линии", "Журнал обмена"}));
}

TEST_F(LineWindows, StatisticsPerStationAndTotalRefreshedAndReset) {
  QWidget* stats = Open("LineStatsM", QStringLiteral("Статистика линии"));
  ASSERT_TRUE(stats);
  auto* table = Find<QTreeWidget>(stats, QStringLiteral("Таблица1"));
  const int requests = ColumnOf(table, QStringLiteral("Запросов"));
  const int good = ColumnOf(table, QStringLiteral("Ответов"));
  const int none = ColumnOf(table, QStringLiteral("Нет ответа"));
  const int bad_data = ColumnOf(table, QStringLiteral("КС данных"));
  // Before anything was sent only the total shows, at 0.
  ASSERT_EQ(table->topLevelItemCount(), 1);
  EXPECT_EQ(Row(table, 0)[0], "Всего");
  EXPECT_EQ(Row(table, 0)[requests], "0");

  // Monitor off: the scan and the import count, and the open window shows it.
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  const auto station_row = [&](const QString& station) {
    for (int i = 0; i < table->topLevelItemCount(); ++i)
      if (table->topLevelItem(i)->text(0) == station) return i;
    return -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return station_row(QStringLiteral("Молчат: 62")) >= 0; }))
      << "silent addresses of the scan";
  const auto cell = [&](const QString& station, int column) {
    const int i = station_row(station);
    return i < 0 ? -1 : table->topLevelItem(i)->text(column).toLongLong();
  };
  EXPECT_EQ(table->topLevelItem(table->topLevelItemCount() - 1)->text(0), "Всего");
  EXPECT_GT(cell("3", good), 0);
  // The 62 addresses that only stayed silent to the scan share one row,
  // before the total; the stations come first.
  ASSERT_EQ(table->topLevelItemCount(), 4);
  EXPECT_EQ(Row(table, 0)[0], "3");
  EXPECT_EQ(Row(table, 1)[0], "17");
  EXPECT_EQ(Row(table, 2)[0], "Молчат: 62");
  EXPECT_EQ(cell("Молчат: 62", good), 0);
  EXPECT_GE(cell("Молчат: 62", none), 62);
  EXPECT_EQ(cell("Молчат: 62", none), cell("Молчат: 62", requests));
  // Numbers under their headings: both right-aligned.
  EXPECT_EQ(table->header()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(table->topLevelItem(0)->textAlignment(requests) & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  long long sum = 0;
  for (int i = 0; i + 1 < table->topLevelItemCount(); ++i)
    sum += table->topLevelItem(i)->text(requests).toLongLong();
  EXPECT_EQ(cell("Всего", requests), sum);

  // Reset, then the monitor with an injected fault: the counts follow.
  ClickButton(stats, QStringLiteral("Сбросить"));
  EXPECT_EQ(cell("Всего", requests), 0);
  EXPECT_EQ(cell("3", requests), 0) << "a station of the project stays listed";
  plant_.sim.SetFaults(17, {.bad_data_sum = true, .count = 1});
  Monitor(true);
  EXPECT_TRUE(WaitUntil([&] { return cell("17", good) >= 3 && cell("3", good) >= 3; }));
  Monitor(false);
  EXPECT_EQ(cell("17", bad_data), 1);
  EXPECT_EQ(cell("3", bad_data), 0);
  EXPECT_EQ(station_row("Молчат: 62"), -1) << "addresses not asked since the reset";

  // Refreshed only while open.
  auto* refresh = Find<QTimer>(stats, QStringLiteral("Часы2"));
  EXPECT_TRUE(refresh->isActive());
  EXPECT_EQ(refresh->interval(), 500);
  stats->close();
  EXPECT_FALSE(refresh->isActive());
}

TEST_F(LineWindows, ExchangeLogListsPausesClearsAndSaves) {
  QWidget* log = Open("ExchangeLogM", QStringLiteral("Журнал обмена"));
  ASSERT_TRUE(log);
  auto* list = Find<QTreeWidget>(log, QStringLiteral("Список1"));
  EXPECT_EQ(list->topLevelItemCount(), 0);

  // Monitor off: the configurator's own queries.
  plant_.sim.ClearLog();
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  ASSERT_TRUE(WaitUntil([&] { return list->topLevelItemCount() >= int(plant_.sim.Log().size()); }));
  const auto sent = plant_.sim.Log();
  ASSERT_EQ(list->topLevelItemCount(), int(sent.size()));
  int pings_of_3 = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QStringList row = Row(list, i);
    EXPECT_EQ(row[1], QString::number(sent[size_t(i)].station));
    EXPECT_EQ(row[3], QString::fromLatin1(
                          QByteArray(reinterpret_cast<const char*>(sent[size_t(i)].request.data()),
                                     int(sent[size_t(i)].request.size()))
                              .toHex(' ')
                              .toUpper()));
    if (row[1] == "3" && row[2] == "C0") {
      ++pings_of_3;
      EXPECT_EQ(row[5], "норма");
      EXPECT_TRUE(row[4].startsWith("FF FF FF FF 99 04")) << row[4];
    }
    if (row[1] == "1") {
      EXPECT_EQ(row[5], "нет ответа") << row;
    }
  }
  EXPECT_GE(pings_of_3, 1);

  // Monitor on with a silent station; Пауза holds the list still.
  plant_.sim.SetFaults(17, {.silent = true});
  Monitor(true);
  const int before = list->topLevelItemCount();
  ASSERT_TRUE(WaitUntil([&] { return list->topLevelItemCount() > before + 4; }));
  bool silent_seen = false;
  for (int i = before; i < list->topLevelItemCount(); ++i)
    if (Row(list, i)[1] == "17")
      silent_seen = Row(list, i)[5] == "нет ответа" && Row(list, i)[4].isEmpty();
  EXPECT_TRUE(silent_seen);
  // Failed exchanges stand out; good ones do not.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    const bool marked = row->background(5).style() != Qt::NoBrush;
    EXPECT_EQ(marked, row->text(5) != "норма") << Row(list, i);
  }
  // At the window's default size every column is in view, the result too.
  EXPECT_LE(list->header()->length(), list->viewport()->width());
  EXPECT_GE(list->header()->sectionSize(5), list->header()->sectionSizeHint(5));

  // Пауза holds the list still but keeps what comes meanwhile, and says how
  // much; after it everything is listed, nothing lost.
  auto* held = Find<QLabel>(log, QStringLiteral("Задержано"));
  EXPECT_EQ(held->text(), "");
  ClickButton(log, QStringLiteral("Пауза"));
  const int paused = list->topLevelItemCount();
  const size_t sent_at_pause = plant_.sim.Log().size();
  ASSERT_TRUE(WaitUntil([&] { return plant_.sim.Log().size() >= sent_at_pause + 6; }));
  QTest::qWait(400);
  EXPECT_EQ(list->topLevelItemCount(), paused);
  const QRegularExpression counted(QStringLiteral("^На паузе, ждут показа: (\\d+)$"));
  const QRegularExpressionMatch match = counted.match(held->text());
  ASSERT_TRUE(match.hasMatch()) << held->text();
  const int waiting = match.captured(1).toInt();
  EXPECT_GE(waiting, 6);
  ClickButton(log, QStringLiteral("Пауза"));
  EXPECT_GE(list->topLevelItemCount(), paused + waiting);
  EXPECT_EQ(held->text(), "");

  ClickButton(log, QStringLiteral("Очистить"));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return list->topLevelItemCount() >= 3; }));
  ClickButton(log, QStringLiteral("Пауза"));
  ClickButton(log, QStringLiteral("Очистить"));
  EXPECT_EQ(held->text(), "") << "cleared with the list";
  QTest::qWait(600);
  ClickButton(log, QStringLiteral("Пауза"));
  ASSERT_GE(list->topLevelItemCount(), 1);
  ClickButton(log, QStringLiteral("Пауза"));
  QTest::qWait(400);
  const int rows = list->topLevelItemCount();

  // Saved in the default form, tab-separated text. The dialog's own
  // default name, in the current folder: a name chosen in the dialog can be
  // replaced by that default while the dialog still reads the folder.
  const QString path = dir_.filePath(QStringLiteral("Журнал обмена.tsv"));
  InDialog([&] { ClickButton(log, QStringLiteral("Сохранить")); },
           [&](QDialog& d) {
             auto* files = qobject_cast<QFileDialog*>(&d);
             ASSERT_TRUE(files);
             EXPECT_EQ(files->selectedFiles().value(0), path);
             EXPECT_EQ(files->nameFilters(),
                       QStringList({"Текст, столбцы через табуляцию (*.tsv)",
                                    "CSV для Excel/LibreOffice (*.csv)"}));
             d.accept();
           });
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(saved.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), rows + 1);
  EXPECT_EQ(lines[0], "Время\tСтанция\tКоманда\tЗапрос\tОтвет\tРезультат");
  EXPECT_EQ(lines[1], Row(list, 0).join(u'\t'));

  // For a spreadsheet: the form picked gives the name its suffix.
  const QString csv = dir_.filePath(QStringLiteral("Журнал обмена.csv"));
  InDialog([&] { ClickButton(log, QStringLiteral("Сохранить")); },
           [&](QDialog& d) {
             auto* type = Find<QComboBox>(&d, QStringLiteral("fileTypeCombo"));
             // As a user picks it.
             type->setCurrentIndex(1);
             emit type->activated(1);
             emit type->textActivated(type->currentText());
             EXPECT_EQ(qobject_cast<QFileDialog*>(&d)->selectedFiles().value(0), csv);
             d.accept();
           });
  QFile sheet(csv);
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
  const QByteArray bytes = sheet.readAll();
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "a byte-order mark";
  const QStringList sheet_lines =
      QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(sheet_lines.size(), rows + 1);
  EXPECT_EQ(sheet_lines[0], "Время;Станция;Команда;Запрос;Ответ;Результат");
  const QRegularExpression local_time(QRegularExpression::anchoredPattern(
      QStringLiteral("\"\\d\\d\\.\\d\\d\\.\\d{4} %1,\\d{3}\";%2;.*")
          .arg(Row(list, 0)[0].left(8), Row(list, 0)[1])));
  EXPECT_TRUE(local_time.match(sheet_lines[1]).hasMatch()) << sheet_lines[1];
  if (!CalcInstalled()) {
    std::cout << "[ SKIPPED  ] LibreOffice Calc is not installed: the log's CSV is not opened in it"
              << std::endl;
  } else {
    // The tab-separated form opens as a table of the six columns.
    const auto tabs = CalcCellTypes(path);
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->size(), size_t(rows + 1));
    EXPECT_EQ(tabs->front(), QStringList(6, QStringLiteral("string")));
    EXPECT_EQ(tabs->back().value(1), "float") << "the station";
    // The spreadsheet form: Calc reads the times as dates, the stations as
    // numbers.
    const auto types = CalcCellTypes(csv);
    ASSERT_TRUE(types);
    ASSERT_EQ(types->size(), size_t(rows + 1));
    for (size_t i = 1; i < types->size(); ++i) {
      ASSERT_GE((*types)[i].size(), 3) << i;
      EXPECT_EQ((*types)[i][0], "date") << sheet_lines[int(i)];
      EXPECT_EQ((*types)[i][1], "float") << sheet_lines[int(i)];
      EXPECT_EQ((*types)[i][2], "string") << sheet_lines[int(i)];
    }
  }

  // Closed, the window takes no more exchanges (those traced before the
  // close are listed as it closes).
  ClickButton(log, QStringLiteral("Очистить"));
  ClickButton(log, QStringLiteral("Пауза"));
  log->close();
  const int at_close = list->topLevelItemCount();
  QTest::qWait(800);
  EXPECT_EQ(list->topLevelItemCount(), at_close);
  Monitor(false);
}

}  // namespace

int main(int argc, char** argv) {
  // The save dialog keeps its places in the settings: the test's own.
  QStandardPaths::setTestModeEnabled(true);
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
