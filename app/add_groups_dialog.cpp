/*
 * Drives the library from a fixed form: Apply opens the port and lists the stations that answer,
 * TakeFound copies one of them into the address field, and Create reads that station's
 * configuration and imports its tags as a group. The port belongs to the library, so Create needs
 * one opened before it and otherwise shows the resulting code. Both long operations set busy_,
 * which makes closeEvent refuse to close while events are still being processed. Finish refills
 * the main window's list before the dialog goes away; the close box skips that refill.
 */
#include "add_groups_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "busy_work.h"
#include "error_text.h"
#include "form_metrics.h"
#include "library.h"
#include "main_window.h"
#include "message_box.h"
#include "typed_input.h"

namespace {

// The scan ends here, although Create accepts typed addresses up to 255; stations above 64 have to
// be entered by hand.
constexpr int32_t kLastStation = 64;
constexpr int kWordsHeight = 600;

QGroupBox* Frame(QWidget* parent, const QString& name, const QString& title, int left, int top,
                 int width, int height) {
  auto* frame = Place<QGroupBox>(parent, name, left, top, width, height);
  frame->setTitle(title);
  return frame;
}

QLabel* Caption(QWidget* parent, const QString& name, const QString& text, int left, int top,
                int width, int height) {
  auto* label = Place<QLabel>(parent, name, left, top, width, height);
  label->setText(text);
  return label;
}

// Single border, centred text.
QLabel* Box(QWidget* parent, const QString& name, int left, int top, int width, int height) {
  auto* label = Place<QLabel>(parent, name, left, top, width, height);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& text, int left, int top,
                    int width, int height) {
  auto* button = Place<QPushButton>(parent, name, left, top, width, height);
  button->setText(text);
  // Push buttons in a dialog are auto-default, so Enter in the address field would click one of
  // them; switched off, Enter there starts nothing.
  button->setAutoDefault(false);
  return button;
}

QComboBox* Choice(QWidget* parent, const QString& name, const QStringList& entries, int left,
                  int top, int width, int height) {
  auto* combo = Place<QComboBox>(parent, name, left, top, width, height);
  combo->addItems(entries);
  // Filling an empty combo box selects its first entry; -1 undoes that, so a port or rate counts
  // only once the user has picked it.
  combo->setCurrentIndex(-1);
  return combo;
}

}  // namespace

