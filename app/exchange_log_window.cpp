#include "exchange_log_window.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "form_metrics.h"
#include "library.h"
#include "message_box.h"

namespace {

const char* const kVerdicts[ZENTRIK_DIAG_VERDICTS] = {"норма",
                                                      "нет ответа",
                                                      "короткий ответ",
                                                      "ошибка преамбулы",
                                                      "ошибка КС заголовка",
                                                      "ошибка КС данных",
                                                      "неверный код",
                                                      "неверная длина",
                                                      "ответ другой станции"};

QString Hex(const uint8_t* bytes, uint32_t n) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), int(n)).toHex(' ').toUpper());
}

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
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

  pause_ = NewButton(this, QStringLiteral("Пауза"));
  pause_->setCheckable(true);
  auto* clear = NewButton(this, QStringLiteral("Очистить"));
  connect(clear, &QPushButton::clicked, this, &ExchangeLogWindow::Clear);
  auto* save = NewButton(this, QStringLiteral("Сохранить"));
  connect(save, &QPushButton::clicked, this, &ExchangeLogWindow::Save);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(pause_);
  buttons->addWidget(clear);
  buttons->addWidget(save);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  resize(Twips(12000), Twips(5000));

  using namespace std::chrono;
  clock_offset_ = system_clock::now().time_since_epoch() -
                  duration_cast<system_clock::duration>(steady_clock::now().time_since_epoch());
  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("Часы3"));
  timer_->setInterval(200);
  connect(timer_, &QTimer::timeout, this, &ExchangeLogWindow::TakePending);
}

// Once the trace is removed the library calls OnExchange no more.
ExchangeLogWindow::~ExchangeLogWindow() {
  if (timer_->isActive()) lib::ZentrikDiagSetTrace(nullptr, nullptr);
}

void ExchangeLogWindow::Open() {
  show();
  raise();
  activateWindow();
}

void ExchangeLogWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (timer_->isActive()) return;
  lib::ZentrikDiagSetTrace(&ExchangeLogWindow::OnExchange, this);
  timer_->start();
}

void ExchangeLogWindow::hideEvent(QHideEvent* event) {
  if (timer_->isActive()) {
    lib::ZentrikDiagSetTrace(nullptr, nullptr);
    timer_->stop();
    TakePending();
  }
  QWidget::hideEvent(event);
}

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
  if (window->pending_.size() > size_t(kRows)) window->pending_.pop_front();
}

void ExchangeLogWindow::TakePending() {
  std::deque<Exchange> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(pending_);
  }
  if (pause_->isChecked() || taken.empty()) return;
  using namespace std::chrono;
  for (const Exchange& e : taken) {
    const auto when = duration_cast<milliseconds>(
        duration_cast<system_clock::duration>(microseconds(e.time_us)) + clock_offset_);
    const QString time =
        QDateTime::fromMSecsSinceEpoch(when.count()).toString(QStringLiteral("HH:mm:ss.zzz"));
    const QString verdict = e.verdict >= 0 && e.verdict < ZENTRIK_DIAG_VERDICTS
                                ? QString::fromUtf8(kVerdicts[e.verdict])
                                : QString::number(e.verdict);
    new QTreeWidgetItem(
        list_, {time, QString::number(e.station),
                QStringLiteral("%1").arg(e.command, 2, 16, QLatin1Char('0')).toUpper(), e.request,
                e.reply, verdict});
  }
  while (list_->topLevelItemCount() > kRows) delete list_->takeTopLevelItem(0);
  list_->scrollToBottom();
}

void ExchangeLogWindow::Clear() {
  {
    std::lock_guard lock(mu_);
    pending_.clear();
  }
  list_->clear();
}

bool ExchangeLogWindow::SaveTo(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&file);
  QStringList titles;
  for (int k = 0; k < list_->columnCount(); ++k) titles << list_->headerItem()->text(k);
  out << titles.join(u'\t') << '\n';
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    QStringList texts;
    for (int k = 0; k < list_->columnCount(); ++k) texts << item->text(k);
    out << texts.join(u'\t') << '\n';
  }
  out.flush();
  return file.error() == QFile::NoError;
}

void ExchangeLogWindow::Save() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить журнал"),
                                                    QStringLiteral("Журнал обмена.txt"),
                                                    QStringLiteral("Текст (*.txt)"));
  if (path.isEmpty()) return;
  if (!SaveTo(path)) ShowMessage(this, QStringLiteral("Ошибка записи файла"));
}
