// The command-line host: its parts through the ovlencli library, and the
// `ovlen` program end to end on corpus files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/atomic_file.h"
#include "cli/half_float.h"
#include "cli/json_writer.h"
#include "cli/listing_output.h"
#include "cli/npy_writer.h"
#include "cli/options.h"
#include "cli/png_writer.h"
#include "cli/preview.h"
#include "cli/summary.h"
#include "host/request.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/raw_tiff.h"
#include "tests/support/remote_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// OVLEN_CORPUS_DIR has to be a string literal, since it is joined to the path by literal
// concatenation. Tests below hard-code the sizes of the first two images, 151 rows by 157 columns,
// in their index arithmetic, so another file cannot simply be put in their place.
const std::string kRgb = OVLEN_CORPUS_DIR "/libtiff/rgb-3c-8b.tiff";
const std::string kPalette = OVLEN_CORPUS_DIR "/libtiff/palette-1c-8b.tiff";
const std::string kNoPhotometric = OVLEN_CORPUS_DIR "/pillow/10ct_32bit_128.tiff";

// The names in a test directory, sorted.
std::vector<std::string> entriesOf(const TempDir& dir) {
  // Sorted because directory iteration has no defined order. Names that begin with a dot are
  // listed too, so a temporary file left behind by the program makes an exact comparison fail.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string, without an error. Tests that compare two
// files therefore also check that one of them parses or that the program succeeded.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content; the stream's destructor flushes it, so the bytes are in the file
// when the function returns.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// stat follows symbolic links, so a link whose target does not exist counts as absent here. The
// tests that care about the link itself call lstat.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

#ifdef OVLEN_CLI_PATH
// What one run of the program left behind. The default status also stands for a failed fork or
// wait, so comparing it with an expected exit status covers those cases as well.
struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the program with the arguments; stdout and stderr go to files in dir.
RunResult runCli(const std::vector<std::string>& args, const TempDir& dir,
                 const std::map<std::string, std::string>& env = {}) {
  // Output is captured in files, not pipes, so a large .npy on standard output cannot fill a pipe
  // and block the program while the parent is waiting for it to end.
  const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
  std::vector<std::string> argv{OVLEN_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // execv wants mutable, null-terminated pointers. They point into the strings of argv, which
  // therefore must not be changed or resized after this loop.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  // The child redirects its three standard streams and becomes the program; the parent waits for
  // it. Any failure before the exec takes effect ends the child with status 127, which no test
  // expects. It leaves by _exit so that the exit handlers and buffered output copied from the test
  // process do not run a second time.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Added to the inherited environment, replacing variables of the same name. This happens in
    // the child, so the test process and later runs are not affected.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  // If the fork or the wait fails, this is returned as it stands: status -1 and both texts empty.
  RunResult r;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
  // A program ended by a signal has no exit status and is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read after the wait, when the program has written everything. Both capture files are then
  // removed, so that entriesOf on the same directory shows what the program itself created.
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return r;
}
#endif

// A host array outside any call, filled from values.
template <typename T>
ArrayPtr makeArray(zuClassID classId, std::vector<size_t> dims, const std::vector<T>& values) {
  // Logical arrays have a creation function of their own; the other classes go through the numeric
  // one. Values are given in the array's element order, which is column-major: for 2 x 3, the
  // first two values are the first column.
  ArrayPtr a(classId == zuClassLogical
                 ? zuCreateLogicalArray_730(dims.size(), dims.data())
                 : zuCreateNumericArray(dims.size(), dims.data(), classId, zuReal));
  // These two are EXPECT checks because ASSERT returns without a value and cannot be used in a
  // function that returns one. They catch a T whose size differs from the class's elements, or a
  // value list that does not match the dimensions.
  EXPECT_EQ(zuGetNumberOfElements(a.get()), values.size());
  EXPECT_EQ(zuGetElementSize(a.get()), sizeof(T));
  T* data = static_cast<T*>(zuGetData(a.get()));
  for (size_t i = 0; i < values.size(); ++i) data[i] = values[i];  // vector<bool> has no data()
  return a;
}

// The 0 x 0 double array is how a read without a colormap reports that, so the tests pass it
// wherever an image has none.
ArrayPtr emptyDouble() {
  return ArrayPtr(zuCreateDoubleMatrix_730(0, 0, zuReal));
}

// What a .npy file says about itself.
struct NpyFile {
  // Set last by parseNpy, so it is true only when the magic, the version, the length and the
  // dictionary entries were all found. The other fields may be partly filled while it is false.
  bool ok = false;
  std::string descr;
  bool fortranOrder = false;
  std::vector<size_t> shape;
  size_t headerLength = 0;  // the dictionary's length as the file states it
  std::string data;
};

// Reads format 1.0: a 6-byte magic, two version bytes, a 2-byte little-endian dictionary length,
// the dictionary and then the elements. It looks for the exact spelling the writer uses and is no
// general parser of the dictionary.
NpyFile parseNpy(const std::string& bytes) {
  NpyFile f;
  // The length check comes first because the bytes up to index 9 are read below without another
  // test.
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) return f;
  if (bytes[6] != 1 || bytes[7] != 0) return f;
  // Each byte goes through unsigned char, since a plain char may be signed and a length byte of
  // 0x80 or more would then widen to a negative number. The bytes 0x76 0x00 give 118, which with
  // the 10 bytes before the dictionary makes 128.
  f.headerLength = static_cast<unsigned char>(bytes[8]) |
                   static_cast<size_t>(static_cast<unsigned char>(bytes[9])) << 8;
  if (bytes.size() < 10 + f.headerLength) return f;
  const std::string dict = bytes.substr(10, f.headerLength);
  if (dict.empty() || dict.back() != '\n') return f;
  const size_t d = dict.find("'descr': '");
  if (d == std::string::npos) return f;
  // The search key is 10 characters long, so the value starts at d + 10 and runs to the next
  // quote.
  f.descr = dict.substr(d + 10, dict.find('\'', d + 10) - d - 10);
  f.fortranOrder = dict.find("'fortran_order': True") != std::string::npos;
  const size_t s = dict.find("'shape': (");
  if (s == std::string::npos) return f;
  // The text between the parentheses, such as "151, 157, 3"; its key is 10 characters long as
  // well.
  std::string tuple = dict.substr(s + 10, dict.find(')', s) - s - 10);
  std::istringstream in(tuple);
  std::string item;
  while (std::getline(in, item, ',')) {
    // stoul skips the blank that follows a comma, but it throws on an item with no digits, so
    // items made of blanks alone are passed over.
    if (item.find_first_not_of(' ') != std::string::npos) f.shape.push_back(std::stoul(item));
  }
  // What follows the dictionary, taken whole. Its length is not compared with the shape here; the
  // tests that index into it check the size themselves.
  f.data = bytes.substr(10 + f.headerLength);
  f.ok = true;
  return f;
}

// Builds the file's content in memory, header first, so that the format can be checked without
// writing anything to the disk.
std::string npyBytes(const zuArray* a) {
  cli::NpyContent c;
  std::string error;
  EXPECT_TRUE(cli::npyContent(a, &c, &error)) << error;
  return c.header + std::string(c.data);
}

// A PNG decoded by libpng's simplified reader in its own format.
struct DecodedPng {
  // Set after the pixels have been read, so a truncated or damaged PNG leaves it false even though
  // the sizes may already be filled in.
  bool ok = false;
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// The format found when reading begins is left unchanged, so libpng converts no channels and the
// test sees the channel count the file was written with. A row stride of 0 asks for tightly packed
// rows, which lets the tests index pixels as (y * width + x) * channels + s.
DecodedPng decodePng(const std::string& bytes) {
  DecodedPng d;
  png_image image;
  // The simplified reader requires a zeroed structure with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
  d.width = image.width;
  d.height = image.height;
  d.channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
  d.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) return d;
  d.ok = true;
  return d;
}

// Makes the preview of a column-major image with the remaining image options at their defaults.
// Tests of half floats call makePreview directly, as they need to set one of those options.
cli::PreviewImage preview(const zuArray* image, const zuArray* colormap, double photo) {
  cli::PreviewImage p;
  std::string error;
  EXPECT_TRUE(cli::makePreview({image}, colormap, photo, &p, &error)) << error;
  return p;
}

// NaN compares unequal even to itself, so results that should be NaN are tested with isnan, not
// with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
float kInfF() {
  return std::numeric_limits<float>::infinity();
}

// ---------------------------------------------------------------------------
// Argument parsing

struct ParseCase {
  // One command line and its expected outcome. The check runs only when parsing succeeds; for
  // help, version and usage errors the options are not looked at.
  std::vector<std::string> args;
  cli::ParseStatus status;
  std::function<void(const cli::CliOptions&)> check;
};

// Covers the parser alone: no file is opened, so the names and URLs need not exist. Numbers are
// taken as written, including fractions, infinities and negatives, because judging them is left to
// the module; what the parser rejects is text that is not a number and combinations that make no
// sense.
TEST(CliOptions, ParsesTheCommandLine) {
  using S = cli::ParseStatus;
  auto none = [](const cli::CliOptions&) {};
  const std::vector<ParseCase> cases = {
      {{"f.tif"},
       S::ok,
       [](const cli::CliOptions& o) {
         // The plain form fixes the defaults: index 1 is sent, while an offset, a region and
         // output paths stay unset, which is different from being zero or empty.
         EXPECT_EQ(o.request.filename, "f.tif");
         EXPECT_EQ(o.request.index, 1.0);
         EXPECT_FALSE(o.request.offset);
         EXPECT_FALSE(o.request.rows);
         EXPECT_FALSE(o.request.cols);
         EXPECT_FALSE(o.json);
         EXPECT_FALSE(o.npyPath);
         EXPECT_FALSE(o.colormapNpyPath);
         EXPECT_FALSE(o.pngPath);
         EXPECT_EQ(o.memoryLimit, 0u);
         EXPECT_EQ(o.request.threads, 0.0) << "every online CPU unless --threads is given";
       }},
      {{"f.tif", "--index", "2.9"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.index, 2.9); }},
      // A URL goes as the request's "url", its scheme in lower case; what
      // does not begin with a scheme and "://" is a path.
      {{"HTTPS://h:8/d/f.tif?sig=x"},
       S::ok,
       [](const cli::CliOptions& o) {
         // Only the scheme is lowered; the host, the path and the query string keep their
         // spelling.
         EXPECT_EQ(o.request.url, "https://h:8/d/f.tif?sig=x");
         EXPECT_EQ(o.request.filename, "");
       }},
      {{"--list", "http://h/f.tif"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.url, "http://h/f.tif"); }},
      {{"http:/h/f.tif"},
       S::ok,
       [](const cli::CliOptions& o) {
         // One slash is not enough for a URL, so this goes to the file name and the URL stays
         // empty.
         EXPECT_EQ(o.request.filename, "http:/h/f.tif");
         EXPECT_EQ(o.request.url, "");
       }},
      {{"ftp://h/f.tif"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.filename, "ftp://h/f.tif"); }},
      {{"--index=-1", "f.tif"},
       S::ok,
       [](const cli::CliOptions& o) {
         // A value attached with "=" may begin with a minus sign, and so may one given as the next
         // argument, as a later case shows: neither is mistaken for an option.
         EXPECT_EQ(o.request.index, -1.0);
         EXPECT_EQ(o.request.filename, "f.tif");
       }},
      {{"f.tif", "--index", "-1"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.index, -1.0); }},
      {{"f.tif", "--index", "nan"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_TRUE(std::isnan(*o.request.index)); }},
      {{"f.tif", "--index", "1e999"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.index, kInf); }},
      {{"f.tif", "--offset", "inf"},
       S::ok,
       [](const cli::CliOptions& o) {
         // The default index is dropped when an offset is given alone, so the request names the
         // directory in one way. An index that the user writes beside an offset is kept, as the
         // next case shows.
         EXPECT_EQ(o.request.offset, kInf);
         EXPECT_FALSE(o.request.index) << "with --offset only, no index is sent";
       }},
      {{"f.tif", "--offset", "-1", "--index", "0"},
       S::ok,
       [](const cli::CliOptions& o) {
         EXPECT_EQ(o.request.offset, -1.0);
         EXPECT_EQ(o.request.index, 0.0);
       }},
      {{"f.tif", "--rows", "10:5:200"},
       S::ok,
       [](const cli::CliOptions& o) {
         // The optional is asserted before it is dereferenced. ASSERT inside the lambda leaves the
         // lambda alone, and the loop over the cases goes on.
         ASSERT_TRUE(o.request.rows);
         EXPECT_EQ(o.request.rows->start, 10);
         EXPECT_EQ(o.request.rows->incr, 5);
         EXPECT_EQ(o.request.rows->stop, 200);
         EXPECT_FALSE(o.request.cols);
       }},
      {{"f.tif", "--cols=2.5:1:-inf"},
       S::ok,
       [](const cli::CliOptions& o) {
         // Both the fractional start and the negative infinity arrive as parsed, with no rounding
         // and no range check.
         ASSERT_TRUE(o.request.cols);
         EXPECT_EQ(o.request.cols->start, 2.5);
         EXPECT_EQ(o.request.cols->stop, -kInf);
       }},
      {{"f.tif", "--npy", "a.npy", "--png", "b.png", "--colormap-npy", "c.npy", "--json",
        "--memory-limit", "4096"},
       S::ok,
       [](const cli::CliOptions& o) {
         // One command line may ask for several outputs. Two of them with the same path are a
         // usage error, as one of the cases further down expects.
         EXPECT_EQ(o.npyPath, "a.npy");
         EXPECT_EQ(o.pngPath, "b.png");
         EXPECT_EQ(o.colormapNpyPath, "c.npy");
         EXPECT_TRUE(o.json);
         EXPECT_EQ(o.memoryLimit, 4096u);
       }},
      {{"f.tif", "--threads", "1"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.threads, 1.0); }},
      {{"--threads=8", "f.tif"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.threads, 8.0); }},
      {{"f.tif", "--threads", "-1"},
       S::ok,
       [](const cli::CliOptions& o) {
         EXPECT_EQ(o.request.threads, -1.0) << "passed as written; the module refuses it";
       }},
      {{"--", "--odd.tif"},
       S::ok,
       [](const cli::CliOptions& o) { EXPECT_EQ(o.request.filename, "--odd.tif"); }},
      {{"-"}, S::ok, [](const cli::CliOptions& o) { EXPECT_EQ(o.request.filename, "-"); }},
      {{"--list", "f.tif"},
       S::ok,
       [](const cli::CliOptions& o) {
         // A listing needs a file but takes none of the options that choose or write an image;
         // --json and --memory-limit are accepted with it.
         EXPECT_TRUE(o.list);
         EXPECT_FALSE(o.json);
         EXPECT_EQ(o.request.filename, "f.tif");
       }},
      {{"f.tif", "--list", "--json", "--memory-limit", "9"},
       S::ok,
       [](const cli::CliOptions& o) {
         EXPECT_TRUE(o.list && o.json);
         EXPECT_EQ(o.memoryLimit, 9u);
       }},
      {{"--help"}, S::help, none},
      {{"f.tif", "-h"}, S::help, none},
      {{"--version"}, S::version, none},
      {{"f.tif", "--version", "--json"}, S::version, none},
      // Usage errors.
      {{}, S::usageError, none},
      {{"a.tif", "b.tif"}, S::usageError, none},
      {{"f.tif", "--index"}, S::usageError, none},
      {{"f.tif", "--index", ""}, S::usageError, none},
      {{"f.tif", "--index", "abc"}, S::usageError, none},
      {{"f.tif", "--index", " 1"}, S::usageError, none},
      {{"f.tif", "--index", "1x"}, S::usageError, none},
      {{"f.tif", "--offset", "1,5"}, S::usageError, none},
      {{"f.tif", "--index", "1", "--index", "2"}, S::usageError, none},
      {{"f.tif", "--rows", "1:2"}, S::usageError, none},
      {{"f.tif", "--rows", "1:2:3:4"}, S::usageError, none},
      {{"f.tif", "--rows", "a:1:2"}, S::usageError, none},
      {{"f.tif", "--rows", "::"}, S::usageError, none},
      {{"f.tif", "--cols", "0:1:"}, S::usageError, none},
      {{"f.tif", "--memory-limit", "-1"}, S::usageError, none},
      {{"f.tif", "--memory-limit", "1e3"}, S::usageError, none},
      {{"f.tif", "--memory-limit", "99999999999999999999999"}, S::usageError, none},
      {{"f.tif", "--threads"}, S::usageError, none},
      {{"f.tif", "--threads", ""}, S::usageError, none},
      {{"f.tif", "--threads", "two"}, S::usageError, none},
      {{"f.tif", "--threads", "2 "}, S::usageError, none},
      {{"f.tif", "--threads", "1", "--threads", "2"}, S::usageError, none},
      {{"f.tif", "--bogus"}, S::usageError, none},
      {{"f.tif", "-x"}, S::usageError, none},
      {{"f.tif", "--json=1"}, S::usageError, none},
      {{"f.tif", "--npy", ""}, S::usageError, none},
      {{"f.tif", "--npy", "x", "--png", "x"}, S::usageError, none},
      // --list reads no image.
      {{"f.tif", "--list", "--index", "2"}, S::usageError, none},
      {{"f.tif", "--list", "--npy", "x.npy"}, S::usageError, none},
      {{"f.tif", "--rows", "0:1:2", "--list"}, S::usageError, none},
      {{"f.tif", "--list", "--threads", "1"}, S::usageError, none},
      {{"--list"}, S::usageError, none},
      {{"f.tif", "--list=1"}, S::usageError, none},
  };
  for (const ParseCase& c : cases) {
    // The brackets show where arguments begin and end, so a case such as "2 " with its trailing
    // blank can be told from "2" in the failure message.
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    const cli::ParseResult r = cli::parseArguments(c.args);
    // A wrong status ends the whole test at this case, as the options could not be judged after
    // it.
    ASSERT_EQ(r.status, c.status) << r.error;
    if (r.status == S::usageError) {
      // The error text is checked only for being there; the wording is tested through the program
      // itself further down.
      EXPECT_FALSE(r.error.empty());
    } else if (r.status == S::ok) {
      c.check(r.options);
    }
  }
}

