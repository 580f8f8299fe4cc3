/*
 * Raises a reader's out-of-memory error under its own identifier.
 */
#include "base/messages.h"

#include "base/scratch_buffer.h"

// Uses only reader.id; the format is the shared constant, never reader.text.
void raiseMemoryAllocationError(const Message& reader, uint64_t bytes) {
  vopErrMsgIdAndTxt(reader.id, kMemoryAllocationText, byteCountArgument(bytes));
}
