// The block classification and the digit parsing of the plain reader against the byte-by-byte
// definitions: a carry that crosses a byte, or a mask off by one byte, shows here first.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/text_blocks.h"
#include "tessera/pnm.h"
#include "tests/kernel_paths.h"

namespace {

using kernels::parseDigitsBefore;
using tessera::isDigit;
using tessera::isPnmSpace;

// The classifiers of numbers and of PBM bits, each with the digits it marks.
struct ClassifierCase {
  std::string name;
  bool bits;  // marks only '0' and '1'
};

TextBlock classify(const ClassifierCase& classifier, const unsigned char* block) {
  return classifier.bits ? classifyBitText(block) : classifyText(block);
}

// Checks every bit of both masks of the block against isDigit (or '0' and '1') and isPnmSpace.
void expectClassified(const ClassifierCase& classifier, const unsigned char* block) {
  TextBlock classes = classify(classifier, block);
  for (int k = 0; k < kTextBlockBytes; ++k) {
    bool digit = classifier.bits ? block[k] == '0' || block[k] == '1' : isDigit(block[k]);
    EXPECT_EQ((classes.digits >> k & 1) != 0, digit) << "byte " << k;
    EXPECT_EQ((classes.spaces >> k & 1) != 0, isPnmSpace(block[k])) << "byte " << k;
  }
}

TEST(PlainText, EveryByteValueIsClassifiedAtEveryPositionOfABlock) {
  // Neighbours of every kind around the byte under test: digits, whitespace, and bytes whose
  // low seven bits are a digit or whitespace.
  const std::string background =
      "0 9\t1\n2\r3\v4\f5/6:7\x80"
      "8\xb0\xa0\xff";
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (const ClassifierCase& classifier :
         {ClassifierCase{path.name, false}, ClassifierCase{path.name + ", bits", true}}) {
      SCOPED_TRACE(classifier.name);
      unsigned char block[kTextBlockBytes];
      for (int k = 0; k < kTextBlockBytes; ++k) {
        block[k] = static_cast<unsigned char>(background[k % background.size()]);
      }
      for (int position = 0; position < kTextBlockBytes; ++position) {
        const unsigned char saved = block[position];
        for (int value = 0; value < 256; ++value) {
          block[position] = static_cast<unsigned char>(value);
          SCOPED_TRACE("value " + std::to_string(value) + " at " + std::to_string(position));
          expectClassified(classifier, block);
          if (HasFailure()) return;
        }
        block[position] = saved;
      }
      // Blocks of uniform bytes, where carries between bytes would add up.
      for (int value = 0; value < 256; ++value) {
        std::fill(block, block + kTextBlockBytes, static_cast<unsigned char>(value));
        SCOPED_TRACE("all bytes " + std::to_string(value));
        expectClassified(classifier, block);
        if (HasFailure()) return;
      }
    }
  }
}

// The text of value with leading zeros up to length digits, then a blank.
std::string paddedNumber(std::uint32_t value, int length) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(length) - digits.size(), '0') + digits + " ";
}

// Each number is preceded by digits of another, which must not count.
template <int kMaxDigits>
void expectParsedBefore(std::uint32_t value) {
  for (int length = static_cast<int>(std::to_string(value).size()); length <= kMaxDigits;
       ++length) {
    std::string text = "98765432 " + paddedNumber(value, length);
    const auto* stop = reinterpret_cast<const unsigned char*>(text.data() + text.size() - 1);
    ASSERT_EQ(parseDigitsBefore<kMaxDigits>(stop, static_cast<unsigned>(length)), value) << text;
  }
}

TEST(PlainText, DigitsBeforeAnEndAreParsedAtEveryLength) {
  for (std::uint32_t value = 0; value <= 9999; ++value) expectParsedBefore<4>(value);
  for (std::uint32_t value = 0; value <= 99999; ++value) expectParsedBefore<8>(value);
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::uint32_t> large(0, 99999999);
  for (int i = 0; i < 20000; ++i) expectParsedBefore<8>(large(rng));
  expectParsedBefore<8>(99999999);
}

}  // namespace