// Follows the options into the host array that the module receives. The region has one element for
// rows and one for columns, so a single axis on the command line still needs both: the other
// becomes 0:1:inf, which is the whole extent.
TEST(CliOptions, OneAxisGivesTheOtherTheWholeExtent) {
  const cli::ParseResult r = cli::parseArguments({"f.tif", "--rows", "1:2:3"});
  ASSERT_EQ(r.status, cli::ParseStatus::ok);
  // The request array is owned by this pointer; the fields read below are borrowed from it and
  // stay valid while it lives.
  ArrayPtr request = buildRequest(r.options.request);
  const zuArray* region = zuGetField_730(request.get(), 0, "pixelregion");
  ASSERT_TRUE(region);
  EXPECT_EQ(zuGetScalar(zuGetField_730(region, 0, "start")), 1);
  EXPECT_EQ(zuGetScalar(zuGetField_730(region, 0, "incr")), 2);
  EXPECT_EQ(zuGetScalar(zuGetField_730(region, 0, "stop")), 3);
  EXPECT_EQ(zuGetScalar(zuGetField_730(region, 1, "start")), 0);
  EXPECT_EQ(zuGetScalar(zuGetField_730(region, 1, "incr")), 1);
  EXPECT_EQ(zuGetScalar(zuGetField_730(region, 1, "stop")), kInf);
  // A region does not take the place of the directory number: the default index is still sent.
  EXPECT_EQ(zuGetScalar(zuGetField_730(request.get(), 0, "index")), 1);
}

// The default is sent as an explicit 0 rather than by leaving the field out, which is why the
// field is asserted to exist in the first case too.
TEST(CliOptions, ThreadsReachTheRequest) {
  for (const auto& [args, threads] : std::vector<std::pair<std::vector<std::string>, double>>{
           {{"f.tif"}, 0}, {{"f.tif", "--threads", "1"}, 1}, {{"f.tif", "--threads=3"}, 3}}) {
    const cli::ParseResult r = cli::parseArguments(args);
    ASSERT_EQ(r.status, cli::ParseStatus::ok);
    ArrayPtr request = buildRequest(r.options.request);
    const zuArray* field = zuGetField_730(request.get(), 0, "threads");
    ASSERT_TRUE(field);
    EXPECT_EQ(zuGetScalar(field), threads);
  }
}

// ---------------------------------------------------------------------------
// .npy

TEST(Npy, HeaderIsFormat10PaddedTo64) {
  // Both lengths of shape are tried because the dictionary's text gets longer with the dimensions
  // and the padding has to make up the difference.
  for (size_t ndim : {2u, 3u}) {
    std::string header, error;
    const std::vector<size_t> dims =
        ndim == 2 ? std::vector<size_t>{256, 3} : std::vector<size_t>{151, 157, 3};
    ASSERT_TRUE(cli::npyHeader(zuClassUint16, dims, true, &header, &error)) << error;
    // The elements follow the header directly, so a header whose size is a multiple of 64 puts
    // them at a multiple of 64 in the file.
    EXPECT_EQ(header.size() % 64, 0u);
    // The explicit length 8 is needed: the expected bytes end in a NUL, at which a string made
    // from the literal alone would stop.
    EXPECT_EQ(header.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)), 0);
    EXPECT_EQ(header.back(), '\n');
    const NpyFile f = parseNpy(header);
    ASSERT_TRUE(f.ok);
    // The stated length leaves out the 10 bytes before the dictionary: magic, version and the
    // length itself.
    EXPECT_EQ(f.headerLength + 10, header.size());
    EXPECT_EQ(f.descr, "<u2");
    EXPECT_TRUE(f.fortranOrder);
    EXPECT_EQ(f.shape, dims);
  }
  std::string header, error;
  ASSERT_TRUE(cli::npyHeader(zuClassUint8, {151, 157, 3}, true, &header, &error));
  // Cuts out the dictionary alone, without its padding. It starts at byte 10, so its length up to
  // and including the brace is the brace's position minus 9.
  EXPECT_EQ(header.substr(10, header.find('}') - 9),
            "{'descr': '|u1', 'fortran_order': True, 'shape': (151, 157, 3), }");
}

TEST(Npy, DescrByClass) {
  // Elements of one byte have no byte order and take "|"; wider ones are marked little-endian with
  // "<".
  const std::map<zuClassID, std::string> expected = {
      {zuClassLogical, "|b1"}, {zuClassInt8, "|i1"},   {zuClassUint8, "|u1"},
      {zuClassInt16, "<i2"},   {zuClassUint16, "<u2"}, {zuClassInt32, "<i4"},
      {zuClassUint32, "<u4"},  {zuClassInt64, "<i8"},  {zuClassUint64, "<u8"},
      {zuClassSingle, "<f4"},  {zuClassDouble, "<f8"},
  };
  for (const auto& [c, d] : expected) {
    ASSERT_TRUE(cli::npyDescr(c)) << zuClassName(c);
    EXPECT_EQ(cli::npyDescr(c), d) << zuClassName(c);
  }
  // Classes with no numpy counterpart give a null description, and npyHeader turns that into a
  // failure whose message names the class.
  EXPECT_EQ(cli::npyDescr(zuClassChar), nullptr);
  EXPECT_EQ(cli::npyDescr(zuClassStruct), nullptr);
  std::string header, error;
  EXPECT_FALSE(cli::npyHeader(zuClassChar, {1, 3}, true, &header, &error));
  EXPECT_NE(error.find("char"), std::string::npos);
}

TEST(Npy, BytesAreTheColumnMajorElements) {
  {
    // Twelve distinct values, so that any change of order would show. They end in the most
    // negative int16, whose two bytes differ.
    const std::vector<int16_t> v{1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -32768};
    ArrayPtr a = makeArray<int16_t>(zuClassInt16, {2, 3, 2}, v);
    const NpyFile f = parseNpy(npyBytes(a.get()));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.descr, "<i2");
    EXPECT_EQ(f.shape, (std::vector<size_t>{2, 3, 2}));
    ASSERT_EQ(f.data.size(), v.size() * 2);
    // Little-endian element 1 (-2) and the last (-32768).
    EXPECT_EQ(static_cast<unsigned char>(f.data[2]), 0xfe);
    EXPECT_EQ(static_cast<unsigned char>(f.data[3]), 0xff);
    // Element 11 starts at byte 22; -32768 is 0x8000, stored low byte first as 00 80.
    EXPECT_EQ(static_cast<unsigned char>(f.data[22]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(f.data[23]), 0x80);
  }
  {
    ArrayPtr a = makeArray<bool>(zuClassLogical, {1, 3}, {true, false, true});
    const NpyFile f = parseNpy(npyBytes(a.get()));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.descr, "|b1");
    // The length is given because the expected bytes contain a NUL between the two ones.
    EXPECT_EQ(f.data, std::string("\x01\x00\x01", 3));
  }
  {
    ArrayPtr a = makeArray<double>(zuClassDouble, {1, 2}, {1.5, kNaN});
    const NpyFile f = parseNpy(npyBytes(a.get()));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.descr, "<f8");
    // Copied out with memcpy, as the characters of a string need not be aligned for a double.
    double back[2];
    ASSERT_EQ(f.data.size(), sizeof back);
    std::memcpy(back, f.data.data(), sizeof back);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_TRUE(std::isnan(back[1]));
  }
  {
    // An empty array is still a valid file: a shape of (0, 0), the class of its elements and no
    // data after the header.
    ArrayPtr a = emptyDouble();
    const NpyFile f = parseNpy(npyBytes(a.get()));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.descr, "<f8");
    EXPECT_EQ(f.shape, (std::vector<size_t>{0, 0}));
    EXPECT_TRUE(f.data.empty());
  }
}

// Lets numpy itself judge the files, as parseNpy above knows no more than this test's own reading
// of the format.
TEST(Npy, NumpyLoadsWhatWeWrite) {
  const char* python = "/usr/bin/python3";
  // Skipped, not failed, where the interpreter cannot be run or cannot import numpy; system
  // returns a nonzero status in the second case.
  if (::access(python, X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null")) {
    GTEST_SKIP() << "no numpy for /usr/bin/python3";
  }
  TempDir dir;
  std::string error;
  // Column-major, so element (r, c, k) of the 2 x 3 x 2 array is value r + 2c + 6k. The script
  // prints (1,0,0), (0,1,0), (0,0,1) and (1,2,1), which are values 1, 2, 6 and 11, the last being
  // 65535. A swapped pair of axes would change these.
  ArrayPtr a =
      makeArray<uint16_t>(zuClassUint16, {2, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 65535});
  ArrayPtr b = makeArray<bool>(zuClassLogical, {2, 2}, {true, false, false, true});
  ArrayPtr c = emptyDouble();
  for (auto [array, name] : {std::pair{a.get(), "a.npy"}, {b.get(), "b.npy"}, {c.get(), "c.npy"}}) {
    const std::string bytes = npyBytes(array);
    // Written with the program's own replace function, so its plain use on new files is exercised
    // as well.
    ASSERT_TRUE(cli::replaceFile(dir.file(name), {bytes}, &error)) << error;
  }
  const std::string script =
      "import numpy as np, sys\n"
      "d = sys.argv[1]\n"
      "a = np.load(d + '/a.npy'); b = np.load(d + '/b.npy'); c = np.load(d + '/c.npy')\n"
      "print(a.dtype, a.shape, a.flags['F_CONTIGUOUS'], a[1, 0, 0], a[0, 1, 0], a[0, 0, 1], "
      "a[1, 2, 1])\n"
      "print(b.dtype, b.shape, b.tolist())\n"
      "print(c.dtype, c.shape)\n";
  writeFile(dir.file("check.py"), script);
  const std::string command = std::string(python) + " " + dir.file("check.py") + " " + dir.path();
  // The pipe carries the script's standard output; a Python traceback goes to the test's standard
  // error.
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Closing the pipe gives the script's exit status, which is checked first, since the text of a
  // failed script would be misleading.
  ASSERT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out,
            "uint16 (2, 3, 2) True 1 2 6 65535\n"
            "bool (2, 2) [[True, False], [False, True]]\n"
            "float64 (0, 0)\n");
}

