// "Журнал обмена": the last exchanges on the line as the library's trace
// reports them, with pause, clear and save to a text file.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <mutex>

#include "zentrik/zentrik_diag.h"

class QPushButton;
class QTimer;
class QTreeWidget;

class ExchangeLogWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ExchangeLogWindow(QWidget* parent);
  ~ExchangeLogWindow() override;

  // Shows the window, or brings it to the front.
  void Open();
  // Writes the list as text, a line per exchange; false when it cannot.
  bool SaveTo(const QString& path) const;

  static constexpr int kRows = 1000;  // the exchanges kept in the list

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Exchange {
    uint64_t time_us;
    int station;
    int command;
    QString request;
    QString reply;
    int verdict;
  };
  static void ZENTRIK_CALL OnExchange(const ZentrikDiagExchange* x, void* context);
  void TakePending();
  void Clear();
  void Save();

  QTreeWidget* list_;
  QPushButton* pause_;
  QTimer* timer_;
  // The library's stamps are on the monotonic clock; shown as local time.
  std::chrono::system_clock::duration clock_offset_;
  // Filled by the trace on the thread of the exchange, emptied here.
  std::mutex mu_;
  std::deque<Exchange> pending_;
};
