// Classic little-endian TIFF files assembled byte by byte from the entries a
// test lists, for the directories libtiff refuses to write: missing required
// tags, zero or hostile sizes, strips that do not match their tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum RawType : uint16_t {
  kRawByte = 1,
  kRawAscii = 2,
  kRawShort = 3,
  kRawLong = 4,
  kRawRational = 5,
};

// One IFD entry; `value` holds the count values as little-endian bytes.
// Up to four bytes go inline, longer values behind the directory.
struct RawEntry {
  uint16_t tag = 0;
  uint16_t type = kRawShort;
  uint32_t count = 0;
  std::vector<uint8_t> value;
};

RawEntry shortEntry(uint16_t tag, std::vector<uint16_t> values);
RawEntry longEntry(uint16_t tag, std::vector<uint32_t> values);

struct RawIfd {
  std::vector<RawEntry> entries;
  // Strip data. Unless the entries list them, StripOffsets and
  // StripByteCounts are added to point at these bytes.
  std::vector<std::vector<uint8_t>> strips;
  // The blocks in `strips` are tiles: TileOffsets and TileByteCounts are
  // added for them instead.
  bool tiled = false;

  // Replaces the entry of the same tag, or adds it.
  RawIfd& set(RawEntry entry);
  RawIfd& remove(uint16_t tag);
};

// A minimal uncompressed stripped image: ImageWidth, ImageLength,
// BitsPerSample, SamplesPerPixel, PhotometricInterpretation (MinIsBlack),
// RowsPerStrip and the one strip of `strip` bytes.
RawIfd basicIfd(uint32_t width, uint32_t height, uint16_t bits, std::vector<uint8_t> strip,
                uint16_t samplesPerPixel = 1);

struct RawTiff {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> ifdOffsets;                 // where each directory was placed
  std::vector<std::vector<uint32_t>> stripOffsets;  // where each directory's strips were placed
};

// The directories chained in order, entries sorted by tag. Strip data comes
// first in each directory's part of the file, so listing StripOffsets
// explicitly does not move the strips.
RawTiff buildRawTiff(const std::vector<RawIfd>& ifds);
RawTiff writeRawTiff(const std::string& path, const std::vector<RawIfd>& ifds);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The bytes of the file at path; none when it cannot be read.
std::vector<uint8_t> readBytes(const std::string& path);
