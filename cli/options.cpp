/*
 * Turns the argument words into one ParseResult: complete options, a request for help or version,
 * or a usage error with its text. parseArguments walks the words once, finds each option in
 * kOptions and has apply store its value. Checks that span several options, and the defaults, wait
 * until the walk is done, so the order of the options does not matter to them. The number parsers
 * accept a text only as a whole and leave their output untouched when they fail.
 */
#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace cli {

namespace {

// A new option needs a value here, a row in kOptions and a case in apply.
enum class Opt {
  index,
  offset,
  rows,
  cols,
  npy,
  colormapNpy,
  png,
  json,
  memoryLimit,
  threads,
  order,
  damaged,
  list,
  help,
  version
};

// With takesValue false, "--name=x" is refused and the next word is left alone.
struct OptionDef {
  const char* name;
  Opt opt;
  bool takesValue;
};

constexpr OptionDef kOptions[] = {
    {"--index", Opt::index, true},
    {"--offset", Opt::offset, true},
    {"--rows", Opt::rows, true},
    {"--cols", Opt::cols, true},
    {"--npy", Opt::npy, true},
    {"--colormap-npy", Opt::colormapNpy, true},
    {"--png", Opt::png, true},
    {"--json", Opt::json, false},
    {"--memory-limit", Opt::memoryLimit, true},
    {"--threads", Opt::threads, true},
    {"--order", Opt::order, true},
    {"--damaged", Opt::damaged, true},
    {"--list", Opt::list, false},
    {"--help", Opt::help, false},
    {"--version", Opt::version, false},
};

// Names match only in full and in this case; "--ind" does not stand for "--index". The pointer
// leads into the static table, so it stays valid.
const OptionDef* findOption(const std::string& name) {
  for (const OptionDef& def : kOptions) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

// The reverse of findOption, for messages that start from an Opt. The empty text is reached only
// by an Opt without a row in the table.
const char* nameOf(Opt opt) {
  for (const OptionDef& def : kOptions) {
    if (def.opt == opt) return def.name;
  }
  return "";
}

// The URL that FILE names when it begins http:// or https://, in any case,
// with the scheme in lower case, as the module takes it; empty for a path.
std::string urlOf(const std::string& file) {
  // Without a colon the whole text becomes the scheme; for a file called "http" the comparison
  // below then starts at the end of the text, does not match, and the name stays a path.
  std::string scheme = file.substr(0, file.find(':'));
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if ((scheme != "http" && scheme != "https") || file.compare(scheme.size(), 3, "://") != 0) {
    return {};
  }
  // Only the scheme is lowered; the rest can be case-sensitive and is kept as typed.
  return scheme + file.substr(scheme.size());
}

ParseResult usageError(std::string message) {
  ParseResult r;
  r.status = ParseStatus::usageError;
  r.error = std::move(message);
  return r;
}

// Applies one option's value; returns an error text, empty on success.
std::string apply(Opt opt, const std::string& name, const std::string& value, CliOptions& o) {
  // Refuses the empty name that "--npy=" yields, so a path that is set is never empty.
  auto setPath = [&](std::optional<std::string>& path) -> std::string {
    if (value.empty()) return name + " needs a file name";
    path = value;
    return {};
  };
  // Checks only that the text is a number, not its range; the field stays unset on failure, which
  // the defaults in parseArguments rely on.
  auto setNumber = [&](std::optional<double>& field) -> std::string {
    double v = 0;
    if (!parseNumber(value, &v)) return name + ": not a number: '" + value + "'";
    field = v;
    return {};
  };
  switch (opt) {
    case Opt::index:
      return setNumber(o.request.index);
    case Opt::offset:
      return setNumber(o.request.offset);
    case Opt::threads:
      return setNumber(o.request.threads);
    case Opt::order:
      // Passed as written: the module refuses what is not an order.
      o.request.order = value;
      return {};
    case Opt::damaged:
      // Passed as written: the module refuses what it does not know.
      o.request.damaged = value;
      return {};
    case Opt::rows:
    case Opt::cols: {
      RegionAxis axis;
      if (!parseAxis(value, &axis)) {
        return name + ": expected START:INCR:STOP (three numbers), got '" + value + "'";
      }
      (opt == Opt::rows ? o.request.rows : o.request.cols) = axis;
      return {};
    }
    case Opt::npy:
      return setPath(o.npyPath);
    case Opt::colormapNpy:
      return setPath(o.colormapNpyPath);
    case Opt::png:
      return setPath(o.pngPath);
    case Opt::memoryLimit:
      // Zero passes and means no limit, the same as leaving the option out.
      if (!parseByteCount(value, &o.memoryLimit)) {
        return name + ": expected a number of bytes, got '" + value + "'";
      }
      return {};
    case Opt::json:
      o.json = true;
      return {};
    case Opt::list:
      o.list = true;
      return {};
    // parseArguments returns on these two before it calls apply; the cases keep the switch
    // complete.
    case Opt::help:
    case Opt::version:
      return {};
  }
  return {};
}

}  // namespace

bool parseNumber(const std::string& text, double* value) {
  // strtod skips leading white space by itself, so " 5" has to be refused here. Trailing blanks
  // are caught below, where the end pointer stops short of the end of the text.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  // ERANGE is fine: "1e999" is infinity as a double, "1e-999" zero.
  if (end != begin + text.size()) return false;
  *value = v;
  return true;
}

bool parseAxis(const std::string& text, RegionAxis* axis) {
  const size_t first = text.find(':');
  if (first == std::string::npos) return false;
  const size_t second = text.find(':', first + 1);
  // Exactly two colons are required. In "0:1:inf" they are at 1 and 3, and the parts are "0", "1"
  // and "inf". An empty part, as in "::5", is refused by parseNumber.
  if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) return false;
  // Filled locally, so that *axis does not change when a later part fails.
  RegionAxis a;
  if (!parseNumber(text.substr(0, first), &a.start) ||
      !parseNumber(text.substr(first + 1, second - first - 1), &a.incr) ||
      !parseNumber(text.substr(second + 1), &a.stop)) {
    return false;
  }
  *axis = a;
  return true;
}

