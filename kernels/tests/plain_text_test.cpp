// The block classification and the digit parsing of the plain reader against the byte-by-byte
// definitions: a carry that crosses a byte, or a mask off by one byte, shows here first. Then the
// variants of each level that take numbers and PBM digits from windows of text against the plain
// variants, on hostile text, with the window's bytes between pages that may not be read.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/text_blocks.h"
#include "kernels/variants.h"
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

// A page of text between two pages that may not be read: a kernel that reads a byte before the
// page or after it faults.
struct GuardedPage {
  std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  unsigned char* map = static_cast<unsigned char*>(
      mmap(nullptr, 3 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  unsigned char* page = map + size;
  GuardedPage() {
    if (map == MAP_FAILED || mprotect(page, size, PROT_READ | PROT_WRITE) != 0) std::abort();
  }
  ~GuardedPage() { munmap(map, 3 * size); }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
};

// Text of numbers as the plain raster has them, and as it should not: how long the numbers are,
// what parts them, and how often a byte that belongs in neither comes.
struct TextRecipe {
  const char* name;
  int longestNumber;   // digits, leading zeros included
  const char* spaces;  // the whitespace between numbers, one of them at a time
  int longestSpace;    // bytes of whitespace between two numbers
  int strangeOneIn;    // one number in this many is followed by a strange byte (0: none)
  bool bits;           // digits '0' and '1' alone, as plain PBM has them
};

constexpr TextRecipe kRecipes[] = {
    {"numbers of up to three digits after single blanks", 3, " ", 1, 0, false},
    {"numbers of up to five digits after blanks and line feeds", 5, " \n", 1, 0, false},
    {"whitespace of every kind in runs", 4, " \t\n\v\f\r", 4, 0, false},
    {"overlong numbers with leading zeros", 10, " \n", 2, 0, false},
    {"comments, bytes >= 128, NULs and letters among the numbers", 4, " \n\t", 2, 6, false},
    {"PBM digits packed", 70, "\n", 1, 0, true},
    {"PBM digits apart", 1, " \n\t\r", 3, 0, true},
    {"PBM digits among strange bytes", 8, " \n", 2, 5, true},
};

std::string makeText(const TextRecipe& recipe, std::mt19937& rng, std::size_t size) {
  static const std::string kStrange("#x\x80\xff\0-+:/\xb0\xa0", 11);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string text;
  while (text.size() < size) {
    const int digits = 1 + below(recipe.longestNumber);
    for (int k = 0; k < digits; ++k) {
      text += static_cast<char>(recipe.bits ? '0' + below(2) : '0' + below(10));
    }
    if (recipe.strangeOneIn != 0 && below(recipe.strangeOneIn) == 0) {
      text += kStrange[static_cast<std::size_t>(below(static_cast<int>(kStrange.size())))];
    }
    const int spaces = 1 + below(recipe.longestSpace);
    const std::string kinds = recipe.spaces;
    for (int k = 0; k < spaces; ++k) {
      text += kinds[static_cast<std::size_t>(below(static_cast<int>(kinds.size())))];
    }
  }
  text.resize(size);
  return text;
}

// The windows a text is tried in: every length up to the text's, which covers every length mod
// 64 several times, with the readable bytes before the start from none to more than a number's
// digits, placed at the start of the guarded page and at its end.
template <typename Check>
void forEveryWindow(const std::string& text, GuardedPage& guarded, Check check) {
  for (std::size_t before : {0, 3, 4, 8, 9}) {
    for (std::size_t length = 0; before + length <= text.size(); ++length) {
      const std::size_t bytes = before + length;
      for (bool atEnd : {false, true}) {
        unsigned char* readable = atEnd ? guarded.page + guarded.size - bytes : guarded.page;
        std::memcpy(readable, text.data(), bytes);
        check(TextWindow{readable, readable + before, readable + bytes}, before, length);
      }
    }
  }
}

// The counts of samples or digits a row may want from a window: a few, a block's worth, and
// more than the window holds.
constexpr std::size_t kCounts[] = {1, 5, 16, 31, 33, 64, 65, 1000};

// The most bytes before its start that a variant may read to take the numbers of a window.
constexpr std::size_t kMaxDigitsRead = 8;

TEST(PlainText, EveryLevelTakesTheNumbersOfEveryWindowAsThePlainFormDoes) {
  KernelTable plain{};
  kernels::installPlainKernels(plain);
  GuardedPage guarded;
  std::mt19937 rng(23);
  constexpr std::size_t kSentinel = 0xdeadbeef;
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (const TextRecipe& recipe : kRecipes) {
      if (recipe.bits) continue;
      const std::string text = makeText(recipe, rng, 3 * kTextBlockBytes + 40);
      for (int maxDigits : {4, 8}) {
        SCOPED_TRACE(path.name + ", " + recipe.name + ", " + std::to_string(maxDigits) + " digits");
        TakePlainNumbers* plainForm =
            maxDigits == 4 ? plain.takePlainNumbers4 : plain.takePlainNumbers8;
        forEveryWindow(
            text, guarded, [&](const TextWindow& window, std::size_t before, std::size_t length) {
              // What the plain variant takes with room to read before the start, which it needs for
              // a number there; with less, a variant may take nothing, and leave the window to the
              // caller.
              std::string padded =
                  std::string(kMaxDigitsRead, ' ') + std::string(window.readable, window.end);
              const auto* paddedStart =
                  reinterpret_cast<const unsigned char*>(padded.data()) + kMaxDigitsRead + before;
              const TextWindow roomy{paddedStart - before - kMaxDigitsRead, paddedStart,
                                     paddedStart + length};
              for (std::size_t count : kCounts) {
                std::vector<Sample> want(count), have(count + 1, kSentinel);
                const unsigned char* wantStop = nullptr;
                const unsigned char* haveStop = nullptr;
                const std::size_t wantTaken = plainForm(roomy, want.data(), count, &wantStop);
                const std::size_t haveTaken =
                    takePlainNumbers(maxDigits, window, have.data(), count, &haveStop);
                const bool tookNothing = haveTaken == 0 && haveStop == window.start &&
                                         before < static_cast<std::size_t>(maxDigits);
                want.resize(wantTaken);
                const Sample past = have[count];
                have.resize(haveTaken);
                const bool same = haveTaken == wantTaken &&
                                  haveStop - window.start == wantStop - roomy.start && have == want;
                ASSERT_TRUE((same || tookNothing) && past == kSentinel)
                    << before << " bytes before, " << length << " in the window, " << count
                    << " wanted: have " << haveTaken << " taken, stop at "
                    << haveStop - window.start << "; want " << wantTaken << ", "
                    << wantStop - roomy.start << (past != kSentinel ? "; written past count" : "");
              }
            });
      }
    }
  }
}

TEST(PlainText, EveryLevelTakesThePbmDigitsOfEveryWindowAsThePlainFormDoes) {
  KernelTable plain{};
  kernels::installPlainKernels(plain);
  GuardedPage guarded;
  std::mt19937 rng(29);
  for (const KernelPath& path : kernelPaths()) {
    KernelsForced forced(path);
    for (const TextRecipe& recipe : kRecipes) {
      const std::string text = makeText(recipe, rng, 3 * kTextBlockBytes + 40);
      SCOPED_TRACE(path.name + ", " + recipe.name);
      forEveryWindow(
          text, guarded, [&](const TextWindow& window, std::size_t before, std::size_t length) {
            for (std::size_t count : kCounts) {
              // Digits already taken of the row, as when a row goes on after a window's end.
              for (std::size_t already : {std::size_t{0}, count / 2}) {
                std::vector<std::uint8_t> want(count + 1, 0xa5), have(count + 1, 0xa5);
                std::size_t wantTaken = already, haveTaken = already;
                const std::size_t wantUsed =
                    plain.takePlainDigits(window.start, window.end, want.data(), &wantTaken, count);
                const std::size_t haveUsed =
                    takePlainDigits(window.start, window.end, have.data(), &haveTaken, count);
                // The digits past those taken, up to count, may be written over.
                const bool pastCount = have[count] != 0xa5;
                want.resize(wantTaken);
                have.resize(haveTaken);
                ASSERT_TRUE(haveUsed == wantUsed && haveTaken == wantTaken && have == want &&
                            !pastCount)
                    << before << " bytes before, " << length << " in the window, " << count
                    << " wanted, " << already << " taken before: have " << haveUsed
                    << " bytes used, " << haveTaken << " taken; want " << wantUsed << ", "
                    << wantTaken << (pastCount ? "; written past count" : "");
              }
            }
          });
    }
  }
}

}  // namespace
