// `ovlen --list FILE [--json]`: every directory of the file's main chain,
// each with the SubIFDs its SubIFD tag lists (and theirs), as the module's
// describe entry describes them, those that are resolution levels of
// another marked as such.
#pragma once

#include "cli/options.h"
#include "host/vop.h"

namespace cli {

// Lists the file with the module's describe entry: the main chain in one
// call, each SubIFD in one more. Prints the text lines or JSON Lines on
// stdout, and the calls' warnings on stderr; a failure of the main chain's
// call as the read prints its failure. Returns the exit status: 1 when the
// main chain or any SubIFD could not be described.
int runList(vopEntryPoint describe, const CliOptions& options);

}  // namespace cli
