// The command line of `ovlen`, parsed into a plain record. Parsing is pure:
// it neither touches files nor prints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/request.h"

namespace cli {

struct CliOptions {
  // The filename, or the url for FILE given as an http:// or https:// URL;
  // index 1 unless --index or --offset is given; threads 0 (every online
  // CPU) unless --threads is given.
  ReadRequest request;
  std::optional<std::string> npyPath;
  std::optional<std::string> colormapNpyPath;
  std::optional<std::string> pngPath;
  bool json = false;
  size_t memoryLimit = 0;  // HostCallOptions::memoryLimit; 0: no limit
  // --list: the directories are listed instead of an image read; only
  // --json and --memory-limit go with it.
  bool list = false;

  bool rowMajor() const { return request.order && *request.order == "C"; }
};

enum class ParseStatus { ok, help, version, usageError };

struct ParseResult {
  ParseStatus status = ParseStatus::usageError;
  CliOptions options;  // complete when status is ok
  std::string error;   // one line, when status is usageError
};

// The arguments after the program name.
ParseResult parseArguments(const std::vector<std::string>& args);

std::string usageText();

// "ovlen 0.1.0\n": the project's version, as the Python package has it.
std::string versionText();

// A double written the way strtod reads it, the whole text ("2.9", "-1",
// "nan", "inf", "1e3"); no surrounding blanks.
bool parseNumber(const std::string& text, double* value);
// START:INCR:STOP, each a number as parseNumber reads it.
bool parseAxis(const std::string& text, RegionAxis* axis);
// Decimal digits only, within size_t.
bool parseByteCount(const std::string& text, size_t* value);

}  // namespace cli
