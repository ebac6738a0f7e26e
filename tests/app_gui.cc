// The configurator's windows driven by object name, against the real
// library and simulated stations on a pseudo-terminal. The library's state
// lives per process: run each test in a process of its own (CTest does).
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app_support.h"
#include "library.h"
#include "main_window.h"
#include "sim/frame.h"

namespace {

class Configurator : public testing::Test {
 protected:
  Configurator() {
    QDir::setCurrent(dir_.path());
    window_.show();
  }
  ~Configurator() override { QDir::setCurrent(QDir::tempPath()); }

  QTreeWidget* Groups() { return Find<QTreeWidget>(&window_, QStringLiteral("ListView1")); }
  QTreeWidget* Tags() { return Find<QTreeWidget>(&window_, QStringLiteral("ListView2")); }
  QString Panel(int n) {
    return Find<QLabel>(&window_, QStringLiteral("StatusBar1_Panel%1").arg(n))->text();
  }
  // Runs a menu command; the text of the message it showed, if any.
  QString Menu(const char* action) {
    return MessageText([&] { Trigger(&window_, QString::fromLatin1(action)); });
  }
  bool MonitorOn() {
    const bool checked = Find<QAction>(&window_, QStringLiteral("MonitorM"))->isChecked();
    EXPECT_EQ(Find<QTimer>(&window_, QStringLiteral("Часы1"))->isActive(), checked);
    return checked;
  }
  // The float text of the value column, with the system's separator.
  static QString Float(const char* text) {
    return QString::fromLatin1(text).replace(u'.', QLocale::system().decimalPoint());
  }