// ---------------------------------------------------------------------------
// JSON

TEST(Json, EscapesStrings) {
  // Well-formed UTF-8 passes through unchanged. A byte that is not part of a valid sequence is
  // escaped by its own value, as if it were Latin-1, so the output is valid JSON whatever a file's
  // text holds. Overlong forms, encoded surrogates and values above U+10FFFF count as invalid and
  // are escaped byte by byte; f4 8f bf bf is U+10FFFF itself and still passes. The NUL case gives
  // its length because the literal would end early.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\n", "\"line\\n\""},
      {"\r\t\b\f", "\"\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", "\"\\u00ff\""},
      {"Latin-1 caf\xe9.", "\"Latin-1 caf\\u00e9.\""},
      {"cut \xc3", "\"cut \\u00c3\""},
      {"\xc3(", "\"\\u00c3(\""},
      {"overlong \xc0\x80", "\"overlong \\u00c0\\u0080\""},
      {"\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\u00ed\\u00a0\\u0080\""},
      {"too big \xf4\x90\x80\x80", "\"too big \\u00f4\\u0090\\u0080\\u0080\""},
      {"max \xf4\x8f\xbf\xbf", "\"max \xf4\x8f\xbf\xbf\""},
      {"%s %d", "\"%s %d\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cli::jsonString(in), out) << in;
}

TEST(Json, Numbers) {
  EXPECT_EQ(cli::jsonNumber(2), "2");
  EXPECT_EQ(cli::jsonNumber(0), "0");
  // Negative zero compares equal to zero but would print with a sign, so it has a check of its
  // own.
  EXPECT_EQ(cli::jsonNumber(-0.0), "0");
  EXPECT_EQ(cli::jsonNumber(32845), "32845");
  EXPECT_EQ(cli::jsonNumber(2.5), "2.5");
  // JSON has no spelling for NaN or the infinities, so they are written as null.
  EXPECT_EQ(cli::jsonNumber(kNaN), "null");
  EXPECT_EQ(cli::jsonNumber(kInf), "null");
  EXPECT_EQ(cli::jsonNumber(-kInf), "null");
}

TEST(Json, ResultAndErrorObjects) {
  // The element counts must match the dimensions: 70 * 100 * 3 = 21000, and 256 * 3 = 768 for the
  // colormap.
  ArrayPtr image = makeArray<uint8_t>(zuClassUint8, {70, 100, 3}, std::vector<uint8_t>(21000));
  ArrayPtr cmap = makeArray<uint16_t>(zuClassUint16, {256, 3}, std::vector<uint16_t>(768));
  // Quotes and a line feed in the message show that texts inside the object are escaped too.
  const std::vector<HostMessage> warnings{{"ZELVAN:ovlen:zDepthIgnored", "z \"depth\"\n"}};
  EXPECT_EQ(cli::successJson({image.get()}, cmap.get(), 2, warnings),
            "{\"image\": {\"class\": \"uint8\", \"dims\": [70,100,3], \"order\": \"F\"}, "
            "\"colormap\": {\"class\": \"uint16\", \"dims\": [256,3]}, \"Photo\": 2, "
            "\"warnings\": [{\"id\": \"ZELVAN:ovlen:zDepthIgnored\", "
            "\"message\": \"z \\\"depth\\\"\\n\"}]}");
  ArrayPtr empty = emptyDouble();
  // The second member of the image argument marks row-major data. It changes the "order" text and
  // leaves the dimensions as the array has them; an unknown photometric becomes null.
  EXPECT_EQ(cli::successJson({image.get(), true}, empty.get(), kNaN, {}),
            "{\"image\": {\"class\": \"uint8\", \"dims\": [70,100,3], \"order\": \"C\"}, "
            "\"colormap\": {\"class\": \"double\", \"dims\": [0,0]}, \"Photo\": null, "
            "\"warnings\": []}");
  // Warnings raised before a failure are kept beside the error.
  EXPECT_EQ(cli::errorJson({"host:outOfMemory", "Out of memory."}, warnings),
            "{\"error\": {\"id\": \"host:outOfMemory\", \"message\": \"Out of memory.\"}, "
            "\"warnings\": [{\"id\": \"ZELVAN:ovlen:zDepthIgnored\", "
            "\"message\": \"z \\\"depth\\\"\\n\"}]}");
}

TEST(Summary, MessagesAndPhotometric) {
  // A message gets exactly one line feed at its end: the one it already carries is not doubled
  // here, and the next case, which has none, is given one.
  EXPECT_EQ(cli::messageLine("Warning", {"ZELVAN:ovlen:zDepthIgnored", "Ignored.\n"}),
            "Warning [ZELVAN:ovlen:zDepthIgnored]: Ignored.\n");
  EXPECT_EQ(cli::messageLine("Error", {"a:b", "No newline."}), "Error [a:b]: No newline.\n");
  EXPECT_EQ(cli::describePhotometric(2), "2 (RGB)");
  EXPECT_EQ(cli::describePhotometric(kNaN), "unknown (NaN)");
  // A value without a name in the program's table is printed as the bare number.
  EXPECT_EQ(cli::describePhotometric(7), "7");
}

TEST(Listing, ADescriptionIsCutToItsFirstLine) {
  // The limit is 60 bytes of text, and "..." marks that something was left out. Trailing line
  // feeds alone do not count as left-out text. A two-byte character after 59 letters would end at
  // byte 61, so it is dropped whole and 59 letters remain; the same holds for three bytes after
  // 58.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"one line", "one line"},
      {"first\nsecond", "first..."},
      {"first\r\nsecond", "first..."},
      {"trailing line feeds\n\n", "trailing line feeds"},
      {"\nafter an empty first line", "..."},
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'x'), std::string(60, 'x') + "..."},
      // Cut before a character that would not fit whole.
      {std::string(59, 'x') + "\xc3\xa9", std::string(59, 'x') + "..."},
      {std::string(58, 'x') + "\xe2\x82\xac!", std::string(58, 'x') + "..."},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(cli::firstLineOf(text), line) << text;
}

// ---------------------------------------------------------------------------
// PNG preview

TEST(Preview, ColumnMajorPlanesBecomeInterleavedRows) {
  // 2 rows × 3 columns × 3 planes; value = 100·plane + 10·row + column.
  std::vector<uint8_t> v;
  // Rows vary fastest, then columns, then planes, as in the host array. The largest value, 212,
  // fits a byte.
  for (int s = 0; s < 3; ++s)
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 2; ++r) v.push_back(static_cast<uint8_t>(100 * s + 10 * r + c));
  ArrayPtr image = makeArray<uint8_t>(zuClassUint8, {2, 3, 3}, v);
  ArrayPtr empty = emptyDouble();
  const cli::PreviewImage p = preview(image.get(), empty.get(), 2);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.channels, 3);
  std::vector<uint8_t> expected;
  // The same formula with the loops turned round: samples vary fastest, then columns, then rows.
  // The result begins 0, 100, 200, 1, 101, 201.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      for (int s = 0; s < 3; ++s) expected.push_back(static_cast<uint8_t>(100 * s + 10 * r + c));
  EXPECT_EQ(p.pixels, expected);
}

TEST(Preview, ChannelsByPlanes) {
  ArrayPtr empty = emptyDouble();
  // One to four planes are kept as gray, gray with alpha, RGB and RGBA. Beyond four there is no
  // PNG colour type to hold them, and the first three are shown.
  const std::map<size_t, int> channels = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {7, 3}};
  for (const auto& [planes, ch] : channels) {
    std::vector<uint8_t> v(planes);
    for (size_t s = 0; s < planes; ++s) v[s] = static_cast<uint8_t>(10 * s);
    ArrayPtr image = makeArray<uint8_t>(zuClassUint8, {1, 1, planes}, v);
    const cli::PreviewImage p = preview(image.get(), empty.get(), 1);
    EXPECT_EQ(p.channels, ch) << planes << " planes";
    // The pixel is the leading part of the planes in their own order, so a wrong choice of planes
    // shows as well as a wrong count.
    EXPECT_EQ(p.pixels, std::vector<uint8_t>(v.begin(), v.begin() + ch)) << planes << " planes";
  }
}

// Classes other than uint8 and logical are stretched linearly so that the smallest finite value
// becomes 0 and the largest 255. Each block fixes one corner of that rule: signed values, values
// that are not finite, constant images, extreme ranges and several planes.
TEST(Preview, WideClassesScaleFromTheFiniteRange) {
  ArrayPtr empty = emptyDouble();
  {
    ArrayPtr image = makeArray<uint16_t>(zuClassUint16, {1, 3}, {1000, 1500, 2000});
    // The middle value is (1500 - 1000) / 1000 * 255 = 127.5, which rounds up to 128.
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 128, 255}));
  }
  {
    ArrayPtr image = makeArray<int8_t>(zuClassInt8, {1, 3}, {-1, 0, 1});
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 128, 255}));
  }
  {
    // NaN and infinities are out of the range and show as 0.
    ArrayPtr image = makeArray<double>(zuClassDouble, {1, 6}, {kNaN, -1.0, kInf, 0.0, -kInf, 1.0});
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels,
              (std::vector<uint8_t>{0, 0, 0, 128, 0, 255}));
  }
  {
    ArrayPtr image = makeArray<float>(zuClassSingle, {2, 1}, {std::nanf(""), 0.25f});
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 0}))
        << "a single finite value is a constant image";
  }
  {
    ArrayPtr image = makeArray<double>(zuClassDouble, {1, 3}, {kNaN, kInf, -kInf});
    // With no finite value there is no range at all, and the preview is black.
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 0, 0}));
  }
  {
    ArrayPtr image = makeArray<int32_t>(zuClassInt32, {1, 4}, {7, 7, 7, 7});
    // A constant image has a range of width zero; it shows as 0 and must not lead to a division by
    // zero.
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>(4, 0)));
  }
  {
    // The widest ranges do not overflow.
    ArrayPtr image = makeArray<double>(zuClassDouble, {1, 3}, {-DBL_MAX, 0.0, DBL_MAX});
    // The largest minus the smallest double is 2 * DBL_MAX, which overflows to infinity, so this
    // case fails if the width is computed in the obvious way.
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 128, 255}));
    ArrayPtr i64 = makeArray<int64_t>(
        zuClassInt64, {1, 2},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()});
    // The width of this range, 2^64 - 1, does not fit a signed 64-bit integer.
    EXPECT_EQ(preview(i64.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 255}));
    ArrayPtr u64 = makeArray<uint64_t>(zuClassUint64, {1, 2}, {0, ~uint64_t{0}});
    EXPECT_EQ(preview(u64.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 255}));
  }
  {
    // One range for all planes shown: the colour balance stays.
    ArrayPtr image = makeArray<uint16_t>(zuClassUint16, {1, 1, 3}, {0, 100, 200});
    // With a range for each plane, the three one-pixel planes would each be constant and all show
    // as 0.
    EXPECT_EQ(preview(image.get(), empty.get(), 2).pixels, (std::vector<uint8_t>{0, 128, 255}));
  }
  {
    ArrayPtr image = makeArray<bool>(zuClassLogical, {1, 2}, {false, true});
    // Logical values map straight to black and white.
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{0, 255}));
  }
  {
    // uint8 is shown as it is, without stretching.
    ArrayPtr image = makeArray<uint8_t>(zuClassUint8, {1, 2}, {100, 101});
    EXPECT_EQ(preview(image.get(), empty.get(), 1).pixels, (std::vector<uint8_t>{100, 101}));
  }
}

TEST(HalfFloat, BitsToValues) {
  // The format has 5 exponent bits and 10 mantissa bits. 0x3555 has exponent 13 and mantissa 341,
  // so it is 2^(13 - 15) * (1 + 341/1024) = 0.333251953. 0x7bff is the largest finite value,
  // 0x0400 the smallest normal one, and 0x0001 and 0x03ff are the ends of the subnormals, which
  // have no implied leading 1.
  const std::vector<std::pair<uint16_t, float>> cases = {
      {0x0000, 0.0f},     {0x3c00, 1.0f},         {0x3800, 0.5f},
      {0xc000, -2.0f},    {0x3555, 0.333251953f}, {0x7bff, 65504.0f},
      {0x0400, 0x1p-14f}, {0x0001, 0x1p-24f},     {0x03ff, 1023 * 0x1p-24f},
      {0x7c00, kInfF()},  {0xfc00, -kInfF()},
  };
  for (const auto& [bits, value] : cases) EXPECT_EQ(cli::halfToFloat(bits), value) << bits;
  // Negative zero compares equal to zero, so the sign bit is looked at directly.
  EXPECT_TRUE(std::signbit(cli::halfToFloat(0x8000)));
  EXPECT_TRUE(std::isnan(cli::halfToFloat(0x7e00)));
  // An exponent of all ones with a nonzero mantissa is NaN with either sign; with a zero mantissa,
  // as 0xfc00 in the table, it is an infinity.
  EXPECT_TRUE(std::isnan(cli::halfToFloat(0xfc01)));
}

