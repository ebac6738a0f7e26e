/*
 * Shows the library's exchanges in a list, handing them from the thread that makes them to the
 * interface thread. OnExchange puts a copy of the traced exchange into pending_ under mu_, and
 * TakePending, run by a 200 ms timer, turns the queue into rows. showEvent starts the trace and
 * the timer together and hideEvent stops them together, so an active timer also stands for an
 * installed trace. Queue and list are both capped at kRows, oldest out first. Save writes what the
 * list holds, without exchanges still held by a pause.
 */
#include "exchange_log_window.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "form_metrics.h"
#include "library.h"
#include "save_dialog.h"
#include "spreadsheet_csv.h"

namespace {

// Indexed by the verdict number of the trace, so the order must follow the library's. Too many
// entries fail to compile, but too few would leave null pointers at the end.
const char* const kVerdicts[ZENTRIK_DIAG_VERDICTS] = {"норма",
                                                      "нет ответа",
                                                      "короткий ответ",
                                                      "ошибка преамбулы",
                                                      "ошибка КС заголовка",
                                                      "ошибка КС данных",
                                                      "неверный код",
                                                      "неверная длина",
                                                      "ответ другой станции"};

// The bytes 0xFF 0x99 0x01 become "FF 99 01". The result holds its own text, so the caller's
// buffer is not needed afterwards.
QString Hex(const uint8_t* bytes, uint32_t n) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), int(n)).toHex(' ').toUpper());
}

// The header labels and the row texts in TakePending follow this order, and Bytes uses kTime as an
// index into the cells; a new column has to be added in all matching places.
enum Column { kTime, kStation, kCommand, kRequest, kReply, kResult };
// Failed exchanges stand out in the list.
constexpr QColor kFailedColour(255, 214, 214);

QPushButton* NewButton(QWidget* parent, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(text);
  return button;
}

}  // namespace

ExchangeLogWindow::ExchangeLogWindow(QWidget* parent) : QWidget(parent, CloseBoxOnly(Qt::Window)) {
  setObjectName(QStringLiteral("ФормаЖурнал"));
  setWindowTitle(QStringLiteral("Журнал обмена"));
  setFont(FormFont());

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("Список1"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setHeaderLabels({QStringLiteral("Время"), QStringLiteral("Станция"),
                          QStringLiteral("Команда"), QStringLiteral("Запрос"),
                          QStringLiteral("Ответ"), QStringLiteral("Результат")});
  // The bytes take the room left, so that the result stays in view; the
  // whole frame shows in the row's tool tip.
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list_->header()->setSectionResizeMode(kRequest, QHeaderView::Stretch);
  list_->header()->setSectionResizeMode(kReply, QHeaderView::Stretch);
  list_->setTextElideMode(Qt::ElideRight);

  pause_ = NewButton(this, QStringLiteral("Пауза"));
  pause_->setCheckable(true);
  // Called in both directions: leaving the pause shows the held exchanges at once, and entering it
  // shows their number without waiting for the next tick.
  connect(pause_, &QPushButton::toggled, this, &ExchangeLogWindow::TakePending);
  held_ = new QLabel(this);
  held_->setObjectName(QStringLiteral("Задержано"));
  auto* clear = NewButton(this, QStringLiteral("Очистить"));
  connect(clear, &QPushButton::clicked, this, &ExchangeLogWindow::Clear);
  auto* save = NewButton(this, QStringLiteral("Сохранить"));
  connect(save, &QPushButton::clicked, this, &ExchangeLogWindow::Save);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(held_);
  buttons->addStretch();
  buttons->addWidget(pause_);
  buttons->addWidget(clear);
  buttons->addWidget(save);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  resize(Twips(12000), Twips(5000));

  using namespace std::chrono;
  // The distance between the wall clock and the monotonic clock, taken once. If the monotonic
  // clock reads 100 s at 12:00:00, a stamp of 103 s shows as 12:00:03. Later changes to the system
  // time do not shift the shown times.
  clock_offset_ = system_clock::now().time_since_epoch() -
                  duration_cast<system_clock::duration>(steady_clock::now().time_since_epoch());
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Часы3"));
  timer_->setInterval(200);
  connect(timer_, &QTimer::timeout, this, &ExchangeLogWindow::TakePending);
}

// Once the trace is removed the library calls OnExchange no more.
ExchangeLogWindow::~ExchangeLogWindow() {
  // The trace holds a bare pointer to this window, so it has to go before the members do. With the
  // timer inactive there is no trace to remove.
  if (timer_->isActive()) lib::ZentrikDiagSetTrace(nullptr, nullptr);
}

void ExchangeLogWindow::Open() {
  show();
  raise();
  activateWindow();
}

void ExchangeLogWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The trace is set already in this case, so a repeated show event changes nothing.
  if (timer_->isActive()) return;
  lib::ZentrikDiagSetTrace(&ExchangeLogWindow::OnExchange, this);
  timer_->start();
}

void ExchangeLogWindow::hideEvent(QHideEvent* event) {
  if (timer_->isActive()) {
    // The trace goes first so that nothing new arrives; the last TakePending then moves the rest
    // into the list, or leaves it queued if the pause is on.
    lib::ZentrikDiagSetTrace(nullptr, nullptr);
    timer_->stop();
    TakePending();
  }
  QWidget::hideEvent(event);
}

