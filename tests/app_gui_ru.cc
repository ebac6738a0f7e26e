// The configurator as a Russian-speaking engineer uses it: a system locale
// with a decimal comma, tag names written on a Russian Windows machine, and
// the details of daily use. The library's state lives per process: run
// each test in a process of its own (CTest does).
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app_support.h"
#include "form_metrics.h"
#include "library.h"
#include "main_window.h"
#include "qt_translation.h"
#include "sim/frame.h"

namespace {

using Kind = zsim::Type;

// Windows-1251 bytes of a text of ASCII and the Russian alphabet.
std::string Cp1251(const QString& text) {
  std::string bytes;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x410 && u <= 0x44F)
      bytes += char(u - 0x410 + 0xC0);
    else if (u == 0x401 || u == 0x451)
      bytes += char(u == 0x401 ? 0xA8 : 0xB8);
    else
      bytes += char(u);
  }
  return bytes;
}

// The third fills the 16-byte name slot.
const QStringList kNames = {"Насос_1", "Level", "Температура_зоны", "Время_работы"};
constexpr int kManyTags = 40;

std::vector<zsim::StationDef> Stations() {
  zsim::StationDef named{5,
                         {{Cp1251(kNames[0]), Kind::Boolean, 0x100, 1},
                          {Cp1251(kNames[1]), Kind::Integer, 0x102, 100},
                          {Cp1251(kNames[2]), Kind::Float, 0x104, FloatBits(12.5f)},
                          {Cp1251(kNames[3]), Kind::Timer, 0x108, 0}}};
  zsim::StationDef many{9, {}};
  for (int i = 0; i < kManyTags; ++i)
    many.tags.push_back({"T" + std::to_string(i), Kind::Integer, uint16_t(0x100 + 2 * i), 0});
  return {named, many};
}

class RussianConfigurator : public testing::Test {
 protected:
  RussianConfigurator() {
    QDir::setCurrent(dir_.path());
    window_.show();
  }
  ~RussianConfigurator() override { QDir::setCurrent(QDir::tempPath()); }

  QTreeWidget* Groups() { return Find<QTreeWidget>(&window_, QStringLiteral("ListView1")); }
  QTreeWidget* Tags() { return Find<QTreeWidget>(&window_, QStringLiteral("ListView2")); }
  // Station 5 imported (and station 9 with it), its tags listed.
  void ListNamedStation() {
    ASSERT_EQ(ImportAll(window_), QStringList({"5", "9"}));
    ClickRow(Groups(), 0);
  }
  void StartMonitor() {
    ASSERT_EQ(QLocale::system().decimalPoint(), ",");
    ASSERT_EQ(MessageText([&] { Trigger(&window_, QStringLiteral("MonitorM")); }), "");
    const QStringList values = {"True", "100", "12,5", "0"};
    ASSERT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == values; })) << Column(Tags(), 3);
  }

  Plant plant_{Stations()};
  QTemporaryDir dir_;
  MainWindow window_;
};

TEST_F(RussianConfigurator, NamesInWindows1251) {
  ListNamedStation();
  EXPECT_EQ(Column(Tags(), 1), kNames);
  InDialog([&] { DoubleClickRow(Tags(), 2); },
           [&](QDialog& d) {
             EXPECT_EQ(Text(d, "T2"), "Температура_зоны");
             Type(d, "T1", QStringLiteral("3"));
             ClickButton(&d, QStringLiteral("Комманда3"));
             EXPECT_EQ(Text(d, "T2"), "Время_работы");
             Type(d, "T1", QStringLiteral("1"));
             ClickButton(&d, QStringLiteral("Комманда3"));
             EXPECT_EQ(Text(d, "T2"), "Level");
           });
}