// Half floats are previewed by their values, as float32 is: their bits would
// scale negative values above positive ones.
TEST(Preview, HalfFloatsScaleByValue) {
  ArrayPtr empty = emptyDouble();
  // 0.5, 1, 1.5, NaN, inf, -2: the finite range is -2 .. 1.5.
  const std::vector<uint16_t> bits{0x3800, 0x3c00, 0x3e00, 0x7e00, 0x7c00, 0xc000};
  // The range is 3.5 wide, so 0.5 gives 2.5 / 3.5 * 255 = 182.1 and 1 gives 3 / 3.5 * 255 = 218.6,
  // rounded to 182 and 219. NaN and infinity show as 0, and so does -2, being the smallest.
  const std::vector<uint8_t> byValue{182, 219, 255, 0, 0, 0};
  // Half floats may arrive in either 16-bit integer class, and the sign of that class must not
  // matter to their value.
  for (const zuClassID id : {zuClassUint16, zuClassInt16}) {
    ArrayPtr image = makeArray<uint16_t>(id, {1, 6}, bits);
    cli::PreviewImage p;
    std::string error;
    // The third member of the image argument says that the 16-bit elements are half floats.
    ASSERT_TRUE(cli::makePreview({image.get(), false, true}, empty.get(), 1, &p, &error)) << error;
    EXPECT_EQ(p.pixels, byValue) << zuClassName(id);
  }
  ArrayPtr asBits = makeArray<uint16_t>(zuClassUint16, {1, 6}, bits);
  // Taken as integers, 0x3800 (0.5) is the smallest of these and 0xc000 (-2) the largest, which
  // turns the picture over. This shows that the flag and not the class decides.
  EXPECT_NE(preview(asBits.get(), empty.get(), 1).pixels, byValue);
  // The flag does not turn other classes into half floats.
  ArrayPtr wide = makeArray<uint32_t>(zuClassUint32, {1, 2}, {0x3800, 0xc000});
  cli::PreviewImage p;
  std::string error;
  ASSERT_TRUE(cli::makePreview({wide.get(), false, true}, empty.get(), 1, &p, &error));
  // As plain uint32 values they are the two ends of the range.
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{0, 255}));
}

// CMYK: R = (1 - C)(1 - K) and so on, each ink a fraction of its class's
// range; one extra sample is alpha, more are dropped.
TEST(Preview, CmykBecomesRgb) {
  ArrayPtr empty = emptyDouble();
  struct Case {
    const char* name;
    ArrayPtr image;  // one row of pixels
    int channels;
    std::vector<uint8_t> pixels;
  };
  // Column-major samples of 1 x n pixels: plane by plane.
  const auto planes = [](std::vector<std::vector<double>> pixels) {
    // Turns a list of pixels into the host's layout: sample s of each pixel in turn, then sample s
    // + 1. The first pixel's length decides how many samples are taken, so the pixels of a case
    // must have equal lengths.
    std::vector<double> v;
    for (size_t s = 0; s < pixels[0].size(); ++s)
      for (const auto& p : pixels) v.push_back(p[s]);
    return v;
  };
  // The first argument is there for its type only; its value is not used. The tables can thus give
  // inks as doubles for each class and have them converted here.
  const auto of = [&](auto type, zuClassID id, std::vector<std::vector<double>> pixels) {
    using T = decltype(type);
    const std::vector<double> v = planes(pixels);
    return makeArray<T>(id, {1, pixels.size(), pixels[0].size()},
                        std::vector<T>(v.begin(), v.end()));
  };
  const double nan = kNaN;
  std::vector<Case> cases;
  // In the last pixel C = 51/255 = 0.2 and K = 102/255 = 0.4: red is 0.8 * 0.6 * 255 = 122.4, or
  // 122, and green and blue are 0.6 * 255 = 153.
  cases.push_back(
      {"uint8",
       of(uint8_t{}, zuClassUint8,
          {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {51, 102, 153, 0}, {51, 0, 0, 102}}),
       3,
       {255, 255, 255, 0, 255, 255, 0, 0, 0, 204, 153, 102, 122, 153, 153}});
  // The full ink is the class's maximum, 65535 here, not the largest value in the image: 13107 is
  // a fifth of it, which leaves 204.
  cases.push_back({"uint16",
                   of(uint16_t{}, zuClassUint16, {{65535, 0, 13107, 0}, {0, 0, 0, 13107}}),
                   3,
                   {0, 255, 204, 204, 204, 204}});
  // Floating inks run from 0 to 1. Values outside are clamped, so 1.5 is full ink and -1 none; a
  // NaN or an infinite ink counts as full too, which gives red 0 in the second pixel and black in
  // the third.
  cases.push_back({"single",
                   of(float{}, zuClassSingle,
                      {{0.2, 0.4, 0.6, 0}, {nan, 0, 0, 0}, {0, 0, 0, kInf}, {1.5, -1, 0, 0}}),
                   3,
                   {204, 153, 102, 0, 255, 255, 0, 0, 0, 0, 255, 255}});
  // The fifth sample goes to the alpha channel unchanged: it is no ink and black does not darken
  // it.
  cases.push_back({"uint8 and alpha",
                   of(uint8_t{}, zuClassUint8, {{0, 0, 0, 0, 200}, {255, 0, 0, 0, 10}}),
                   4,
                   {255, 255, 255, 200, 0, 255, 255, 10}});
  // With two extra samples neither is taken as alpha, and the result has three channels.
  cases.push_back({"uint8 and two extra samples",
                   of(uint8_t{}, zuClassUint8, {{0, 0, 255, 0, 200, 7}}),
                   3,
                   {255, 255, 0}});
  for (const Case& c : cases) {
    // Photometric 5 is the separated (CMYK) interpretation; it is what sends four planes through
    // the ink formula instead of showing them as RGBA.
    const cli::PreviewImage p = preview(c.image.get(), empty.get(), 5);
    EXPECT_EQ(p.channels, c.channels) << c.name;
    EXPECT_EQ(p.pixels, c.pixels) << c.name;
  }
  // Half floats are inks by their values.
  ArrayPtr half = makeArray<uint16_t>(zuClassUint16, {1, 1, 4}, {0x3400, 0x3800, 0, 0x3c00});
  cli::PreviewImage p;
  std::string error;
  ASSERT_TRUE(cli::makePreview({half.get(), false, true}, empty.get(), 5, &p, &error)) << error;
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{0, 0, 0}));
  // The same inks without black: 0.75 * 255 = 191.25 and 0.5 * 255 = 127.5 round to 191 and 128.
  half = makeArray<uint16_t>(zuClassUint16, {1, 1, 4}, {0x3400, 0x3800, 0, 0});
  ASSERT_TRUE(cli::makePreview({half.get(), false, true}, empty.get(), 5, &p, &error)) << error;
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{191, 128, 255}));
}

TEST(Preview, PaletteImagesGoThroughTheColormap) {
  // Four entries: red, green, blue columns of an [n, 3] uint16 array.
  ArrayPtr cmap = makeArray<uint16_t>(zuClassUint16, {4, 3},
                                      {0, 257 * 10, 65535, 256,  // red
                                       0, 257 * 20, 0, 511,      // green
                                       0, 257 * 30, 65535, 1});  // blue
  // One pixel for each of the four entries and one whose index is past the end.
  ArrayPtr image = makeArray<uint8_t>(zuClassUint8, {1, 5}, {0, 1, 2, 3, 4});
  const cli::PreviewImage p = preview(image.get(), cmap.get(), 3);
  EXPECT_EQ(p.channels, 3);
  // The division by 257 drops the remainder: entry 3 is 256, 511 and 1, giving 0, 1 and 0. An
  // index past the colormap is black instead of reading beyond the array.
  EXPECT_EQ(p.pixels, (std::vector<uint8_t>{0, 0, 0, 10, 20, 30, 255, 0, 255, 0, 1, 0, 0, 0,
                                            0}))  // index 4 is past the colormap
      << "entries are divided by 257";

  ArrayPtr bits = makeArray<bool>(zuClassLogical, {2, 1}, {true, false});
  // Logical images can be palette images of two colours: true picks entry 1 and false entry 0.
  EXPECT_EQ(preview(bits.get(), cmap.get(), 3).pixels, (std::vector<uint8_t>{10, 20, 30, 0, 0, 0}));

  // Not a palette image, or no colormap: shown by its values.
  EXPECT_EQ(preview(image.get(), cmap.get(), 1).pixels, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  ArrayPtr empty = emptyDouble();
  EXPECT_EQ(preview(image.get(), empty.get(), 3).pixels, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  // An unknown photometric does not select the colormap either, so one gray channel comes out.
  EXPECT_EQ(preview(image.get(), cmap.get(), kNaN).channels, 1);
}

TEST(Preview, RefusesEmptyImages) {
  // No rows but five columns: one zero dimension is enough to make a preview impossible, and the
  // failure must come with a message.
  ArrayPtr image = makeArray<uint8_t>(zuClassUint8, {0, 5}, {});
  ArrayPtr empty = emptyDouble();
  cli::PreviewImage p;
  std::string error;
  EXPECT_FALSE(cli::makePreview({image.get()}, empty.get(), 1, &p, &error));
  EXPECT_FALSE(error.empty());
}

// Round trip through the encoder and libpng's reader for gray, gray with alpha, RGB and RGBA.
// Equal pixels show that the colour type and the row layout agree with the channel count.
TEST(Png, EncodesWhatLibpngDecodes) {
  for (int channels = 1; channels <= 4; ++channels) {
    cli::PreviewImage p;
    p.width = 5;
    p.height = 3;
    p.channels = channels;
    for (size_t i = 0; i < 15 * static_cast<size_t>(channels); ++i) {
      // Steps of 17 wrap around at 256 and make neighbouring samples differ, so swapped channels
      // or rows cannot go unnoticed.
      p.pixels.push_back(static_cast<uint8_t>(i * 17));
    }
    std::string png, error;
    ASSERT_TRUE(cli::encodePng(p, &png, &error)) << error;
    const DecodedPng d = decodePng(png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 5u);
    EXPECT_EQ(d.height, 3u);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.pixels, p.pixels);
  }
  // A default preview has no pixels; the encoder must refuse it instead of writing an unusable
  // file.
  cli::PreviewImage none;
  std::string png, error;
  EXPECT_FALSE(cli::encodePng(none, &png, &error));
}

// ---------------------------------------------------------------------------
// Atomic replace

TEST(AtomicFile, ReplacesAndKeepsTheMode) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  writeFile(path, "old content");
  // 0640 differs from the mode a new file gets under the usual umask, so a replacement that did
  // not carry the old mode over would be seen.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string error;
  // The content is given as several pieces and written one after another, so a header and its data
  // need not be joined first.
  ASSERT_TRUE(cli::replaceFile(path, {"new", " ", "content"}, &error)) << error;
  EXPECT_EQ(readFile(path), "new content");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The single name shows that the temporary file used for the replacement is gone.
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFile, NewFilesGetTheUmaskMode) {
  TempDir dir;
  // The umask belongs to the whole process. It is fixed here so that the expected mode is known,
  // and put back before the first ASSERT, which could otherwise leave the test with it changed.
  const mode_t old = ::umask(022);
  std::string error;
  const bool ok = cli::replaceFile(dir.file("new.bin"), {"x"}, &error);
  ::umask(old);
  ASSERT_TRUE(ok) << error;
  struct stat st;
  ASSERT_EQ(::stat(dir.file("new.bin").c_str(), &st), 0);
  // 0666 with the umask 022 taken away is 0644: a new file must not keep the tighter mode that
  // temporary files often have.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(AtomicFile, NothingChangesUntilCommit) {
  TempDir dir;
  writeFile(dir.file("a"), "old a");
  std::string error;
  {
    // The replacer is never told to commit. Its end of scope must therefore drop what was staged,
    // which is checked after the block.
    cli::FileReplacer r;
    ASSERT_TRUE(r.stage(dir.file("a"), {"new a"}, &error)) << error;
    ASSERT_TRUE(r.stage(dir.file("b"), {"new b"}, &error)) << error;
    // After staging, neither the old file nor the absent one has changed from a reader's point of
    // view.
    EXPECT_EQ(readFile(dir.file("a")), "old a");
    EXPECT_FALSE(exists(dir.file("b")));
    // A later stage fails: the caller drops the lot.
    EXPECT_FALSE(r.stage(dir.file("missing/c"), {"c"}, &error));
    // The message must name the path, since the caller has several outputs and the user has to
    // know which one failed.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
  }
  EXPECT_EQ(readFile(dir.file("a")), "old a");
  // Neither the new file nor any staged temporary is left.
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"a"});
}

// A directory, a path that ends in a slash and ".." name no file that could be replaced. Each is
// refused, and nothing is left in the parent or inside the directory.
TEST(AtomicFile, RefusesDirectoriesAndNonNames) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(cli::replaceFile(dir.file("sub"), {"x"}, &error));
  EXPECT_FALSE(cli::replaceFile(dir.file("sub/"), {"x"}, &error));
  EXPECT_FALSE(cli::replaceFile(dir.file(".."), {"x"}, &error));
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(dir.file("sub")));
}

// ---------------------------------------------------------------------------
// The program

#ifdef OVLEN_CLI_PATH

