#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <initializer_list>
#include <utility>

#include "about_box.h"
#include "add_groups_dialog.h"
#include "error_text.h"
#include "exchange_log_window.h"
#include "form_metrics.h"
#include "library.h"
#include "line_stats_window.h"
#include "message_box.h"
#include "numbers.h"
#include "row_double_click.h"
#include "tag_value_dialog.h"
#include "trend_window.h"

int32_t SelTeg = 0;

namespace {

QTreeWidget* NewList(QWidget* parent, const QString& name, QRect geometry,
                     std::initializer_list<std::pair<QString, int>> columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setGeometry(geometry);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  QStringList titles;
  for (const auto& column : columns) titles << column.first;
  list->setHeaderLabels(titles);
  int i = 0;
  for (const auto& column : columns) list->setColumnWidth(i++, Twips(column.second));
  return list;
}

// Filled before it joins its list, so that filling raises no check event.
QTreeWidgetItem* NewRow(const QStringList& texts, bool checked) {
  auto* row = new QTreeWidgetItem(texts);
  row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  return row;
}

QTreeWidgetItem* SelectedRow(const QTreeWidget* list) {
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

constexpr int kValueColumn = 3;
constexpr QColor kStaleColour(128, 128, 128);

// The windows built on the diagnostics, which a library older than they
// are lacks.
bool StatsServed() {
  return lib::ZentrikDiagGetCounters.Available() && lib::ZentrikDiagResetCounters.Available();
}
bool LogServed() { return lib::ZentrikDiagSetTrace.Available(); }

void Offer(QAction* action, bool served) {
  action->setEnabled(served);
  action->setToolTip(served ? QString()
                            : QStringLiteral("Эта версия библиотеки Zentrik не поддерживает окно"));
}

}  // namespace

MainWindow::MainWindow() {
  setObjectName(QStringLiteral("Форма1"));
  setWindowTitle(QStringLiteral("Конфигуратор Zentrik"));
  setWindowFlags(CloseBoxOnly(Qt::Window));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  // Every window, pop-up menu and message box in the forms' font, not in
  // the larger ones the platform gives menus and message boxes.
  QApplication::setFont(FormFont());

  auto* client = new QWidget(this);
  client->setFixedSize(Twips(7710), Twips(5985));
  setCentralWidget(client);

  groups_ = NewList(client, QStringLiteral("ListView1"), TwipsRect(0, 0, 1215, 5715),
                    {{QStringLiteral("Группы"), 1150}});
  tags_ = NewList(client, QStringLiteral("ListView2"), TwipsRect(1260, 0, 6435, 5715),
                  {{QStringLiteral("Акт. Индекс"), 1150},
                   {QStringLiteral("Имя тега"), 1600},
                   {QStringLiteral("Тип"), 1000},
                   {QStringLiteral("Значение"), 1440}});
  connect(groups_, &QTreeWidget::clicked, this, &MainWindow::ShowGroupTags);
  connect(groups_, &QTreeWidget::itemChanged, this, &MainWindow::GroupChecked);
  connect(tags_, &QTreeWidget::itemChanged, this, &MainWindow::TagChecked);
  new RowDoubleClick(*tags_, [this](QTreeWidgetItem* row) { OpenTagValue(*row); });

  // Laid over the lists' last pixel row, as the window's design has it.
  auto* status = new QStatusBar(client);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setGeometry(TwipsRect(0, 5700, 7710, 285));
  status->setSizeGripEnabled(false);
  // Placed edge to edge: the bar's own layout would space its items apart.
  const int widths[] = {1181, 2500, 2500, 1421};
  for (int i = 0, left = 0; i < 4; left += Twips(widths[i++])) {
    auto* panel = new QLabel(status);
    panel->setObjectName(QStringLiteral("StatusBar1_Panel%1").arg(i + 1));
    panel->setGeometry(left, 0, Twips(widths[i]), status->height());
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i] = panel;
  }

  clock_ = new QTimer(this);
  clock_->setObjectName(QStringLiteral("Часы1"));
  clock_->setInterval(500);
  connect(clock_, &QTimer::timeout, this, &MainWindow::RefreshMonitor);
  trend_ = new TrendWindow(this);

