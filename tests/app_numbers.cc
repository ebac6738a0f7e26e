// The configurator's number reading and number texts.
#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <cfloat>
#include <cmath>
#include <limits>

#include "numbers.h"

namespace {

// Expected result for text too large for a double, such as "1e400", and also an input that both
// integer conversions must refuse.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text is decoded as UTF-8 because one case holds Cyrillic. The value is compared exactly,
// without tolerance.
struct ReadCase {
  const char* text;
  double value;
};

TEST(ReadNumber, ReadsTheNumberAtTheStart) {
  // Reading stops at the first character that cannot continue the number and keeps what came
  // before: "12 34" gives 12, "1 000,5" gives 1, and "1e+" gives 1 because an exponent without
  // digits is dropped. With no digits before the stop the result is 0, and "0x10" is 0 because the
  // x ends it.
  const ReadCase cases[] = {
      {"", 0},          {"abc", 0},        {"12", 12},        {"   12", 12},     {"\t7", 7},
      {"-3.25", -3.25}, {"+4", 4},         {"5abc", 5},       {"12 34", 12},    {"2.5e3", 2500},
      {"2.5E-1", 0.25}, {"1e", 1},         {"1e+", 1},        {"3.x", 3},       {".5", 0.5},
      {"5.", 5},        {"-", 0},          {".", 0},          {"- 5", 0},       {"0x10", 0},
      {"007", 7},       {"Число 5", 0},    {"1e400", kInf},   {"-1e400", -kInf}, {"1e-400", 0},
      // The comma is a decimal separator as well; one separator at most.
      {"1,5", 1.5},     {"7,9", 7.9},      {"-3,25", -3.25},  {",5", 0.5},      {"5,", 5},
      {",", 0},         {"2,5e3", 2500},   {"1,5,3", 1.5},    {"1.5,3", 1.5},   {"1,5.3", 1.5},
      {"0,1234568", 0.1234568},            {"1 000,5", 1}};
  for (const ReadCase& c : cases)
    EXPECT_EQ(ReadNumber(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

// An empty optional means the conversion refuses the value, which keeps a refusal distinct from a
// valid 0.
struct IntCase {
  double value;
  std::optional<int32_t> int32;
  std::optional<int16_t> int16;
};

TEST(Conversion, RoundsHalfToEvenAndRefusesWhatDoesNotFit) {
  constexpr auto none = std::nullopt;
  // The range is judged after rounding, so the edges are not symmetric. 32767.5 ties to the even
  // 32768 and no longer fits 16 bits, while -32768.5 ties to -32768 and does.
  const IntCase cases[] = {{2.5, 2, 2},
                           {3.5, 4, 4},
                           {-2.5, -2, -2},
                           {-3.5, -4, -4},
                           {0.5, 0, 0},
                           {1.5, 2, 2},
                           {2.4999, 2, 2},
                           {32767.4, 32767, 32767},
                           {32767.5, 32768, none},
                           {-32768.5, -32768, -32768},
                           {-32769, -32769, none},
                           {2147483647.4, 2147483647, none},
                           {2147483647.5, none, none},
                           {-2147483648.5, -2147483648, none},
                           {-2147483649.0, none, none},
                           {kInf, none, none},
                           {-kInf, none, none}};
  for (const IntCase& c : cases) {
    EXPECT_EQ(ToInt32(c.value), c.int32) << c.value;
    EXPECT_EQ(ToInt16(c.value), c.int16) << c.value;
  }
}

// The same value in both forms: monitor never uses an exponent and shows at least one decimal,
// general may switch to an exponent.
struct FloatCase {
  float value;
  const char* monitor;
  const char* general;
};

TEST(FloatText, MonitorPatternAndGeneralForm) {
  // 0.099999994f separates the two: seven decimals round it to "0.1", seven significant digits
  // keep "0.09999999". A negative value that rounds to zero loses its minus sign in the monitor
  // form only.
  const FloatCase cases[] = {
      {3, "3.0", "3"},
      {12.5, "12.5", "12.5"},
      {0.123456789f, "0.1234568", "0.1234568"},
      {-2.25, "-2.25", "-2.25"},
      {123456.7f, "123456.7", "123456.7"},
      {1234567, "1234567.0", "1234567"},
      {1e7f, "10000000.0", "1e+07"},
      {0.05f, "0.05", "0.05"},
      {0.0001f, "0.0001", "0.0001"},
      {0.00001f, "0.00001", "1e-05"},
      {0.099999994f, "0.1", "0.09999999"},
      {1e-10f, "0.0", "1e-10"},
      {-1e-10f, "0.0", "-1e-10"},
      {0, "0.0", "0"},
      {FLT_MAX, "340282300000000000000000000000000000000.0", "3.402823e+38"}};
  // The C locale fixes the point as separator, whatever locale the test runs in.
  const QLocale c = QLocale::c();
  for (const FloatCase& f : cases) {
    EXPECT_EQ(MonitorFloatText(f.value, c).toStdString(), f.monitor);
    EXPECT_EQ(GeneralFloatText(f.value, c).toStdString(), f.general);
  }
}

TEST(FloatText, UsesTheLocalesDecimalSeparator) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  EXPECT_EQ(MonitorFloatText(-12.5f, russian), QStringLiteral("-12,5"));
  EXPECT_EQ(GeneralFloatText(-12.5f, russian), QStringLiteral("-12,5"));
  // The separator also changes in the mantissa of the exponent form.
  EXPECT_EQ(GeneralFloatText(1.5e-7f, russian), QStringLiteral("1,5e-07"));
}

// The test runs with a Russian numeric locale (see its CTest environment).
TEST(FloatText, DefaultsToTheSystemSeparator) {
  // The calls below pass no locale, so their result depends on the environment; a wrong one stops
  // the test here with a hint.
  ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","))
      << "run with LC_ALL=ru_RU.UTF-8, as CTest does";
  EXPECT_EQ(MonitorFloatText(3), QStringLiteral("3,0"));
  EXPECT_EQ(GeneralFloatText(0.25f), QStringLiteral("0,25"));
}

TEST(Texts, TruthWordsAndTypeNames) {
  EXPECT_EQ(TruthText(true), QStringLiteral("True"));
  EXPECT_EQ(TruthText(false), QStringLiteral("False"));
  const char* names[] = {"Boolean", "Integer", "Timer", "Float", "Error", "Error"};
  // Paired with the names by index. Codes on either side of 0 to 3 both give "Error".
  const int32_t codes[] = {0, 1, 2, 3, 4, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TypeName(codes[i]).toStdString(), names[i]);
}

}  // namespace