  Plant plant_;
  QTemporaryDir dir_;
  MainWindow window_;
};

QStringList Checks(const QTreeWidget* list) {
  QStringList marks;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    marks << (list->topLevelItem(i)->checkState(0) == Qt::Checked ? "x" : "-");
  return marks;
}

int32_t GroupSwitch(int32_t group) {
  int32_t on = -1, first = 0, count = 0;
  lib::GetInfoGrop(group, &on, &first, &count);
  return on;
}

TEST_F(Configurator, TypicalRun) {
  InDialog(
      [&] { Trigger(&window_, QStringLiteral("GropM")); },
      [&](QDialog& d) {
        Find<QComboBox>(&d, QStringLiteral("Комбо1"))->setCurrentText(QStringLiteral("COM1"));
        Find<QComboBox>(&d, QStringLiteral("Комбо2"))->setCurrentText(QStringLiteral("115200"));
        ClickButton(&d, QStringLiteral("Комманда3"));
        EXPECT_EQ(Text(d, "MetkaErr2"), "0");
        auto* found = Find<QListWidget>(&d, QStringLiteral("Sp2"));
        ASSERT_EQ(Entries(found), QStringList({"3", "17"}));
        const char* tag_counts[] = {"4", "3"};
        for (int row = 0; row < 2; ++row) {
          found->setCurrentRow(row);
          ClickButton(&d, QStringLiteral("Комманда4"));
          EXPECT_EQ(Text(d, "T_adrr"), found->item(row)->text());
          ClickButton(&d, QStringLiteral("Комманда5"));
          EXPECT_EQ(Text(d, "MetkaTeg"), tag_counts[row]);
          EXPECT_EQ(Text(d, "MetkaErr1"), "0");
          EXPECT_EQ(Text(d, "MetkaErr2"), "0");
        }
        EXPECT_EQ(Entries(Find<QListWidget>(&d, QStringLiteral("Sp1"))), QStringList({"3", "17"}));
        ClickButton(&d, QStringLiteral("Комманда1"));
      });

  // Закрыть listed the groups.
  EXPECT_EQ(Column(Groups(), 0), QStringList({"3", "17"}));
  EXPECT_EQ(Checks(Groups()), QStringList({"x", "x"}));
  EXPECT_EQ(Panel(1), "Групп : 2");
  EXPECT_EQ(Panel(2), "");
  EXPECT_EQ(Panel(3), "Всего тегов в проекте : 7");

  // A click lists the group's tags.
  ClickRow(Groups(), 1);
  EXPECT_EQ(Column(Tags(), 0), QStringList({"4", "5", "6"}));
  EXPECT_EQ(Column(Tags(), 1), QStringList({"Mixer_Run", "Batch_Count", "Outlet_Temp_Zone"}));
  EXPECT_EQ(Column(Tags(), 2), QStringList({"Boolean", "Integer", "Float"}));
  EXPECT_EQ(Column(Tags(), 3), QStringList({"", "", ""}));
  EXPECT_EQ(Checks(Tags()), QStringList({"x", "x", "x"}));
  EXPECT_EQ(Panel(2), "Тегов в группе : 3");
  ClickRow(Groups(), 0);
  EXPECT_EQ(Column(Tags(), 1), QStringList({"Pump", "Level", "Runtime", "Temperature"}));
  EXPECT_EQ(Column(Tags(), 2), QStringList({"Boolean", "Integer", "Timer", "Float"}));

  // Монитор shows the values and the cycle time.
  EXPECT_EQ(Menu("MonitorM"), "");
  EXPECT_TRUE(MonitorOn());
  const QStringList values = {"True", "-5", "123456", Float("12.5")};
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == values; })) << Column(Tags(), 3);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Скорость : \\d+$")).match(Panel(4)).hasMatch())
      << Panel(4);

  // Запись in the tag value dialog reaches the station's memory.
  InDialog([&] { DoubleClickRow(Tags(), 2); },
           [&](QDialog& d) {
             EXPECT_EQ(d.objectName(), "Форма4");
             EXPECT_EQ(Text(d, "T1"), "2");
             EXPECT_EQ(Text(d, "T2"), "Runtime");
             EXPECT_EQ(Text(d, "T3"), "Timer");
             EXPECT_EQ(Text(d, "T4"), "0");
             EXPECT_EQ(Text(d, "T5"), "123456");
             Type(d, "T4", QStringLiteral("4242"));
             ClickButton(&d, QStringLiteral("Комманда2"));
             EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(3, 0x104, 4) == 4242; }));
             d.close();
           });
  EXPECT_TRUE(WaitUntil([&] { return Tags()->topLevelItem(2)->text(3) == "4242"; }));

  // Switching the monitor off empties the value column and panel 4.
  EXPECT_EQ(Menu("MonitorM"), "");
  EXPECT_FALSE(MonitorOn());
  EXPECT_EQ(Column(Tags(), 3), QStringList({"", "", "", ""}));
  EXPECT_EQ(Panel(4), "");

  // Save, switch a group off, load: the saved switch is back.
  EXPECT_EQ(Menu("SaveM"), "");
  EXPECT_EQ(QFileInfo(QStringLiteral("Sorvik.con")).size(), 8923);
  ToggleCheck(Groups(), 1);
  EXPECT_EQ(GroupSwitch(1), 0);
  EXPECT_EQ(Menu("LoadM"), "");
  EXPECT_EQ(Column(Groups(), 0), QStringList({"3", "17"}));
  EXPECT_EQ(Checks(Groups()), QStringList({"x", "x"}));
  EXPECT_EQ(GroupSwitch(1), 1);
  EXPECT_EQ(Tags()->topLevelItemCount(), 0);
}

