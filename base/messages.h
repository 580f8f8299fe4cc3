// Every error and warning the module raises: one record per refusal, its
// identifier and its text. Hosts match on both, so neither changes once
// released: identifiers are "ZELVAN:ovlen:" and a lowerCamelCase mnemonic
// (the readers' memory errors put their layout between them), texts are a
// printf format for the arguments the raise site passes, some ending in a
// line feed. Where one identifier covers several refusals (a tag of three,
// the rows or the columns of a region) each refusal has its own record.
//
// Raise through raiseError<kRecord>(args...) and issueWarning<kRecord>(args...).
// The record is a template argument: its text is a constant there, the
// number of arguments is checked against its conversions, and GCC checks
// their types too, seeing the text as the literal it is. Clang does not see
// through the record and would call the format not a literal; it is told
// not to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/host_interface.h"

enum class MessageKind { error, warning };

struct Message {
  MessageKind kind;
  const char* id;
  const char* text;
};

// The request and its file.
inline constexpr Message kInvalidRequest{
    MessageKind::error, "ZELVAN:ovlen:invalidRequest",
    "The request must be a struct with a \"filename\" field and an \"index\" or \"offset\" "
    "field."};
inline constexpr Message kInvalidFilename{
    MessageKind::error, "ZELVAN:ovlen:invalidFilename",
    "The \"filename\" field must be a character array naming the TIFF file."};
inline constexpr Message kInvalidThreads{
    MessageKind::error, "ZELVAN:ovlen:invalidThreads",
    "The \"threads\" field must be 0 (every processor) or a positive whole number."};
inline constexpr Message kInvalidOrder{
    MessageKind::error, "ZELVAN:ovlen:invalidOrder",
    "The \"order\" field must be \"F\" (column-major) or \"C\" (row-major)."};
inline constexpr Message kInvalidDamaged{
    MessageKind::error, "ZELVAN:ovlen:invalidDamaged",
    "The \"damaged\" field must be \"error\" (a strip or tile that cannot be decoded fails "
    "the read) or \"zero\" (its samples read as zeros)."};
// libtiff's text of the failed open, passed verbatim.
inline constexpr Message kFileOpenWithMessage{MessageKind::error,
                                              "ZELVAN:ovlen:fileOpenWithMessage", "%s"};
inline constexpr Message kFileOpenNoMessage{MessageKind::error, "ZELVAN:ovlen:fileOpenNoMessage",
                                            "Could not open file."};
// A FIFO, a device or a folder: refused before anything is read, so that a
// FIFO without a writer cannot block the call.
inline constexpr Message kNotRegularFile{MessageKind::error, "ZELVAN:ovlen:notRegularFile",
                                         "%s is not a regular file."};

// The directory the request names.
inline constexpr Message kNonNumericDirectoryField{MessageKind::error,
                                                   "ZELVAN:ovlen:nonNumericField",
                                                   "The \"%s\" field must be a numeric scalar."};
inline constexpr Message kInvalidOffset{MessageKind::error, "ZELVAN:ovlen:invalidOffset",
                                        "Invalid TIFF image offset specified."};
// The same, where libtiff said why it refused the directory: its text,
// verbatim.
inline constexpr Message kInvalidOffsetWithReason{MessageKind::error, "ZELVAN:ovlen:invalidOffset",
                                                  "Invalid TIFF image offset specified: %s"};
inline constexpr Message kNoImageSpecified{
    MessageKind::error, "ZELVAN:ovlen:noImageSpecified",
    "Input struct must have either index field or offset field."};
inline constexpr Message kDirIndicesOneBased{
    MessageKind::error, "ZELVAN:ovlen:dirIndicesOneBased",
    "The first image directory is chosen with index 1, not 0."};
inline constexpr Message kIndexNotInRange{MessageKind::error, "ZELVAN:ovlen:indexNotInRange",
                                          "The directory index must be between 1 and 65536."};
inline constexpr Message kInvalidDirIndex{MessageKind::error, "ZELVAN:ovlen:invalidDirIndex",
                                          "Invalid TIFF image index specified."};
// The same, where libtiff said why it refused the directory: its text,
// verbatim.
inline constexpr Message kInvalidDirIndexWithReason{
    MessageKind::error, "ZELVAN:ovlen:invalidDirIndex", "Invalid TIFF image index specified: %s"};
