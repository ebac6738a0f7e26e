/*
 * Drives the configurator's windows as a user would, with simulated clicks, keys and menu actions
 * on widgets looked up by object name. Modal windows block the call that opens them, so a polling
 * timer started beforehand does the work from inside their event loop. The import helper combines
 * these pieces into one run through the add-groups dialog. A simulated line, published through an
 * environment variable, has to exist before the port is opened.
 */
#include "app_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <bit>

#include "main_window.h"

// Searches all descendants, not only direct children, and gives null when none has the name.
QObject* FindObject(const QObject* root, const QString& name) {
  return root->findChild<QObject*>(name);
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  return QTest::qWaitFor(condition, timeout_ms);
}

void Trigger(const QObject* root, const QString& action) { Find<QAction>(root, action)->trigger(); }

void ClickButton(const QObject* root, const QString& button) {
  QTest::mouseClick(Find<QPushButton>(root, button), Qt::LeftButton);
}

namespace {

// The centre of the row's text, or of its check box as the style places it.
QPoint RowPoint(QTreeWidget* list, int row, bool on_check_box) {
  // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and not
  // to the list itself.
  const QRect rect = list->visualItemRect(list->topLevelItem(row));
  if (!on_check_box) return rect.center();
  QStyleOptionViewItem option;
  option.initFrom(list->viewport());
  // The item's rectangle can span all columns, but the check box sits in the first, so the option
  // is narrowed to it before the style lays it out.
  option.rect = QRect(rect.left(), rect.top(), list->columnWidth(0), rect.height());
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  option.text = list->topLevelItem(row)->text(0);
  return list->style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list)
      .center();
}

}  // namespace

void ClickRow(QTreeWidget* list, int row, bool on_check_box) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, row, on_check_box));
}

// QTest's double click reaches no item view (its clicks are spaced apart
// in time), so the second press comes as the double-click event itself.
void DoubleClickRow(QTreeWidget* list, int row, bool on_check_box) {
  QWidget* viewport = list->viewport();
  const QPoint at = RowPoint(list, row, on_check_box);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
  // The full sequence is press, release, double-click, release; the last release keeps the button
  // from staying down for the view.
  QMouseEvent second(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, {});
  QApplication::sendEvent(viewport, &second);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

void ToggleCheck(QTreeWidget* list, int row) {
  // The space key acts on the current item, so the row has to be made current first.
  list->setCurrentItem(list->topLevelItem(row));
  QTest::keyClick(list, Qt::Key_Space);
}

QString Text(const QDialog& dialog, const char* name) {
  const QString object = QString::fromUtf8(name);
  // A text box is tried first; a name that is neither a text box nor a label ends the program in
  // Find.
  if (auto* edit = qobject_cast<QLineEdit*>(FindObject(&dialog, object))) return edit->text();
  return Find<QLabel>(&dialog, object)->text();
}

void Type(const QDialog& dialog, const char* name, const QString& text) {
  // Replaces the whole text at once, so no key events occur and textEdited is not emitted.
  Find<QLineEdit>(&dialog, QString::fromUtf8(name))->setText(text);
}

QStringList Entries(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

QStringList Column(const QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

void InDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& work) {
  // Input that `open` simulates may process events before the dialog shows.
  QWidget* const before = QApplication::activeModalWidget();
  QTimer poll;
  poll.setInterval(10);
  // Fires while open() is blocked in the dialog's own event loop. A dialog that was already modal
  // is skipped, so calls can be nested from within another dialog's work.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog == before || !dialog->isVisible()) return;
    // Stopped before the work, which may process events itself and would otherwise start the work
    // again.
    poll.stop();
    work(*dialog);
    // Without this a dialog left open would keep open() from returning.
    if (dialog->isVisible()) dialog->reject();
  });
  poll.start();
  open();
  // A timer still running means the work never ran, which is reported as a test failure.
  if (poll.isActive()) ADD_FAILURE() << "no dialog opened";
}

std::optional<Message> AnswerMessage(const std::function<void()>& trigger) {
  std::optional<Message> seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll.stop();
    // Copied before the box is closed, since it may not outlive the call that showed it. When no
    // box appears the result stays empty and no failure is added.
    seen = Message{box->windowTitle(), box->text(), box->standardButtons(), box->icon()};
    box->done(QMessageBox::Ok);
  });
  poll.start();
  trigger();
  return seen;
}

QString MessageText(const std::function<void()>& trigger) {
  const std::optional<Message> message = AnswerMessage(trigger);
  if (!message) return {};
  // These checks record failures without stopping, so the text is returned even when one fails.
  EXPECT_EQ(message->title, "Tessaly");
  EXPECT_EQ(message->buttons, QMessageBox::Ok);
  EXPECT_EQ(message->icon, QMessageBox::NoIcon);
  return message->text;
}

QStringList ImportAll(MainWindow& window) {
  QStringList created;
  InDialog([&] { Trigger(&window, QStringLiteral("GropM")); },
           [&](QDialog& dialog) {
             Find<QComboBox>(&dialog, QStringLiteral("Комбо1"))->setCurrentIndex(0);
             Find<QComboBox>(&dialog, QStringLiteral("Комбо2"))
                 ->setCurrentText(QStringLiteral("115200"));
             ClickButton(&dialog, QStringLiteral("Комманда3"));
             // Read as soon as the scan button's click returns, so the scan's results have to be
             // listed by then.
             auto* found = Find<QListWidget>(&dialog, QStringLiteral("Sp2"));
             for (int i = 0; i < found->count(); ++i) {
               // Both import buttons act after this row is selected, one station at a time.
               found->setCurrentRow(i);
               ClickButton(&dialog, QStringLiteral("Комманда4"));
               ClickButton(&dialog, QStringLiteral("Комманда5"));
             }
             // Taken before the closing click, while the dialog's lists still exist.
             created = Entries(Find<QListWidget>(&dialog, QStringLiteral("Sp1")));
             ClickButton(&dialog, QStringLiteral("Комманда1"));
           });
  return created;
}

// The bits are kept, not the value converted: 12.5f gives 0x41480000.
uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

// Raw values are given as unsigned numbers: 0xFFFB is -5 as a signed 16-bit integer, and floats go
// in as their bit patterns.
Plant::Plant()
    : Plant({{3,
              {{"Pump", zsim::Type::Boolean, 0x100, 1},
               {"Level", zsim::Type::Integer, 0x102, 0xFFFB},
               {"Runtime", zsim::Type::Timer, 0x104, 123456},
               {"Temperature", zsim::Type::Float, 0x108, FloatBits(12.5f)}}},
             {17,
              {{"Mixer_Run", zsim::Type::Boolean, 0x200, 0},
               {"Batch_Count", zsim::Type::Integer, 0x202, 7},
               {"Outlet_Temp_Zone", zsim::Type::Float, 0x204, FloatBits(-2.25f)}}}}) {}

// The path is taken once the simulator has started, then put in the process-wide environment,
// where a later plant replaces it.
Plant::Plant(const std::vector<zsim::StationDef>& stations) {
  for (const zsim::StationDef& station : stations) sim.AddStation(station);
  sim.Start();
  qputenv("ZENTRIK_COM1", QByteArray::fromStdString(sim.SlavePath()));
}

uint8_t Command(const zsim::Exchange& exchange) {
  const auto& raw = exchange.request;
  // The command follows the first 0x99, after any leading FF bytes: FF FF 99 C0 gives C0.
  const auto start = std::find(raw.begin(), raw.end(), uint8_t{0x99});
  return start + 1 < raw.end() ? start[1] : 0;
}