TEST_F(Configurator, MessagesOfTheMainWindow) {
  // An empty project after a refill.
  EXPECT_EQ(Menu("UpdateM"), "");
  EXPECT_EQ(Groups()->topLevelItemCount(), 0);
  const QStringList empty = {"Групп : 0", "", "Всего тегов в проекте : 0", ""};
  EXPECT_EQ(QStringList({Panel(1), Panel(2), Panel(3), Panel(4)}), empty);

  struct Case {
    std::function<void()> prepare;
    const char* action;
    const char* message;
  };
  const auto nothing = [] {};
  const auto write = [](int size) {
    return [size] {
      QFile file(QStringLiteral("Sorvik.con"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(size, '\0'));
    };
  };
  // The project file's messages name the file, its folder and the reason.
  const Case cases[] = {
      {nothing, "MonitorM", "Конфигурация не создана или не загружена"},
      {nothing, "LoadM", "Ошибка открытия файла «Sorvik.con» в папке «%1»: файла нет в этой папке"},
      {[] { QDir().mkdir(QStringLiteral("Sorvik.con")); }, "SaveM",
       "Ошибка открытия файла «Sorvik.con» в папке «%1»: под этим именем папка"},
      {[] { QDir().rmdir(QStringLiteral("Sorvik.con")); }, "SaveM", ""},
      {write(11), "LoadM",
       "Ошибка чтения файла «Sorvik.con» в папке «%1»: файл короче 8923 байт или повреждён"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    c.prepare();
    const QString message = QString::fromUtf8(c.message);
    EXPECT_EQ(Menu(c.action),
              message.contains(u'%') ? message.arg(QDir::currentPath()) : message);
    // The lists and the monitor stay as they were.
    EXPECT_EQ(QStringList({Panel(1), Panel(2), Panel(3), Panel(4)}), empty);
    EXPECT_FALSE(MonitorOn());
  }

  // The close box releases the port even when none was ever open.
  window_.close();
  EXPECT_EQ(lib::ErrorCode(), ZENTRIK_ERR_NO_PORT);
}

TEST_F(Configurator, MonitorColumns) {
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  ClickRow(Groups(), 0);
  // Tag 2 is not polled; its check box passes 0, then 1, then 0.
  for (int32_t flag : {0, 1, 0}) {
    ToggleCheck(Tags(), 2);
    EXPECT_EQ(lib::GetTegAktiv(2), flag);
  }
  plant_.sim.SetFaults(17, {.silent = true});

  EXPECT_EQ(Menu("MonitorM"), "");
  ASSERT_TRUE(MonitorOn());
  const QStringList values = {"True", "-5", "", Float("12.5")};
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == values; })) << Column(Tags(), 3);

  ClickRow(Groups(), 1);
  const QStringList bad = {"Bad", "Bad", "Bad"};
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == bad; })) << Column(Tags(), 3);

  // Off and at once on again: on as soon as the old poll thread has ended.
  EXPECT_EQ(Menu("MonitorM"), "");
  EXPECT_EQ(Column(Tags(), 3), QStringList({"", "", ""}));
  EXPECT_EQ(Menu("MonitorM"), "");
  EXPECT_TRUE(MonitorOn());
  plant_.sim.SetFaults(17, {});
  const QStringList healthy = {"False", "7", Float("-2.25")};
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == healthy; })) << Column(Tags(), 3);

  // The tag value dialog shows an unknown type code as Error and writes
  // nothing. The library takes such codes only for free slots of a project
  // file, so the index is typed in.
  ASSERT_EQ(Menu("SaveM"), "");
  {
    QFile file(QStringLiteral("Sorvik.con"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(1723 + 150));
    ASSERT_EQ(file.write("\x07", 1), 1);
  }
  ASSERT_EQ(Menu("LoadM"), "");
  ClickRow(Groups(), 0);
  InDialog([&] { DoubleClickRow(Tags(), 1); },
           [&](QDialog& d) {
             EXPECT_EQ(Text(d, "T2"), "Level");
             EXPECT_EQ(Text(d, "T3"), "Integer");
             Type(d, "T1", QStringLiteral("150"));
             ClickButton(&d, QStringLiteral("Комманда3"));
             EXPECT_EQ(Text(d, "T2"), "");
             EXPECT_EQ(Text(d, "T3"), "Error");
             EXPECT_EQ(Text(d, "T5"), "Error");
             Type(d, "T4", QStringLiteral("12"));
             Type(d, "T5", QStringLiteral("typed"));
             ClickButton(&d, QStringLiteral("Комманда2"));
             EXPECT_EQ(Text(d, "T5"), "typed");
           });

  // The close box stops polling and closes the port: it can be opened again.
  window_.close();
  EXPECT_EQ(lib::Ini_COM(1, 115200), 1) << lib::ErrorCode();
}

