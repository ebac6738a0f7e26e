// Форма4, the tag value dialog: shows one tag and queues a new value for it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>

class MainWindow;
class QLineEdit;

class TagValueDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the tag SelTeg.
  explicit TagValueDialog(MainWindow& main);

 private:
  void Write();
  void Read();
  // The typed tag index; refused with a message when it is no whole number
  // of the tag table.
  std::optional<int32_t> TypedTag();
  void ShowValue(int32_t tag, int32_t type);

  MainWindow& main_;
  QLineEdit* index_;
  QLineEdit* name_;
  QLineEdit* type_;
  QLineEdit* new_value_;
  QLineEdit* value_;
};