// A usage error says what is wrong in one line, and where help is, on
// stderr: nothing on stdout, even with --json.
TEST(CliProgram, UsageErrorsExit2WithTheProblemAndAPointerToHelp) {
  TempDir dir;
  // Each command line is paired with the text expected after the program's name. Some also pass
  // --json, which must not move a usage error to standard output.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no TIFF file given"},
      {{"--json"}, "no TIFF file given"},
      {{kRgb, "--index", "two", "--json"}, "--index: not a number: 'two'"},
      {{kRgb, "--rows", "1:2"}, "--rows: expected START:INCR:STOP (three numbers), got '1:2'"},
      {{kRgb, "--nope"}, "unknown option '--nope'"},
      {{kRgb, "--threads", "all", "--json"}, "--threads: not a number: 'all'"},
  };
  for (const auto& [args, problem] : cases) {
    const RunResult r = runCli(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so an extra line or a changed hint fails too.
    EXPECT_EQ(r.err, "ovlen: " + problem + "\nTry 'ovlen --help' for more information.\n");
  }
  const RunResult help = runCli({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: ovlen FILE"), std::string::npos);
}

// The version is the one the Python package carries.
TEST(CliProgram, VersionIsThePackagesAndExits0) {
  // The expected version is cut out of the Python source between the quotes, so the two places
  // where it is stated cannot drift apart unnoticed.
  TempDir dir;
  const std::string source = readFile(OVLEN_CORPUS_DIR "/../../python/ovlen/_version.py");
  const std::string key = "__version__ = \"";
  const size_t at = source.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string version =
      source.substr(at + key.size(), source.find('"', at + key.size()) - at - key.size());
  // The second command line also names a file and an output. The version request wins over both,
  // so no file is written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {kRgb, "--version", "--npy", dir.file("x.npy")}}) {
    const RunResult r = runCli(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ovlen " + version + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(exists(dir.file("x.npy"))) << "--version reads nothing";
}

TEST(CliProgram, RgbSummaryAndJson) {
  TempDir dir;
  RunResult r = runCli({kRgb}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // The complete text is compared, since scripts may depend on the exact spelling. The colormap
  // line describes the 0 x 0 double array that stands for no colormap.
  EXPECT_EQ(r.out,
            "image:       151 x 157 x 3 uint8\n"
            "colormap:    none (0 x 0 double)\n"
            "photometric: 2 (RGB)\n");
  EXPECT_EQ(r.err, "");
  r = runCli({kRgb, "--json"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"image\": {\"class\": \"uint8\", \"dims\": [151,157,3], \"order\": \"F\"}, "
            "\"colormap\": {\"class\": \"double\", \"dims\": [0,0]}, \"Photo\": 2, "
            "\"warnings\": []}\n");
  EXPECT_EQ(r.err, "");
}

// Writes the same read in two forms and compares them element by element. uint8 samples are
// previewed without stretching, so the PNG must hold the very values of the .npy.
TEST(CliProgram, RgbNpyAndPngAgree) {
  TempDir dir;
  const RunResult r = runCli({kRgb, "--npy", dir.file("rgb.npy"), "--png", dir.file("rgb.png"),
                              "--colormap-npy", dir.file("cmap.npy")},
                             dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact list also shows that no temporary file was left beside the three outputs.
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"cmap.npy", "rgb.npy", "rgb.png"}));
  const NpyFile npy = parseNpy(readFile(dir.file("rgb.npy")));
  ASSERT_TRUE(npy.ok);
  EXPECT_EQ(npy.descr, "|u1");
  EXPECT_TRUE(npy.fortranOrder);
  ASSERT_EQ(npy.shape, (std::vector<size_t>{151, 157, 3}));
  // Checked before the loops, which index the data without bounds checks.
  ASSERT_EQ(npy.data.size(), 151u * 157 * 3);
  const NpyFile cmap = parseNpy(readFile(dir.file("cmap.npy")));
  ASSERT_TRUE(cmap.ok);
  EXPECT_EQ(cmap.descr, "<f8");
  EXPECT_EQ(cmap.shape, (std::vector<size_t>{0, 0}));

  const DecodedPng png = decodePng(readFile(dir.file("rgb.png")));
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 157u);
  ASSERT_EQ(png.height, 151u);
  ASSERT_EQ(png.channels, 3);
  // Counted and compared once at the end, as an expectation for each of some 71,000 samples could
  // flood the log.
  size_t mismatches = 0;
  for (size_t y = 0; y < 151; ++y)
    for (size_t x = 0; x < 157; ++x)
      for (size_t s = 0; s < 3; ++s) {
        // Column-major element against interleaved pixel: for y = 2, x = 1, s = 1 that is element
        // (1 + 157) * 151 + 2 = 23860 of the .npy and byte (2 * 157 + 1) * 3 + 1 = 946 of the PNG.
        const auto fromNpy = static_cast<uint8_t>(npy.data[(x + s * 157) * 151 + y]);
        mismatches += png.pixels[(y * 157 + x) * 3 + s] != fromNpy;
      }
  EXPECT_EQ(mismatches, 0u);
}

// Row-major: the .npy file says so and holds the image's shape; the preview
// and every element are those of the column-major read; a single row keeps
// its three dimensions.
TEST(CliProgram, RowMajorNpyHoldsTheSameImage) {
  TempDir dir;
  // The column-major run is the reference for the row-major one that follows.
  ASSERT_EQ(runCli({kRgb, "--npy", dir.file("f.npy"), "--png", dir.file("f.png")}, dir).status, 0);
  const RunResult r =
      runCli({kRgb, "--order", "C", "--npy", dir.file("c.npy"), "--png", dir.file("c.png")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("image:       151 x 157 x 3 uint8, row-major\n", 0), 0u) << r.out;
  const NpyFile f = parseNpy(readFile(dir.file("f.npy")));
  const NpyFile c = parseNpy(readFile(dir.file("c.npy")));
  ASSERT_TRUE(f.ok && c.ok);
  // The order is stated in the header while the shape stays rows, columns, samples: a numpy user
  // indexes both files in the same way.
  EXPECT_FALSE(c.fortranOrder);
  ASSERT_EQ(c.shape, (std::vector<size_t>{151, 157, 3}));
  size_t mismatches = 0;
  for (size_t y = 0; y < 151; ++y)
    for (size_t x = 0; x < 157; ++x)
      for (size_t s = 0; s < 3; ++s) {
        // In row-major order the samples of a pixel are neighbours, so the index has the same form
        // as that of a PNG.
        mismatches += c.data[(y * 157 + x) * 3 + s] != f.data[(x + s * 157) * 151 + y];
      }
  EXPECT_EQ(mismatches, 0u);
  // The previews must agree to the byte, as the order in memory is no property of the picture.
  EXPECT_EQ(readFile(dir.file("c.png")), readFile(dir.file("f.png")));

  const RunResult row = runCli(
      {kRgb, "--order", "C", "--rows", "5:1:5", "--npy", dir.file("row.npy"), "--json"}, dir);
  ASSERT_EQ(row.status, 0) << row.err;
  // The JSON gives the dimensions of the host's array, which are the reversed shape with the
  // trailing 1 gone. The .npy still has to state three dimensions, as the next check expects.
  EXPECT_NE(row.out.find("\"dims\": [3,157], \"order\": \"C\""), std::string::npos) << row.out;
  const NpyFile one = parseNpy(readFile(dir.file("row.npy")));
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.shape, (std::vector<size_t>{1, 157, 3}));
  // Row 5, counted from 0, is bytes 5 * 471 to 6 * 471 of the row-major image, with 471 = 157 * 3
  // bytes to a row.
  EXPECT_EQ(std::string(one.data.begin(), one.data.end()),
            std::string(c.data.begin() + 5 * 157 * 3, c.data.begin() + 6 * 157 * 3));
}

TEST(CliProgram, RegionIsPassedZeroBased) {
  TempDir dir;
  // The whole image serves as the reference from which the region's elements are picked.
  ASSERT_EQ(runCli({kRgb, "--npy", dir.file("all.npy")}, dir).status, 0);
  const RunResult r = runCli(
      {kRgb, "--rows", "10:5:200", "--cols=3:7:inf", "--npy", dir.file("part.npy"), "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Rows 10, 15, ..., 150; columns 3, 10, ..., 150.
  EXPECT_NE(r.out.find("\"dims\": [29,22,3]"), std::string::npos) << r.out;
  const NpyFile all = parseNpy(readFile(dir.file("all.npy")));
  const NpyFile part = parseNpy(readFile(dir.file("part.npy")));
  ASSERT_TRUE(all.ok && part.ok);
  // 29 rows is (150 - 10) / 5 + 1, the stop of 200 being cut to the last row, 150. 22 columns is
  // (150 - 3) / 7 + 1, since the next column would be 157, one past the last.
  ASSERT_EQ(part.shape, (std::vector<size_t>{29, 22, 3}));
  size_t mismatches = 0;
  for (size_t s = 0; s < 3; ++s)
    for (size_t c = 0; c < 22; ++c)
      for (size_t r = 0; r < 29; ++r) {
        // Region element (r, c) is image element (10 + 5r, 3 + 7c). A region taken as one-based
        // would be off by one row and one column here. The loop's r hides the run result of the
        // same name.
        mismatches += part.data[(c + s * 22) * 29 + r] !=
                      all.data[((3 + 7 * c) + s * 157) * 151 + (10 + 5 * r)];
      }
  EXPECT_EQ(mismatches, 0u);
}

TEST(CliProgram, PalettePreviewGoesThroughTheColormap) {
  TempDir dir;
  const RunResult r = runCli({kPalette, "--json", "--npy", dir.file("idx.npy"), "--colormap-npy",
                              dir.file("cmap.npy"), "--png", dir.file("p.png")},
                             dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The indexes stay indexes in the image output; the colormap is reported beside them as its own
  // array of 256 rows and 3 columns.
  EXPECT_EQ(r.out,
            "{\"image\": {\"class\": \"uint8\", \"dims\": [151,157], \"order\": \"F\"}, "
            "\"colormap\": {\"class\": \"uint16\", \"dims\": [256,3]}, \"Photo\": 3, "
            "\"warnings\": []}\n");
  const NpyFile idx = parseNpy(readFile(dir.file("idx.npy")));
  const NpyFile cmap = parseNpy(readFile(dir.file("cmap.npy")));
  ASSERT_TRUE(idx.ok && cmap.ok);
  EXPECT_EQ(cmap.descr, "<u2");
  ASSERT_EQ(cmap.shape, (std::vector<size_t>{256, 3}));
  // The size is checked first because the next step copies that many bytes into a vector of fixed
  // size.
  ASSERT_EQ(cmap.data.size(), 256u * 3 * 2);
  std::vector<uint16_t> entries(256 * 3);
  std::memcpy(entries.data(), cmap.data.data(), cmap.data.size());

  const DecodedPng png = decodePng(readFile(dir.file("p.png")));
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.channels, 3);
  ASSERT_EQ(png.width, 157u);
  ASSERT_EQ(png.height, 151u);
  size_t mismatches = 0;
  for (size_t y = 0; y < 151; ++y)
    for (size_t x = 0; x < 157; ++x) {
      // Converted to an unsigned byte, as an index of 128 or more held in a signed char would be
      // negative.
      const auto index = static_cast<uint8_t>(idx.data[x * 151 + y]);
      for (size_t k = 0; k < 3; ++k) {
        // Column k of the colormap starts at k * 256. Dividing by 257 takes 16-bit entries to 8
        // bits, 65535 becoming 255.
        mismatches += png.pixels[(y * 157 + x) * 3 + k] != entries[k * 256 + index] / 257;
      }
    }
  EXPECT_EQ(mismatches, 0u);
}

// A stripped image of half floats 0.5, 1, 1.5, NaN, inf, -2: 2 x 3 of one
// sample, or 1 x 3 of two (read in bulk, as int16 bits).
TiffImage halfFloatImage(uint16_t samplesPerPixel) {
  TiffImage image;
  image.bitsPerSample = 16;
  image.sampleFormat = uint16_t(SAMPLEFORMAT_IEEEFP);
  image.samplesPerPixel = samplesPerPixel;
  image.width = 3;
  // Both forms take exactly the six samples listed: 2 * 3 * 1 and 1 * 3 * 2.
  image.height = samplesPerPixel == 1 ? 2 : 1;
  image.samples = {0x3800, 0x3c00, 0x3e00, 0x7e00, 0x7c00, 0xc000};
  // A gray image has one colour sample, so the second one is declared as alpha.
  if (samplesPerPixel == 2) image.extraSamples = {EXTRASAMPLE_UNASSALPHA};
  return image;
}

// Half floats are float16 in the summary, the JSON and the listing's dtypes,
// "<f2" in the .npy with their bytes as stored, and previewed by value.
TEST(CliProgram, HalfFloatsAreFloat16Everywhere) {
  TempDir dir;
  struct Case {
    uint16_t samplesPerPixel;
    std::vector<std::string> args;
    std::string summary;  // the image line
    std::vector<size_t> shape;
    bool fortranOrder;
    std::vector<uint16_t> elements;  // in the .npy's order
    std::vector<uint8_t> png;        // row-major, channels interleaved
  };
  // The image's rows are 0.5, 1, 1.5 and NaN, inf, -2, so column-major output begins 0.5, NaN. The
  // region keeps inf and -2: with -2 as the only finite value the image counts as constant and
  // both pixels are 0. With two samples the pixels are (0.5, 1), (1.5, NaN) and (inf, -2), which
  // the .npy holds plane by plane and the PNG pixel by pixel.
  const std::vector<Case> cases = {
      {1,
       {},
       "2 x 3 float16",
       {2, 3},
       true,
       {0x3800, 0x7e00, 0x3c00, 0x7c00, 0x3e00, 0xc000},
       {182, 219, 255, 0, 0, 0}},
      {1,
       {"--order", "C"},
       "2 x 3 float16, row-major",
       {2, 3},
       false,
       {0x3800, 0x3c00, 0x3e00, 0x7e00, 0x7c00, 0xc000},
       {182, 219, 255, 0, 0, 0}},
      {1,
       {"--rows", "1:1:1", "--cols", "1:1:2"},
       "1 x 2 float16",
       {1, 2},
       true,
       {0x7c00, 0xc000},
       {0, 0}},
      {2,
       {},
       "1 x 3 x 2 float16",
       {1, 3, 2},
       true,
       {0x3800, 0x3e00, 0x7c00, 0x3c00, 0x7e00, 0xc000},
       {182, 219, 255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    const std::string path = dir.file("half.tif");
    // Written anew under the same name for each case, and so are the outputs.
    writeTiff(path, halfFloatImage(c.samplesPerPixel));
    std::vector<std::string> args{path, "--npy", dir.file("h.npy"), "--png", dir.file("h.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runCli(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first line of the summary is compared, the colormap and photometric lines being
    // covered elsewhere.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "image:       " + c.summary);

    const NpyFile npy = parseNpy(readFile(dir.file("h.npy")));
    ASSERT_TRUE(npy.ok);
    // The descriptor has to say float: the bytes are the same for an integer type, so a wrong one
    // would be read without complaint.
    EXPECT_EQ(npy.descr, "<f2");
    EXPECT_EQ(npy.fortranOrder, c.fortranOrder);
    EXPECT_EQ(npy.shape, c.shape);
    std::vector<uint16_t> elements(npy.data.size() / 2);
    std::memcpy(elements.data(), npy.data.data(), elements.size() * 2);
    EXPECT_EQ(elements, c.elements);

    const DecodedPng png = decodePng(readFile(dir.file("h.png")));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.pixels, c.png);
  }
  // The file still holds the last case, the image with two samples, hence the dimensions 1, 3, 2.
  const RunResult json = runCli({dir.file("half.tif"), "--json"}, dir);
  EXPECT_NE(json.out.find("{\"class\": \"float16\", \"dims\": [1,3,2]"), std::string::npos)
      << json.out;
  const RunResult list = runCli({"--list", "--json", dir.file("half.tif")}, dir);
  // The listing states the type for a whole read and for a region read separately, and the two
  // must agree.
  EXPECT_NE(list.out.find("\"dtype\": \"float16\", \"region_dtype\": \"float16\""),
            std::string::npos)
      << list.out;
}

// Separated images of four inks, and of four inks and alpha, preview as RGB
// and RGBA, contiguous or in planes.
TEST(CliProgram, CmykPreviewsAsRgb) {
  TempDir dir;
  struct Case {
    const char* name;
    TiffImage image;
    int channels;
    std::vector<uint8_t> png;
  };
  // Builds an image as wide as the value list allows. Values are given pixel by pixel even for
  // separate planes: the planar case lists (51, 102, 153, 0) and then (0, 0, 0, 51).
  const auto cmyk = [](uint16_t bits, uint16_t samples, uint16_t planar,
                       std::vector<uint64_t> values) {
    TiffImage image;
    image.width = static_cast<uint32_t>(values.size() / samples);
    image.bitsPerSample = bits;
    image.samplesPerPixel = samples;
    image.planarConfig = planar;
    image.photometric = uint16_t(PHOTOMETRIC_SEPARATED);
    image.samples = std::move(values);
    // A fifth sample is declared as alpha, so that it is not taken for another ink.
    if (samples == 5) image.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    return image;
  };
  // An ink of 51 is a fifth of the 8-bit range and 13107 a fifth of the 16-bit one; both leave 0.8
  // * 255 = 204. In the last case full magenta gives green 0, while the black of 51 dims red and
  // blue to 204.
  const std::vector<Case> cases = {
      {"8 bits",
       cmyk(8, 4, 1, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 51, 102, 153, 0}),
       3,
       {255, 255, 255, 0, 255, 255, 0, 0, 0, 204, 153, 102}},
      {"8 bits in planes",
       cmyk(8, 4, 2, {51, 102, 153, 0, 0, 0, 0, 51}),
       3,
       {204, 153, 102, 204, 204, 204}},
      {"16 bits", cmyk(16, 4, 1, {65535, 0, 13107, 0}), 3, {0, 255, 204}},
      {"8 bits and alpha",
       cmyk(8, 5, 1, {0, 0, 0, 0, 200, 0, 255, 0, 51, 10}),
       4,
       {255, 255, 255, 200, 204, 0, 204, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTiff(dir.file("cmyk.tif"), c.image);
    const RunResult r = runCli({dir.file("cmyk.tif"), "--png", dir.file("cmyk.png")}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const DecodedPng png = decodePng(readFile(dir.file("cmyk.png")));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.channels, c.channels);
    EXPECT_EQ(png.pixels, c.png);
  }
}

// A failed read must leave every output path alone: the existing file keeps its content and the
// two new ones are not created.
TEST(CliProgram, MissingFileFailsAndWritesNothing) {
  TempDir dir;
  writeFile(dir.file("keep.npy"), "previous content");
  const std::string missing = dir.file("no such.tif");
  RunResult r = runCli({missing, "--json", "--npy", dir.file("keep.npy"), "--png",
                        dir.file("new.png"), "--colormap-npy", dir.file("c.npy")},
                       dir);
  EXPECT_EQ(r.status, 1);
  // Only the beginning is compared, since the rest of the message comes from the system and may
  // vary.
  EXPECT_EQ(r.out.rfind("{\"error\": {\"id\": \"ZELVAN:ovlen:fileOpenWithMessage\", ", 0), 0u)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one JSON object, one line";
  EXPECT_EQ(readFile(dir.file("keep.npy")), "previous content");
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"keep.npy"});

  r = runCli({missing}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Without --json the same error goes to standard error and standard output stays empty.
  EXPECT_EQ(r.err.rfind("Error [ZELVAN:ovlen:fileOpenWithMessage]: ", 0), 0u) << r.err;
}

TEST(CliProgram, AFailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  writeFile(dir.file("keep.npy"), "previous content");
  // A directory stands where the PNG should go, so that output fails after the image has been
  // read.
  ASSERT_EQ(::mkdir(dir.file("dir.png").c_str(), 0755), 0);
  // The PNG cannot be written: the staged .npy is dropped, the old one stays.
  RunResult r =
      runCli({kRgb, "--json", "--npy", dir.file("keep.npy"), "--png", dir.file("dir.png")}, dir);
  EXPECT_EQ(r.status, 1);
  // Failed writes have an identifier of the program's own, which sets them apart from errors the
  // module reports.
  EXPECT_EQ(r.out.rfind("{\"error\": {\"id\": \"cli:writeFailed\", ", 0), 0u) << r.out;
  // The two outputs are replaced together or not at all.
  EXPECT_EQ(readFile(dir.file("keep.npy")), "previous content");
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"dir.png", "keep.npy"}));

  r = runCli({kRgb, "--npy", dir.file("absent/x.npy")}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error [cli:writeFailed]: ", 0), 0u) << r.err;
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"dir.png", "keep.npy"}));
}

TEST(CliProgram, WarningsAndUnknownPhotometric) {
  TempDir dir;
  // The file has no photometric tag, which is a warning and no failure: the status is 0 and the
  // value null.
  RunResult r = runCli({kNoPhotometric, "--json"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Photo\": null"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"warnings\": [{\"id\": \"ZELVAN:ovlen:missingPhotometricTag\", "),
            std::string::npos)
      << r.out;
  // With --json the warning is part of the object and is not repeated on standard error.
  EXPECT_EQ(r.err, "");

  r = runCli({kNoPhotometric}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("photometric: unknown (NaN)\n"), std::string::npos) << r.out;
  // In the text form the summary stays on standard output and the warning goes to standard error,
  // so that a redirected summary is not mixed with it.
  EXPECT_EQ(r.err.rfind("Warning [ZELVAN:ovlen:missingPhotometricTag]: ", 0), 0u) << r.err;
}

// These command lines parse, and the refusal comes from the module or, for the small memory limit,
// from the host. They exit with 1, where a usage error exits with 2.
TEST(CliProgram, ModuleErrorsAndTheMemoryLimit) {
  TempDir dir;
  // Rows count from 0, so 151 is one past the last row of the image. The two fractional indexes
  // fail differently: 0.7 is below the first directory and 2.9 beyond those the file has. Order
  // and damage settings must match exactly, so a lower-case "c" is refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--index", "nan"}, "ZELVAN:ovlen:indexNotInRange"},
      {{"--index", "0.7"}, "ZELVAN:ovlen:dirIndicesOneBased"},
      {{"--index", "2.9"}, "ZELVAN:ovlen:invalidDirIndex"},
      {{"--offset", "-1", "--index", "1"}, "ZELVAN:ovlen:invalidOffset"},
      {{"--rows", "151:1:inf"}, "ZELVAN:ovlen:regionMinTooLarge"},
      {{"--memory-limit", "1000"}, "host:outOfMemory"},
      {{"--threads", "-1"}, "ZELVAN:ovlen:invalidThreads"},
      {{"--threads", "2.5"}, "ZELVAN:ovlen:invalidThreads"},
      {{"--threads", "nan"}, "ZELVAN:ovlen:invalidThreads"},
      {{"--order", "c"}, "ZELVAN:ovlen:invalidOrder"},
      {{"--damaged", "zeros"}, "ZELVAN:ovlen:invalidDamaged"},
  };
  for (const auto& [extra, id] : cases) {
    std::vector<std::string> args{kRgb, "--json", "--npy", dir.file("x.npy")};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = runCli(args, dir);
    EXPECT_EQ(r.status, 1) << id;
    EXPECT_EQ(r.out.rfind("{\"error\": {\"id\": \"" + id + "\", ", 0), 0u) << r.out;
  }
  // None of the refused commands left its .npy behind.
  EXPECT_TRUE(entriesOf(dir).empty());
  // A limit the read fits in.
  const RunResult r = runCli({kRgb, "--memory-limit", "1000000", "--json"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
}

// A strip whose bytes lie past the end of the file fails the read; with
// --damaged zero its rows are zeros and stderr says which strip it was.
TEST(CliProgram, DamagedStripsFailTheReadOrReadAsZeros) {
  TempDir dir;
  const std::string path = dir.file("damaged.tif");
  // Begins as a 4 x 4 image of one strip; RowsPerStrip (278) is then set to 2 and the 16 bytes are
  // split into two strips of 8.
  RawIfd ifd = basicIfd(4, 4, 8, std::vector<uint8_t>(16, 7));
  ifd.set(longEntry(278, {2}));
  ifd.strips = {std::vector<uint8_t>(8, 7), std::vector<uint8_t>(8, 9)};
  // The file is laid out once in memory to learn where its strips fall. The first offset is kept
  // and the second replaced by one far past the end, so one strip stays readable.
  const std::vector<uint32_t> at = buildRawTiff({ifd}).stripOffsets[0];
  ifd.set(longEntry(273, {at[0], 0x7FFFFF00u}));
  writeRawTiff(path, {ifd});

  const RunResult failed = runCli({path, "--npy", dir.file("image.npy")}, dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("ZELVAN:ovlen:damagedBlock"), std::string::npos) << failed.err;
  // Strips and rows are numbered from 0 in the message: strip 1 of two-row strips covers rows 2
  // and 3.
  EXPECT_NE(failed.err.find("strip 1 (image rows 2 to 3)"), std::string::npos) << failed.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("image.npy")));

  // The same file with the option is a success with a warning, and this time the output is
  // written.
  const RunResult zeros = runCli({path, "--damaged", "zero", "--npy", dir.file("image.npy")}, dir);
  EXPECT_EQ(zeros.status, 0) << zeros.err;
  EXPECT_EQ(zeros.err.rfind("Warning [ZELVAN:ovlen:damagedBlockZeroed]: ", 0), 0u) << zeros.err;
  const NpyFile npy = parseNpy(readFile(dir.file("image.npy")));
  ASSERT_TRUE(npy.ok);
  // Column-major: each column holds rows 0 and 1 of strip 0, then two zeros.
  EXPECT_EQ(npy.data, std::string("\7\7\0\0\7\7\0\0\7\7\0\0\7\7\0\0", 16));
}

// Deflate images large enough that the module gives several threads a
// share of their strips or tiles: RGB in strips, 16-bit gray in tiles.
std::vector<std::string> writeThreadedFixtures(const TempDir& dir) {
  // 480 rows in strips of 8 make 60 strips, and 512 x 512 in tiles of 64 makes 64 tiles, which
  // leaves plenty of blocks to share out.
  TiffImage strips;
  strips.width = 640;
  strips.height = 480;
  strips.samplesPerPixel = 3;
  strips.photometric = uint16_t(PHOTOMETRIC_RGB);
  strips.compression = COMPRESSION_ADOBE_DEFLATE;
  strips.rowsPerStrip = 8;
  fillPattern(strips, 3);
  TiffImage tiles;
  tiles.width = tiles.height = 512;
  tiles.bitsPerSample = 16;
  tiles.compression = COMPRESSION_ADOBE_DEFLATE;
  tiles.tileWidth = tiles.tileLength = 64;
  fillPattern(tiles, 5);
  writeTiff(dir.file("strips.tif"), strips);
  writeTiff(dir.file("tiles.tif"), tiles);
  return {dir.file("strips.tif"), dir.file("tiles.tif")};
}

// The same .npy bytes on one thread, two, every CPU and by default: strips
// and tiles, contiguous and separate planes, packed samples, JPEG through the
// colour conversion, whole and by region.
TEST(CliProgram, EveryThreadCountWritesTheSameNpy) {
  TempDir dir;
  const std::vector<std::string> written = writeThreadedFixtures(dir);
  const std::vector<std::string> region{"--rows", "1:3:inf", "--cols", "2:2:inf"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {written[0], {}},
      {written[0], region},
      {written[1], {}},
      {written[1], region},
      {kRgb, region},
      {OVLEN_CORPUS_DIR "/libtiff/palette-1c-4b.tiff", region},
      {OVLEN_CORPUS_DIR "/pillow/tiff_tiled_planar_lzw.tiff", {}},
      {OVLEN_CORPUS_DIR "/pillow/tiff_tiled_planar_lzw.tiff", region},
      {OVLEN_CORPUS_DIR "/libtiff/quad-tile.jpg.tiff", {}},
      {OVLEN_CORPUS_DIR "/libtiff/quad-tile.jpg.tiff", region},
  };
  // The empty list is the default, in which no option is passed at all.
  const std::vector<std::vector<std::string>> threadArgs = {
      {"--threads", "2"}, {"--threads", "0"}, {}};
  for (const auto& [file, extra] : cases) {
    SCOPED_TRACE(file + (extra.empty() ? " whole" : " by region"));
    // file and extra are structured bindings, which C++17 lambdas cannot capture by the plain [&];
    // the named captures bind references to them. Each call overwrites the same output file, so
    // its content is returned and not its path.
    auto npyWith = [&, &file = file, &extra = extra](const std::vector<std::string>& threads) {
      std::vector<std::string> args{file, "--npy", dir.file("out.npy")};
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), threads.begin(), threads.end());
      const RunResult r = runCli(args, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      return readFile(dir.file("out.npy"));
    };
    // The single-threaded result is the reference for the others. It is parsed once, since empty
    // output on both sides would otherwise compare as equal.
    const std::string serial = npyWith({"--threads", "1"});
    ASSERT_TRUE(parseNpy(serial).ok);
    for (const std::vector<std::string>& threads : threadArgs) {
      // Compared inside EXPECT_TRUE so that a difference does not print two whole files.
      EXPECT_TRUE(npyWith(threads) == serial)
          << (threads.empty() ? "default" : threads[0] + " " + threads[1]);
    }
  }
}