bool parseByteCount(const std::string& text, size_t* value) {
  if (text.empty()) return false;
  size_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const size_t digit = static_cast<size_t>(ch - '0');
    // Asks before multiplying whether v * 10 + digit still fits. With a 64-bit size_t the limit
    // ends in ...1615: after 1844674407370955161 a digit 5 passes, while a 6 lowers the quotient
    // to ...160 and is refused.
    if (v > (std::numeric_limits<size_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

ParseResult parseArguments(const std::vector<std::string>& args) {
  CliOptions o;
  std::vector<std::string> positional;
  std::vector<Opt> seen;
  bool optionsEnded = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty word are too short to be options and count as file names, as does
    // every word after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help ends the walk at once. A mistake in an earlier word is still reported first, while
    // later words are not looked at.
    if (arg == "-h") {
      ParseResult r;
      r.status = ParseStatus::help;
      return r;
    }
    const size_t eq = arg.find('=');
    // Splits at the first "=" only, so "--npy=a=b.npy" names the file "a=b.npy". Without one, eq
    // is npos and the name is the whole word.
    const std::string name = arg.substr(0, eq);
    // Words with a single dash are not looked up and end as unknown options; a file whose name
    // starts with a dash has to follow "--".
    const OptionDef* def = arg.compare(0, 2, "--") == 0 ? findOption(name) : nullptr;
    if (!def) return usageError("unknown option '" + name + "'");
    // Comes before the checks for repeats and values, so even "--help=x" shows the help.
    if (def->opt == Opt::help || def->opt == Opt::version) {
      ParseResult r;
      r.status = def->opt == Opt::help ? ParseStatus::help : ParseStatus::version;
      return r;
    }
    // A repeat is an error even with the same value; no occurrence silently wins.
    for (Opt s : seen) {
      if (s == def->opt) return usageError(name + " given more than once");
    }
    seen.push_back(def->opt);

    std::string value;
    if (!def->takesValue) {
      if (eq != std::string::npos) return usageError(name + " takes no value");
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Advancing i keeps the loop from reading the value as an argument of its own. The word may
      // even look like an option: "--npy --json" names a file "--json".
      value = args[++i];  // taken as it is, so that "--offset -1" works
    } else {
      return usageError(name + " needs a value");
    }
    std::string error = apply(def->opt, name, value, o);
    if (!error.empty()) return usageError(error);
  }

  // Done after the walk, so --list may stand anywhere. The option named in the error is the first
  // unsuitable one as typed.
  if (o.list) {
    for (Opt s : seen) {
      if (s != Opt::list && s != Opt::json && s != Opt::memoryLimit) {
        return usageError(std::string("--list reads no image: ") + nameOf(s) +
                          " cannot go with it");
      }
    }
  }
  // Holds for --list as well, which also needs its file.
  if (positional.empty()) return usageError("no TIFF file given");
  if (positional.size() > 1) return usageError("more than one TIFF file given");
  o.request.url = urlOf(positional[0]);
  if (o.request.url.empty()) o.request.filename = positional[0];
  // With --offset alone the index stays unset; when both are given, both are passed on.
  if (!o.request.index && !o.request.offset) o.request.index = 1;
  if (!o.request.threads) o.request.threads = 0;

  // Two outputs to one name would overwrite each other, and two of "-" would mix on standard
  // output. The names are compared as typed, not resolved as paths.
  const std::optional<std::string>* outputs[] = {&o.npyPath, &o.colormapNpyPath, &o.pngPath};
  for (size_t a = 0; a < 3; ++a) {
    // Starting at a + 1 visits each pair once: 0-1, 0-2, 1-2.
    for (size_t b = a + 1; b < 3; ++b) {
      if (*outputs[a] && *outputs[b] && **outputs[a] == **outputs[b]) {
        return usageError("the same output file is named twice: '" + **outputs[a] + "'");
      }
    }
  }

  ParseResult r;
  r.status = ParseStatus::ok;
  r.options = std::move(o);
  return r;
}

// Written by hand, so it has to be kept in step with kOptions and with the defaults set in
// parseArguments.
std::string usageText() {
  return "usage: ovlen FILE [--index N] [--offset N] [--rows START:INCR:STOP]\n"
         "             [--cols START:INCR:STOP] [--npy IMAGE.npy] [--colormap-npy CMAP.npy]\n"
         "             [--png PREVIEW.png] [--json] [--memory-limit BYTES] [--threads N]\n"
         "             [--order C|F] [--damaged error|zero]\n"
         "       ovlen --list FILE [--json] [--memory-limit BYTES]\n"
         "       ovlen --version\n"
         "\n"
         "Reads one image out of a TIFF file through the ovlen module, or lists the file's\n"
         "directories. FILE may be an http:// or https:// URL, whose file is read by\n"
         "ranged GETs of the bytes the request needs (the environment variables\n"
         "OVLEN_HTTP_CONNECT_TIMEOUT, OVLEN_HTTP_STALL_TIMEOUT, OVLEN_HTTP_RETRIES and\n"
         "OVLEN_HTTP_CA_FILE set its timeouts, retries and CA certificates).\n"
         "\n"
         "  --index N            one-based directory number (default 1)\n"
         "  --offset N           byte offset of the directory; takes precedence over --index\n"
         "  --rows, --cols S:I:E zero-based start, increment and inclusive stop of the region;\n"
         "                       the stop may be inf; the other axis defaults to 0:1:inf\n"
         "  --npy FILE           write the image as a NumPy .npy file\n"
         "  --colormap-npy FILE  write the colormap as a NumPy .npy file\n"
         "  --png FILE           write an 8-bit PNG preview of the image\n"
         "                       (FILE -: standard output, the summary then on stderr; a\n"
         "                       FIFO or device is written directly; through a symbolic\n"
         "                       link its target is replaced and the link kept)\n"
         "  --json               print one JSON object on stdout\n"
         "  --memory-limit BYTES bytes the module may allocate in the call (0: no limit)\n"
         "  --threads N          threads that decode: 0 every online CPU (default), 1 the\n"
         "                       calling thread alone, N at most N\n"
         "  --order C|F          the order of the image's elements: F column-major\n"
         "                       (default), C row-major (the .npy then says so)\n"
         "  --damaged error|zero what a strip or tile that cannot be decoded does: fail the\n"
         "                       read (default), or read as zeros with a warning\n"
         "  --list               list every directory of the main chain and its SubIFDs, one\n"
         "                       line each; with --json one JSON object per directory per\n"
         "                       line, SubIFDs nested under \"subifds\"; a reduced-resolution\n"
         "                       image is marked \"level N of directory K\"\n"
         "  --version            print the version of ovlen\n"
         "\n"
         "Numbers are passed to the module as written (2.9, -1, nan, inf are accepted).\n"
         "Exit status: 0 success, 1 read or write error, 2 usage error.\n"
         "The module is ovlen_module.so beside this program or in ../lib, or\n"
         "$OVLEN_MODULE.\n";
}

std::string versionText() {
  // OVLEN_VERSION must be a string literal, since the three pieces are joined at compile time.
  return "ovlen " OVLEN_VERSION "\n";
}

}  // namespace cli