AddGroupsDialog::AddGroupsDialog(MainWindow& main) : QDialog(&main), main_(main) {
  setObjectName(QStringLiteral("Форма2"));
  setWindowTitle(QStringLiteral("Добавить группы"));
  setWindowFlags(CloseBoxOnly(Qt::Tool));
  setFont(FormFont());
  // Below the window's design, a line that says the last failure in words.
  setFixedSize(Twips(5685), Twips(4230 + kWordsHeight));

  created_ = Place<QListWidget>(this, QStringLiteral("Sp1"), 60, 180, 975, 3960);

  QGroupBox* net = Frame(this, QStringLiteral("Рамка1"), QStringLiteral("Параметры сети Sorvik"),
                         1080, 120, 2895, 1455);
  Caption(net, QStringLiteral("Метка1"), QStringLiteral("COM - порт :"), 60, 360, 1035, 315);
  // The order matters: Apply passes the index plus 1 as the COM number, so COM1 must stay first
  // and COM2 second.
  port_ = Choice(net, QStringLiteral("Комбо1"), {QStringLiteral("COM1"), QStringLiteral("COM2")},
                 1680, 300, 1155, 315);
  Caption(net, QStringLiteral("Метка2"), QStringLiteral("Скорость передачи :"), 60, 720, 1635, 255);
  // The entries must stay plain decimal numbers, because Apply turns the chosen text into the rate
  // with toInt; an entry with a unit would become 0.
  baud_ = Choice(net, QStringLiteral("Комбо2"),
                 {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                  QStringLiteral("57600"), QStringLiteral("115200")},
                 1680, 660, 1155, 315);
  connect(
      Button(net, QStringLiteral("Комманда3"), QStringLiteral("Применить"), 60, 1080, 2775, 315),
      &QPushButton::clicked, this, &AddGroupsDialog::Apply);

  QGroupBox* add = Frame(this, QStringLiteral("Рамка3"),
                         QStringLiteral("Добавление группы в Zentrik"), 1080, 1740, 2895, 1695);
  Box(add, QStringLiteral("Метка3"), 1500, 360, 675, 315)->setText(QStringLiteral("Адрес"));
  address_ = Place<QLineEdit>(add, QStringLiteral("T_adrr"), 2220, 360, 615, 315);
  address_->setAlignment(Qt::AlignCenter);
  QGroupBox* tags =
      Frame(add, QStringLiteral("Рамка6"), QStringLiteral("Тегов"), 120, 240, 1275, 675);
  tag_count_ = Box(tags, QStringLiteral("MetkaTeg"), 180, 240, 855, 315);
  QGroupBox* errors =
      Frame(add, QStringLiteral("Рамка4"), QStringLiteral("Ошибок"), 120, 960, 1275, 675);
  import_result_ = Box(errors, QStringLiteral("MetkaErr1"), 180, 240, 855, 315);
  connect(Button(add, QStringLiteral("Комманда5"), QStringLiteral("Создать"), 1500, 780, 1335, 315),
          &QPushButton::clicked, this, &AddGroupsDialog::Create);

  QGroupBox* code =
      Frame(this, QStringLiteral("Рамка5"), QStringLiteral("Код ошибки"), 1080, 3540, 2895, 675);
  error_code_ = Box(code, QStringLiteral("MetkaErr2"), 1020, 300, 795, 255);
  // The label takes 540 of the 600 extra twips and leaves 60 free at the bottom; word wrap lets a
  // long sentence run over several lines.
  error_words_ = Place<QLabel>(this, QStringLiteral("MetkaErrText"), 60, 4230, 5565, kWordsHeight - 60);
  error_words_->setWordWrap(true);
  error_words_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  connect(
      Button(this, QStringLiteral("Комманда1"), QStringLiteral("Закрыть"), 4080, 240, 1515, 315),
      &QPushButton::clicked, this, &AddGroupsDialog::Finish);

  QGroupBox* search = Frame(this, QStringLiteral("Рамка2"), QStringLiteral("Поиск ADAM5510"), 4020,
                            720, 1575, 3495);
  connect(Button(search, QStringLiteral("Комманда4"), QStringLiteral("<<"), 60, 1380, 435, 315),
          &QPushButton::clicked, this, &AddGroupsDialog::TakeFound);
  found_ = Place<QListWidget>(search, QStringLiteral("Sp2"), 540, 240, 915, 3180);
}

void AddGroupsDialog::Apply() {
  if (baud_->currentIndex() < 0) {
    // No rate to pass: show the code the library gives any other rate,
    // without opening the port.
    ShowErrorCode(ZENTRIK_ERR_BAUD, 0, 0);
    found_->clear();
    return;
  }
  // COM2 has index 1 and gives port 2; no choice has index -1 and gives port 0. Unlike a missing
  // rate, that is left to the library to judge.
  const int32_t port = port_->currentIndex() + 1;
  lib::Ini_COM(port, baud_->currentText().toInt());
  // Read at once, ahead of the scan's own library calls, so that the code shown is the one Ini_COM
  // left. It does not stop the scan: ZENTRIK_ERR_PORT_OPEN, for one, means that a port is open
  // already.
  ShowErrorCode(lib::ErrorCode(), port, 0);
  found_->clear();

  // Up to 64 exchanges: keep repainting and show the progress, but take no
  // input meanwhile.
  busy_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (int32_t station = 1; station <= kLastStation; ++station) {
    found_->setToolTip(QStringLiteral("Поиск: адрес %1 из %2").arg(station).arg(kLastStation));
    // The excluded input is held back, not dropped, and is delivered after the scan. Close
    // requests are not covered by this flag, hence busy_.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A station counts as found only when the call returns its own number.
    if (lib::OK_Noy_Kon(station) == station) found_->addItem(QString::number(station));
  }
  found_->setToolTip({});
  QApplication::restoreOverrideCursor();
  busy_ = false;
}

// A click with nothing selected empties the address field rather than leaving the old text in it.
void AddGroupsDialog::TakeFound() {
  const QList<QListWidgetItem*> selected = found_->selectedItems();
  address_->setText(selected.isEmpty() ? QString() : selected.front()->text());
}

