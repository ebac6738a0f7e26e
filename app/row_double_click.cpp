/*
 * Makes a left double click on a list row open it without changing its check box. The filter sees
 * the viewport's events before the list does: the press records the row and its check state, and
 * the double click puts that state back, is swallowed and passes the row to the callback.
 */
#include "row_double_click.h"

#include <QMouseEvent>
#include <QTreeWidget>
#include <utility>

RowDoubleClick::RowDoubleClick(QTreeWidget& list, std::function<void(QTreeWidgetItem*)> open)
    : QObject(list.viewport()), list_(list), viewport_(list.viewport()), open_(std::move(open)) {
  viewport_->installEventFilter(this);
}

bool RowDoubleClick::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      eat_release_ = false;
      QTreeWidgetItem* row = list_.itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      pressed_row_ = row ? list_.indexOfTopLevelItem(row) : -1;
      if (row) pressed_state_ = row->checkState(0);
      return false;
    }
    case QEvent::MouseButtonRelease:
      if (!eat_release_) return false;
      eat_release_ = false;
      return true;
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      QTreeWidgetItem* row = list_.itemAt(mouse->position().toPoint());
      if (!row) return true;
      if (list_.indexOfTopLevelItem(row) == pressed_row_ && row->checkState(0) != pressed_state_)
        row->setCheckState(0, pressed_state_);
      // Set before the callback, which may run a dialog's event loop where the release can already
      // arrive; passed on, that release could toggle the check box.
      eat_release_ = true;
      list_.setCurrentItem(row);
      open_(row);
      return true;
    }
    default: return false;
  }
}
