/*
 * Turns lists of tag entries into the bytes of a classic TIFF file. buildRawTiff lays each
 * directory out front to back as strips, long values, then entries, and patches its offset into
 * the link left by the directory before. Types, counts and values are written as given, so a
 * directory may contradict itself.
 */
#include "tests/support/raw_tiff.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;

// Shifting fixes the byte order whatever the host's own: 0x0102 becomes 02 01.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

bool hasTag(const RawIfd& ifd, uint16_t tag) {
  return std::any_of(ifd.entries.begin(), ifd.entries.end(),
                     [tag](const RawEntry& e) { return e.tag == tag; });
}

// TIFF wants offsets on word boundaries, so this runs before anything whose offset is recorded.
void padToWord(std::vector<uint8_t>& out) {
  if (out.size() % 2) out.push_back(0);
}

}  // namespace

RawEntry shortEntry(uint16_t tag, std::vector<uint16_t> values) {
  RawEntry e{tag, kRawShort, static_cast<uint32_t>(values.size()), {}};
  for (uint16_t v : values) put16(e.value, v);
  return e;
}

RawEntry longEntry(uint16_t tag, std::vector<uint32_t> values) {
  RawEntry e{tag, kRawLong, static_cast<uint32_t>(values.size()), {}};
  for (uint32_t v : values) put32(e.value, v);
  return e;
}

// Removing first keeps a single entry per tag, so a later set overrides an earlier one, as when a
// test changes one tag of a basicIfd.
RawIfd& RawIfd::set(RawEntry entry) {
  remove(entry.tag);
  entries.push_back(std::move(entry));
  return *this;
}

RawIfd& RawIfd::remove(uint16_t tag) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [tag](const RawEntry& e) { return e.tag == tag; }),
                entries.end());
  return *this;
}

RawIfd basicIfd(uint32_t width, uint32_t height, uint16_t bits, std::vector<uint8_t> strip,
                uint16_t samplesPerPixel) {
  RawIfd ifd;
  // BitsPerSample carries one value per sample: three 16-bit samples give {16, 16, 16}.
  // RowsPerStrip equals the height, so the single strip covers the image.
  ifd.set(longEntry(256, {width}))
      .set(longEntry(257, {height}))
      .set(shortEntry(258, std::vector<uint16_t>(samplesPerPixel, bits)))
      .set(shortEntry(262, {1}))
      .set(shortEntry(277, {samplesPerPixel}))
      .set(longEntry(278, {height}));
  ifd.strips.push_back(std::move(strip));
  return ifd;
}

RawTiff buildRawTiff(const std::vector<RawIfd>& ifds) {
  RawTiff file;
  std::vector<uint8_t>& out = file.bytes;
  out = {'I', 'I', 42, 0};
  size_t nextLink = out.size();  // where the offset of the next IFD goes
  put32(out, 0);
  // Works on a copy, since entries are added and sorted below and the caller's list must stay as
  // it was.
  for (RawIfd ifd : ifds) {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    for (const auto& strip : ifd.strips) {
      padToWord(out);
      offsets.push_back(static_cast<uint32_t>(out.size()));
      counts.push_back(static_cast<uint32_t>(strip.size()));
      out.insert(out.end(), strip.begin(), strip.end());
    }
    // Records where the strips really are, even if the directory lists other offsets.
    file.stripOffsets.push_back(offsets);
    const uint16_t offsetsTag = ifd.tiled ? kTileOffsets : kStripOffsets;
    const uint16_t countsTag = ifd.tiled ? kTileByteCounts : kStripByteCounts;
    // An entry the test listed itself wins, which is how offsets and counts come to disagree with
    // the data.
    if (!hasTag(ifd, offsetsTag)) ifd.set(longEntry(offsetsTag, offsets));
    if (!hasTag(ifd, countsTag)) ifd.set(longEntry(countsTag, counts));
    // TIFF requires ascending tags. The stable sort keeps the given order of entries that share a
    // tag.
    std::stable_sort(ifd.entries.begin(), ifd.entries.end(),
                     [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });

    // Values longer than four bytes go first, so the directory can point at them.
    std::vector<uint32_t> valueAt(ifd.entries.size(), 0);
    for (size_t i = 0; i < ifd.entries.size(); ++i) {
      const auto& v = ifd.entries[i].value;
      // Two shorts fill the entry's four bytes; three need six and go outside.
      if (v.size() <= 4) continue;
      padToWord(out);
      valueAt[i] = static_cast<uint32_t>(out.size());
      out.insert(out.end(), v.begin(), v.end());
    }
    padToWord(out);
    const uint32_t ifdOffset = static_cast<uint32_t>(out.size());
    file.ifdOffsets.push_back(ifdOffset);
    // The directory's place is known only now. For the first one this fills bytes 4 to 7 of the
    // header.
    patch32(out, nextLink, ifdOffset);
    put16(out, static_cast<uint16_t>(ifd.entries.size()));
    for (size_t i = 0; i < ifd.entries.size(); ++i) {
      const RawEntry& e = ifd.entries[i];
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      if (e.value.size() <= 4) {
        // Short values sit at the front of the field: the short 8 becomes 08 00 00 00.
        std::vector<uint8_t> inline4(e.value);
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      } else {
        put32(out, valueAt[i]);
      }
    }
    // The link stays 0 unless another directory follows, and 0 ends the chain.
    nextLink = out.size();
    put32(out, 0);
  }
  return file;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

RawTiff writeRawTiff(const std::string& path, const std::vector<RawIfd>& ifds) {
  RawTiff file = buildRawTiff(ifds);
  writeBytes(path, file.bytes);
  return file;
}
