// Where one read's time goes: the bench binary provides the record the
// module's call trace hooks write into (base/call_trace.h), on for the calls
// it traces, and turns one call's record into its phases.
#pragma once

#include "base/call_trace.h"

// The phases of one call in microseconds; NaN where the call decoded
// nothing.
struct CallPhases {
  double open;             // from the call's start: file opened, directory selected
  double describe;         // the description read
  double plan;             // the plan made
  double result;           // the result created
  double firstPiece;       // from the call's start to its first decode
  double lastWorkerStart;  // from the call's start to the last thread's first decode
  double decode;           // in libtiff's decode calls, summed over the threads
  double decodeCalling;    // of that, on the calling thread
  double place;            // placing decoded samples, summed over the threads
  double close;            // from the end of the last piece to the call's end
  double total;            // the call, from its start to its end
  double threads;          // threads that decoded a piece
  double pieces;           // decode calls
};

// Clears the record and records the calls that follow into it.
void startCallTrace();
// Stops recording and returns the phases of the call recorded.
CallPhases stopCallTrace();
