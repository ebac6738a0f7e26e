// Форма4, the tag value dialog: shows one tag and queues a new value for it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>

class QLineEdit;

class TagValueDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the tag SelTeg.
  explicit TagValueDialog(QWidget* parent);

 private:
  void Write();
  void Read();
  // The typed tag index; refused with a message when it lies outside the
  // tag table.
  std::optional<int32_t> TypedTag();
  void ShowValue(int32_t tag, int32_t type);

  QLineEdit* index_;
  QLineEdit* name_;
  QLineEdit* type_;
  QLineEdit* new_value_;
  QLineEdit* value_;
};
