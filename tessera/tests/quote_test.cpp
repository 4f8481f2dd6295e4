// The quoting of names and option texts in messages, byte by byte: what is shown as it is and
// what is escaped.

#include <gtest/gtest.h>

#include <string>

#include "tessera/message.h"

namespace {

using tessera::quoteForMessage;

using namespace std::string_literals;

TEST(Quoting, ControlBytesAndBytesOutsideUtf8AreEscapedAndTheRestShownAsItIs) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"", "''"},
      {"dir/an image.pgm", "'dir/an image.pgm'"},
      {"it's ~\\$x", "'it's ~\\$x'"},
      {"two\nlines", "'two\\x0alines'"},
      {"\x1b[2J\r\t\x7f", "'\\x1b[2J\\x0d\\x09\\x7f'"},
      {"a\0b"s, "'a\\x00b'"},
      // UTF-8: letters of two, three and four bytes as they are.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'"},
      {"\xc2\xa0\xdf\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "'\xc2\xa0\xdf\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf'"},
      // C1 controls, written in UTF-8 (U+009B is a CSI of its own) or as bare bytes.
      {"\xc2\x80\xc2\x9b", "'\\xc2\\x80\\xc2\\x9b'"},
      {"\x9b[2J", "'\\x9b[2J'"},
      // Not UTF-8: a stray continuation, an overlong form, a surrogate, past U+10FFFF, a
      // character cut short by the end or by another byte, a byte no UTF-8 holds.
      {"\x80", "'\\x80'"},
      {"\xc0\xaf\xe0\x80\xaf", "'\\xc0\\xaf\\xe0\\x80\\xaf'"},
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
      {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
      {"\xe2\x82", "'\\xe2\\x82'"},
      {"\xe2\x82x", "'\\xe2\\x82x'"},
      {"\xff\xfe", "'\\xff\\xfe'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteForMessage(c.text), c.shown);
  }
}

}  // namespace
