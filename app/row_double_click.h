// A double click on a row of a list with check boxes: acts on the row under
// the pointer, which it selects, and leaves the row's check box as it was
// before the double click (its first click may have flipped it).
#pragma once

#include <QObject>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class RowDoubleClick : public QObject {
 public:
  RowDoubleClick(QTreeWidget& list, std::function<void(QTreeWidgetItem*)> open);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidget& list_;
  // The list's viewport, which is watched. Events reach the filter while
  // the list is being destroyed, so the list is not asked for it then.
  QWidget* const viewport_;
  std::function<void(QTreeWidgetItem*)> open_;
  // The row pressed last and its check state at that press.
  int pressed_row_ = -1;
  Qt::CheckState pressed_state_ = Qt::Unchecked;
  // The release that ends a double click would count as a click again.
  bool eat_release_ = false;
};