// Values shown with the comma, copied back and written, reach the station
// as shown.
TEST_F(RussianConfigurator, ShownValuesCopiedBack) {
  ListNamedStation();
  StartMonitor();
  InDialog(
      [&] { DoubleClickRow(Tags(), 2); },
      [&](QDialog& d) {
        EXPECT_EQ(Text(d, "T5"), "12,5");
        auto write = [&](const QString& value) {
          Type(d, "T4", value);
          return MessageText([&] { ClickButton(&d, QStringLiteral("Комманда2")); });
        };
        struct Case {
          const char* typed;  // nothing: the list's text of the value
          float stored;
          const char* listed;
        };
        // 0.123456789 shows as 0,1234568 in the list, which is written back.
        const Case cases[] = {
            {"0,123456789", 0.123456789f, "0,1234568"},
            {nullptr, 0.1234568f, "0,1234568"},
            {"-3,25", -3.25f, "-3,25"},
            {"1.5", 1.5f, "1,5"},
            {"2,5e3", 2500.0f, "2500,0"},
            {nullptr, 2500.0f, "2500,0"},
        };
        for (const Case& c : cases) {
          const QString value =
              c.typed ? QString::fromUtf8(c.typed) : Tags()->topLevelItem(2)->text(3);
          SCOPED_TRACE(value);
          EXPECT_EQ(write(value), "");
          EXPECT_TRUE(
              WaitUntil([&] { return plant_.sim.Peek(5, 0x104, 4) == FloatBits(c.stored); }));
          EXPECT_TRUE(WaitUntil([&] { return Tags()->topLevelItem(2)->text(3) == c.listed; }))
              << Tags()->topLevelItem(2)->text(3);
        }
        EXPECT_EQ(write(QStringLiteral("1e39")),
                  "Значение вне допустимого диапазона: −3,402823e+38 … 3,402823e+38");
      });
}

// Values as a Russian-speaking engineer types them; a write with the
// monitor off says that it waits for the monitor, and goes out with it.
TEST_F(RussianConfigurator, TypedValuesAndTheMonitorOff) {
  ListNamedStation();
  const QString queued = QStringLiteral(
      "Запись поставлена в очередь и будет отправлена, когда включится опрос (Вид → Монитор).");
  auto write = [&](QDialog& d, const char* tag, const char* value) {
    Type(d, "T1", QString::fromUtf8(tag));
    Type(d, "T4", QString::fromUtf8(value));
    return MessageText([&] { ClickButton(&d, QStringLiteral("Комманда2")); });
  };
  InDialog([&] { DoubleClickRow(Tags(), 0); },
           [&](QDialog& d) {
             EXPECT_EQ(write(d, "0", "Ложь"), queued);
             // Refused before anything is queued: no word about the queue.
             EXPECT_EQ(write(d, "1", "1 5"),
                       "«1 5» — не значение типа Integer. Допустимо: целое число от −32768 до "
                       "32767, разряды можно отделять пробелом: 1 500. Ничего не записано.");
             EXPECT_EQ(write(d, "2", "1 500,25"), queued);
           });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(plant_.sim.Peek(5, 0x100, 1), 1u) << "nothing sent without the monitor";
  EXPECT_EQ(plant_.sim.Peek(5, 0x102, 2), 100u);
  ASSERT_EQ(MessageText([&] { Trigger(&window_, QStringLiteral("MonitorM")); }), "");
  EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(5, 0x100, 1) == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(5, 0x104, 4) == FloatBits(1500.25f); }));
  EXPECT_EQ(plant_.sim.Peek(5, 0x102, 2), 100u);
  InDialog([&] { DoubleClickRow(Tags(), 0); },
           [&](QDialog& d) {
             EXPECT_EQ(write(d, "0", "ДА"), "");
             EXPECT_EQ(write(d, "1", "-1 000"), "");
             EXPECT_EQ(write(d, "3", " 1 234 567 "), "");
           });
  EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(5, 0x100, 1) == 0xFF; }));
  EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(5, 0x102, 2) == 0xFC18; }));
  EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(5, 0x108, 4) == 1234567; }));
}