  CreateMenu();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  CenterOnScreen(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateMenu() {
  QMenuBar* bar = menuBar();
  auto menu = [bar](const char* name, const QString& title) {
    QMenu* created = bar->addMenu(title);
    created->setObjectName(QLatin1String(name));
    return created;
  };
  auto item = [this](QWidget* parent, const char* name, const QString& text, auto handler) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    parent->addAction(action);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };

  QMenu* file = menu("FileM", QStringLiteral("Файл"));
  item(file, "LoadM", QStringLiteral("Загрузить из файла"), &MainWindow::LoadProject);
  item(file, "SaveM", QStringLiteral("Сохранить в файл"), &MainWindow::SaveProject);
  file->addSeparator()->setObjectName(QStringLiteral("Raz1"));
  // At once: no port release; the port and a poll thread end with the process.
  item(file, "ExitM", QStringLiteral("Выход"), [] { QCoreApplication::exit(0); });

  QMenu* add = menu("AddM", QStringLiteral("Добавить"));
  item(add, "GropM", QStringLiteral("Группы"), &MainWindow::OpenAddGroups);

  item(bar, "UpdateM", QStringLiteral("Обновить"), &MainWindow::RefillGroupList);

  QMenu* view = menu("ViewM", QStringLiteral("Вид"));
  monitor_ = item(view, "MonitorM", QStringLiteral("Монитор"), &MainWindow::SwitchMonitor);
  monitor_->setCheckable(true);
  // These windows need functions that an older library lacks: they are
  // offered only when it has them, with the reason as a tooltip.
  view->setToolTipsVisible(true);
  auto* line_stats = new LineStatsWindow(this);
  QAction* stats = item(view, "LineStatsM", QStringLiteral("Статистика линии"), [line_stats] {
    if (StatsServed()) line_stats->Open();
  });
  auto* exchange_log = new ExchangeLogWindow(this);
  QAction* log = item(view, "ExchangeLogM", QStringLiteral("Журнал обмена"), [exchange_log] {
    if (LogServed()) exchange_log->Open();
  });
  connect(view, &QMenu::aboutToShow, this, [stats, log] {
    Offer(stats, StatsServed());
    Offer(log, LogServed());
  });
  item(view, "TrendM", QStringLiteral("Тренд"), [this] { trend_->Open(); });

  QMenu* help = menu("HelpM", QStringLiteral("Справка"));
  item(help, "AboitM", QStringLiteral("О программе"), &MainWindow::OpenAbout);
}

void MainWindow::RefillGroupList() {
  groups_->clear();
  tags_->clear();
  listed_group_ = -1;
  const int32_t count = lib::GetAllGropTeg();
  for (int32_t group = 0; group < count; ++group) {
    int32_t on = 0, first = 0, tags = 0;
    const int32_t station = lib::GetInfoGrop(group, &on, &first, &tags);
    groups_->addTopLevelItem(NewRow({QString::number(station)}, on != 0));
  }
  panels_[0]->setText(QStringLiteral("Групп : ") + QString::number(lib::GetAllGropTeg()));
  panels_[1]->clear();
  panels_[2]->setText(QStringLiteral("Всего тегов в проекте : ") +
                      QString::number(lib::GetAllSizeTeg()));
}

void MainWindow::ShowGroupTags() {
  QTreeWidgetItem* row = SelectedRow(groups_);
  if (!row) return;
  tags_->clear();
  listed_group_ = groups_->indexOfTopLevelItem(row);
  int32_t on = 0, first = 0, count = 0;
  lib::GetInfoGrop(listed_group_, &on, &first, &count);
  for (int32_t tag = first, end = first + count; tag < end; ++tag) {
    const lib::TagInfo info = lib::GetTag(tag);
    tags_->addTopLevelItem(
        NewRow({QString::number(info.index), info.name, TypeName(info.type), {}}, info.polled));
  }
  panels_[1]->setText(QStringLiteral("Тегов в группе : ") + QString::number(count));
}

// itemChanged also reports the value column's updates; only the first
// column carries the check box.
void MainWindow::GroupChecked(QTreeWidgetItem* row, int column) {
  if (column != 0) return;
  lib::SetAktivGrop(groups_->indexOfTopLevelItem(row), row->checkState(0) == Qt::Checked ? 1 : 0);
}

void MainWindow::TagChecked(QTreeWidgetItem* row, int column) {
  if (column != 0) return;
  if (const auto tag = ToInt32(ReadNumber(row->text(0))))
    lib::SetAktivTeg(*tag, row->checkState(0) == Qt::Checked ? 1 : 0);
}

void MainWindow::OpenTagValue(const QTreeWidgetItem& row) {
  const auto tag = ToInt32(ReadNumber(row.text(0)));
  if (!tag) return;
  SelTeg = *tag;
  TagValueDialog dialog(*this);
  dialog.exec();
}

void MainWindow::LoadProject() {
  const int32_t result = lib::LoadFile();
  if (result == 1 || result == 2)
    ShowMessage(this, ProjectFileText(false, result));
  else
    RefillGroupList();
}

void MainWindow::SaveProject() {
  const int32_t result = lib::SaveFile();
  if (result == 1 || result == 2) ShowMessage(this, ProjectFileText(true, result));
}

void MainWindow::OpenAddGroups() {
  if (!add_groups_) add_groups_ = std::make_unique<AddGroupsDialog>(*this);
  // Закрыть accepts; the close box rejects and the dialog starts afresh.
  if (add_groups_->exec() != QDialog::Accepted) add_groups_.reset();
}

void MainWindow::OpenAbout() {
  AboutBox about(this);
  about.exec();
}

bool MainWindow::MonitorOn() const { return clock_->isActive(); }

void MainWindow::SwitchMonitor() {
  // The action has toggled its mark already; the timer holds the state.
  monitor_->setChecked(clock_->isActive());
  if (clock_->isActive()) {
    lib::StopThread();
    clock_->stop();
    panels_[3]->clear();
    for (int row = 0, rows = tags_->topLevelItemCount(); row < rows; ++row)
      tags_->topLevelItem(row)->setText(kValueColumn, {});
  } else if (lib::GetNCOM() == 0) {
    ShowMessage(this, QStringLiteral("Конфигурация не создана или не загружена"));
  } else {
    // A port still open from earlier makes this fail with code 4 and serves.
    lib::Ini_COM(lib::GetNCOM(), lib::GetStredCOM());
    if (StartPolling()) clock_->start();
  }
  monitor_->setChecked(clock_->isActive());
}

// After StopThread the old poll thread still ends its transaction or sleep
// (well under a second), and StartThread refuses until it has ended.
bool MainWindow::StartPolling() {
  const QDeadlineTimer deadline(2000);
  busy_ = true;
  bool started = lib::StartThread(0) == 1;
  while (!started && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(10);
    started = lib::StartThread(0) == 1;
  }
  busy_ = false;
  return started;
}

void MainWindow::RefreshMonitor() {
  for (int i = 0, rows = tags_->topLevelItemCount(); i < rows; ++i) {
    QTreeWidgetItem* row = tags_->topLevelItem(i);
    const auto tag = ToInt16(ReadNumber(row->text(0)));
    if (!tag) continue;
    const bool polled = lib::GetTegAktiv(*tag) == 1;
    const bool good = polled && static_cast<int16_t>(lib::ValTegBad(*tag)) != 0;
    if (!polled)
      row->setText(kValueColumn, {});
    else if (!good)
      row->setText(kValueColumn, QStringLiteral("Bad"));
    else if (const auto text = lib::ValueText(*tag, lib::GetTegType(*tag), MonitorFloatText))
      row->setText(kValueColumn, *text);
    // A value that is not kept up to date is shown, but in grey: one of a
    // group switched off, or read before this monitor started.
    const bool live = lib::ZentrikTegLive(*tag, nullptr) == 1;
    row->setForeground(kValueColumn, live ? QBrush() : QBrush(kStaleColour));
  }
  // A library without the port state tells a lost port only as no port.
  const bool lost = lib::ZentrikPortState.Available()
                        ? lib::ZentrikPortState() == ZENTRIK_PORT_LOST
                        : lib::GetCOMIni() == 0;
  if (lost)
    panels_[3]->setText(QStringLiteral("Порт потерян"));
  else
    panels_[3]->setText(QStringLiteral("Скорость : ") + QString::number(lib::StredThread()));
  trend_->Sample();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_) {
    event->ignore();
    return;
  }
  // The library keeps the port's closing apart from a transaction in
  // progress, and its unloading waits for the poll thread to end, so the
  // thread is asked to stop and the port closed without waiting here.
  if (clock_->isActive()) lib::StopThread();
  lib::Exit_COM();
  event->accept();
}