// The adapter pulled out while the monitor runs, and plugged in again: the
// line goes with its device path, and comes back as a new one behind it.
TEST_F(Configurator, MonitorShowsALostPort) {
  const QString link = dir_.filePath(QStringLiteral("line"));
  auto plug = [&] { return QFile::link(QString::fromStdString(plant_.sim.SlavePath()), link); };
  ASSERT_TRUE(plug());
  qputenv("ZENTRIK_COM1", QFile::encodeName(link));
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  ClickRow(Groups(), 1);
  EXPECT_EQ(Menu("MonitorM"), "");
  ASSERT_TRUE(MonitorOn());
  const QRegularExpression speed(QStringLiteral("^Скорость : \\d+$"));
  const QStringList healthy = {"False", "7", Float("-2.25")};
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == healthy; })) << Column(Tags(), 3);
  EXPECT_TRUE(speed.match(Panel(4)).hasMatch()) << Panel(4);

  plant_.sim.CloseLine();
  ASSERT_TRUE(QFile::remove(link));
  const QStringList bad = {"Bad", "Bad", "Bad"};
  EXPECT_TRUE(WaitUntil([&] { return Panel(4) == "Порт потерян" && Column(Tags(), 3) == bad; }))
      << Panel(4) << Column(Tags(), 3);

  plant_.sim.Replug();
  ASSERT_TRUE(plug());
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == healthy; })) << Column(Tags(), 3);
  EXPECT_TRUE(WaitUntil([&] { return speed.match(Panel(4)).hasMatch(); })) << Panel(4);

  EXPECT_EQ(Menu("MonitorM"), "");
  EXPECT_EQ(Panel(4), "");
}

// An import while the monitor runs: the line is taken one request at a
// time, so the values shown keep coming meanwhile.
TEST_F(Configurator, ImportShowsTheMonitorGoingOn) {
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  zsim::StationDef big{9, {}};
  for (int i = 0; i < 150; ++i)
    big.tags.push_back({"T" + std::to_string(i), zsim::Type::Integer,
                        uint16_t(0x400 + 2 * i), uint32_t(i)});
  plant_.sim.AddStation(big);
  ClickRow(Groups(), 0);
  EXPECT_EQ(Menu("MonitorM"), "");
  ASSERT_TRUE(MonitorOn());
  ASSERT_TRUE(WaitUntil([&] { return Column(Tags(), 3).value(1) == "-5"; })) << Column(Tags(), 3);

  bool importing = false, seen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    seen = seen || (importing && Column(Tags(), 3).value(1) == "77");
  });
  watch.start(20);
  InDialog([&] { Trigger(&window_, QStringLiteral("GropM")); },
           [&](QDialog& d) {
             Type(d, "T_adrr", QStringLiteral("9"));
             QTimer::singleShot(50, [&] { plant_.sim.Poke(3, 0x102, 2, 77); });
             importing = true;
             ClickButton(&d, QStringLiteral("Комманда5"));
             importing = false;
             ClickButton(&d, QStringLiteral("Комманда1"));
           });
  EXPECT_EQ(lib::GetAllGropTeg(), 3);
  EXPECT_TRUE(seen) << "the monitor showed the new value during the import";
}

// A project file may hold a type code beyond Float: it loads, and the tag
// list shows the type as "Error".
TEST_F(Configurator, LoadedTagOfAnUnknownTypeShowsError) {
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  ASSERT_EQ(lib::SaveFile(), 0);
  QFile file(QStringLiteral("Sorvik.con"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.seek(1723 + 1));  // the type code of tag 1
  ASSERT_EQ(file.write("\x05", 1), 1);
  file.close();
  EXPECT_EQ(Menu("LoadM"), "");
  ClickRow(Groups(), 0);
  EXPECT_EQ(Column(Tags(), 2), QStringList({"Boolean", "Error", "Timer", "Float"}));
}

// A port that never opened is no lost port: the status bar tells the cycle
// time as with no line at all.
TEST_F(Configurator, MonitorWithAPortThatDidNotOpenIsNotLost) {
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  EXPECT_NE(lib::Exit_COM(), 0);
  qputenv("ZENTRIK_COM1", QFile::encodeName(dir_.filePath(QStringLiteral("none"))));
  ClickRow(Groups(), 1);
  EXPECT_EQ(Menu("MonitorM"), "");
  ASSERT_TRUE(MonitorOn());
  const QStringList bad = {"Bad", "Bad", "Bad"};
  EXPECT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == bad; })) << Column(Tags(), 3);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Скорость : \\d+$")).match(Panel(4)).hasMatch())
      << Panel(4);
  EXPECT_EQ(Menu("MonitorM"), "");
}

