/*
 * Blocks the caller in a local event loop while a worker thread does the work, so variables
 * captured by reference stay valid throughout. The work runs off the interface thread and must not
 * touch widgets, while the ticks run on the caller's thread and may. An application-wide event
 * filter discards input until the work is over.
 */
#include "busy_work.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <memory>

namespace {

class DropInput : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd: return true;
      default: return false;
    }
  }
};

}  // namespace

void RunBusy(const std::function<void()>& work, const std::function<void()>& tick) {
  DropInput drop;
  qApp->installEventFilter(&drop);
  QApplication::setOverrideCursor(Qt::WaitCursor);

  QEventLoop loop;
  const std::unique_ptr<QThread> thread(QThread::create(work));
  // The signal comes from the worker, so quit is queued to the loop's thread; work that ends
  // before exec begins still ends the loop.
  QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
  QTimer clock;
  clock.setInterval(50);
  QObject::connect(&clock, &QTimer::timeout, tick);
  clock.start();
  tick();
  thread->start();
  loop.exec();
  // The finished signal precedes the thread's actual end, and a QThread must not be deleted while
  // it runs.
  thread->wait();
  tick();

  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(&drop);
}
