// Names in Windows-1251 as the programs show them.
#include <gtest/gtest.h>

#include "cp1251.h"

namespace {

TEST(Cp1251Test, DecodesThePage) {
  const struct {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"Level_1", "Level_1"},                       // ASCII unchanged
      {"\xCD\xE0\xF1\xEE\xF1_1", "Насос_1"},        // А..я block
      {"\xA8\xB8", "Ёё"},                           // outside the block
      {"\xB9\x88", "№€"},                           // three-byte forms
      {"\x98", "\xEF\xBF\xBD"},                     // undefined byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(zentrik::Cp1251ToUtf8(c.bytes), c.utf8) << c.utf8;
}

}  // namespace
