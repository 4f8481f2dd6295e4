// The histogram line: what it writes read back as it was, with the specs of -ignore and the
// three channels of -perchannel, and two lines whose specs differ refused by the merge.

#include "app/histogram_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "library_harness.h"

namespace {

// A histogram of maxval 1000 in the basis perchannel: channel c holds c + 1 at value 0 and
// 10 - c - 1 at value 1000, 10 pixels.
HistogramData perchannelHistogram(const IgnoreSpecs& ignore) {
  HistogramData data;
  data.head.images = 7;
  data.head.basis = HistogramBasis::perchannel;
  data.head.ignore = ignore;
  data.counts.count = 3;
  data.counts.maxval = 1000;
  data.counts.pixels = 10;
  for (int c = 0; c < 3; ++c) {
    data.counts.hist[c] = tessAllocateTable<Histogram>("a test histogram");
    data.counts.hist[c]->fill(0);
    (*data.counts.hist[c])[0] = static_cast<std::uint64_t>(c + 1);
    (*data.counts.hist[c])[1000] = static_cast<std::uint64_t>(10 - c - 1);
  }
  return data;
}

// The lines of text added up as -merge does: the line of the sum, or the message of the fault.
std::string mergeText(const std::string& text) {
  ErrorsThrow errorsThrow;
  HistogramReader reader;
  reader.name = "lines";
  reader.stream.reset(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
  HistogramData sum;
  try {
    while (readHistogramLine(&reader, &sum)) {
    }
  } catch (const RunEnded& ended) {
    return ended.what();
  }
  std::string line;
  formatHistogramLine(sum.head, sum.counts, line);
  return line;
}

TEST(HistogramLine, WhatIsWrittenReadsBackAsItWasSpecsAndChannelsIncluded) {
  IgnoreSpecs ignore;
  ignore.count = 3;
  ignore.text[0] = "0";
  ignore.text[1] = "10-20";
  ignore.text[2] = "a\"b\\c\t\xe9";
  std::string line;
  const HistogramData data = perchannelHistogram(ignore);
  formatHistogramLine(data.head, data.counts, line);
  EXPECT_EQ(line,
            "{\"images\":7,\"maxval\":1000,\"basis\":\"perchannel\",\"ignore\":[\"0\",\"10-20\","
            "\"a\\\"b\\\\c\\u0009\\u00e9\"],\"pixels\":10,\"bins\":[[[0,1],[1000,9]],[[0,2],"
            "[1000,8]],[[0,3],[1000,7]]]}\n");
  // Read back and written again, alone and as the sum of itself with itself.
  EXPECT_EQ(mergeText(line), line);
  std::string twice;
  HistogramData doubled = perchannelHistogram(ignore);
  doubled.head.images = 14;
  doubled.counts.pixels = 20;
  for (int c = 0; c < 3; ++c) {
    for (std::uint64_t& count : *doubled.counts.hist[c]) count *= 2;
  }
  formatHistogramLine(doubled.head, doubled.counts, twice);
  EXPECT_EQ(mergeText(line + line), twice);

  // Specs that differ in any way, or in one line only, are refused.
  std::string other;
  for (const IgnoreSpecs& changed : {IgnoreSpecs{},
                                     [&] {
                                       IgnoreSpecs fewer = ignore;
                                       fewer.count = 2;
                                       return fewer;
                                     }(),
                                     [&] {
                                       IgnoreSpecs renamed = ignore;
                                       renamed.text[1] = "10-21";
                                       return renamed;
                                     }()}) {
    const HistogramData differing = perchannelHistogram(changed);
    formatHistogramLine(differing.head, differing.counts, other);
    EXPECT_EQ(mergeText(line + other),
              "the histogram file 'lines', line 2: \"ignore\" differs from the first line's");
  }
  // No line is longer than the longest line of its maxval, basis and specs.
  EXPECT_LE(line.size() - 1, longestHistogramLine(1000, HistogramBasis::perchannel, ignore));
}

}  // namespace
