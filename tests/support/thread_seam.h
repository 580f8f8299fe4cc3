// Whether the module gives a test's reads the threads they ask for (true,
// the tests' default) or as many as its cost model finds useful.
#pragma once

extern bool gThreadsAsAsked;
