#include "gateway/directory_chain.h"

#include "base/messages.h"

bool readNextDirectory(RequestedImage& requested, size_t described) {
  TIFF* tif = requested.file.tif;
  if (TIFFLastDirectory(tif)) return false;
  // A next offset past the file, a directory libtiff refuses, or a loop back
  // to one already read: the directories before it are still good, so the
  // walk stops there rather than losing them all.
  if (TIFFReadDirectory(tif) != 1) {
    issueWarning<kDirectoryChainCut>(static_cast<unsigned long>(described));
    return false;
  }
  requested.info = readImageInfo(tif);
  return true;
}
