#include "cli/list_command.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "cli/listed_directory.h"
#include "cli/listing_output.h"
#include "cli/resolution_levels.h"
#include "cli/summary.h"

namespace cli {

namespace {

constexpr int kExitError = 1;

// One describe call. Its warnings are kept, not printed, so that a failed
// call's JSON can carry them as the read's does.
HostCallResult describeCall(vopEntryPoint describe, const CliOptions& o, ReadRequest request) {
  request.filename = o.request.filename;
  request.url = o.request.url;
  HostCallOptions options;
  options.resultCount = 2;
  options.memoryLimit = o.memoryLimit;
  options.warningSink = [](const HostMessage&) {};
  ArrayPtr input = buildRequest(request);
  return hostCall(describe, {input.get()}, options);
}

void printWarnings(const std::vector<HostMessage>& warnings) {
  for (const HostMessage& w : warnings) std::fputs(messageLine("Warning", w).c_str(), stderr);
}

// The warning of a SubIFD that names a directory above it: the identifier
// of a cut directory chain, so that a host that watches for a chain that
// loops or breaks sees this loop too, with a text of its own.
HostMessage subIfdLoopWarning(size_t number, double parent, double offset) {
  return {"ZELVAN:ovlen:directoryChainCut",
          "SubIFD " + std::to_string(number) + " of the directory at offset " + jsonNumber(parent) +
              " loops back to the directory at offset " + jsonNumber(offset) +
              " above it; the SubIFDs end there."};
}

struct Lister {
  vopEntryPoint describe;
  const CliOptions& options;
  std::set<double> listed;    // offsets whose SubIFDs are listed already
  std::vector<double> above;  // the directories from the main chain down to the one listed
  bool failed = false;

  // The SubIFDs of d (named `name`), each described alone by its offset,
  // those that are levels of d marked. A SubIFD that names a directory
  // listed before is listed, but not descended into again; one that names a
  // directory above it is a loop, and warns.
  void addSubIfds(ListedDirectory& d, const std::string& name) {
    above.push_back(d.offset);
    for (double offset : d.subifdOffsets) {
      ReadRequest request;
      request.offset = offset;
      request.countDirectories = false;
      const HostCallResult result = describeCall(describe, options, request);
      printWarnings(result.warnings);
      ListedDirectory sub;
      if (!result.ok || result.results.empty() || !zuIsStruct(result.results[0].get())) {
        sub.offset = offset;
        sub.error =
            result.ok ? HostMessage{"cli:missingResult", "no description returned"} : result.error;
        failed = true;
      } else {
        sub = listedDirectoryOf(listedFieldsOf(ChainView{result.results[0].get(), nullptr}), 0);
        if (std::find(above.begin(), above.end(), sub.offset) != above.end()) {
          printWarnings({subIfdLoopWarning(d.subifds.size() + 1, d.offset, sub.offset)});
        } else if (listed.insert(sub.offset).second) {
          addSubIfds(sub, "SubIFD " + std::to_string(d.subifds.size() + 1) + " of " + name);
        }
      }
      d.subifds.push_back(std::move(sub));
    }
    above.pop_back();
    markSubIfdLevels(d, name);
  }
};

int failMainChain(const CliOptions& o, const HostMessage& error,
                  const std::vector<HostMessage>& warnings) {
  if (o.json) {
    // In JSON mode the warnings travel inside the error object instead of going to stderr.
    std::puts(errorJson(error, warnings).c_str());
  } else {
    printWarnings(warnings);
    std::fputs(messageLine("Error", error).c_str(), stderr);
  }
  return kExitError;
}

}  // namespace

int runList(vopEntryPoint describe, const CliOptions& o) {
  ReadRequest first;
  first.index = 1;
  first.chain = true;
  const HostCallResult chain = describeCall(describe, o, first);
  const zuArray* all = chain.ok && !chain.results.empty() ? chain.results[0].get() : nullptr;
  if (!chain.ok) return failMainChain(o, chain.error, chain.warnings);
  if (!zuIsStruct(all)) {
    return failMainChain(o, {"cli:missingResult", "the module returned no description"},
                         chain.warnings);
  }
  printWarnings(chain.warnings);

  const ChainView view{all, chain.results.size() > 1 ? chain.results[1].get() : nullptr};
  if (!zuIsStruct(view.starts)) {
    return failMainChain(o, {"cli:missingResult", "the module returned no description"},
                         chain.warnings);
  }
  const size_t count = chainLength(view);
  const ListedFields fields = listedFieldsOf(view);
  Lister lister{describe, o, {}, {}, false};
  for (size_t e = 0; e < count; ++e)
    lister.listed.insert(chainNumberOf(chainFieldValue(fields.offset, e)));
  // Each directory is copied out of the chain's columns only when it is
  // listed, so that the listing holds one at a time.
  PageLevels pageLevels;
  for (size_t k = 0; k < count; ++k) {
    ListedDirectory directory = listedDirectoryOf(fields, k);
    const std::string name = "directory " + std::to_string(k + 1);
    lister.addSubIfds(directory, name);
    pageLevels.mark(directory, name);
    const std::string line = o.json
                                 ? listingJson(directory) + "\n"
                                 : listingText(directory, "Directory " + std::to_string(k + 1), 0);
    std::fputs(line.c_str(), stdout);
  }
  return lister.failed ? kExitError : 0;
}

}  // namespace cli