// A description of a directory chain stops at a directory libtiff cannot
// read (damaged, past the end of the file, or one seen before in a loop);
// the argument is the number of directories described before it.
inline constexpr Message kDirectoryChainCut{
    MessageKind::warning, "ZELVAN:ovlen:directoryChainCut",
    "The directory after directory %lu of the chain cannot be read; the chain ends there."};

// The directory's tags.
inline constexpr Message kBadTiffTagImageWidth{MessageKind::error, "ZELVAN:ovlen:badTiffTag",
                                               "TIFFGetField failed on TIFFTAG_IMAGEWIDTH\n"};
inline constexpr Message kBadTiffTagImageLength{MessageKind::error, "ZELVAN:ovlen:badTiffTag",
                                                "TIFFGetField failed on TIFFTAG_IMAGELENGTH\n"};
inline constexpr Message kBadTiffTagImageDepth{MessageKind::error, "ZELVAN:ovlen:badTiffTag",
                                               "TIFFGetField failed on TIFFTAG_IMAGEDEPTH\n"};
inline constexpr Message kMissingPhotometricTag{
    MessageKind::warning, "ZELVAN:ovlen:missingPhotometricTag",
    "TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag.  The results may be invalid."};
inline constexpr Message kMissingTiffTagCompression{
    MessageKind::warning, "ZELVAN:ovlen:missingTiffTagCompression",
    "Unable to determine Tiff compression setting.  Assuming no compression.\n"};
inline constexpr Message kMissingTiffTagSamplesPerPixel{
    MessageKind::warning, "ZELVAN:ovlen:missingTiffTagSamplesPerPixel",
    "Unable to determine samples per pixel, using tiff library default settings.\n"};
inline constexpr Message kMissingTiffTagBitsPerSample{
    MessageKind::warning, "ZELVAN:ovlen:missingTiffTagBitsPerSample",
    "Unable to determine bits per sample, using tiff library default settings.\n"};
inline constexpr Message kMissingTiffTagSampleFormat{
    MessageKind::warning, "ZELVAN:ovlen:missingTiffTagSampleFormat",
    "Unable to determine tiff sample format, using library default settings.\n"};
inline constexpr Message kMissingTiffTagPlanarConfig{
    MessageKind::warning, "ZELVAN:ovlen:missingTiffTagPlanarConfig",
    "Unable to determine tiff planar configuration, using library default settings.\n"};
inline constexpr Message kNoColormap{MessageKind::warning, "ZELVAN:ovlen:noColormap",
                                     "TIFF file contains indexed image without colormap."};

// What no reader can read, and what the readers read differently.
inline constexpr Message kUnsupportedBitDepth{
    MessageKind::error, "ZELVAN:ovlen:unsupportedBitDepth", "Unsupported bit-depth (%d)."};
inline constexpr Message kUnsupportedTilePlanarConfig{MessageKind::error,
                                                      "ZELVAN:ovlen:unsupportedTilePlanarConfig",
                                                      "Unsupported planar configuration (%d)."};
inline constexpr Message kRgbaBitDepth{
    MessageKind::error, "ZELVAN:ovlen:rgbaBitDepth",
    "Unsupported bit-depth (%d) for YCbCr or JPEG-compressed image."};
inline constexpr Message kUnsupportedSampleFormat{
    MessageKind::error, "ZELVAN:ovlen:unsupportedSampleFormat",
    "Unsupported sample format (%d) for bit-depth %d."};
inline constexpr Message kInvalidStripSize{
    MessageKind::error, "ZELVAN:ovlen:invalidStripSize",
    "The strip size of the image (%llu bytes) cannot hold its %lu rows per strip."};
inline constexpr Message kInvalidTileSizeExtent{
    MessageKind::error, "ZELVAN:ovlen:invalidTileSize",
    "The tile size of the image (%lu by %lu) is not usable."};
inline constexpr Message kInvalidTileSizeBytes{
    MessageKind::error, "ZELVAN:ovlen:invalidTileSize",
    "The tile size of the image (%llu bytes) cannot hold its %lu rows."};
inline constexpr Message kNotPhotoTransformed{
    MessageKind::warning, "ZELVAN:ovlen:notPhotoTransformed",
    "Images with more than 8 bits/sample will not be transformed from \"0 is white\" to \"0 is "
    "black.\""};
