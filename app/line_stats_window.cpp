/*
 * Shows the library's line counters as a table, with one row per station and one column per
 * kColumns entry after the station's own. A 500 ms timer drives Refresh while the window is
 * visible; showEvent starts it and hideEvent stops it. Refresh reads the counters anew each time,
 * folds silent addresses into one sum, turns everything into texts and writes these into the
 * tree's items. No counter is kept between refreshes, so Reset only clears the library's and
 * refreshes.
 */
#include "line_stats_window.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "form_metrics.h"
#include "library.h"

namespace {

// The columns after the station's, each with the counter it shows.
struct Column {
  const char* title;
  // A lambda without captures converts to this plain pointer, and widening to uint64_t gives
  // fields of different widths one signature.
  uint64_t (*get)(const ZentrikDiagCounters&);
};

// clang-format off
#define TESSALY_COLUMN(title, field) \
  {title, [](const ZentrikDiagCounters& c) { return uint64_t(c.field); }}
// The order here is the column order: the constructor's headings and Texts both walk this array,
// so a counter added here gets its heading and its cells together.
const Column kColumns[] = {
    TESSALY_COLUMN("Запросов", requests_sent),
    TESSALY_COLUMN("Ответов", good_replies),
    TESSALY_COLUMN("Нет ответа", no_reply),
    TESSALY_COLUMN("Короткий", short_replies),
    TESSALY_COLUMN("Преамбула", bad_preamble),
    TESSALY_COLUMN("КС заголовка", bad_header_checksum),
    TESSALY_COLUMN("КС данных", bad_data_checksum),
    TESSALY_COLUMN("Код ответа", wrong_reply_code),
    TESSALY_COLUMN("Длина", wrong_length),
    TESSALY_COLUMN("Чужая станция", reply_from_another_station),
    TESSALY_COLUMN("Повторов", retried_attempts),
    TESSALY_COLUMN("Последний, мкс", last_round_trip_us),
    TESSALY_COLUMN("Средний, мкс", mean_round_trip_us),
    TESSALY_COLUMN("Передано, байт", bytes_sent),
    TESSALY_COLUMN("Принято, байт", bytes_received),
    TESSALY_COLUMN("Порт потерян", port_lost),
    TESSALY_COLUMN("Порт открыт вновь", port_reopened),
};
#undef TESSALY_COLUMN
// clang-format on

constexpr int kStations = 256;

ZentrikDiagCounters Read(int32_t station) {
  ZentrikDiagCounters c{};
  // The size is filled in before the call; the other fields start at 0, so one the call leaves
  // alone shows as 0.
  c.size = sizeof c;
  lib::ZentrikDiagGetCounters(station, &c);
  return c;
}

// Addresses that never answered anything, a scan's silent pings: summed
// into one row.
bool OnlySilence(const ZentrikDiagCounters& c) {
  // Without the first test an address never asked would pass, as 0 equals 0. With 3 requests, 3
  // missing replies mean silence and 2 do not.
  return c.requests_sent != 0 && c.no_reply == c.requests_sent;
}

// The other counters of a silent address are 0.
void Add(ZentrikDiagCounters& sum, const ZentrikDiagCounters& c) {
  // Fields not summed here keep the zeros that the sum was created with.
  sum.requests_sent += c.requests_sent;
  sum.no_reply += c.no_reply;
  sum.retried_attempts += c.retried_attempts;
  sum.bytes_sent += c.bytes_sent;
}

QStringList Texts(const QString& station, const ZentrikDiagCounters& c) {
  QStringList texts{station};
  for (const Column& column : kColumns) texts << QString::number(column.get(c));
  return texts;
}

}  // namespace

LineStatsWindow::LineStatsWindow(QWidget* parent) : QWidget(parent, CloseBoxOnly(Qt::Window)) {
  setObjectName(QStringLiteral("ФормаСтатистика"));
  setWindowTitle(QStringLiteral("Статистика линии"));
  setFont(FormFont());

  table_ = new QTreeWidget(this);
  table_->setObjectName(QStringLiteral("Таблица1"));
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  QStringList titles{QStringLiteral("Станция")};
  for (const Column& column : kColumns) titles << QString::fromUtf8(column.title);
  table_->setHeaderLabels(titles);
  table_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The numbers are right-aligned: so are their headings.
  table_->header()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* reset = new QPushButton(QStringLiteral("Сбросить"), this);
  reset->setObjectName(QStringLiteral("Сбросить"));
  connect(reset, &QPushButton::clicked, this, &LineStatsWindow::Reset);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addWidget(reset, 0, Qt::AlignRight);
  resize(Twips(12000), Twips(4000));

  // Only prepared here; showEvent starts it, so a window never opened reads no counters.
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Часы2"));
  timer_->setInterval(500);
  connect(timer_, &QTimer::timeout, this, &LineStatsWindow::Refresh);
}

void LineStatsWindow::Open() {
  show();
  raise();
  activateWindow();
}

void LineStatsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Filled before the timer starts, or the table would stay empty or outdated for the first 500
  // ms.
  Refresh();
  timer_->start();
}

void LineStatsWindow::hideEvent(QHideEvent* event) {
  // Closing the window hides it as well, so this also ends the refreshing then.
  timer_->stop();
  QWidget::hideEvent(event);
}

// A row per station of the project or with traffic beyond silent pings, in
// address order; one row for the silent addresses; the line's total last.
void LineStatsWindow::Refresh() {
  bool in_project[kStations] = {};
  for (int32_t group = 0, count = lib::GetAllGropTeg(); group < count; ++group) {
    int32_t on = 0, first = 0, tags = 0;
    // The mask keeps the index inside the 256 flags: a returned 261 would mark station 5. Groups
    // that share a station set the same flag and yield one row.
    in_project[lib::GetInfoGrop(group, &on, &first, &tags) & 0xFF] = true;
  }
  QList<QStringList> rows;
  ZentrikDiagCounters silent{};
  int silent_count = 0;
  for (int32_t station = 0; station < kStations; ++station) {
    const ZentrikDiagCounters c = Read(station);
    // A project station keeps its own row even when it is silent or was never asked. An address
    // outside the project is summed if silent and gets no row if it had no requests.
    if (!in_project[station] && OnlySilence(c)) {
      Add(silent, c);
      ++silent_count;
    } else if (c.requests_sent != 0 || in_project[station]) {
      rows << Texts(QString::number(station), c);
    }
  }
  if (silent_count > 0) rows << Texts(QStringLiteral("Молчат: %1").arg(silent_count), silent);
  // The total is read from the library under its own selector, not added up from the rows.
  rows << Texts(QStringLiteral("Всего"), Read(ZENTRIK_DIAG_LINE));
  // The rows are kept and their texts replaced, so the view does not jump.
  while (table_->topLevelItemCount() > rows.size()) delete table_->takeTopLevelItem(0);
  while (table_->topLevelItemCount() < rows.size()) new QTreeWidgetItem(table_);
  // The item count now equals the row count, so topLevelItem(i) is not null. Items are not tied to
  // stations: if station 2 appears between 1 and 3, the second item changes from 3 to 2 and the
  // later rows move down.
  for (int i = 0; i < rows.size(); ++i) {
    QTreeWidgetItem* item = table_->topLevelItem(i);
    for (int k = 0; k < rows[i].size(); ++k) {
      if (item->text(k) != rows[i][k]) item->setText(k, rows[i][k]);
      item->setTextAlignment(k, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
}

void LineStatsWindow::Reset() {
  lib::ZentrikDiagResetCounters();
  // Shows the result at once instead of at the next tick.
  Refresh();
}