// A small stripped image of one 8-bit sample.
TiffImage grayStrips(uint32_t width, uint32_t height, uint32_t seed) {
  TiffImage image;
  image.width = width;
  image.height = height;
  // With the height of 4 used by the listing test, this gives one strip of 3 rows and a last one
  // of 1 row.
  image.rowsPerStrip = 3;
  fillPattern(image, seed);
  return image;
}

// Three pages, the second with two SubIFDs; texts and orientation on the
// first.
std::string writeListedFile(const TempDir& dir) {
  TiffImage first = grayStrips(5, 4, 1);
  first.orientation = ORIENTATION_RIGHTTOP;
  // The quotes and the line feed exercise both forms of the listing: text shows the first line
  // with the quotes escaped, JSON the whole description.
  first.description = "Line one of \"two\"\nline two";
  TiffImage tiled;
  tiled.width = 40;
  tiled.height = 20;
  tiled.bitsPerSample = 16;
  tiled.tileWidth = tiled.tileLength = 16;
  tiled.compression = COMPRESSION_ADOBE_DEFLATE;
  fillPattern(tiled, 2);
  // Copied before tiled gets its SubIFDs, so half has the same tiling and compression but no
  // SubIFDs of its own.
  TiffImage half = tiled;
  half.width = 20;
  half.height = 10;
  // The copy still holds the samples of the larger image, so they are filled in again for the new
  // size.
  fillPattern(half, 3);
  TiffImage quarter = grayStrips(5, 4, 4);
  // A signed type in the second SubIFD shows that each directory is described by its own tags and
  // not by its parent's.
  quarter.sampleFormat = SAMPLEFORMAT_INT;
  tiled.subImages = {half, quarter};
  TiffImage rgb;
  rgb.width = 3;
  rgb.height = 1;
  rgb.samplesPerPixel = 3;
  rgb.photometric = PHOTOMETRIC_RGB;
  fillPattern(rgb, 5);
  const std::string path = dir.file("listed.tif");
  writeTiff(path, {first, tiled, rgb});
  return path;
}

