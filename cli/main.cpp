// ovlen: reads one image out of a TIFF file through the ovlen module, the way
// a numeric host calls it, and shows or saves the three results; or lists the
// file's directories through the module's describe entry.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli/atomic_file.h"
#include "cli/json_writer.h"
#include "cli/list_command.h"
#include "cli/npy_writer.h"
#include "cli/options.h"
#include "cli/png_writer.h"
#include "cli/preview.h"
#include "cli/summary.h"
#include "host/request.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// The module beside this program, as the build tree lays them out, else in
// the lib/ beside its bin/, as an install lays them out; or the one
// $OVLEN_MODULE names. When neither exists, the path beside the program is
// the one the load error names.
bool modulePath(std::string* path, std::string* error) {
  if (const char* env = std::getenv("OVLEN_MODULE"); env && *env) {
    *path = env;
    return true;
  }
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0 || static_cast<size_t>(n) >= buf.size() - 1) {
    *error = "cannot find the directory of this program (/proc/self/exe)";
    return false;
  }
  std::string exe(buf.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  *path = dir + "/ovlen_module.so";
  const std::string installed = dir + "/../lib/ovlen_module.so";
  if (::access(path->c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0) {
    *path = installed;
  }
  return true;
}

bool halfFloatsOf(const zuArray* info) {
  const zuArray* value = zuGetField_730(info, 0, "halfFloats");
  return value && zuGetClassID(value) == zuClassLogical && !zuIsEmpty(value) &&
         zuGetLogicals(value)[0];
}

double photoOf(const zuArray* info) {
  const zuArray* photo = zuGetField_730(info, 0, "Photo");
  if (!photo || !(zuIsNumeric(photo) || zuGetClassID(photo) == zuClassLogical) ||
      zuIsEmpty(photo)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return zuGetScalar(photo);
}

class Reporter {
 public:
  explicit Reporter(bool json) : json_(json) {}

  // Warnings are printed as the call issues them, unless the JSON carries them.
  WarningSink warningSink() const {
    if (json_) return [](const HostMessage&) {};
    return [](const HostMessage& w) { std::fputs(cli::messageLine("Warning", w).c_str(), stderr); };
  }

  int fail(const HostMessage& error, const std::vector<HostMessage>& warnings) const {
    if (json_) {
      std::puts(cli::errorJson(error, warnings).c_str());
    } else {
      std::fputs(cli::messageLine("Error", error).c_str(), stderr);
    }
    return kExitError;
  }

 private:
  bool json_;
};

// The contents of every output file, built before any file is touched.
struct Outputs {
  cli::NpyContent image;
  cli::NpyContent colormap;
  std::string png;
};

bool prepareOutputs(const cli::CliOptions& o, const cli::ImageResult& image,
                    const zuArray* colormap, double photo, Outputs* out, std::string* error) {
  if (o.npyPath && !cli::npyImageContent(image, &out->image, error)) {
    *error = "cannot write the image to '" + *o.npyPath + "': " + *error;
    return false;
  }
  if (o.colormapNpyPath && !cli::npyContent(colormap, &out->colormap, error)) {
    *error = "cannot write the colormap to '" + *o.colormapNpyPath + "': " + *error;
    return false;
  }
  if (o.pngPath) {
    cli::PreviewImage preview;
    if (!cli::makePreview(image, colormap, photo, &preview, error) ||
        !cli::encodePng(preview, &out->png, error)) {
      *error = "cannot write the preview to '" + *o.pngPath + "': " + *error;
      return false;
    }
  }
  return true;
}

bool writeOutputs(const cli::CliOptions& o, const Outputs& out, std::string* error) {
  cli::FileReplacer replacer;
  if (o.npyPath && !replacer.stage(*o.npyPath, {out.image.header, out.image.data}, error)) {
    return false;
  }
  if (o.colormapNpyPath &&
      !replacer.stage(*o.colormapNpyPath, {out.colormap.header, out.colormap.data}, error)) {
    return false;
  }
  if (o.pngPath && !replacer.stage(*o.pngPath, {out.png}, error)) return false;
  return replacer.commit(error);
}

int run(const cli::CliOptions& o) {
  const Reporter report(o.json);

  std::string path, error;
  if (!modulePath(&path, &error)) return report.fail({"cli:moduleNotFound", error}, {});
  if (o.list) {
    vopEntryPoint describe = loadModuleEntry(path, "ovlenDescribeFunction", &error);
    if (!describe) {
      return report.fail({"cli:moduleLoadFailed", "cannot load the module: " + error}, {});
    }
    return cli::runList(describe, o);
  }
  vopEntryPoint entry = loadModule(path, &error);
  if (!entry) {
    return report.fail({"cli:moduleLoadFailed", "cannot load the module: " + error}, {});
  }

  // The read says whether its 16-bit samples are half floats, which the
  // outputs show as such.
  ReadRequest read = o.request;
  read.halfFloats = true;
  ArrayPtr request = buildRequest(read);
  HostCallOptions options;
  options.memoryLimit = o.memoryLimit;
  options.warningSink = report.warningSink();
  HostCallResult result = hostCall(entry, {request.get()}, options);
  if (!result.ok) return report.fail(result.error, result.warnings);

  const zuArray* image = result.results.size() > 0 ? result.results[0].get() : nullptr;
  const zuArray* colormap = result.results.size() > 1 ? result.results[1].get() : nullptr;
  const zuArray* info = result.results.size() > 2 ? result.results[2].get() : nullptr;
  if (!image || !colormap || !zuIsStruct(info)) {
    return report.fail({"cli:missingResult", "the module did not return all three results"},
                       result.warnings);
  }
  const double photo = photoOf(info);
  const cli::ImageResult shown{image, o.rowMajor(), halfFloatsOf(info)};

  Outputs outputs;
  if (!prepareOutputs(o, shown, colormap, photo, &outputs, &error) ||
      !writeOutputs(o, outputs, &error)) {
    return report.fail({"cli:writeFailed", error}, result.warnings);
  }

  // Standard output may carry a file ("-"): the summary then goes to
  // standard error.
  const bool fileOnStdout = o.npyPath == std::string("-") ||
                            o.colormapNpyPath == std::string("-") || o.pngPath == std::string("-");
  FILE* summary = fileOnStdout ? stderr : stdout;
  if (o.json) {
    std::fputs((cli::successJson(shown, colormap, photo, result.warnings) + "\n").c_str(), summary);
  } else {
    std::fputs(cli::summaryText(shown, colormap, photo).c_str(), summary);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const cli::ParseResult parsed = cli::parseArguments(args);
  if (parsed.status == cli::ParseStatus::help) {
    std::fputs(cli::usageText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitError;
  }
  if (parsed.status == cli::ParseStatus::version) {
    std::fputs(cli::versionText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitError;
  }
  if (parsed.status == cli::ParseStatus::usageError) {
    // The problem alone, where a page of help would push it out of sight.
    std::fprintf(stderr, "ovlen: %s\nTry 'ovlen --help' for more information.\n",
                 parsed.error.c_str());
    return kExitUsage;
  }

  int status;
  try {
    status = run(parsed.options);
  } catch (const std::bad_alloc&) {
    status = Reporter(parsed.options.json).fail({"cli:outOfMemory", "out of memory"}, {});
  } catch (...) {
    // The host's error functions throw when used outside a call.
    status = Reporter(parsed.options.json)
                 .fail({"cli:internalError", "an unexpected error ended the program"}, {});
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("ovlen: cannot write to standard output\n", stderr);
    return kExitError;
  }
  return status;
}
