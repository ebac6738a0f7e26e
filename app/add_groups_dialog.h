// Форма2, the add-groups dialog: opens the port, scans the station
// addresses and imports controllers as groups.
#pragma once

#include <QDialog>
#include <cstdint>

class MainWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

class AddGroupsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AddGroupsDialog(MainWindow& main);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Apply();
  void TakeFound();
  void Create();
  void Finish();
  // MetkaErr2 := the code, and the line below it its sentence about the port
  // (COM number) or station.
  void ShowErrorCode(int32_t code, int32_t port, int32_t station);

  MainWindow& main_;
  QListWidget* created_;
  QComboBox* port_;
  QComboBox* baud_;
  QLineEdit* address_;
  QLabel* tag_count_;
  QLabel* import_result_;
  QLabel* error_code_;
  QLabel* error_words_;
  QListWidget* found_;
  // Set during the scan and Создать, which process events; the dialog
  // stays open then.
  bool busy_ = false;
};
