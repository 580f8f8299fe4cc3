/*
 * Formats a directory record, with the SubIFDs nested in it, as indented text lines or as one JSON
 * object. Both forms walk the tree by recursion, parent first, and stop early at a record that
 * carries an error, whose other fields were not filled in. Sizes go through jsonNumber in both, so
 * a value held as NaN shows as null even in the text. The SubIFDs must be attached and the levels
 * marked before a directory is formatted.
 */
#include "cli/listing_output.h"

#include "cli/json_writer.h"
#include "cli/summary.h"

namespace cli {

namespace {

struct Name {
  double value;
  const char* name;
};

// The comparison is exact and the first match wins; NaN equals no entry, so it gives nullptr like
// an unlisted number.
template <size_t N>
const char* nameOf(double value, const Name (&names)[N]) {
  for (const Name& n : names) {
    if (n.value == value) return n.name;
  }
  return nullptr;
}

// "5 (LZW)", or the number alone when it has no name.
template <size_t N>
std::string numberAndName(double value, const Name (&names)[N]) {
  const char* name = nameOf(value, names);
  return jsonNumber(value) + (name ? std::string(" (") + name + ")" : std::string());
}

// Codes 8 and 32946 share a name; the number printed in front keeps them apart.
const Name kCompressions[] = {
    {1, "none"},         {2, "CCITT RLE"},   {3, "CCITT G3"},   {4, "CCITT G4"},
    {5, "LZW"},          {6, "old JPEG"},    {7, "JPEG"},       {8, "deflate"},
    {32773, "PackBits"}, {32946, "deflate"}, {34676, "SGILog"}, {34677, "SGILog24"},
    {34925, "LZMA"},     {50000, "ZSTD"},    {50001, "WebP"},
};
const Name kSampleFormats[] = {{1, "uint"},    {2, "int"},         {3, "float"},
                               {4, "untyped"}, {5, "complex int"}, {6, "complex float"}};
const Name kPlanarConfigs[] = {{1, "contig"}, {2, "separate"}};

// The singular is for exactly 1, so 0 gives "0 rows".
std::string count(double n, const char* one, const char* many) {
  return jsonNumber(n) + " " + (n == 1 ? one : many);
}

std::string layoutText(const ListedDirectory& d) {
  if (d.tiled) return "tiles of " + jsonNumber(d.tileLength) + " x " + jsonNumber(d.tileWidth);
  return "strips of " + count(d.rowsPerStrip, "row", "rows");
}

std::string numbersJson(const std::vector<double>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += jsonNumber(values[i]);
  }
  return out + "]";
}

std::string messageText(const HostMessage& error) {
  std::string text = error.message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return "Error [" + error.id + "]: " + text;
}

// Where a UTF-8 sequence of the text begins at or before `at`.
size_t characterStart(const std::string& text, size_t at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  // Bytes of the form 10xxxxxx continue a character, so the loop above has moved back past them to
  // its first byte.
  return at;
}

}  // namespace

std::string firstLineOf(const std::string& text, size_t width) {
  const size_t end = text.find_first_of("\r\n");
  std::string line = text.substr(0, end);
  // Line breaks alone are not counted as left out: "abc\n" gives "abc", while "abc\n\ndef" gives
  // "abc...".
  bool cut = end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos;
  if (line.size() > width) {
    // With width 60 and a two-byte character at offsets 59 and 60, the line keeps 59 bytes; half a
    // character would come out as an escaped byte.
    line.resize(characterStart(line, width));
    cut = true;
  }
  return cut ? line + "..." : line;
}

std::string listingText(const ListedDirectory& d, const std::string& label, int depth) {
  // The depth must not be negative, as the cast would turn it into a huge count; depth 2 gives
  // four spaces.
  std::string out(2 * static_cast<size_t>(depth), ' ');
  out += label + " at offset " + jsonNumber(d.offset) + ": ";
  if (d.error) return out + messageText(*d.error) + "\n";
  if (d.level) out += "level " + std::to_string(d.level) + " of " + d.levelOfName + ", ";
  out += count(d.rows, "row", "rows") + " x " + count(d.columns, "column", "columns") + ", ";
  const char* format = nameOf(d.sampleFormat, kSampleFormats);
  out += count(d.samplesPerPixel, "sample", "samples") + " of " +
         count(d.bitsPerSample, "bit", "bits") + " (" +
         (format ? format : "sample format " + jsonNumber(d.sampleFormat)) + ")";
  out += ", compression " + numberAndName(d.compression, kCompressions);
  out += ", photometric " + describePhotometric(d.photometric);
  out += ", " + layoutText(d);
  out += ", planar " + numberAndName(d.planarConfig, kPlanarConfigs);
  out += ", orientation " + jsonNumber(d.orientation);
  // jsonString also escapes control characters, so a tag's bytes cannot break up the line.
  if (!d.description.empty()) out += ", description " + jsonString(firstLineOf(d.description));
  out += "\n";
  for (size_t s = 0; s < d.subifds.size(); ++s) {
    out += listingText(d.subifds[s], "SubIFD " + std::to_string(s + 1), depth + 1);
  }
  return out;
}

std::string listingJson(const ListedDirectory& d) {
  std::string out = "{\"offset\": " + jsonNumber(d.offset);
  if (d.error) {
    // The second brace closes the directory's own object, which ends here.
    return out + ", \"error\": {\"id\": " + jsonString(d.error->id) +
           ", \"message\": " + jsonString(d.error->message) + "}}";
  }
  // Each pair brings its own leading comma, which works because offset is already in the object.
  auto number = [&](const char* key, double v) {
    out += std::string(", \"") + key + "\": " + jsonNumber(v);
  };
  if (d.level) {
    number("level", d.level);
    number("level_of", d.levelOf);
  }
  auto text = [&](const char* key, const std::string& v) {
    out += std::string(", \"") + key + "\": " + jsonString(v);
  };
  number("rows", d.rows);
  number("columns", d.columns);
  number("planes", d.planes);
  text("dtype", d.dtype);
  text("region_dtype", d.regionDtype);
  number("photometric", d.photometric);
  out += std::string(", \"tiled\": ") + (d.tiled ? "true" : "false");
  // Tiled and striped directories have the same keys; the one that does not apply is null.
  out += ", \"rows_per_strip\": " + (d.tiled ? std::string("null") : jsonNumber(d.rowsPerStrip));
  out += ", \"tile_shape\": " +
         (d.tiled ? numbersJson({d.tileLength, d.tileWidth}) : std::string("null"));
  number("compression", d.compression);
  number("bits_per_sample", d.bitsPerSample);
  number("samples_per_pixel", d.samplesPerPixel);
  number("sample_format", d.sampleFormat);
  number("planar_config", d.planarConfig);
  number("depth", d.depth);
  text("route", d.route);
  out += std::string(", \"colour_converted\": ") + (d.colourConverted ? "true" : "false");
  out += ", \"subifd_offsets\": " + numbersJson(d.subifdOffsets);
  number("subfile_type", d.subfileType);
  number("orientation", d.orientation);
  text("description", d.description);
  text("software", d.software);
  text("datetime", d.dateTime);
  number("x_resolution", d.xResolution);
  number("y_resolution", d.yResolution);
  number("resolution_unit", d.resolutionUnit);
  out += ", \"extra_samples\": " + numbersJson(d.extraSamples);
  out += ", \"subifds\": [";
  for (size_t s = 0; s < d.subifds.size(); ++s) {
    if (s) out += ", ";
    // The nested object has no line feed, so the whole tree stays on one line.
    out += listingJson(d.subifds[s]);
  }
  return out + "]}";
}

}  // namespace cli