TEST(CliProgram, ListsEveryDirectoryAndItsSubIfds) {
  TempDir dir;
  const std::string path = writeListedFile(dir);
  // Offsets are read back from the written file, since libtiff decides where directories go. The
  // number passed to subIfdOffsets counts directories from 0, so 1 is the second page.
  const std::vector<uint64_t> offsets = directoryOffsets(path);
  const std::vector<uint64_t> subIfds = subIfdOffsets(path, 1);
  ASSERT_EQ(offsets.size(), 3u);
  ASSERT_EQ(subIfds.size(), 2u);
  const auto at = [](uint64_t offset) { return " at offset " + std::to_string(offset) + ": "; };
  RunResult r = runCli({"--list", path}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The full text is compared: SubIFDs are indented under their directory and numbered from 1
  // again, counts of one are in the singular, and a description appears only where the file has
  // one.
  EXPECT_EQ(r.out,
            "Directory 1" + at(offsets[0]) +
                "4 rows x 5 columns, 1 sample of 8 bits (uint), compression 1 (none), "
                "photometric 1 (MinIsBlack), strips of 3 rows, planar 1 (contig), orientation "
                "6, description \"Line one of \\\"two\\\"...\"\n"
                "Directory 2" +
                at(offsets[1]) +
                "20 rows x 40 columns, 1 sample of 16 bits (uint), compression 8 (deflate), "
                "photometric 1 (MinIsBlack), tiles of 16 x 16, planar 1 (contig), orientation 1\n"
                "  SubIFD 1" +
                at(subIfds[0]) +
                "10 rows x 20 columns, 1 sample of 16 bits (uint), compression 8 (deflate), "
                "photometric 1 (MinIsBlack), tiles of 16 x 16, planar 1 (contig), orientation 1\n"
                "  SubIFD 2" +
                at(subIfds[1]) +
                "4 rows x 5 columns, 1 sample of 8 bits (int), compression 1 (none), "
                "photometric 1 (MinIsBlack), strips of 3 rows, planar 1 (contig), orientation 1\n"
                "Directory 3" +
                at(offsets[2]) +
                "1 row x 3 columns, 3 samples of 8 bits (uint), compression 1 (none), "
                "photometric 2 (RGB), strips of 1 row, planar 1 (contig), orientation 1\n");

  r = runCli({path, "--list", "--json"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One JSON object to a line and one line to a main directory; SubIFDs are nested inside their
  // parent's object, so five directories make three lines.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[k].rfind("{\"offset\": " + std::to_string(offsets[k]) + ", \"rows\": ", 0), 0u)
        << lines[k];
  }
  EXPECT_NE(lines[0].find("\"orientation\": 6, \"description\": \"Line one of \\\"two\\\"\\nline "
                          "two\", "),
            std::string::npos)
      << "the whole description in JSON";
  // Tiled and stripped layouts share their keys, and the one that does not apply is null.
  EXPECT_NE(lines[1].find("\"tiled\": true, \"rows_per_strip\": null, \"tile_shape\": [16, 16]"),
            std::string::npos);
  EXPECT_NE(lines[1].find("\"subifd_offsets\": [" + std::to_string(subIfds[0]) + ", " +
                          std::to_string(subIfds[1]) + "]"),
            std::string::npos);
  EXPECT_NE(lines[1].find("\"subifds\": [{\"offset\": " + std::to_string(subIfds[0]) + ", "),
            std::string::npos);
  EXPECT_NE(lines[1].find("}, {\"offset\": " + std::to_string(subIfds[1]) + ", "),
            std::string::npos);
  EXPECT_NE(lines[2].find("\"subifd_offsets\": [], "), std::string::npos);
  // The expected ending is 14 characters long; it shows that a directory without SubIFDs still has
  // the key, with an empty list.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 14), "\"subifds\": []}");
}

// Each line of a listing up to the end of its level note (or its offset):
// "Directory 3 at offset 912: level 1 of directory 2, ".
std::vector<std::string> levelNotes(const std::string& listing) {
  std::vector<std::string> notes;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    // Finds the comma that ends a level note when the text after the offset begins with one, and
    // is 0 when there is none.
    const size_t level = line.compare(colon + 2, 6, "level ") == 0 ? line.find(", ", colon) : 0;
    // The two characters after the position are the separator and are kept. For "Directory 3 at
    // offset 912: 4 rows" the colon is at 25 and 27 characters remain.
    notes.push_back(line.substr(0, level ? level + 2 : colon + 2));
  }
  return notes;
}

// The resolution levels of each image are marked: its SubIFDs that are
// reduced images of it, largest first, when it has any; else the reduced
// pages after it, up to the next page of full resolution, masks and pages
// of other samples passed over. Other directories list as before.
TEST(CliProgram, ListMarksTheResolutionLevelsOfEachImage) {
  TempDir dir;
  auto image = [](uint32_t width, uint32_t height, std::optional<uint32_t> subfileType,
                  uint16_t bits = 8) {
    // grayStrips fills the samples for 8 bits; they are filled once more below, after the depth
    // has been set.
    TiffImage im = grayStrips(width, height, width + height);
    im.bitsPerSample = bits;
    im.subfileType = subfileType;
    fillPattern(im, width * height);
    return im;
  };
  // SubIFDs: a thumbnail that is not a reduced image, a quarter, a half.
  TiffImage first = image(40, 20, std::nullopt);
  // The quarter is stored before the half, so numbering by position would give the wrong levels:
  // size decides, and SubIFD 3 is level 1.
  first.subImages = {image(10, 5, 0), image(10, 5, FILETYPE_REDUCEDIMAGE),
                     image(20, 10, FILETYPE_REDUCEDIMAGE)};
  // A reduced page after an image with SubIFD levels is no level of it, but
  // an image whose own run of reduced pages follows.
  const std::vector<TiffImage> pages = {first,
                                        image(20, 10, FILETYPE_REDUCEDIMAGE),
                                        image(10, 5, FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE),
                                        image(10, 5, FILETYPE_MASK | FILETYPE_REDUCEDIMAGE),
                                        image(6, 3, FILETYPE_REDUCEDIMAGE, 16),
                                        image(5, 2, FILETYPE_REDUCEDIMAGE),
                                        image(40, 20, std::nullopt),
                                        image(20, 10, FILETYPE_REDUCEDIMAGE)};
  // Of the pages, the second has no level because the first takes its levels from its SubIFDs; it
  // starts a run of its own. Pages 3 and 6 become its levels 1 and 2, while the mask on page 4 and
  // the 16-bit page 5 are passed over without ending the run. Page 7 has full resolution and
  // starts the next image, with page 8 as its level.
  const std::string path = dir.file("levels.tif");
  writeTiff(path, pages);
  const std::vector<uint64_t> offsets = directoryOffsets(path);
  const std::vector<uint64_t> subIfds = subIfdOffsets(path, 0);
  // Checked before indexing; the vectors are read at fixed places below.
  ASSERT_EQ(offsets.size(), pages.size());
  ASSERT_EQ(subIfds.size(), 3u);
  auto at = [](const char* label, uint64_t offset) {
    return std::string(label) + " at offset " + std::to_string(offset) + ": ";
  };
  RunResult r = runCli({"--list", path}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      levelNotes(r.out),
      (std::vector<std::string>{
          at("Directory 1", offsets[0]), at("  SubIFD 1", subIfds[0]),
          at("  SubIFD 2", subIfds[1]) + "level 2 of directory 1, ",
          at("  SubIFD 3", subIfds[2]) + "level 1 of directory 1, ", at("Directory 2", offsets[1]),
          at("Directory 3", offsets[2]) + "level 1 of directory 2, ", at("Directory 4", offsets[3]),
          at("Directory 5", offsets[4]), at("Directory 6", offsets[5]) + "level 2 of directory 2, ",
          at("Directory 7", offsets[6]),
          at("Directory 8", offsets[7]) + "level 1 of directory 7, "}))
      << r.out;
  // levelNotes cuts the description off, so this checks separately that it follows the offset
  // directly when there is no level.
  EXPECT_NE(r.out.find(at("Directory 2", offsets[1]) + "10 rows x 20 columns, 1 sample of 8 bits"),
            std::string::npos);

  r = runCli({"--list", "--json", path}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), pages.size()) << r.out;
  // JSON names the image by its directory offset, where the text form gives its number in the
  // chain.
  const auto levelOf = [](uint64_t offset, int level, uint64_t image) {
    return "{\"offset\": " + std::to_string(offset) + ", \"level\": " + std::to_string(level) +
           ", \"level_of\": " + std::to_string(image) + ", \"rows\": ";
  };
  EXPECT_NE(lines[0].find(levelOf(subIfds[2], 1, offsets[0])), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(levelOf(subIfds[1], 2, offsets[0])), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("{\"offset\": " + std::to_string(subIfds[0]) + ", \"rows\": "),
            std::string::npos);
  EXPECT_EQ(lines[2].rfind(levelOf(offsets[2], 1, offsets[1]), 0), 0u) << lines[2];
  // 3 is the reduced-image flag 1 together with the page flag 2: a page with both still counts as
  // a level.
  EXPECT_NE(lines[2].find("\"subifd_offsets\": [], \"subfile_type\": 3, "), std::string::npos);
  // The mask's line goes from the offset straight to the rows, so it has no level keys, not even
  // null ones.
  EXPECT_EQ(lines[3].rfind("{\"offset\": " + std::to_string(offsets[3]) + ", \"rows\": ", 0), 0u);
  EXPECT_EQ(lines[5].rfind(levelOf(offsets[5], 2, offsets[1]), 0), 0u) << lines[5];
  EXPECT_EQ(lines[7].rfind(levelOf(offsets[7], 1, offsets[6]), 0), 0u) << lines[7];
}

// A SubIFD the module cannot describe is listed with its error, and the rest
// of the file still is; the exit status says that something failed.
TEST(CliProgram, ListGoesOnPastASubIfdTheModuleRefuses) {
  TempDir dir;
  const std::string file = OVLEN_CORPUS_DIR "/pillow/child_ifd_jpeg.tiff";
  RunResult r = runCli({"--list", file}, dir);
  // The status is 1 although the listing is complete on standard output: the failure inside it
  // must still be visible to a script.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Directory 1 at offset 8: 1 row x 1 column, ", 0), 0u) << r.out;
  // The error takes the place of the description on the SubIFD's own line. The leading line feed
  // ties it to the start of a line.
  EXPECT_NE(r.out.find("\n  SubIFD 1 at offset 155: Error [ZELVAN:ovlen:invalidOffset]: Invalid "
                       "TIFF image offset specified: MissingRequired: TIFF directory is missing "
                       "required \"ImageLength\" field.\n"),
            std::string::npos)
      << r.out;
  r = runCli({"--list", "--json", file}, dir);
  EXPECT_EQ(r.status, 1);
  // In JSON the error object sits in the list of SubIFDs beside the offset, and the parent's line
  // remains a valid object.
  EXPECT_NE(r.out.find("\"subifds\": [{\"offset\": 155, \"error\": {\"id\": "
                       "\"ZELVAN:ovlen:invalidOffset\", \"message\": \"Invalid TIFF image offset "
                       "specified: MissingRequired: TIFF directory is missing required "
                       "\\\"ImageLength\\\" field.\"}}]}\n"),
            std::string::npos)
      << r.out;
}

// A file whose directory k's SubIFD tag names the directories subIfds[k]
// (by their place in the list) and whose main chain is its first
// `mainChain` directories: the others are reached as SubIFDs only.
struct SubIfdFile {
  // The offsets are in the order of the list given to subIfdFile, so that expected warnings can
  // name a directory by its place.
  std::string path;
  std::vector<uint32_t> offsets;
};

