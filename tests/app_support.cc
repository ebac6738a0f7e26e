#include "app_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <bit>

#include "main_window.h"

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

QPoint RowCentre(QTreeWidget* list, int row) {
  return list->visualItemRect(list->topLevelItem(row)).center();
}

}  // namespace

void ClickRow(QTreeWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCentre(list, row));
}

// QTest's double click reaches no item view (its clicks are spaced apart
// in time), so the second press comes as the double-click event itself.
void DoubleClickRow(QTreeWidget* list, int row) {
  QWidget* viewport = list->viewport();
  const QPoint at = RowCentre(list, row);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
  QMouseEvent second(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, {});
  QApplication::sendEvent(viewport, &second);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

void ToggleCheck(QTreeWidget* list, int row) {
  list->setCurrentItem(list->topLevelItem(row));
  QTest::keyClick(list, Qt::Key_Space);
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
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog == before || !dialog->isVisible()) return;
    poll.stop();
    work(*dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  poll.start();
  open();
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
             auto* found = Find<QListWidget>(&dialog, QStringLiteral("Sp2"));
             for (int i = 0; i < found->count(); ++i) {
               found->setCurrentRow(i);
               ClickButton(&dialog, QStringLiteral("Комманда4"));
               ClickButton(&dialog, QStringLiteral("Комманда5"));
             }
             created = Entries(Find<QListWidget>(&dialog, QStringLiteral("Sp1")));
             ClickButton(&dialog, QStringLiteral("Комманда1"));
           });
  return created;
}

uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

Plant::Plant() {
  using zsim::Type;
  sim.AddStation({3,
                  {{"Pump", Type::Boolean, 0x100, 1},
                   {"Level", Type::Integer, 0x102, 0xFFFB},
                   {"Runtime", Type::Timer, 0x104, 123456},
                   {"Temperature", Type::Float, 0x108, FloatBits(12.5f)}}});
  sim.AddStation({17,
                  {{"Mixer_Run", Type::Boolean, 0x200, 0},
                   {"Batch_Count", Type::Integer, 0x202, 7},
                   {"Outlet_Temp_Zone", Type::Float, 0x204, FloatBits(-2.25f)}}});
  sim.Start();
  qputenv("ZENTRIK_COM1", QByteArray::fromStdString(sim.SlavePath()));
}

uint8_t Command(const zsim::Exchange& exchange) {
  const auto& raw = exchange.request;
  const auto start = std::find(raw.begin(), raw.end(), uint8_t{0x99});
  return start + 1 < raw.end() ? start[1] : 0;
}
