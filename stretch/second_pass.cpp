// The second pass: its maps prepared from an image's levels, and each row written through them.

#include "stretch/second_pass.h"

#include <cstddef>
#include <cstdint>

#include "image/image.h"
#include "stretch/counted.h"
#include "stretch/mapped_rows.h"
#include "stretch/stretch.h"

namespace {

// The header of the output of an image: of the output's maxval, and for a PAM whose samples are
// bits, GRAYSCALE when -outmaxval is given, since the samples are then no longer bits.
ImageHeader outputHeaderOf(const CommandLine& cmdline, const ImageHeader& image) {
  ImageHeader header = image;
  header.maxval = outputRangeOf(cmdline, image.maxval).maxval;
  if (cmdline.outmaxvalSpec && image.tupleType == TupleType::blackAndWhite) {
    header.tupleType = TupleType::grayscale;
  }
  if (cmdline.outmaxvalSpec && image.tupleType == TupleType::blackAndWhiteAlpha) {
    header.tupleType = TupleType::grayscaleAlpha;
  }
  return header;
}

// Makes a grey image's map write each sample that -ignore names as it is, scaled to the output's
// maxval. A grey pixel is ignored by its one sample, so the map alone can keep it.
void keepIgnoredSamples(const CommandLine& cmdline, Sample maxval, Sample outMaxval,
                        BrightnessMap& map) {
  for (int k = 0; k < cmdline.ignoreCount; ++k) {
    const IgnoreSpec& spec = cmdline.ignore[k];
    for (Sample v = spec.lo; v <= spec.hi && v <= maxval; ++v) {
      map[v] = scaleToOutput(v, maxval, outMaxval);
    }
  }
}

// Writes a row read as samples: remapped, then with alpha and the colour pixels that -ignore
// keeps scaled from the input's maxval to the output's.
void writeRowOfSamples(SecondPass& pass, const Sample* in, TessOutput* out) {
  const RowLayout& layout = pass.layout;
  const Sample maxval = layout.image.maxval;
  const Sample outMaxval = pass.outMaxval;
  auto* samples = reinterpret_cast<Sample*>(pass.outRow.get());
  const auto depth = static_cast<std::size_t>(layout.depth);
  const auto colours = static_cast<std::size_t>(layout.colours);
  remapSamples(in, layout, pass.maps, samples);
  if (pass.ignoresColours || (layout.alpha && outMaxval != maxval)) {
    for (std::size_t i = 0; i < layout.samples; i += depth) {
      if (layout.alpha)
        samples[i + depth - 1] = scaleToOutput(in[i + depth - 1], maxval, outMaxval);
      if (pass.ignoresColours && matchesIgnore(*pass.cmdline, in + i, layout.colours)) {
        for (std::size_t c = 0; c < colours; ++c) {
          samples[i + c] = scaleToOutput(in[i + c], maxval, outMaxval);
        }
      }
    }
  }
  tessWriteSamples(out, samples, pass.header, 0);
}

// Writes a row of bytes of a colour image in which -ignore keeps pixels. A row with no byte that
// could belong to such a pixel takes the fast path; any other is remapped whole and the pixels
// that match copied back before it is written.
void writeRowKeepingIgnored(SecondPass& pass, const std::uint8_t* in, TessOutput* out) {
  const RowLayout& layout = pass.layout;
  std::uint8_t* outRow = pass.outRow.get();
  if (!mayHoldIgnoredBytes(*pass.cmdline, in, layout)) {
    remapRow(in, layout, pass.maps, outRow, out);
    return;
  }
  remapBytesInto(in, layout, pass.maps, outRow);
  restoreIgnoredBytes(pass.ignore, in, layout, outRow);
  if (layout.image.format == kPlainPpm) {
    tessWritePlainBytes(out, outRow, layout.image);
  } else {
    writeMappedBytes(out, outRow, layout, nullptr);
  }
}

}  // namespace

OwnedTable<std::uint8_t[]> allocateSecondPassRow(const RowLayout& imageLayout) {
  const RowLayout layout = choosePassLayout(imageLayout);
  return allocateRowBuffer(layout, layout.bytes);
}