inline constexpr Message kZDepthIgnored{
    MessageKind::warning, "ZELVAN:ovlen:zDepthIgnored",
    "Only the first slice will be read from this image with depth %ld."};

// The pixel region.
inline constexpr Message kInvalidPixelRegion{
    MessageKind::error, "ZELVAN:ovlen:invalidPixelRegion",
    "The pixel region must be a 1-by-2 struct array whose elements have the numeric fields "
    "\"start\", \"incr\" and \"stop\"."};
inline constexpr Message kNonNumericRegionField{
    MessageKind::error, "ZELVAN:ovlen:nonNumericField",
    "The \"%s\" field of the pixel region's %s must be a numeric scalar."};
inline constexpr Message kRegionMinTooLarge{
    MessageKind::error, "ZELVAN:ovlen:regionMinTooLarge",
    "The minimum row in the region (%ld) exceeds the number of rows in the image (%ld)."};
inline constexpr Message kRegionMaxTooLarge{
    MessageKind::error, "ZELVAN:ovlen:regionMaxTooLarge",
    "The minimum column in the region (%ld) exceeds the number of columns in the image (%ld)."};
inline constexpr Message kRegionIncrementZero{
    MessageKind::error, "ZELVAN:ovlen:regionIncrementZero",
    "The increment of the region's %s must be at least 1."};
inline constexpr Message kRegionStopBeforeStartRows{
    MessageKind::error, "ZELVAN:ovlen:regionStopBeforeStart",
    "The last row in the region (%ld) comes before its first row (%ld)."};
inline constexpr Message kRegionStopBeforeStartColumns{
    MessageKind::error, "ZELVAN:ovlen:regionStopBeforeStart",
    "The last column in the region (%ld) comes before its first column (%ld)."};
// The values a region cannot mean: NaN anywhere, a start or an increment
// below 0, a start past any image. The texts give the number as the request
// did; a negative or distant start keeps the identifier of the start that is
// not in the image.
inline constexpr Message kRegionValueNaN{MessageKind::error, "ZELVAN:ovlen:regionValueNaN",
                                         "The \"%s\" value of the region's %s is NaN."};
inline constexpr Message kRegionStartNegativeRows{
    MessageKind::error, "ZELVAN:ovlen:regionMinTooLarge",
    "The first row in the region (%s) is negative; rows are counted from 0."};
inline constexpr Message kRegionStartNegativeColumns{
    MessageKind::error, "ZELVAN:ovlen:regionMaxTooLarge",
    "The first column in the region (%s) is negative; columns are counted from 0."};
inline constexpr Message kRegionStartBeyondRows{
    MessageKind::error, "ZELVAN:ovlen:regionMinTooLarge",
    "The first row in the region (%s) is past the last row of the image (%ld rows)."};
inline constexpr Message kRegionStartBeyondColumns{
    MessageKind::error, "ZELVAN:ovlen:regionMaxTooLarge",
    "The first column in the region (%s) is past the last column of the image (%ld columns)."};
inline constexpr Message kRegionIncrementNegative{
    MessageKind::error, "ZELVAN:ovlen:regionIncrementNegative",
    "The increment of the region's %s (%s) is negative; it must be at least 1."};

// A strip or tile that libtiff cannot decode in full, or that lies past the
// end of the file: the block (which strip or tile, the image rows and
// columns it holds, numbered from 0 as libtiff numbers its strips) and why.
// An error unless the request asks for zeros in its place; then a warning
// per block, with the same facts.
inline constexpr Message kDamagedBlock{
    MessageKind::error, "ZELVAN:ovlen:damagedBlock",
    "The file is damaged: %s cannot be decoded: %s (The request field \"damaged\" set to "
    "\"zero\" reads the rest of the image, with zeros in its place.)"};
inline constexpr Message kDamagedBlockZeroed{
    MessageKind::warning, "ZELVAN:ovlen:damagedBlockZeroed",
    "The file is damaged: %s cannot be decoded: %s Its samples read as zeros."};

// A reader's scratch buffer could not be had: one text, the size in bytes,
// and an identifier per reader layout.
inline constexpr char kMemoryAllocationText[] = "Could not allocate %ld bytes for the buffer.";
inline constexpr Message kStrippedContigMemoryAllocation{
    MessageKind::error, "ZELVAN:ovlen:strippedContig:memoryAllocation", kMemoryAllocationText};
