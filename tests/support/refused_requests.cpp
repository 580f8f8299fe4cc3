/*
 * Builds a table of requests that a read must refuse, each with the message record and exact text
 * expected, and runs one of them through the entry point. refusedRequests first writes the small
 * files the requests name, then adds cases for the source of the file, the options, the choice of
 * directory, the sample layout, the region and the scratch memory. Fields of the wrong type cannot
 * be expressed in a ReadRequest, so those cases build a valid request and then swap one field.
 * callRefused makes the call for a single entry, with scratch memory refused where the entry asks
 * for it.
 */
#include "tests/support/refused_requests.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/support/fixture_writer.h"
#include "tests/support/module_call.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/scratch_seam.h"

namespace {

// Starts from a valid request for the first directory, so that a case states only what it changes
// and is refused for that alone.
ArrayPtr requestWith(const std::string& path, const std::function<void(ReadRequest&)>& edit) {
  ReadRequest request = requestFor(path);
  edit(request);
  return buildRequest(request);
}

// The request with its "pixelregion" replaced by a 1 × 2 struct of the given
// fields, each element's field `odd` (if any) a character array.
ArrayPtr requestWithRegion(const std::string& path, std::vector<const char*> fields,
                           const char* odd) {
  // The region set here is a placeholder: it makes the request carry a "pixelregion" field, which
  // is then replaced.
  ArrayPtr request = requestWith(path, [](ReadRequest& r) { r.rows = RegionAxis{0, 1, 1}; });
  ArrayPtr region(zuCreateStructMatrix_730(1, 2, static_cast<int>(fields.size()), fields.data()));
  for (size_t element = 0; element < 2; ++element) {
    for (const char* field : fields) {
      // Without an odd field the comparison is with the empty string, which matches none of the
      // names used, so the values are all numbers: 1 for "incr", 0 for the others.
      zuArray* value = std::string(field) == (odd ? odd : "")
                           ? zuCreateString("2")
                           : zuCreateDoubleScalar(std::string(field) == "incr" ? 1 : 0);
      zuSetField_730(region.get(), element, field, value);
    }
  }
  // Ownership of the region passes to the request, hence release and not get.
  zuSetField_730(request.get(), 0, "pixelregion", region.release());
  return request;
}

// The request with its field `name` (which it has) replaced by value.
ArrayPtr withField(ArrayPtr request, const char* name, zuArray* value) {
  zuSetField_730(request.get(), 0, name, value);
  return request;
}

// A char array of exactly these characters, NULs included.
zuArray* charArrayOf(const std::string& chars) {
  // zuCreateString takes a C string and would stop at the first NUL. An array of the right length
  // is made from filler characters, and the real ones are copied over it.
  zuArray* array = zuCreateString(std::string(chars.size(), 'x').c_str());
  std::memcpy(zuGetData(array), chars.data(), chars.size());
  return array;
}

// 16 × 16 pixels of 8-bit samples, in strips of 4 rows or in one 16 × 16
// tile, contiguous or in separate planes.
TiffImage smallImage(uint16_t samplesPerPixel, uint16_t planarConfig, bool tiled) {
  TiffImage image;
  image.width = image.height = 16;
  image.samplesPerPixel = samplesPerPixel;
  image.planarConfig = planarConfig;
  // Other sample counts keep the default photometric of 1.
  if (samplesPerPixel == 3) image.photometric = PHOTOMETRIC_RGB;
  image.rowsPerStrip = 4;
  // With both tile sizes set the writer makes tiles, and the strip height above no longer matters.
  if (tiled) image.tileWidth = image.tileLength = 16;
  // Comes after the layout is set, because the number of samples to fill depends on it.
  fillPattern(image, 2);
  return image;
}

}  // namespace