SecondPass prepareSecondPass(const RowLayout& imageLayout, const ImageLevels& levels,
                             const CommandLine& cmdline, StretchTables* tables,
                             std::uint8_t* inRow) {
  SecondPass pass;
  pass.layout = choosePassLayout(imageLayout);
  pass.inRow = inRow;
  pass.cmdline = &cmdline;
  const RowLayout& layout = pass.layout;
  const ImageHeader& image = layout.image;
  const Sample maxval = image.maxval;
  BrightnessMap* brightnessMaps = tables != nullptr ? tables->brightnessMaps : nullptr;
  if (brightnessMaps == nullptr) {
    pass.ownBrightnessMaps = tessAllocateTables<BrightnessMap>(
        static_cast<std::size_t>(levels.count), "the brightness maps");
    brightnessMaps = pass.ownBrightnessMaps.get();
  }
  const OutputRange range = outputRangeOf(cmdline, maxval);
  // A grey image's map keeps its ignored pixels itself, but a colour pixel is ignored by all its
  // samples together, which no map of one channel can see.
  pass.ignoresColours = cmdline.ignoreCount > 0 && layout.colours == 3;
  const ImageHeader outImage = outputHeaderOf(cmdline, image);
  pass.outMaxval = outImage.maxval;
  RemapMaps& maps = pass.maps;
  maps.brightmax = cmdline.brightmax != 0;
  // One map for each set of levels: with -perchannel one a channel, otherwise one that every
  // channel shares.
  for (int c = 0; c < 3; ++c) {
    const int set = c < levels.count ? c : 0;
    if (set == c) {
      BrightnessMap& map = brightnessMaps[static_cast<std::size_t>(c)];
      buildChannelMap(levels.channel[c], maxval, range, map);
      if (layout.colours == 1) keepIgnoredSamples(cmdline, maxval, range.maxval, map);
    }
    maps.samples.channel[c] = brightnessMaps[static_cast<std::size_t>(set)].data();
  }
  if (cmdline.keephues && layout.colours == 3) {
    HueFactors* hueFactors =
        tableOf(tables, &StretchTables::hueFactors, pass.ownHueFactors, "the factors of -keephues");
    computeHueFactors(brightnessMaps[0], maxval, range.maxval, *hueFactors);
    maps.hueFactors = hueFactors;
  }
  // Raw 16-bit rows of one map into an 8-bit output, the commonest use of -outmaxval, go through
  // a table from each word to its byte, with no row of samples between.
  const bool narrows = layout.form == RowForm::words && !layout.alpha && !pass.ignoresColours &&
                       maps.hueFactors == nullptr && levels.count == 1 && outImage.maxval < 256 &&
                       outImage.tupleType == image.tupleType;
  if (narrows) {
    pass.rows = PassRows::narrowed;
    pass.header = outImage;
    pass.narrowWordMap = tessAllocateTable<NarrowWordMap>("the word map");
    prepareNarrowWordMap(maps.samples.channel[0], maxval, outImage.maxval,
                         pass.narrowWordMap.get());
    return pass;
  }
  if ((pass.ignoresColours && layout.form != RowForm::bytes) || outImage.maxval != maxval ||
      outImage.tupleType != image.tupleType) {
    pass.rows = PassRows::samples;
    pass.header = outImage;
    pass.layout = chooseSampleLayout(image);
    pass.ownInRow = allocateRowBuffer(pass.layout, pass.layout.bytes);
    pass.outRow = allocateRowBuffer(pass.layout, pass.layout.bytes);
    pass.inRow = pass.ownInRow.get();
    return pass;
  }
  pass.header = image;
  if (layout.form == RowForm::bytes) {
    pass.byteMaps =
        tessAllocateTables<ByteMap>(static_cast<std::size_t>(levels.count), "the byte maps");
    for (int c = 0; c < 3; ++c) {
      const auto set = static_cast<std::size_t>(c < levels.count ? c : 0);
      if (set == static_cast<std::size_t>(c)) {
        buildByteMap(brightnessMaps[set], maxval, pass.byteMaps[set]);
      }
      maps.bytes.channel[c] = &pass.byteMaps[set];
    }
  }
  if (layout.form == RowForm::words && maps.hueFactors == nullptr && !layout.alpha &&
      levels.count == 1 &&
      static_cast<std::uint64_t>(layout.samples) * static_cast<std::uint64_t>(image.rows) >=
          kWordMapSamples) {
    pass.wordMap = tessAllocateTable<WordMap>("the word map");
    prepareWordMap(maps.samples.channel[0], maxval, pass.wordMap.get());
    maps.words = pass.wordMap.get();
  }
  if (pass.ignoresColours) pass.rows = PassRows::keepingIgnored;
  return pass;
}

void beginSecondPass(SecondPass& pass, TessOutput* out) {
  tessWriteImageHeader(out, pass.header);
  const RowLayout& layout = pass.layout;
  if (pass.rows == PassRows::keepingIgnored) {
    prepareIgnoreTables(*pass.cmdline, layout.image.maxval, 3, &pass.ignore);
    pass.outRow = allocateRowBuffer(layout, layout.bytes);
  } else if (pass.rows == PassRows::remapped) {
    const std::size_t room = remapRowRoom(layout);
    if (room > 0) pass.outRow = allocateRowBuffer(layout, room);
  }
}

void stretchOtherRow(SecondPass& pass, const std::uint8_t* in, TessOutput* out) {
  switch (pass.rows) {
    case PassRows::remapped:
      remapRow(in, pass.layout, pass.maps, pass.outRow.get(), out);
      return;
    case PassRows::narrowed:
      writeWordsAsBytes(out, in, pass.layout, *pass.narrowWordMap);
      return;
    case PassRows::samples:
      writeRowOfSamples(pass, reinterpret_cast<const Sample*>(in), out);
      return;
    case PassRows::keepingIgnored:
      writeRowKeepingIgnored(pass, in, out);
      return;
  }
}
