/*
 * Turns the lines of MANIFEST.tsv into rows, turns a row into a read request, and checks what the
 * read gives. The expected outcome is worked out from the row's own text fields, so a test needs
 * no table of results. Numbers stay as text until used: codeOf turns an empty field into -1, while
 * dimsOf and requestOfRow parse directly and throw on text that is no number.
 */
#include "tests/support/corpus_manifest.h"

#include <tiffio.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/support/fd_count.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) fields.push_back(f);
  // getline yields nothing after a final tab, so the empty last field is added by hand: "a\t"
  // gives "a" and "".
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

}  // namespace

long codeOf(const std::string& field) {
  if (field.empty() || !isdigit(static_cast<unsigned char>(field[0]))) return -1;
  return std::stol(field);
}

std::vector<ManifestRow> manifestRows() {
  std::vector<ManifestRow> rows;
  std::ifstream in(OVLEN_CORPUS_DIR "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f = splitTabs(line);
    // The row is filled by position, so a line with fewer fields is padded with empty strings and
    // f[14] always exists.
    f.resize(15);
    rows.push_back(ManifestRow{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                               f[11], f[12], f[13], f[14]});
  }
  return rows;
}

bool requestOfRow(const ManifestRow& row, ReadRequest& request) {
  request.filename = std::string(OVLEN_CORPUS_DIR "/") + row.file;
  const size_t sub = row.dirIndex.find(".s");
  if (row.dirIndex.empty()) {
    request.index = 1;
  } else if (sub == std::string::npos) {
    request.index = std::stod(row.dirIndex);
  } else {
    // "2.s1" becomes parent 1, as libtiff counts directories from zero, and k = 1, the first entry
    // of that parent's SubIFD offsets. The directory is then selected by offset, not by index.
    const auto parent = static_cast<uint16_t>(std::stoi(row.dirIndex.substr(0, sub)) - 1);
    const size_t k = std::stoul(row.dirIndex.substr(sub + 2));
    const std::vector<uint64_t> offsets = subIfdOffsets(request.filename, parent);
    if (k > offsets.size()) return false;
    request.offset = static_cast<double>(offsets[k - 1]);
  }
  return true;
}

std::string rowTestName(const ManifestRow& row, size_t index) {
  std::string name = row.file + "_" + row.dirIndex;
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  // GoogleTest takes only letters, digits and underscores in a parameter's name; the index keeps
  // names apart that became equal by the replacement.
  return name + "_" + std::to_string(index);
}

void expectReadAlike(const SamePixels& group, const std::optional<RegionAxis>& rows,
                     const std::optional<RegionAxis>& cols) {
  HostImage first;
  for (const std::string& file : group.files) {
    SCOPED_TRACE(file);
    ReadRequest request = requestFor(std::string(OVLEN_CORPUS_DIR "/") + file);
    request.rows = rows;
    request.cols = cols;
    HostCallResult result = readTiff(request);
    ASSERT_TRUE(succeeded(result));
    const HostImage image = hostImageOf(result.results[0].get());
    // Empty dimensions mean that no file has been read yet. A failed read returns above, leaving
    // the later files unread.
    if (first.dims.empty()) {
      first = image;
    } else {
      EXPECT_TRUE(sameImage(image, first)) << "differs from " << group.files[0];
    }
  }
}

bool isRgbaRow(const ManifestRow& row) {
  const long photometric = codeOf(row.photometric);
  const long compression = codeOf(row.compression);
  return photometric == PHOTOMETRIC_YCBCR || compression == COMPRESSION_OJPEG ||
         compression == COMPRESSION_JPEG;
}

std::string expectedError(const ManifestRow& row) {
  // Files whose first directory libtiff cannot read: the module opens only
  // the header, so the failure shows when the directory is selected.
  if (row.dirIndex.empty()) return "ZELVAN:ovlen:invalidDirIndex";
  if (row.width.empty()) return "ZELVAN:ovlen:invalidOffset";  // a SubIFD libtiff cannot read
  const long bits = codeOf(row.bits);
  // Depths from 33 to 63 and above 64 are refused before the RGBA test, so a 48-bit JPEG row
  // expects this error and not rgbaBitDepth.
  if (bits > 32 && bits != 64) return "ZELVAN:ovlen:unsupportedBitDepth";
  if (isRgbaRow(row)) return bits == 8 ? "" : "ZELVAN:ovlen:rgbaBitDepth";
  if (expectedClass(static_cast<uint16_t>(bits), static_cast<uint16_t>(codeOf(row.sampleFormat))) ==
      zuClassUnknown) {
    return "ZELVAN:ovlen:unsupportedSampleFormat";
  }
  return "";
}

std::vector<size_t> dimsOf(const ManifestRow& row, size_t planes) {
  std::vector<size_t> dims{std::stoul(row.height), std::stoul(row.width), planes};
  if (dims.back() == 1) dims.pop_back();
  return dims;
}

bool readsAsItsRowSays(const ManifestRow& row, const ReadRequest& request, HostCallResult& result) {
  HostCallOptions options = quietOptions();
  options.memoryLimit = size_t(1) << 30;
  const std::string error = expectedError(row);
  const size_t fds = openFdCount();
  result = readTiff(request, options);
  EXPECT_EQ(openFdCount(), fds);
  // This comes before the check of the expected error, because damage may stop the read earlier,
  // with another id. A fault input that reads successfully is held to the same rules as a sound
  // file.
  if (!result.ok && row.isFaultInput()) {
    // A broken file may fail in many ways; it must fail as a clean error.
    const std::string& id = result.error.id;
    EXPECT_TRUE(id.rfind("ZELVAN:ovlen:", 0) == 0 || id == "host:outOfMemory") << id;
    return false;
  }
  if (!error.empty()) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.id, error) << result.error.message;
    return false;
  }
  EXPECT_TRUE(succeeded(result));
  return result.ok;
}