inline constexpr Message kStrippedSeparateMemoryAllocation{
    MessageKind::error, "ZELVAN:ovlen:strippedSeparate:memoryAllocation", kMemoryAllocationText};
inline constexpr Message kContigMemoryAllocation{
    // contiguous tiles
    MessageKind::error, "ZELVAN:ovlen:contig:memoryAllocation", kMemoryAllocationText};
inline constexpr Message kTiledSeparateMemoryAllocation{
    MessageKind::error, "ZELVAN:ovlen:tiledSeparate:memoryAllocation", kMemoryAllocationText};
inline constexpr Message kRgbaStripMemoryAllocation{
    MessageKind::error, "ZELVAN:ovlen:rgbaStrip:memoryAllocation", kMemoryAllocationText};
inline constexpr Message kRgbaTileMemoryAllocation{
    MessageKind::error, "ZELVAN:ovlen:rgbaTile:memoryAllocation", kMemoryAllocationText};

// A file read over HTTP. The texts name the URL without its userinfo or
// query string (a presigned URL's signature or a password must not reach a
// log) and give what the server answered.
inline constexpr Message kInvalidUrl{
    MessageKind::error, "ZELVAN:ovlen:invalidUrl",
    "The \"url\" field must be a character array holding an http:// or https:// URL."};
inline constexpr Message kUrlAndFilename{
    MessageKind::error, "ZELVAN:ovlen:urlAndFilename",
    "The request must name its TIFF file by \"filename\" or by \"url\", not by both."};
inline constexpr Message kHttpNotFound{MessageKind::error, "ZELVAN:ovlen:httpNotFound",
                                       "%s: the server answered HTTP %ld (not found)."};
inline constexpr Message kHttpForbidden{
    MessageKind::error, "ZELVAN:ovlen:httpForbidden",
    "%s: the server answered HTTP %ld (access is not allowed)."};
inline constexpr Message kHttpRangeNotSatisfiable{
    MessageKind::error, "ZELVAN:ovlen:httpRangeNotSatisfiable",
    "%s: the server answered HTTP %ld to bytes %llu to %llu (no such range in the file)."};
inline constexpr Message kHttpStatus{MessageKind::error, "ZELVAN:ovlen:httpStatus",
                                     "%s: the server answered HTTP %ld."};
// 429, a 5xx, a reset connection, a timeout or a short body, again after
// every attempt: how many, and the last failure.
inline constexpr Message kHttpRetriesExhausted{
    MessageKind::error, "ZELVAN:ovlen:httpRetriesExhausted",
    "%s: bytes %llu to %llu could not be read in %d attempts; the last: %s."};
inline constexpr Message kHttpTransfer{MessageKind::error, "ZELVAN:ovlen:httpTransfer", "%s: %s."};
inline constexpr Message kHttpBadResponse{MessageKind::error, "ZELVAN:ovlen:httpBadResponse",
                                          "%s: the server answered HTTP %ld to bytes %llu to "
                                          "%llu with %s."};
inline constexpr Message kRemoteFileChanged{
    MessageKind::error, "ZELVAN:ovlen:remoteFileChanged",
    "%s changed while it was read (HTTP %ld; its ETag, Last-Modified or size differs)."};
inline constexpr Message kHttpRangesIgnored{
    MessageKind::error, "ZELVAN:ovlen:httpRangesIgnored",
    "%s: the server ignores byte ranges (HTTP %ld with the whole file), and the file is larger "
    "than the %llu bytes that may be read whole."};
// A line of OVLEN_HTTP_HEADERS that is not a header. The text quotes none
// of it: a header's value is often a credential.
inline constexpr Message kInvalidHttpHeaders{
    MessageKind::error, "ZELVAN:ovlen:invalidHttpHeaders",
    "Line %d of OVLEN_HTTP_HEADERS is not a request header \"Name: value\": %s. (The line is "
    "not shown: it may hold a credential.)"};
// The file's bytes given in the request itself.
inline constexpr Message kInvalidBytes{
    MessageKind::error, "ZELVAN:ovlen:invalidBytes",
    "The \"bytes\" field must be a uint8 array holding the bytes of a TIFF file."};
