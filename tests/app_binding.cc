// The library binding. Without the library, the window opens and the
// library-free commands work; the first call of a missing library or
// function shows a message and ends the program. Each case runs a copy of
// this program, with --child, in a directory of its own: alone, or beside a
// library that has only LoadFile. The copy finds libraries the program's
// way, through its own directory.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app_support.h"
#include "main_window.h"

namespace {

void Say(const QString& line) {
  std::fputs(qPrintable(line + u'\n'), stdout);
  std::fflush(stdout);
}

// Reports each message box and answers it; the program may end right after.
int Child(int argc, char** argv) {
  QApplication app(argc, argv);
  MainWindow window;
  window.show();
  Say(QStringLiteral("window: ") + window.windowTitle());

  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    const bool plain =
        box->standardButtons() == QMessageBox::Ok && box->icon() == QMessageBox::NoIcon;
    Say(QStringLiteral("message: %1 | %2 | %3")
            .arg(box->windowTitle(), box->text(),
                 plain ? QStringLiteral("OK, no icon") : QStringLiteral("other")));
    box->done(QMessageBox::Ok);
  });
  watch.start(10);

  InDialog(
      [&] { Trigger(&window, QStringLiteral("AboitM")); },
      [](QDialog& about) {
        Say(QStringLiteral("about: ") + Find<QLabel>(&about, QStringLiteral("Метка2"))->text());
        ClickButton(&about, QStringLiteral("Комманда1"));
      });
  Say(QStringLiteral("menu: LoadM"));
  Trigger(&window, QStringLiteral("LoadM"));
  // The windows the library cannot serve are offered no more, and asking
  // for one anyway does nothing.
  auto* view = window.findChild<QMenu*>(QStringLiteral("ViewM"));
  Q_EMIT view->aboutToShow();
  for (const char* name : {"LineStatsM", "ExchangeLogM", "TrendM"}) {
    auto* action = window.findChild<QAction*>(QLatin1String(name));
    Say(QStringLiteral("view: %1 %2 | %3")
            .arg(QLatin1String(name),
                 action->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"),
                 action->isEnabled() ? QString() : action->toolTip()));
  }
  Trigger(&window, QStringLiteral("LineStatsM"));
  Trigger(&window, QStringLiteral("ExchangeLogM"));
  Say(QStringLiteral("menu: MonitorM"));
  Trigger(&window, QStringLiteral("MonitorM"));
  Say(QStringLiteral("still running"));
  return 0;
}

struct Outcome {
  QProcess::ExitStatus status;
  int code;
  QStringList lines;
};

Outcome RunCopy(const QString& library) {
  QTemporaryDir dir;
  const QString program = dir.filePath(QStringLiteral("app_binding_child"));
  EXPECT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
  if (!library.isEmpty()) {
    EXPECT_TRUE(QFile::copy(library, dir.filePath(QStringLiteral(APP_LIBRARY_NAME))));
  }
  QProcess child;
  child.setWorkingDirectory(dir.path());
  child.start(program, {QStringLiteral("--child")});
  EXPECT_TRUE(child.waitForFinished(120000)) << child.errorString().toStdString();
  return {child.exitStatus(), child.exitCode(),
          QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)};
}

const QStringList kStart = {"window: Конфигуратор Zentrik", "about: Версия 1.0 Beta  2006 г."};

TEST(Binding, MissingLibrary) {
  const Outcome run = RunCopy({});
  EXPECT_EQ(run.lines,
            kStart + QStringList({
                         "menu: LoadM",
                         "message: Tessaly | Не найдена библиотека Zentrik | OK, no icon",
                     }));
  EXPECT_EQ(run.status, QProcess::NormalExit);
  EXPECT_EQ(run.code, 1);
}

TEST(Binding, MissingFunction) {
  const Outcome run = RunCopy(QStringLiteral(APP_STUB_LIBRARY));
  // The message names the folder the copy ran in.
  QStringList lines = run.lines;
  for (QString& line : lines)
    line.replace(QRegularExpression(QStringLiteral("«/[^»]*»")), QStringLiteral("«FOLDER»"));
  EXPECT_EQ(
      lines,
      kStart +
          QStringList({
              "menu: LoadM",
              "message: Tessaly | Ошибка открытия файла «Sorvik.con» в папке «FOLDER»: файла нет "
              "в этой папке | OK, no icon",
              "view: LineStatsM off | Эта версия библиотеки Zentrik не поддерживает окно",
              "view: ExchangeLogM off | Эта версия библиотеки Zentrik не поддерживает окно",
              "view: TrendM on | ",
              "menu: MonitorM",
              "message: Tessaly | Не найдена функция GetNCOM в библиотеке Zentrik | OK, no icon",
          }));
  EXPECT_EQ(run.status, QProcess::NormalExit);
  EXPECT_EQ(run.code, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