TEST_F(Configurator, TagValueDialog) {
  ASSERT_EQ(ImportAll(window_), QStringList({"3", "17"}));
  ASSERT_EQ(Menu("MonitorM"), "");
  ClickRow(Groups(), 0);
  const QStringList values = {"True", "-5", "123456", Float("12.5")};
  ASSERT_TRUE(WaitUntil([&] { return Column(Tags(), 3) == values; })) << Column(Tags(), 3);

  InDialog(
      [&] { DoubleClickRow(Tags(), 0); },
      [&](QDialog& d) {
        EXPECT_EQ(Text(d, "T1"), "0");
        EXPECT_EQ(Text(d, "T2"), "Pump");
        EXPECT_EQ(Text(d, "T3"), "Boolean");
        EXPECT_EQ(Text(d, "T4"), "0");
        EXPECT_EQ(Text(d, "T5"), "True");

        // The text of the message the write showed, if any.
        auto write = [&](const char* tag, const char* value) {
          Type(d, "T1", QString::fromLatin1(tag));
          Type(d, "T4", QString::fromUtf8(value));
          return MessageText([&] { ClickButton(&d, QStringLiteral("Комманда2")); });
        };
        struct Case {
          const char* tag;
          const char* value;
          uint16_t addr;
          int size;
          std::optional<uint32_t> stored;  // nothing: refused with `refusal`
          const char* refusal = "";
        };
        const auto refused = std::nullopt;
        const char* integer_range = "Значение вне допустимого диапазона: −32768 … 32767";
        const char* timer_range =
            "Значение вне допустимого диапазона: −2147483648 … 2147483647";
        const QString float_range = QStringLiteral("Значение вне допустимого диапазона: −%1 … %1")
                                        .arg(Float("3.402823e+38"));
        const char* truth = "«%1» — не значение типа Boolean. Допустимо: True/False, "
                            "Истина/Ложь, Да/Нет, 1/0 (в любом регистре). Ничего не записано.";
        const char* integer = "«%1» — не значение типа Integer. Допустимо: целое число от "
                              "−32768 до 32767, разряды можно отделять пробелом: 1 500. "
                              "Ничего не записано.";
        const char* timer = "«%1» — не значение типа Timer. Допустимо: целое число от "
                            "−2147483648 до 2147483647, разряды можно отделять пробелом: "
                            "1 500. Ничего не записано.";
        const char* real = "«%1» — не значение типа Float. Допустимо: число с запятой или "
                           "точкой, например 21,5 или 1 500,25. Ничего не записано.";
        // Each accepted write changes the memory, so its arrival can be seen;
        // the whole text must be a value of the tag's type.
        const Case cases[] = {
            {"0", "0", 0x100, 1, 0},
            {"0", "True", 0x100, 1, 0xFF},
            {"0", "abc", 0x100, 1, refused, truth},
            {"0", "ложь", 0x100, 1, 0},
            {"0", "2", 0x100, 1, refused, truth},
            {"0", "0.5", 0x100, 1, refused, truth},
            {"0", "1", 0x100, 1, 0xFF},
            {"0", "False", 0x100, 1, 0},
            {"0", "-1", 0x100, 1, refused, truth},
            {"1", "2", 0x102, 2, 2},
            {"1", "2.5", 0x102, 2, refused, integer},
            {"1", "-1", 0x102, 2, 0xFFFF},
            {"1", "2,5", 0x102, 2, refused, integer},
            {"1", "12abc", 0x102, 2, refused, integer},
            {"1", "", 0x102, 2, refused, integer},
            {"1", "1 500", 0x102, 2, 1500},
            {"1", "40000", 0x102, 2, refused, integer_range},
            {"1", "-32768", 0x102, 2, 0x8000},
            {"1", "-32769", 0x102, 2, refused, integer_range},
            {"2", "7,9", 0x104, 4, refused, timer},
            {"2", "8", 0x104, 4, 8},
            {"2", "3000000000", 0x104, 4, refused, timer_range},
            {"2", "-2", 0x104, 4, 0xFFFFFFFE},
            {"3", "1.5", 0x108, 4, FloatBits(1.5f)},
            {"3", "-0,25", 0x108, 4, FloatBits(-0.25f)},
            {"3", "1,5", 0x108, 4, FloatBits(1.5f)},
            {"3", "abc", 0x108, 4, refused, real},
            {"3", "1e39", 0x108, 4, refused, ""},
            {"1", "1e10", 0x102, 2, refused, integer},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(testing::Message() << "tag " << c.tag << " value " << c.value);
          const uint32_t before = plant_.sim.Peek(3, c.addr, c.size);
          const QString shown = Text(d, "T5");
          const QString message = write(c.tag, c.value);
          if (c.stored) {
            EXPECT_EQ(message, "");
            EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(3, c.addr, c.size) == *c.stored; }))
                << plant_.sim.Peek(3, c.addr, c.size);
            continue;
          }
          EXPECT_EQ(message, *c.refusal ? QString::fromUtf8(c.refusal).arg(QString::fromUtf8(c.value)) : float_range);
          EXPECT_EQ(Text(d, "T5"), shown);
          // A later write in the same group goes out in the same write phase or
          // a later one: once it has arrived, a queued refused one would have.
          // A refused Boolean is followed by an Integer write, anything else by
          // a Boolean one.
          const bool on_pump = QString(c.tag) == "0";
          const uint16_t probe = on_pump ? 0x102 : 0x100;
          const uint32_t was = plant_.sim.Peek(3, probe, on_pump ? 2 : 1);
          const char* next = on_pump ? (was == 11 ? "12" : "11") : (was != 0 ? "0" : "1");
          EXPECT_EQ(write(on_pump ? "1" : "0", next), "");
          EXPECT_TRUE(WaitUntil([&] { return plant_.sim.Peek(3, probe, on_pump ? 2 : 1) != was; }));
          EXPECT_EQ(plant_.sim.Peek(3, c.addr, c.size), before);
        }

        // Чтение works from the typed index, which it leaves as typed.
        Type(d, "T1", QStringLiteral(" 3 "));
        EXPECT_TRUE(WaitUntil([&] {
          ClickButton(&d, QStringLiteral("Комманда3"));
          return Text(d, "T5") == Float("1.5");
        })) << Text(d, "T5");
        EXPECT_EQ(Text(d, "T1"), " 3 ");
        EXPECT_EQ(Text(d, "T2"), "Temperature");
        EXPECT_EQ(Text(d, "T3"), "Float");
        // An index outside the tag table, or no whole number, is refused and
        // changes nothing.
        const struct {
          const char* index;
          const char* message;
        } indices[] = {
            {"200", "Индекс тега вне допустимого диапазона: 0 … 199"},
            {"-1", "Индекс тега вне допустимого диапазона: 0 … 199"},
            {"1e12", "«1e12» — не число. Индекс тега: целое число от 0 до 199."},
            {"199,5", "«199,5» — не число. Индекс тега: целое число от 0 до 199."},
            {"3abc", "«3abc» — не число. Индекс тега: целое число от 0 до 199."},
            {"", "«» — не число. Индекс тега: целое число от 0 до 199."},
        };
        for (const auto& i : indices) {
          Type(d, "T1", QString::fromLatin1(i.index));
          for (const char* button : {"Комманда3", "Комманда2"})
            EXPECT_EQ(MessageText([&] { ClickButton(&d, QString::fromUtf8(button)); }),
                      QString::fromUtf8(i.message))
                << i.index << ' ' << button;
          EXPECT_EQ(Text(d, "T2"), "Temperature") << i.index;
        }
        d.close();
      });

  // Opened again from another row: that row's tag, and T4 back at 0.
  InDialog([&] { DoubleClickRow(Tags(), 3); },
           [&](QDialog& d) {
             EXPECT_EQ(Text(d, "T1"), "3");
             EXPECT_EQ(Text(d, "T2"), "Temperature");
             EXPECT_EQ(Text(d, "T4"), "0");
             EXPECT_EQ(Text(d, "T5"), Float("1.5"));
             d.close();
           });
  EXPECT_TRUE(WaitUntil([&] { return Tags()->topLevelItem(3)->text(3) == Float("1.5"); }));
}

