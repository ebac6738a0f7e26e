// Форма1, the configurator's main window: the group and tag lists, the
// project file commands and the monitor.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <memory>

class AddGroupsDialog;
class QAction;
class QLabel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TrendWindow;

// Tag index of the tag row double-clicked last; the tag value dialog reads
// it when it opens.
extern int32_t SelTeg;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;

  // Rebuilds the group list from the library's tables and empties the tag
  // list; the monitor state does not change.
  void RefillGroupList();
  // Whether the monitor runs, and with it the poll thread that sends writes.
  bool MonitorOn() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateMenu();
  void ShowGroupTags();
  void GroupChecked(QTreeWidgetItem* row, int column);
  void TagChecked(QTreeWidgetItem* row, int column);
  void OpenTagValue(const QTreeWidgetItem& row);
  void LoadProject();
  void SaveProject();
  void OpenAddGroups();
  void OpenAbout();
  void SwitchMonitor();
  bool StartPolling();
  void RefreshMonitor();

  QTreeWidget* groups_;
  QTreeWidget* tags_;
  std::array<QLabel*, 4> panels_;
  QAction* monitor_ = nullptr;
  QTimer* clock_;
  // The group whose tags ListView2 lists, or -1.
  int32_t listed_group_ = -1;
  // Samples at every monitor tick, shown or not.
  TrendWindow* trend_;
  // Kept while only hidden, so that it reopens as the user left it.
  std::unique_ptr<AddGroupsDialog> add_groups_;
  // Set while a command processes events; the window does not close then.
  bool busy_ = false;
};