// The double click acts on the row under the pointer, on its text or its
// check box, whichever row was selected, and leaves the check box as it was.
TEST_F(RussianConfigurator, DoubleClickOpensTheRowUnderThePointer) {
  ListNamedStation();
  // A single click on a check box flips it: the point is the box's.
  ClickRow(Tags(), 3, true);
  ASSERT_EQ(Tags()->topLevelItem(3)->checkState(0), Qt::Unchecked);
  ASSERT_EQ(lib::GetTegAktiv(3), 0);

  struct Case {
    int selected;
    int row;
    bool on_check_box;
  };
  const Case cases[] = {{0, 2, true}, {0, 3, true}, {1, 3, false}, {2, 2, true}, {3, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " on box " << c.on_check_box);
    ClickRow(Tags(), c.selected);
    const Qt::CheckState state = Tags()->topLevelItem(c.row)->checkState(0);
    const int32_t flag = lib::GetTegAktiv(c.row);
    QString opened;
    InDialog([&] { DoubleClickRow(Tags(), c.row, c.on_check_box); },
             [&](QDialog& d) { opened = Text(d, "T1"); });
    EXPECT_EQ(opened, QString::number(c.row));
    EXPECT_EQ(Tags()->currentItem(), Tags()->topLevelItem(c.row));
    EXPECT_EQ(Tags()->topLevelItem(c.row)->checkState(0), state);
    EXPECT_EQ(lib::GetTegAktiv(c.row), flag);
  }
  // The click after a double click counts again.
  ClickRow(Tags(), 3, true);
  EXPECT_EQ(lib::GetTegAktiv(3), 1);
}

// Paint events of a window.
class PaintCount : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

// The import runs while the dialog paints its progress; input meanwhile is
// dropped, so no second command starts, and the dialog stays open.
TEST_F(RussianConfigurator, CreateShowsProgress) {
  InDialog(
      [&] { Trigger(&window_, QStringLiteral("GropM")); },
      [&](QDialog& d) {
        Find<QComboBox>(&d, QStringLiteral("Комбо1"))->setCurrentIndex(0);
        Find<QComboBox>(&d, QStringLiteral("Комбо2"))->setCurrentText(QStringLiteral("115200"));
        ClickButton(&d, QStringLiteral("Комманда3"));
        Type(d, "T_adrr", QStringLiteral("9"));
        const QString title = d.windowTitle();

        QStringList titles;
        PaintCount painted;
        d.installEventFilter(&painted);
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
          if (d.windowTitle() == title) return;
          if (titles.isEmpty()) {
            // Everything a user could do to start another command or close.
            ClickButton(&d, QStringLiteral("Комманда5"));
            ClickButton(&d, QStringLiteral("Комманда3"));
            ClickButton(&d, QStringLiteral("Комманда1"));
            QTest::keyClick(&d, Qt::Key_Escape);
            d.close();
          }
          if (titles.isEmpty() || titles.back() != d.windowTitle()) titles << d.windowTitle();
          // Painted only when the event loop gets to it.
          d.update();
        });
        watch.start();
        plant_.sim.ClearLog();
        painted.paints = 0;
        ClickButton(&d, QStringLiteral("Комманда5"));
        watch.stop();
        EXPECT_GT(painted.paints, 0);

        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.windowTitle(), title);
        EXPECT_EQ(QStringList({Text(d, "MetkaTeg"), Text(d, "MetkaErr1"), Text(d, "MetkaErr2")}),
                  QStringList({"40", "0", "0"}));
        EXPECT_EQ(Entries(Find<QListWidget>(&d, QStringLiteral("Sp1"))), QStringList({"9"}));
        // One configuration query, and no scan.
        int configs = 0, pings = 0;
        for (const zsim::Exchange& e : plant_.sim.Log()) {
          configs += Command(e) == zsim::kConfig;
          pings += Command(e) == zsim::kPing;
        }
        EXPECT_EQ(configs, 1);
        EXPECT_EQ(pings, 0);
        // "тег i из 40", i rising from 1 to at most 40, seen more than once.
        ASSERT_GT(titles.size(), 2) << titles;
        int last = 0;
        const QRegularExpression progress(QStringLiteral("^Добавить группы: тег (\\d+) из 40$"));
        for (const QString& seen : titles) {
          const QRegularExpressionMatch match = progress.match(seen);
          ASSERT_TRUE(match.hasMatch()) << seen;
          const int i = match.captured(1).toInt();
          EXPECT_GT(i, last) << titles;
          EXPECT_LE(i, kManyTags);
          last = i;
        }
      });
}