TEST_F(Configurator, AddGroupsDialog) {
  InDialog(
      [&] { Trigger(&window_, QStringLiteral("GropM")); },
      [&](QDialog& d) {
        auto* port = Find<QComboBox>(&d, QStringLiteral("Комбо1"));
        auto* baud = Find<QComboBox>(&d, QStringLiteral("Комбо2"));
        auto* found = Find<QListWidget>(&d, QStringLiteral("Sp2"));
        auto* created = Find<QListWidget>(&d, QStringLiteral("Sp1"));
        auto labels = [&] {
          return QStringList({Text(d, "MetkaTeg"), Text(d, "MetkaErr1"), Text(d, "MetkaErr2")});
        };
        auto apply = [&] { ClickButton(&d, QStringLiteral("Комманда3")); };
        auto create = [&](const char* address) {
          Type(d, "T_adrr", QString::fromLatin1(address));
          ClickButton(&d, QStringLiteral("Комманда5"));
        };

        EXPECT_EQ(Text(d, "Метка3"), "Адрес");
        // Each code with its sentence on the line below it.
        auto words = [&] { return Text(d, "MetkaErrText"); };
        // No baud rate: code 5, and nothing goes on the line.
        port->setCurrentIndex(0);
        apply();
        EXPECT_EQ(Text(d, "MetkaErr2"), "5");
        EXPECT_EQ(words(), "Не выбрана скорость: допустимы 9600, 19200, 38400, 57600 и 115200");
        EXPECT_EQ(found->count(), 0);
        EXPECT_TRUE(plant_.sim.Log().empty());
        // No port: the library refuses with 1 and the scan finds nothing.
        port->setCurrentIndex(-1);
        baud->setCurrentText(QStringLiteral("115200"));
        apply();
        EXPECT_EQ(Text(d, "MetkaErr2"), "1");
        EXPECT_EQ(words(), "Не выбран COM-порт: есть только COM1 и COM2");
        EXPECT_EQ(found->count(), 0);
        // A device that is not there: named, with the system's reason.
        qputenv("ZENTRIK_COM2", "/nonexistent/ttyUSB9");
        port->setCurrentIndex(1);
        apply();
        EXPECT_EQ(Text(d, "MetkaErr2"), "3");
        EXPECT_TRUE(words().startsWith("Не удалось открыть COM2 (/nonexistent/ttyUSB9): ")) << words();
        EXPECT_GT(words().section(u':', 1).section(u'.', 0, 0).trimmed().size(), 3) << words();
        qunsetenv("ZENTRIK_COM2");

        port->setCurrentIndex(0);
        apply();
        EXPECT_EQ(Text(d, "MetkaErr2"), "0");
        EXPECT_EQ(words(), "");
        EXPECT_EQ(Entries(found), QStringList({"3", "17"}));
        // << with nothing selected empties the address.
        found->clearSelection();
        Type(d, "T_adrr", QStringLiteral("12"));
        ClickButton(&d, QStringLiteral("Комманда4"));
        EXPECT_EQ(Text(d, "T_adrr"), "");

        // A station that does not answer: two configuration queries.
        plant_.sim.ClearLog();
        create("5");
        EXPECT_EQ(labels(), QStringList({"Ошибка", "", "15"}));
        EXPECT_EQ(words(), "Станция 5 не ответила на запрос конфигурации");
        int queries = 0;
        for (const zsim::Exchange& e : plant_.sim.Log())
          queries += e.station == 5 && Command(e) == zsim::kConfig;
        EXPECT_EQ(queries, 6) << "two calls of three attempts";
        // An address that is no whole number, or not one of a station, sends
        // nothing.
        plant_.sim.ClearLog();
        for (const char* typed : {"3abc", "", "abc", "300", "0"}) {
          const QString expected =
              QString(typed) == "300" || QString(typed) == "0"
                  ? QStringLiteral("Адрес станции вне допустимого диапазона: 1 … 255")
                  : QStringLiteral("«%1» — не число. Адрес станции: целое число от 1 до 255.")
                        .arg(QString::fromLatin1(typed));
          EXPECT_EQ(MessageText([&] { create(typed); }), expected) << typed;
          EXPECT_EQ(labels(), QStringList({"", "", ""}));
        }
        EXPECT_TRUE(plant_.sim.Log().empty());
        // Blanks around the address are taken; it is listed as typed.
        create(" 3 ");
        EXPECT_EQ(labels(), QStringList({"4", "0", "0"}));
        EXPECT_EQ(words(), "");
        // The same station again: the library refuses it.
        create("3");
        EXPECT_EQ(labels(), QStringList({"4", "1", "18"}));
        EXPECT_EQ(words(), "Группа станции 3 уже есть в проекте");
        EXPECT_EQ(Entries(created), QStringList({" 3 "}));
        // A refused address: the labels of the import before are cleared, a
        // message says what is taken, and nothing is sent.
        plant_.sim.ClearLog();
        EXPECT_EQ(MessageText([&] { create("1e10"); }),
                  "«1e10» — не число. Адрес станции: целое число от 1 до 255.");
        EXPECT_EQ(labels(), QStringList({"", "", ""}));
        EXPECT_TRUE(plant_.sim.Log().empty());
        // A second Применить finds the port open and scans on it.
        apply();
        EXPECT_EQ(Text(d, "MetkaErr2"), "4");
        EXPECT_EQ(words(),
                  "Порт уже открыт; другой порт и скорость вступят в силу после перезапуска "
                  "программы");
        EXPECT_EQ(Entries(found), QStringList({"3", "17"}));
        ClickButton(&d, QStringLiteral("Комманда1"));
      });
  EXPECT_EQ(Column(Groups(), 0), QStringList({"3"}));

  // Reopened after Закрыть: as the user left it.
  InDialog(
      [&] { Trigger(&window_, QStringLiteral("GropM")); },
      [&](QDialog& d) {
        EXPECT_EQ(Find<QComboBox>(&d, QStringLiteral("Комбо1"))->currentText(), "COM1");
        EXPECT_EQ(Find<QComboBox>(&d, QStringLiteral("Комбо2"))->currentText(), "115200");
        EXPECT_EQ(Entries(Find<QListWidget>(&d, QStringLiteral("Sp1"))), QStringList({" 3 "}));
        EXPECT_EQ(Entries(Find<QListWidget>(&d, QStringLiteral("Sp2"))), QStringList({"3", "17"}));
        EXPECT_EQ(Text(d, "T_adrr"), "1e10");
        EXPECT_EQ(Text(d, "MetkaErr2"), "4");
        Type(d, "T_adrr", QStringLiteral("17"));
        ClickButton(&d, QStringLiteral("Комманда5"));
        EXPECT_EQ(Text(d, "MetkaErr1"), "0");
        d.close();
      });
  // The close box refills nothing, and the dialog starts afresh.
  EXPECT_EQ(Column(Groups(), 0), QStringList({"3"}));
  InDialog([&] { Trigger(&window_, QStringLiteral("GropM")); },
           [&](QDialog& d) {
             EXPECT_EQ(Find<QComboBox>(&d, QStringLiteral("Комбо1"))->currentIndex(), -1);
             EXPECT_EQ(Find<QComboBox>(&d, QStringLiteral("Комбо2"))->currentIndex(), -1);
             EXPECT_EQ(Find<QListWidget>(&d, QStringLiteral("Sp1"))->count(), 0);
             EXPECT_EQ(Find<QListWidget>(&d, QStringLiteral("Sp2"))->count(), 0);
             for (const char* name : {"T_adrr", "MetkaTeg", "MetkaErr1", "MetkaErr2"})
               EXPECT_EQ(Text(d, name), "") << name;
             // Esc does what Закрыть does: a refill, and the contents kept.
             Find<QComboBox>(&d, QStringLiteral("Комбо1"))->setCurrentIndex(1);
             QTest::keyClick(&d, Qt::Key_Escape);
             EXPECT_FALSE(d.isVisible());
           });
  EXPECT_EQ(Column(Groups(), 0), QStringList({"3", "17"}));
  InDialog([&] { Trigger(&window_, QStringLiteral("GropM")); },
           [&](QDialog& d) {
             EXPECT_EQ(Find<QComboBox>(&d, QStringLiteral("Комбо1"))->currentText(), "COM2");
           });
  EXPECT_EQ(Menu("UpdateM"), "");
  EXPECT_EQ(Column(Groups(), 0), QStringList({"3", "17"}));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