// Runs on the thread of the exchange, so it must not touch widgets. The texts are made before the
// lock is taken, which keeps the time under it short.
void ZENTRIK_CALL ExchangeLogWindow::OnExchange(const ZentrikDiagExchange* x, void* context) {
  auto* window = static_cast<ExchangeLogWindow*>(context);
  Exchange e{x->time_us,
             x->station,
             x->command,
             Hex(x->request, x->request_len),
             Hex(x->reply, x->reply_len),
             int(x->verdict)};
  std::lock_guard lock(window->mu_);
  window->pending_.push_back(std::move(e));
  // One exchange is added per call, so dropping one is enough to keep the limit.
  if (window->pending_.size() > size_t(kRows)) window->pending_.pop_front();
}

void ExchangeLogWindow::TakePending() {
  // While paused the exchanges wait in pending_, which keeps the last list.
  std::deque<Exchange> taken;
  size_t waiting = 0;
  {
    // The swap empties the queue in one step, so the exchange thread is not kept waiting while the
    // rows are built below without the lock.
    std::lock_guard lock(mu_);
    if (pause_->isChecked())
      waiting = pending_.size();
    else
      taken.swap(pending_);
  }
  if (pause_->isChecked()) {
    held_->setText(QStringLiteral("На паузе, ждут показа: %1").arg(waiting));
    return;
  }
  held_->clear();
  if (taken.empty()) return;
  using namespace std::chrono;
  for (const Exchange& e : taken) {
    const auto when = duration_cast<milliseconds>(
        duration_cast<system_clock::duration>(microseconds(e.time_us)) + clock_offset_);
    const QString time =
        QDateTime::fromMSecsSinceEpoch(when.count()).toString(QStringLiteral("HH:mm:ss.zzz"));
    // A verdict outside the table shows as its number instead of indexing past the array.
    const QString verdict = e.verdict >= 0 && e.verdict < ZENTRIK_DIAG_VERDICTS
                                ? QString::fromUtf8(kVerdicts[e.verdict])
                                : QString::number(e.verdict);
    // Naming the list as parent appends the row and gives the list ownership. The command is
    // padded to two hexadecimal digits, so 10 shows as 0A.
    auto* row = new QTreeWidgetItem(
        list_, {time, QString::number(e.station),
                QStringLiteral("%1").arg(e.command, 2, 16, QLatin1Char('0')).toUpper(), e.request,
                e.reply, verdict});
    // The visible time has no date, so the full milliseconds are kept beside it for the
    // spreadsheet export.
    row->setData(kTime, Qt::UserRole, qint64(when.count()));
    row->setToolTip(kRequest, e.request);
    row->setToolTip(kReply, e.reply);
    if (e.verdict != ZENTRIK_DIAG_GOOD)
      for (int k = 0; k < list_->columnCount(); ++k) row->setBackground(k, kFailedColour);
  }
  while (list_->topLevelItemCount() > kRows) delete list_->takeTopLevelItem(0);
  list_->scrollToBottom();
}

// Exchanges held by a pause are discarded too, and their count is wiped at once; a pause stays on.
void ExchangeLogWindow::Clear() {
  {
    std::lock_guard lock(mu_);
    pending_.clear();
  }
  held_->clear();
  list_->clear();
}

QByteArray ExchangeLogWindow::Bytes(LogFormat format) const {
  QStringList titles;
  for (int k = 0; k < list_->columnCount(); ++k) titles << list_->headerItem()->text(k);
  auto cells = [&](const QTreeWidgetItem* item) {
    QStringList texts;
    for (int k = 0; k < list_->columnCount(); ++k) texts << item->text(k);
    return texts;
  };
  QByteArray bytes;
  if (format == LogFormat::kTabs) {
    // Nothing is quoted: the cells hold times, numbers, hexadecimal bytes and fixed words, none of
    // which contains a tab or a line break.
    bytes = titles.join(u'\t').toUtf8() + '\n';
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      bytes += cells(list_->topLevelItem(i)).join(u'\t').toUtf8() + '\n';
  } else {
    SpreadsheetCsv csv;
    csv.Row(titles);
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = list_->topLevelItem(i);
      QStringList texts = cells(item);
      // Replaces the time of day shown in the list with the spreadsheet form, made from the stored
      // milliseconds.
      texts[kTime] = SpreadsheetCsv::Time(item->data(kTime, Qt::UserRole).toLongLong());
      csv.Row(texts);
    }
    bytes = csv.Bytes();
  }
  return bytes;
}

void ExchangeLogWindow::Save() {
  // The chosen format comes back as an index into this list, and 0 is taken as tab-separated
  // below, so the two entries must keep their order.
  const auto choice = AskSavePath(
      this, QStringLiteral("Сохранить журнал"), QStringLiteral("Журнал обмена.tsv"),
      {{QStringLiteral("Текст, столбцы через табуляцию (*.tsv)"), QStringLiteral("tsv")},
       {SpreadsheetCsvFilter(), QStringLiteral("csv")}});
  if (!choice) return;
  SaveBytes(this, choice->path,
            Bytes(choice->format == 0 ? LogFormat::kTabs : LogFormat::kSpreadsheet));
}