inline constexpr Message kBytesAndFilename{
    MessageKind::error, "ZELVAN:ovlen:bytesAndFilename",
    "The request must give its TIFF file by one of \"filename\", \"url\" and \"bytes\", not by "
    "several."};

// Every record above, in order; a record added above is added here too.
inline constexpr const Message* kMessages[] = {
    &kInvalidRequest,
    &kInvalidFilename,
    &kInvalidThreads,
    &kInvalidOrder,
    &kInvalidDamaged,
    &kFileOpenWithMessage,
    &kFileOpenNoMessage,
    &kNotRegularFile,
    &kNonNumericDirectoryField,
    &kInvalidOffset,
    &kInvalidOffsetWithReason,
    &kNoImageSpecified,
    &kDirIndicesOneBased,
    &kIndexNotInRange,
    &kInvalidDirIndex,
    &kInvalidDirIndexWithReason,
    &kDirectoryChainCut,
    &kBadTiffTagImageWidth,
    &kBadTiffTagImageLength,
    &kBadTiffTagImageDepth,
    &kMissingPhotometricTag,
    &kMissingTiffTagCompression,
    &kMissingTiffTagSamplesPerPixel,
    &kMissingTiffTagBitsPerSample,
    &kMissingTiffTagSampleFormat,
    &kMissingTiffTagPlanarConfig,
    &kNoColormap,
    &kUnsupportedBitDepth,
    &kUnsupportedTilePlanarConfig,
    &kRgbaBitDepth,
    &kUnsupportedSampleFormat,
    &kInvalidStripSize,
    &kInvalidTileSizeExtent,
    &kInvalidTileSizeBytes,
    &kNotPhotoTransformed,
    &kZDepthIgnored,
    &kInvalidPixelRegion,
    &kNonNumericRegionField,
    &kRegionMinTooLarge,
    &kRegionMaxTooLarge,
    &kRegionIncrementZero,
    &kRegionStopBeforeStartRows,
    &kRegionStopBeforeStartColumns,
    &kRegionValueNaN,
    &kRegionStartNegativeRows,
    &kRegionStartNegativeColumns,
    &kRegionStartBeyondRows,
    &kRegionStartBeyondColumns,
    &kRegionIncrementNegative,
    &kDamagedBlock,
    &kDamagedBlockZeroed,
    &kStrippedContigMemoryAllocation,
    &kStrippedSeparateMemoryAllocation,
    &kContigMemoryAllocation,
    &kTiledSeparateMemoryAllocation,
    &kRgbaStripMemoryAllocation,
    &kRgbaTileMemoryAllocation,
    &kInvalidUrl,
    &kUrlAndFilename,
    &kHttpNotFound,
    &kHttpForbidden,
    &kHttpRangeNotSatisfiable,
    &kHttpStatus,
    &kHttpRetriesExhausted,
    &kHttpTransfer,
    &kHttpBadResponse,
    &kRemoteFileChanged,
    &kHttpRangesIgnored,
    &kInvalidHttpHeaders,
    &kInvalidBytes,
    &kBytesAndFilename,
};

// The conversions of a printf format ("%%" is none).
constexpr size_t conversionCount(const char* format) {
  size_t n = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] != '%') ++n;
    ++p;
  }
  return n;
}

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#endif

// Raises the error of the record; never returns. An error unwinds the call,
// which closes the file through its owner.
template <const Message& M, typename... Args>
[[noreturn]] void raiseError(Args... args) {
  static_assert(M.kind == MessageKind::error, "a warning is issued, not raised");
  static_assert(conversionCount(M.text) == sizeof...(Args), "one argument per conversion");
  vopErrMsgIdAndTxt(M.id, M.text, args...);
}

// Issues the warning of the record; the request goes on.
template <const Message& M, typename... Args>
void issueWarning(Args... args) {
  static_assert(M.kind == MessageKind::warning, "an error is raised, not issued");
  static_assert(conversionCount(M.text) == sizeof...(Args), "one argument per conversion");
  vopWarnMsgIdAndTxt(M.id, M.text, args...);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Raises a reader's memory error (one of the records with the memory
// allocation text) for a buffer of `bytes`; sizes past LONG_MAX are
// reported as LONG_MAX.
[[noreturn]] void raiseMemoryAllocationError(const Message& reader, uint64_t bytes);