// A value that is not kept up to date shows in grey, its text as before.
TEST_F(RussianConfigurator, StaleValuesInGrey) {
  ListNamedStation();
  StartMonitor();
  auto column = [&] {
    QStringList cells;
    for (int i = 0; i < Tags()->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = Tags()->topLevelItem(i);
      const bool grey = row->foreground(3).style() != Qt::NoBrush &&
                        row->foreground(3).color() == QColor(128, 128, 128);
      cells << row->text(3) + (grey ? "/grey" : "");
    }
    return cells;
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    QStringList shown;
  };
  const Case cases[] = {
      {"all live", [] {}, {"True", "100", "12,5", "0"}},
      {"tag 1 off", [&] { ToggleCheck(Tags(), 1); }, {"True", "/grey", "12,5", "0"}},
      {"group off", [&] { ToggleCheck(Groups(), 0); },
       {"True/grey", "/grey", "12,5/grey", "0/grey"}},
      {"group on", [&] { ToggleCheck(Groups(), 0); }, {"True", "/grey", "12,5", "0"}},
      {"tag 1 on", [&] { ToggleCheck(Tags(), 1); }, {"True", "100", "12,5", "0"}},
      {"station silent", [&] { plant_.sim.SetFaults(5, {.silent = true}); },
       {"Bad/grey", "Bad/grey", "Bad/grey", "Bad/grey"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_TRUE(WaitUntil([&] { return column() == c.shown; })) << column();
  }
}

// Qt's own dialogs speak Russian too: its translation is loaded as the
// program loads it.
TEST_F(RussianConfigurator, QtDialogsInRussian) {
  ASSERT_TRUE(LoadQtTranslation(*QCoreApplication::instance()))
      << "qtbase_ru from qt6-translations-l10n";
  Trigger(&window_, QStringLiteral("ExchangeLogM"));
  QWidget* log = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == "Журнал обмена") log = w;
  ASSERT_TRUE(log);
  InDialog([&] { ClickButton(log, QStringLiteral("Сохранить")); },
           [&](QDialog& d) {
             QStringList texts;
             for (const QPushButton* b : d.findChildren<QPushButton*>()) texts << b->text();
             for (const QLabel* l : d.findChildren<QLabel*>()) texts << l->text();
             EXPECT_TRUE(texts.contains("Отмена")) << texts;
             EXPECT_TRUE(texts.contains("&Сохранить") || texts.contains("Сохранить")) << texts;
             for (const char* english : {"Cancel", "&Save", "Save", "Look in:", "File &name:"})
               EXPECT_FALSE(texts.contains(english)) << english << texts;
             d.reject();
           });
  log->close();
}

// Status panels edge to edge in their widths; menus and message boxes in
// the forms' font.
TEST_F(RussianConfigurator, StatusBarAndFonts) {
  const int widths[] = {1181, 2500, 2500, 1421};
  int left = 0;
  for (int i = 0; i < 4; ++i) {
    const QRect panel =
        Find<QLabel>(&window_, QStringLiteral("StatusBar1_Panel%1").arg(i + 1))->geometry();
    EXPECT_EQ(panel.left(), left) << "panel " << i + 1;
    EXPECT_EQ(panel.width(), Twips(widths[i])) << "panel " << i + 1;
    left += panel.width();
  }

  auto same_font = [](const QFont& font) {
    return font.families() == FormFont().families() && font.pointSizeF() == FormFont().pointSizeF();
  };
  for (const char* menu : {"FileM", "AddM", "ViewM", "HelpM"})
    EXPECT_TRUE(same_font(Find<QMenu>(&window_, QString::fromLatin1(menu))->font())) << menu;
  std::optional<QFont> box_font;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    box_font = box->font();
    box->done(QMessageBox::Ok);
  });
  poll.start();
  Trigger(&window_, QStringLiteral("MonitorM"));
  ASSERT_TRUE(box_font);
  EXPECT_TRUE(same_font(*box_font)) << box_font->toString().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  // Qt takes the system locale from the environment.
  qputenv("LC_ALL", "ru_RU.UTF-8");
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
