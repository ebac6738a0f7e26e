// "Журнал обмена": the last exchanges on the line as the library's trace
// reports them, failed ones marked, with pause (the exchanges meanwhile are
// held, not lost), clear and save as tab-separated text or as a spreadsheet
// CSV.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <mutex>

#include "zentrik/zentrik_diag.h"

class QLabel;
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
  enum class LogFormat { kTabs, kSpreadsheet };
  // The list as a file's bytes, a line per exchange.
  QByteArray Bytes(LogFormat format) const;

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
  QLabel* held_;
  QTimer* timer_;
  // The library's stamps are on the monotonic clock; shown as local time.
  std::chrono::system_clock::duration clock_offset_;
  // Filled by the trace on the thread of the exchange, the last kRows of
  // them, and emptied into the list unless paused.
  std::mutex mu_;
  std::deque<Exchange> pending_;
};