SubIfdFile subIfdFile(const TempDir& dir, const std::string& name,
                      const std::vector<std::vector<size_t>>& subIfds, size_t mainChain) {
  std::vector<RawIfd> ifds;
  for (size_t k = 0; k < subIfds.size(); ++k) {
    // Directory k is 3 + k pixels wide and 2 high, which takes 6 + 2k bytes. Different widths make
    // the directories distinguishable.
    ifds.push_back(basicIfd(3 + uint32_t(k), 2, 8, std::vector<uint8_t>(6 + 2 * k, 9)));
    if (!subIfds[k].empty())
      ifds.back().set(longEntry(330, std::vector<uint32_t>(subIfds[k].size())));
  }
  // The offsets do not change when the SubIFD entries get their values.
  const std::vector<uint32_t> offsets = buildRawTiff(ifds).ifdOffsets;
  for (size_t k = 0; k < subIfds.size(); ++k) {
    std::vector<uint32_t> named;
    for (size_t target : subIfds[k]) named.push_back(offsets[target]);
    if (!named.empty()) ifds[k].set(longEntry(330, named));
  }
  RawTiff raw = buildRawTiff(ifds);
  // mainChain must be at least 1: the last directory of the main chain is the one whose link is
  // cut.
  const uint32_t last = raw.ifdOffsets[mainChain - 1];
  // The link to the next directory follows the entries: a 2-byte count, then 12 bytes for each.
  // With 10 entries it is at last + 122. The count is read low byte first, as the file is
  // little-endian.
  const size_t next = last + 2 + 12 * size_t(raw.bytes[last] | (raw.bytes[last + 1] << 8));
  // A zero link ends the chain, so the directories after it can be reached through SubIFD entries
  // alone.
  for (int i = 0; i < 4; ++i) raw.bytes[next + i] = 0;
  const std::string path = dir.file(name);
  writeBytes(path, raw.bytes);
  return {path, raw.ifdOffsets};
}

TEST(CliProgram, ListFailuresAndWarnings) {
  TempDir dir;
  const std::string missing = dir.file("missing.tif");
  // A file that cannot be opened is an error of the listing as a whole: nothing is listed, and
  // JSON gives one error object.
  RunResult r = runCli({"--list", missing}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error [ZELVAN:ovlen:fileOpenWithMessage]: ", 0), 0u) << r.err;
  r = runCli({"--list", "--json", missing}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("{\"error\": {\"id\": \"ZELVAN:ovlen:fileOpenWithMessage\", ", 0), 0u)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

  // Chains and SubIFDs that loop back: what comes before is listed, the
  // warning goes to stderr in both forms; a SubIFD two directories share is
  // no loop.
  struct Case {
    // The line count applies to the JSON form, where each main directory has a line and SubIFDs
    // have none.
    const char* name;
    std::string path;
    size_t lines;  // of the JSON form
    std::string warning;
  };
  // Directory 0 names 1 as its SubIFD and 1 names 0 again; only directory 0 is in the main chain.
  const SubIfdFile toMain = subIfdFile(dir, "to_main.tif", {{1}, {0}}, 1);
  // Here directory 1 names itself, so the parent and the target of the warning are the same
  // offset.
  const SubIfdFile toItself = subIfdFile(dir, "to_itself.tif", {{1}, {1}}, 1);
  // Two main directories name directory 2. It is met twice but never above itself, so detection
  // has to follow the path from the top and not a set of all directories seen.
  const SubIfdFile shared = subIfdFile(dir, "shared.tif", {{2}, {2}, {}}, 2);
  auto loopWarning = [](uint32_t parent, uint32_t target) {
    return "Warning [ZELVAN:ovlen:directoryChainCut]: SubIFD 1 of the directory at offset " +
           std::to_string(parent) + " loops back to the directory at offset " +
           std::to_string(target) + " above it; the SubIFDs end there.\n";
  };
  const Case cases[] = {
      {"the main chain", OVLEN_CORPUS_DIR "/pillow/multipage_multiple_frame_loop.tiff", 2,
       "Warning [ZELVAN:ovlen:directoryChainCut]: The directory after directory 2 of the chain "
       "cannot be read; the chain ends there.\n"},
      {"a SubIFD back to the main directory", toMain.path, 1,
       loopWarning(toMain.offsets[1], toMain.offsets[0])},
      {"a SubIFD to itself", toItself.path, 1,
       loopWarning(toItself.offsets[1], toItself.offsets[1])},
      {"a SubIFD of two directories", shared.path, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A loop is a warning and not a failure, so both forms exit with 0 and print the same text on
    // standard error.
    for (const bool json : {false, true}) {
      std::vector<std::string> args{"--list", c.path};
      if (json) args.push_back("--json");
      r = runCli(args, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      if (json) {
        EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')), c.lines) << r.out;
      }
      // The whole text is compared: one warning for each loop, and none for the shared SubIFD.
      EXPECT_EQ(r.err, c.warning);
    }
  }
}

TEST(CliProgram, ModuleOverride) {
  TempDir dir;
  // OVLEN_MODULE names the module to load. A path that does not exist must fail with the program's
  // own error and not fall back to the built-in choice.
  RunResult r = runCli({kRgb, "--json"}, dir, {{"OVLEN_MODULE", dir.file("none.so")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("{\"error\": {\"id\": \"cli:moduleLoadFailed\", ", 0), 0u) << r.out;
  // Naming the real module works, so the failure above comes from the path and not from setting
  // the variable.
  r = runCli({kRgb, "--json"}, dir, {{"OVLEN_MODULE", OVLEN_MODULE_PATH}});
  EXPECT_EQ(r.status, 0) << r.out;
}

// The program given a URL prints and writes what it does for the file on
// the disk: the summary and JSON, every output file, regions, threads and
// orders, and the listing with its SubIFDs (each a describe call of its own).
TEST(CliProgram, AUrlReadsAndListsAsItsFile) {
  // Serves the corpus directory for the length of the test; the assertion stops the test if it did
  // not start, as the runs below would fail for that reason alone.
  RemoteServer server(OVLEN_CORPUS_DIR);
  ASSERT_TRUE(server.running());
  struct Case {
    std::string name;
    std::vector<std::string> args;  // "@x" is the output file x of the run
  };
  const Case cases[] = {
      {"libtiff/rgb-3c-8b.tiff", {}},
      {"libtiff/rgb-3c-8b.tiff",
       {"--json", "--rows", "3:2:90", "--cols", "0:3:inf", "--threads", "4", "--order", "C",
        "--npy", "@image.npy", "--png", "@preview.png"}},
      {"libtiff/palette-1c-8b.tiff",
       {"--threads", "1", "--npy", "@image.npy", "--colormap-npy", "@cmap.npy"}},
      {"libtiff/tiff_with_subifd_chain.tif", {"--index", "2", "--order", "F", "--npy", "@i.npy"}},
      {"pillow/tiff_tiled_planar_lzw.tiff", {"--rows", "5:1:40", "--npy", "-"}},
      {"libtiff/tiff_with_subifd_chain.tif", {"--list"}},
      {"libtiff/tiff_with_subifd_chain.tif", {"--list", "--json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.args));
    const std::string path = OVLEN_CORPUS_DIR "/" + c.name, url = server.url(c.name);
    // Each run has a directory of its own, so the two sets of output files can be compared name by
    // name.
    TempDir local, remote;
    auto run = [&](const std::string& file, const TempDir& dir) {
      std::vector<std::string> args{file};
      // An argument that starts with "@" becomes a path in the run's own directory; others, such
      // as "-" for standard output, pass unchanged.
      for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
      return runCli(args, dir);
    };
    // Not const, because the path in its messages is replaced by the URL below.
    RunResult fromDisk = run(path, local);
    const RunResult byUrl = run(url, remote);
    // The run from the disk must succeed, or two equal failures would pass for agreement.
    ASSERT_EQ(fromDisk.status, 0) << fromDisk.err;
    EXPECT_EQ(byUrl.status, 0) << byUrl.err;
    EXPECT_EQ(byUrl.out, fromDisk.out);
    // libtiff's warnings name the file as it was opened.
    for (size_t at = fromDisk.err.find(path); at != std::string::npos;
         at = fromDisk.err.find(path, at + url.size())) {
      // The search goes on after the inserted URL, so text just put in is not searched again and
      // the loop ends.
      fromDisk.err.replace(at, path.size(), url);
    }
    EXPECT_EQ(byUrl.err, fromDisk.err);
    // The names are compared before the contents, as the loop below walks the local files and
    // would not notice an additional remote one.
    EXPECT_EQ(entriesOf(remote), entriesOf(local));
    for (const std::string& name : entriesOf(local)) {
      EXPECT_EQ(readFile(remote.file(name)), readFile(local.file(name))) << name;
    }
  }
}

// The server's refusals and failures come out as the module's errors, in
// text and in JSON, naming the URL without its query string; no output file
// is written.
TEST(CliProgram, AUrlTheServerFailsIsTheModulesError) {
  RemoteServer server(OVLEN_CORPUS_DIR);
  ASSERT_TRUE(server.running());
  const std::string rgb = "libtiff/rgb-3c-8b.tiff";
  struct Case {
    std::string url;
    std::vector<std::string> args;
    std::string id;
  };
  // The table covers a read and a listing, in text and in JSON, with errors that are final at once
  // and one that is reported after retries have run out.
  const Case cases[] = {
      {server.url("no-such.tif"), {"--npy", "out.npy"}, "ZELVAN:ovlen:httpNotFound"},
      {server.url(rgb, "status=403"), {"--json"}, "ZELVAN:ovlen:httpForbidden"},
      {server.url("no-such.tif"), {"--list"}, "ZELVAN:ovlen:httpNotFound"},
      {server.url(rgb, "status=503,tag=cli"),
       {"--list", "--json"},
       "ZELVAN:ovlen:httpRetriesExhausted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + ::testing::PrintToString(c.args));
    TempDir dir;
    // A made-up signature is added to each URL; the checks below require the message to show the
    // URL without it.
    std::vector<std::string> args{c.url + "?signature=secret"};
    for (const std::string& a : c.args) args.push_back(a == "out.npy" ? dir.file(a) : a);
    // The retry count is set low to keep the case with a failing server short.
    const RunResult r = runCli(args, dir, {{"OVLEN_HTTP_RETRIES", "1"}});
    EXPECT_EQ(r.status, 1);
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    // Errors go to standard output with --json and to standard error without it.
    const std::string& shown = json ? r.out : r.err;
    // Both forms must begin with the error. In the text form the URL follows the identifier
    // directly, which also shows that the query string was cut from it.
    EXPECT_EQ(shown.rfind(json ? "{\"error\": {\"id\": \"" + c.id + "\", "
                               : "Error [" + c.id + "]: " + c.url + ": ",
                          0),
              0u)
        << shown;
    EXPECT_NE(shown.find(c.url), std::string::npos) << shown;
    // Searches the whole message, so the query string may not turn up further on either.
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_TRUE(entriesOf(dir).empty());
  }
}

#endif  // OVLEN_CLI_PATH

}  // namespace

namespace {

// Reads what a FIFO receives, on a thread of its own, until its writer
// closes it.
class FifoReader {
 public:
  // Opening a FIFO for reading blocks until a writer opens it, so the thread can be started before
  // the program without losing anything.
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          std::ifstream in(path, std::ios::binary);
          received_.assign(std::istreambuf_iterator<char>(in), {});
        }) {}
  // Joins before reading the string, which makes the thread's writes visible and waits for the
  // writer to close. To be called once, as a second join on the same thread throws.
  std::string received() {
    thread_.join();
    return received_;
  }

 private:
  // Declared before the thread: members are constructed in this order, so the string exists when
  // the thread starts to use it.
  std::string received_;
  std::thread thread_;
};

}  // namespace

// The output paths are written through, not replaced: a symbolic link keeps
// being a link (its target, existing or not, gets the file), a FIFO and a
// device are written to, and "-" is standard output, the summary then going
// to standard error.
TEST(CliProgram, OutputsAreWrittenThroughLinksFifosDevicesAndStdout) {
  TempDir dir;
  // An ordinary run supplies both the expected file content and the expected summary text for the
  // cases that follow.
  RunResult plain = runCli({kRgb, "--npy", dir.file("plain.npy")}, dir);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string npy = readFile(dir.file("plain.npy"));
  ASSERT_EQ(npy.compare(0, 6, "\x93NUMPY"), 0);

  writeFile(dir.file("target.npy"), "old");
  // One link is relative, and so has to be resolved from the link's own directory and not the
  // program's; the other is absolute and points to a file that does not exist yet.
  ASSERT_EQ(::symlink("target.npy", dir.file("link.npy").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("new-target.npy").c_str(), dir.file("dangling.npy").c_str()), 0);
  RunResult r = runCli({kRgb, "--npy", dir.file("link.npy")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  // lstat looks at the link itself; stat would report the target and could not tell a kept link
  // from a replaced one.
  ASSERT_EQ(::lstat(dir.file("link.npy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.file("target.npy")), npy);
  r = runCli({kRgb, "--npy", dir.file("dangling.npy")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(::lstat(dir.file("dangling.npy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.file("new-target.npy")), npy);

  ASSERT_EQ(::mkfifo(dir.file("fifo.npy").c_str(), 0600), 0);
  // The reader has to be started before the program, whose opening of the FIFO for writing would
  // otherwise wait for ever.
  FifoReader reader(dir.file("fifo.npy"));
  r = runCli({kRgb, "--npy", dir.file("fifo.npy")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The complete file must come through, although it is larger than the buffer a pipe usually has.
  EXPECT_EQ(reader.received(), npy);
  ASSERT_EQ(::stat(dir.file("fifo.npy").c_str(), &st), 0);
  // The FIFO is still there: the program wrote into it and put no regular file in its place.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  r = runCli({kRgb, "--npy", "/dev/null"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // A device must not be replaced by a file either, which would damage the system when the test
  // runs with enough rights.
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  r = runCli({kRgb, "--npy", "-"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output must hold the file's bytes and nothing else, so that it can be piped into
  // another program.
  EXPECT_EQ(r.out, npy);
  // The summary is the same text as that of the plain run, moved to the other stream.
  EXPECT_EQ(r.err, plain.out);
  r = runCli({kRgb, "--npy", "-", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, npy);
  // The JSON object moves to standard error in the same way.
  EXPECT_EQ(r.err.rfind("{\"image\": ", 0), 0u) << r.err;

  // The complete list shows that the targets were created where the links point and that no
  // temporary files remain.
  EXPECT_EQ(entriesOf(dir),
            (std::vector<std::string>{"dangling.npy", "fifo.npy", "link.npy", "new-target.npy",
                                      "plain.npy", "target.npy"}));
}
