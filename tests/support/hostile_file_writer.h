// The hostile-file table of tests/hostile_files_test.cpp as files, for tools
// that run the command-line host over them (scripts/valgrind-check, fuzz/run).
#pragma once

#include <string>

// Writes every file of the table into the directory `dir`, which must exist,
// and `dir`/reads.tsv with one line per read: the case, the read (whole,
// strided, pixel), the outcome the table expects (image, or an error
// identifier), the file, then the command line's arguments, tab-separated.
// False when a file cannot be written.
bool writeHostileFiles(const std::string& dir);
