// What people type as tag values and numbers, read by the one reader of
// the configurator, the command-line tool and the gateway.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "value_reader.h"

namespace {

using zentrik::Reading;

struct Case {
  int type;
  std::string text;
  Reading reading;
  int32_t integer = 0;  // Boolean, Integer, Timer
  float real = 0;       // Float
};

TEST(ValueReaderTest, TakesTheWholeTextAsAValueOfTheType) {
  const Reading ok = Reading::kValue, bad = Reading::kNotAValue, range = Reading::kOutOfRange;
  const Case cases[] = {
      // Booleans: the words the programs show and their Russian forms.
      {0, "True", ok, 1}, {0, "false", ok, 0}, {0, "TRUE", ok, 1},
      {0, "Истина", ok, 1}, {0, "ЛОЖЬ", ok, 0}, {0, "да", ok, 1}, {0, "Нет", ok, 0},
      {0, " 1 ", ok, 1}, {0, "0", ok, 0},
      {0, "2", bad}, {0, "0.5", bad}, {0, "", bad}, {0, "yes", bad}, {0, "truex", bad},
      // Integers: groups of three, a sign, blanks around.
      {1, "12", ok, 12}, {1, " -5\t", ok, -5}, {1, "+7", ok, 7}, {1, "\u22123", ok, -3},
      {1, "1 500", ok, 1500}, {1, "1\u00A0500", ok, 1500}, {1, "-32 768", ok, -32768},
      {1, "32767", ok, 32767}, {1, "32768", range}, {1, "-32769", range},
      {1, "abc", bad}, {1, "12abc", bad}, {1, "", bad}, {1, "   ", bad}, {1, "2,5", bad},
      {1, "1e3", bad}, {1, "1 50", bad}, {1, "1500 000", bad}, {1, "1  500", bad},
      {1, " 500", ok, 500}, {1, "1 500 ", ok, 1500}, {1, "- 5", bad}, {1, "1,500", bad},
      // Timers: 32 bits, far beyond them still a number.
      {2, "2 147 483 647", ok, INT32_MAX}, {2, "-2147483648", ok, INT32_MIN},
      {2, "2147483648", range}, {2, "99999999999999999999999", range}, {2, "7,9", bad},
      // Floats: a comma or a full stop, an exponent.
      {3, "21,5", ok, 0, 21.5f}, {3, "21.5", ok, 0, 21.5f}, {3, "1 500,25", ok, 0, 1500.25f},
      {3, "-0,25", ok, 0, -0.25f}, {3, ",5", ok, 0, 0.5f}, {3, "5.", ok, 0, 5.0f},
      {3, "1e3", ok, 0, 1000.0f}, {3, "1,5E-2", ok, 0, 0.015f}, {3, "3", ok, 0, 3.0f},
      {3, "0.1", ok, 0, 0.1f}, {3, "1e-50", ok, 0, 0.0f}, {3, "-0", ok, 0, -0.0f},
      {3, "1e39", range}, {3, "-1e39", range}, {3, "1e400", range}, {3, "3.4028235e38", ok, 0, 3.4028235e38f},
      {3, "abc", bad}, {3, "12abc", bad}, {3, "", bad}, {3, "1 500", ok, 0, 1500.0f},
      {3, "1,5,5", bad}, {3, "1.500,5", bad}, {3, "inf", bad}, {3, "nan", bad}, {3, "e5", bad},
      {3, "1e", bad}, {3, ".", bad}, {3, "0x10", bad},
      // Not UTF-8, and a type that cannot be written.
      {1, "\xFF", bad}, {0, "\xC4", bad}, {1, "\xC0\xB1", bad}, {4, "1", bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " text '" + c.text + "'");
    zentrik::TegValue v{-1, -1, -1};
    EXPECT_EQ(zentrik::ReadTegValue(c.type, c.text, &v), c.reading);
    if (c.reading != ok) {
      EXPECT_EQ(v.type, -1) << "left unchanged";
      continue;
    }
    EXPECT_EQ(v.type, c.type);
    if (c.type == 3)
      EXPECT_EQ(std::bit_cast<uint32_t>(v.real), std::bit_cast<uint32_t>(c.real)) << v.real;
    else
      EXPECT_EQ(v.integer, c.integer);
  }
}

TEST(ValueReaderTest, WholeNumbersInTheirRange) {
  const struct {
    std::string text;
    Reading reading;
    int64_t number = 0;
  } cases[] = {
      {"5", Reading::kValue, 5},      {" 199 ", Reading::kValue, 199},
      {"1", Reading::kValue, 1},      {"0", Reading::kOutOfRange},
      {"256", Reading::kOutOfRange},  {"1e10", Reading::kNotAValue},
      {"5abc", Reading::kNotAValue},  {"", Reading::kNotAValue},
      {"abc", Reading::kNotAValue},   {"5,0", Reading::kNotAValue},
  };
  for (const auto& c : cases) {
    int64_t n = -1;
    EXPECT_EQ(zentrik::ReadWholeNumber(c.text, 1, 255, &n), c.reading) << c.text;
    EXPECT_EQ(n, c.reading == Reading::kValue ? c.number : -1) << c.text;
  }
}

}  // namespace
