/*
 * Stands in front of three libtiff functions: each wrapper counts the call in the DirectoryReadLog
 * that gLog points to, if there is one, then passes it on unchanged to the definition found by
 * dlsym.
 */
#include "tests/support/directory_read_log.h"

#include <dlfcn.h>
#include <tiffio.h>

#include <cstdlib>

namespace {

std::atomic<DirectoryReadLog*> gLog{nullptr};

// libtiff's own definition of a function this file stands in for.
template <typename Fn>
Fn libtiffFunction(const char* name) {
  // RTLD_NEXT skips this binary's own definition; finding that one would make the wrapper call
  // itself forever.
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  if (!fn) std::abort();
  return fn;
}

}  // namespace

struct DirectoryReadCounters {
  static void read() {
    if (DirectoryReadLog* log = gLog.load()) ++log->reads_;
  }
  static void select() {
    if (DirectoryReadLog* log = gLog.load()) ++log->selects_;
  }
  static void count() {
    if (DirectoryReadLog* log = gLog.load()) ++log->counts_;
  }
};

DirectoryReadLog::DirectoryReadLog() {
  // One log at a time: a second would take over the counting, and its destructor would stop it for
  // both.
  gLog = this;
}

DirectoryReadLog::~DirectoryReadLog() {
  gLog = nullptr;
}

extern "C" int TIFFReadDirectory(TIFF* tif) {
  DirectoryReadCounters::read();
  static const auto fn = libtiffFunction<int (*)(TIFF*)>("TIFFReadDirectory");
  return fn(tif);
}

extern "C" int TIFFSetDirectory(TIFF* tif, tdir_t n) {
  DirectoryReadCounters::select();
  static const auto fn = libtiffFunction<int (*)(TIFF*, tdir_t)>("TIFFSetDirectory");
  return fn(tif, n);
}

extern "C" tdir_t TIFFNumberOfDirectories(TIFF* tif) {
  DirectoryReadCounters::count();
  static const auto fn = libtiffFunction<tdir_t (*)(TIFF*)>("TIFFNumberOfDirectories");
  return fn(tif);
}
