/*
 * Reduces a read to plain data that outlives the host's arrays, then compares two such outcomes.
 * The comparison stops at the first difference, in the order success and error, Photo, colormap,
 * image. Warnings and peak memory are recorded but not compared.
 */
#include "tests/support/read_outcome.h"

#include <cmath>

ReadOutcome readOutcome(const ReadRequest& request, size_t memoryLimit) {
  HostCallOptions options = quietOptions();
  options.memoryLimit = memoryLimit;
  HostCallResult result = readTiff(request, options);
  ReadOutcome out;
  out.ok = result.ok;
  out.warnings = warningIds(result);
  // Taken before the failure return, so a refused read reports its peak as well.
  out.peakBytes = hostStats().peakCallBytes;
  if (!result.ok) {
    out.error = result.error.id + ": " + result.error.message;
    return out;
  }
  // The result slots are filled only by a successful call: image, colormap, then the struct
  // holding Photo.
  out.image = hostImageOf(result.results[0].get());
  out.colormap = hostImageOf(result.results[1].get());
  out.photo = zuGetScalar(zuGetField_730(result.results[2].get(), 0, "Photo"));
  return out;
}

::testing::AssertionResult sameOutcome(
    const ReadOutcome& variant, const ReadOutcome& plain, const char* what,
    const std::function<::testing::AssertionResult(const HostImage&, const HostImage&)>&
        sameImages) {
  if (variant.ok != plain.ok || variant.error != plain.error) {
    return ::testing::AssertionFailure() << what << ": " << (variant.ok ? "read" : variant.error)
                                         << "; plain read: " << (plain.ok ? "read" : plain.error);
  }
  if (!plain.ok) return ::testing::AssertionSuccess();
  // NaN is unequal even to itself, so two NaN values are accepted as the same Photo, while NaN
  // against a number still differs.
  if (!(std::isnan(variant.photo) && std::isnan(plain.photo)) && variant.photo != plain.photo) {
    return ::testing::AssertionFailure() << what << ": Photo differs";
  }
  ::testing::AssertionResult colormap = sameImage(variant.colormap, plain.colormap);
  if (!colormap) return colormap;
  return sameImages(variant.image, plain.image);
}