// The requests hold paths and not contents, so the files written here must still exist when
// callRefused runs them.
std::vector<RefusedRequest> refusedRequests(const TempDir& dir) {
  const std::string gray = dir.file("refused_gray.tif");
  writeTiff(gray, smallImage(1, PLANARCONFIG_CONTIG, false));
  const std::string separate = dir.file("refused_separate.tif");
  writeTiff(separate, smallImage(3, PLANARCONFIG_SEPARATE, false));
  const std::string tiled = dir.file("refused_tiled.tif");
  writeTiff(tiled, smallImage(1, PLANARCONFIG_CONTIG, true));
  const std::string tiledSeparate = dir.file("refused_tiled_separate.tif");
  writeTiff(tiledSeparate, smallImage(3, PLANARCONFIG_SEPARATE, true));
  TiffImage jpeg = smallImage(3, PLANARCONFIG_CONTIG, false);
  jpeg.compression = COMPRESSION_JPEG;
  // JPEG codes blocks of 8 × 8 pixels and libtiff wants strip heights in multiples of 8, so the 4
  // rows of smallImage would not do.
  jpeg.rowsPerStrip = 8;
  const std::string jpegStrips = dir.file("refused_jpeg_strips.tif");
  writeTiff(jpegStrips, jpeg);
  jpeg.tileWidth = jpeg.tileLength = 16;
  const std::string jpegTiles = dir.file("refused_jpeg_tiles.tif");
  writeTiff(jpegTiles, jpeg);
  const std::string deep = dir.file("refused_deep.tif");
  // Three files whose headers are well formed but whose samples the module does not take. The
  // strips have the full size, so that the sample layout is the only reason to refuse: 2 × 2
  // pixels of 6 bytes are 24 here.
  writeRawTiff(deep, {basicIfd(2, 2, 48, std::vector<uint8_t>(24, 1))});
  const std::string ycbcr16 = dir.file("refused_ycbcr16.tif");
  // 4 × 2 pixels of three 2-byte samples are 48 bytes. Setting tag 262 to 6 turns the MinIsBlack
  // of basicIfd into YCbCr.
  writeRawTiff(ycbcr16,
               {basicIfd(4, 2, 16, std::vector<uint8_t>(48), 3).set(shortEntry(262, {6}))});
  const std::string untyped24 = dir.file("refused_untyped24.tif");
  // Tag 339 is SampleFormat, and 4 means untyped data. 4 × 2 pixels of 3 bytes make the 24 bytes.
  writeRawTiff(untyped24, {basicIfd(4, 2, 24, std::vector<uint8_t>(24)).set(shortEntry(339, {4}))});
  // Named but not written, for the cases that need a path with no file behind it.
  const std::string missing = dir.file("refused_missing.tif");

  auto index = [&](double i) { return requestWith(gray, [i](ReadRequest& r) { r.index = i; }); };
  auto offset = [&](double o) {
    return requestWith(gray, [o](ReadRequest& r) {
      // The index goes away so that the offset alone chooses the directory.
      r.index.reset();
      r.offset = o;
    });
  };
  auto region = [](const std::string& path, RegionAxis rows, RegionAxis cols) {
    return requestWith(path, [rows, cols](ReadRequest& r) {
      r.rows = rows;
      r.cols = cols;
    });
  };
  // Region values in a request count from 0, and an infinite stop means up to the last row or
  // column.
  const RegionAxis all{0, 1, INFINITY};
  const RegionAxis fromRow1{1, 1, INFINITY};  // not the whole image: the general readers read it

  std::vector<RefusedRequest> refused;
  // Keeps the address of the record, so that must outlive the table. The returned pointer is good
  // only until the next add, which may move the entries; the scratch cases use it at once.
  auto add = [&](const char* name, ArrayPtr request, const Message& record, std::string text) {
    refused.push_back(RefusedRequest{name, std::move(request), &record, std::move(text)});
    return &refused.back();
  };
  const std::string allocated = "Could not allocate ";
  const std::string forTheBuffer = " bytes for the buffer.";

  // A null request makes callRefused pass no input at all.
  add("no_input", nullptr, kInvalidRequest,
      "The request must be a struct with a \"filename\" field and an \"index\" or \"offset\" "
      "field.");
  const std::string filenameText =
      "The \"filename\" field must be a character array naming the TIFF file.";
  add("filename_not_characters", withField(index(1), "filename", zuCreateDoubleScalar(1)),
      kInvalidFilename, filenameText);
  // Cut at the NUL, the name would be that of an existing, readable file. The refusal shows that
  // the whole array is looked at.
  add("filename_with_a_nul", withField(index(1), "filename", charArrayOf(gray + '\0' + "x")),
      kInvalidFilename, filenameText);
  // Clearing the filename leaves "bytes" as the only source, so the case is refused for the type
  // of the field and not for naming two sources.
  const auto givenBytes = [](ReadRequest& r) {
    r.filename.clear();
    r.bytes = std::vector<uint8_t>{0x49, 0x49};
  };
  add("bytes_not_uint8", withField(requestWith(gray, givenBytes), "bytes", zuCreateDoubleScalar(1)),
      kInvalidBytes, "The \"bytes\" field must be a uint8 array holding the bytes of a TIFF file.");
  // The filename stays this time, so the request names two sources.
  add("bytes_and_filename",
      requestWith(gray,
                  [](ReadRequest& r) {
                    r.bytes = std::vector<uint8_t>{0x49, 0x49};
                  }),
      kBytesAndFilename,
      "The request must give its TIFF file by one of \"filename\", \"url\" and \"bytes\", not "
      "by several.");
  const std::string threadsText =
      "The \"threads\" field must be 0 (every processor) or a positive whole number.";
  add("threads_negative", requestWith(gray, [](ReadRequest& r) { r.threads = -1; }),
      kInvalidThreads, threadsText);
  add("threads_fraction", requestWith(gray, [](ReadRequest& r) { r.threads = 2.5; }),
      kInvalidThreads, threadsText);
  add("threads_nan", requestWith(gray, [](ReadRequest& r) { r.threads = NAN; }), kInvalidThreads,
      threadsText);
  // The number 2 is set first only to give the request a "threads" field for withField to replace.
  add("threads_text",
      withField(requestWith(gray, [](ReadRequest& r) { r.threads = 2; }), "threads",
                zuCreateString("2")),
      kInvalidThreads, threadsText);
  // Only the single letters are orders; the check comes before the file is
  // opened, so even a missing file is refused for its order.
  const std::string orderText =
      "The \"order\" field must be \"F\" (column-major) or \"C\" (row-major).";
  const std::pair<const char*, const char*> orders[] = {
      {"order_lower_case", "c"}, {"order_two_letters", "FC"}, {"order_empty", ""}};
  // The empty text is refused as well: it does not count as leaving the order out.
  for (const auto& entry : orders) {
    const char* order = entry.second;
    add(entry.first, requestWith(missing, [order](ReadRequest& r) { r.order = order; }),
        kInvalidOrder, orderText);
  }
  add("order_number",
      withField(requestWith(gray, [](ReadRequest& r) { r.order = "C"; }), "order",
                zuCreateDoubleScalar(1)),
      kInvalidOrder, orderText);
  // What a damaged block does is checked before the file is opened too.
  const std::string damagedText =
      "The \"damaged\" field must be \"error\" (a strip or tile that cannot be decoded fails "
      "the read) or \"zero\" (its samples read as zeros).";
  const std::pair<const char*, const char*> damagedValues[] = {
      {"damaged_plural", "zeros"}, {"damaged_capital", "Error"}, {"damaged_empty", ""}};
  // A structured binding cannot be captured by name in C++17, so the lambda copies it into a
  // variable of its own.
  for (const auto& [name, damaged] : damagedValues) {
    add(name, requestWith(missing, [damaged = damaged](ReadRequest& r) { r.damaged = damaged; }),
        kInvalidDamaged, damagedText);
  }
  add("damaged_number",
      withField(requestWith(gray, [](ReadRequest& r) { r.damaged = "zero"; }), "damaged",
                zuCreateDoubleScalar(0)),
      kInvalidDamaged, damagedText);
  add("file_does_not_exist", requestWith(missing, [](ReadRequest&) {}), kFileOpenWithMessage,
      "TIFFOpen: " + missing + ": No such file or directory.");
  // A FIFO without a writer would block an open that waits for one.
  const std::string fifo = dir.file("refused_fifo.tif");
  mkfifo(fifo.c_str(), 0600);
  add("file_is_a_fifo", requestWith(fifo, [](ReadRequest&) {}), kNotRegularFile,
      fifo + " is not a regular file.");
  add("file_is_a_folder", requestWith(dir.path(), [](ReadRequest&) {}), kNotRegularFile,
      dir.path() + " is not a regular file.");
  add("file_is_a_device", requestWith("/dev/null", [](ReadRequest&) {}), kNotRegularFile,
      "/dev/null is not a regular file.");

  // Index 0 has a message of its own, apart from the range message that negative values and NaN
  // get.
  add("index_zero", index(0), kDirIndicesOneBased,
      "The first image directory is chosen with index 1, not 0.");
  // The file holds a single directory, so 2 is the first index past the end.
  add("index_past_the_last", index(2), kInvalidDirIndex, "Invalid TIFF image index specified.");
  // libtiff's first message says why it refused the directory; its last only
  // that reading it failed.
  add("index_of_a_directory_libtiff_refuses",
      requestWith(OVLEN_CORPUS_DIR "/pillow/seek_too_large.tif", [](ReadRequest&) {}),
      kInvalidDirIndexWithReason,
      "Invalid TIFF image index specified: TIFFFetchDirectory: " OVLEN_CORPUS_DIR
      "/pillow/seek_too_large.tif: Seek error accessing TIFF directory.");
  add("index_negative", index(-3), kIndexNotInRange,
      "The directory index must be between 1 and 65536.");
  add("index_nan", index(NAN), kIndexNotInRange,
      "The directory index must be between 1 and 65536.");
  add("index_not_numeric", withField(index(1), "index", zuCreateString("1")),
      kNonNumericDirectoryField, "The \"index\" field must be a numeric scalar.");
  add("offset_not_numeric", withField(offset(8), "offset", zuCreateString("8")),
      kNonNumericDirectoryField, "The \"offset\" field must be a numeric scalar.");
  // Where libtiff reads no directory at the offset, its first message says
  // why; at offset 0 (NaN's) it tries none.
  add("offset_nan", offset(NAN), kInvalidOffset, "Invalid TIFF image offset specified.");
  // Offset 1 falls on the header bytes 0x49 and 42, which read as a little-endian count give
  // 0x2A49, or 10825 entries, more than libtiff accepts.
  add("offset_into_the_header", offset(1), kInvalidOffsetWithReason,
      "Invalid TIFF image offset specified: TIFFFetchDirectory: Sanity check on directory count "
      "failed, this is probably not a valid IFD offset.");
  // The file holds 256 bytes of pixels and a few tags, so a million is far past its end.
  add("offset_past_the_end", offset(1e6), kInvalidOffsetWithReason,
      "Invalid TIFF image offset specified: TIFFFetchDirectory: " + gray +
          ": Can not read TIFF directory count.");
  add("offset_of_a_directory_libtiff_refuses",
      requestWith(OVLEN_CORPUS_DIR "/pillow/child_ifd_jpeg.tiff",
                  [](ReadRequest& r) {
                    r.index.reset();
                    r.offset = 155;  // its SubIFD, of no ImageLength
                  }),
      kInvalidOffsetWithReason,
      "Invalid TIFF image offset specified: MissingRequired: TIFF directory is missing required "
      "\"ImageLength\" field.");
  // Neither field is present now, so nothing says which directory to read.
  add("no_index_or_offset", requestWith(gray, [](ReadRequest& r) { r.index.reset(); }),
      kNoImageSpecified, "Input struct must have either index field or offset field.");

  add("unsupported_depth", requestWith(deep, [](ReadRequest&) {}), kUnsupportedBitDepth,
      "Unsupported bit-depth (48).");
  add("ycbcr_16_bits", requestWith(ycbcr16, [](ReadRequest&) {}), kRgbaBitDepth,
      "Unsupported bit-depth (16) for YCbCr or JPEG-compressed image.");
  add("untyped_24_bits", requestWith(untyped24, [](ReadRequest&) {}), kUnsupportedSampleFormat,
      "Unsupported sample format (4) for bit-depth 24.");

  // Row 16 counted from 0 is the 17th, and the text counts from 1. The image has 16 rows, so this
  // is the first start that is out of range.
  add("row_start_past_the_end", region(gray, {16, 1, INFINITY}, all), kRegionMinTooLarge,
      "The minimum row in the region (17) exceeds the number of rows in the image (16).");
  add("column_start_past_the_end", region(gray, all, {20, 1, INFINITY}), kRegionMaxTooLarge,
      "The minimum column in the region (21) exceeds the number of columns in the image (16).");
  add("row_start_negative", region(gray, {-5, 1, 10}, all), kRegionStartNegativeRows,
      "The first row in the region (-5) is negative; rows are counted from 0.");
  // Negative starts are quoted as given, counted from 0. This one also lies outside the range of
  // 32-bit integers, and the text must still show it in full.
  add("column_start_negative", region(gray, all, {-0.5e10, 1, 10}), kRegionStartNegativeColumns,
      "The first column in the region (-5000000000) is negative; columns are counted from 0.");
  // A start beyond 32-bit range gets another record than the start of 16 above, and its text
  // quotes the value as given.
  add("row_start_past_any_image", region(gray, {1e10, 1, 10}, all), kRegionStartBeyondRows,
      "The first row in the region (10000000000) is past the last row of the image (16 rows).");
  add("column_start_past_any_image", region(gray, all, {INFINITY, 1, 10}),
      kRegionStartBeyondColumns,
      "The first column in the region (inf) is past the last column of the image (16 columns).");
  add("region_value_nan", region(gray, all, {0, 1, NAN}), kRegionValueNaN,
      "The \"stop\" value of the region's columns is NaN.");
  add("zero_increment", region(gray, {0, 0, 4}, all), kRegionIncrementZero,
      "The increment of the region's rows must be at least 1.");
  add("negative_increment", region(gray, all, {0, -1, 4}), kRegionIncrementNegative,
      "The increment of the region's columns (-1) is negative; it must be at least 1.");
  // Start 5 and stop 2 appear in the text as 6 and 3, counted from 1.
  add("row_stop_before_start", region(gray, {5, 1, 2}, all), kRegionStopBeforeStartRows,
      "The last row in the region (3) comes before its first row (6).");
  add("stop_before_start", region(gray, all, {5, 1, 2}), kRegionStopBeforeStartColumns,
      "The last column in the region (3) comes before its first column (6).");
  // Both elements lack "stop", so the struct has the right size but not the right fields.
  add("region_field_missing", requestWithRegion(gray, {"start", "incr"}, nullptr),
      kInvalidPixelRegion,
      "The pixel region must be a 1-by-2 struct array whose elements have the numeric fields "
      "\"start\", \"incr\" and \"stop\".");
  // "incr" is text in both elements, yet the error names the rows: their element is reported
  // first.
  add("region_field_not_numeric", requestWithRegion(gray, {"start", "incr", "stop"}, "incr"),
      kNonNumericRegionField,
      "The \"incr\" field of the pixel region's rows must be a numeric scalar.");

  // One strip of 4 rows of 16 samples, one plane of it, one 16 × 16 tile,
  // one plane of it, and the RGBA rasters of 4-byte pixels of one strip of 8
  // rows and of one tile.
  add("scratch_refused_strips", region(gray, fromRow1, all), kStrippedContigMemoryAllocation,
      allocated + "64" + forTheBuffer)
      ->refuseScratch = true;
  // The buffer holds one plane, so three samples per pixel still need only 16 × 4 = 64 bytes.
  add("scratch_refused_separate_strips", region(separate, fromRow1, all),
      kStrippedSeparateMemoryAllocation, allocated + "64" + forTheBuffer)
      ->refuseScratch = true;
  // A tile is 16 × 16 = 256 one-byte samples. The whole image is asked for here, with no region.
  add("scratch_refused_tiles", requestWith(tiled, [](ReadRequest&) {}), kContigMemoryAllocation,
      allocated + "256" + forTheBuffer)
      ->refuseScratch = true;
  add("scratch_refused_separate_tiles", region(tiledSeparate, fromRow1, all),
      kTiledSeparateMemoryAllocation, allocated + "256" + forTheBuffer)
      ->refuseScratch = true;
  // RGBA pixels take 4 bytes whatever the file stores: 16 × 8 × 4 = 512 for a strip, and 16 × 16 ×
  // 4 = 1024 for the tile below.
  add("scratch_refused_rgba_strips", requestWith(jpegStrips, [](ReadRequest&) {}),
      kRgbaStripMemoryAllocation, allocated + "512" + forTheBuffer)
      ->refuseScratch = true;
  add("scratch_refused_rgba_tiles", region(jpegTiles, fromRow1, all), kRgbaTileMemoryAllocation,
      allocated + "1024" + forTheBuffer)
      ->refuseScratch = true;
  return refused;
}

// The input array is borrowed from the entry, which must stay alive until the call returns.
HostCallResult callRefused(const RefusedRequest& refused, size_t memoryLimit) {
  HostCallOptions options = quietOptions();
  options.memoryLimit = memoryLimit;
  std::vector<const zuArray*> inputs;
  if (refused.request) inputs.push_back(refused.request.get());
  if (!refused.refuseScratch) return hostCall(vopFunction, inputs, options);
  // Held in a local so that it lives until hostCall has returned. The other entries leave above
  // and never create it.
  ScratchAllocationFailure refuse;
  return hostCall(vopFunction, inputs, options);
}