void AddGroupsDialog::Create() {
  tag_count_->clear();
  import_result_->clear();
  // Code 0 empties the sentence and the tool tip but writes "0" as the number; the clear that
  // follows leaves the box blank until there is a new code.
  ShowErrorCode(ZENTRIK_OK, 0, 0);
  error_code_->clear();
  // A station address is one byte on the line; a text that is none sends
  // nothing.
  const auto typed =
      TypedWholeNumber(this, QStringLiteral("Адрес станции"), address_->text(), 1, 255);
  if (!typed) return;
  const auto station = static_cast<int32_t>(*typed);

  // The queries and the import go on for seconds at low baud rates: they
  // run beside the user-interface thread, which paints the progress.
  busy_ = true;
  bool configured = false;
  // Asks at most twice: the second request goes out only when the first did not return 1. The
  // worker writes the captured variable and this thread reads it after RunBusy has waited for the
  // worker, so no lock is needed.
  RunBusy([&] { configured = lib::Conf_Kon(station) == 1 || lib::Conf_Kon(station) == 1; },
          [] {});
  if (configured) {
    tag_count_->setText(QString::number(lib::Size_Teg()));
    // The import fills free tag slots one by one and sets their poll flags:
    // cleared first, the flags count the tags read so far.
    const int32_t first = lib::GetAllSizeTeg();
    // The cap keeps the flag loop and the progress count inside the tag table: with 10 slots left
    // and 25 tags on the station, count is 10. With a full table it is 0, and the tick returns at
    // once.
    const int32_t count = std::min<int32_t>(lib::Size_Teg(), ZENTRIK_TEGS - first);
    for (int32_t tag = first; tag < first + count; ++tag) lib::SetAktivTeg(tag, 0);
    const QString title = windowTitle();
    int32_t result = 0;
    RunBusy([&] { result = lib::New_Grop(station); },
            [&] {
              if (count <= 0) return;
              // Walks back from the last slot to the highest one whose flag is set. With count 5
              // and flags 1 1 0 0 0, read ends at 2 and the title says tag 3 of 5; once all five
              // are set, min keeps it at 5 of 5.
              int32_t read = count;
              while (read > 0 && lib::GetTegAktiv(first + read - 1) == 0) --read;
              setWindowTitle(QStringLiteral("%1: тег %2 из %3")
                                 .arg(title)
                                 .arg(std::min(read + 1, count))
                                 .arg(count));
            });
    // RunBusy ticks once more after the work has ended, so the old title can come back only after
    // it returns.
    setWindowTitle(title);
    import_result_->setText(QString::number(result));
    const int32_t code = lib::ErrorCode();
    ShowErrorCode(code, 0, station);
    // Replaces the code's sentence set just above, because a failed import may have a count of
    // unread tags to tell. The tool tip keeps the sentence for the code.
    if (result != 0) error_words_->setText(ImportResultText(result, code, station));
    if (result == 0) created_->addItem(address_->text());
  } else {
    ShowErrorCode(lib::ErrorCode(), 0, station);
    tag_count_->setText(QStringLiteral("Ошибка"));
  }
  busy_ = false;
}

void AddGroupsDialog::ShowErrorCode(int32_t code, int32_t port, int32_t station) {
  error_code_->setText(QString::number(code));
  error_words_->setText(ErrorCodeText(code, port, station));
  error_code_->setToolTip(error_words_->text());
}

// The groups went straight into the library, so the main window's list is out of date until it is
// refilled here.
void AddGroupsDialog::Finish() {
  main_.RefillGroupList();
  accept();
}

// Esc hides the dialog as Закрыть does; only the close box discards it.
void AddGroupsDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog would answer Esc with reject, which skips the refill. With a modifier held the key
  // goes on to QDialog.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
    Finish();
  else
    QDialog::keyPressEvent(event);
}

// While busy_ is set, Apply or Create is still on the call stack and will write to the dialog's
// widgets when its event processing returns.
void AddGroupsDialog::closeEvent(QCloseEvent* event) {
  if (busy_)
    event->ignore();
  else
    QDialog::closeEvent(event);
}
