// Driving the configurator's windows in tests: widgets found by object
// name, modal dialogs and message boxes worked from inside their own event
// loops, and a simulated plant on COM1.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "sim/simulator.h"

class MainWindow;
class QListWidget;
class QTreeWidget;

// Texts as gtest prints them, in failures and in streamed messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{';
  for (const QString& text : texts) *out << " \"" << text.toStdString() << '"';
  *out << " }";
}
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
  PrintTo(text, &out);
  return out;
}
inline std::ostream& operator<<(std::ostream& out, const QStringList& texts) {
  PrintTo(texts, &out);
  return out;
}

// Holds the application while tests run, not while they are only listed.
class QtEnvironment : public testing::Environment {
 public:
  QtEnvironment(int& argc, char** argv) : argc_(argc), argv_(argv) {}
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int& argc_;
  char** argv_;
  std::unique_ptr<QApplication> app_;
};

QObject* FindObject(const QObject* root, const QString& name);

// The child of that name; a missing one ends the program, naming it.
template <typename T>
T* Find(const QObject* root, const QString& name) {
  auto* found = qobject_cast<T*>(FindObject(root, name));
  if (!found) qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
  return found;
}

// Processes events until the condition holds; false after the timeout.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 30000);

void Trigger(const QObject* root, const QString& action);
void ClickButton(const QObject* root, const QString& button);
// On the row's text, or on its check box.
void ClickRow(QTreeWidget* list, int row, bool on_check_box = false);
void DoubleClickRow(QTreeWidget* list, int row, bool on_check_box = false);
// Space on the selected row: the user's way to flip its check box.
void ToggleCheck(QTreeWidget* list, int row);

// The text of a text box or label of the dialog; typing into a text box.
QString Text(const QDialog& dialog, const char* name);
void Type(const QDialog& dialog, const char* name, const QString& text);

QStringList Entries(const QListWidget* list);
QStringList Column(const QTreeWidget* list, int column);

// Runs `open`, which shows a modal dialog, and `work` inside that dialog's
// event loop; a dialog that `work` leaves open is closed afterwards.
void InDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& work);

struct Message {
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
};

// Runs `trigger` and answers the message box it shows with OK.
std::optional<Message> AnswerMessage(const std::function<void()>& trigger);
// The text of the message box that `trigger` showed, after checking the
// box's title, button and icon; empty when none showed.
QString MessageText(const std::function<void()>& trigger);

// Through the add-groups dialog: COM1 at 115200, a scan, an import of every
// station found, Закрыть. The stations listed in Sp1 afterwards.
QStringList ImportAll(MainWindow& window);

// Stations 3 (one tag of each type) and 17 (three tags, one with a 16-byte
// name) on a simulated line that the library opens as COM1; or the
// stations given.
class Plant {
 public:
  Plant();
  explicit Plant(const std::vector<zsim::StationDef>& stations);
  zsim::Simulator sim{{.baud = 0, .turnaround_us = 2000}};
};

uint32_t FloatBits(float value);
// The command byte of a request seen on the line.
uint8_t Command(const zsim::Exchange& exchange);
