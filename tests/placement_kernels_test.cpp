// The row kernels that the readers place samples with put exactly what the
// one-sample stores put, sample by sample, for every depth, inverted or not,
// whatever run of a source row they are given.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>

#include "region/sample_coding.h"
#include "tests/support/in_call.h"
#include "tests/support/sample_reference.h"

namespace {

std::vector<uint16_t> storedDepths() {
  std::vector<uint16_t> depths;
  for (uint16_t b = 0; b <= 32; ++b) depths.push_back(b);
  depths.push_back(64);
  return depths;
}

// The result class whose elements a store of this depth writes.
zuClassID classOfDepth(uint16_t bits) {
  if (bits == 1) return zuClassLogical;
  if (bits <= 8) return zuClassUint8;
  if (bits <= 16) return zuClassUint16;
  if (bits <= 32) return zuClassUint32;
  return zuClassUint64;
}

// A run of a source row: srcFirst, srcFirst + srcStep, ... (count samples)
// going to outFirst, outFirst + outStep, ...
struct SourceRun {
  uint64_t srcFirst;
  uint64_t srcStep;
  size_t count;
  size_t outFirst;
  size_t outStep;
};

const SourceRun kRuns[] = {
    {0, 1, 1, 0, 1},
    {0, 1, 37, 0, 1},
    {3, 1, 20, 0, 1},
    {5, 3, 11, 2, 1},
    {1, 7, 9, 0, 5},
    {7, 2, 16, 3, 4},
    {0, 1000, 3, 0, 9},
    {11, 5, 13, 1, 13},
    {2, 3, 0, 0, 1},  // nothing to place
    {63, 1, 65, 0, 2},
    // Longer than one spread span of 512 bits, from a bit inside a byte.
    {7, 8, 70, 0, 1},
    {1, 2, 300, 1, 1},
    {13, 1, 1000, 0, 1},
    // Every 2nd and 4th sample, from each bit of a byte.
    {0, 4, 50, 0, 1},
    {6, 4, 9, 0, 1},
    {3, 4, 33, 2, 1},
    {5, 2, 21, 0, 1},
    {1, 4, 2, 0, 1},
};

class PlacementKernels : public ::testing::TestWithParam<uint16_t> {};

TEST_P(PlacementKernels, RowKernelPlacesWhatTheSampleStorePlaces) {
  const uint16_t bits = GetParam();
  std::mt19937 random(bits);
  for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    for (const SourceRun& run : kRuns) {
      SCOPED_TRACE("photometric " + std::to_string(photometric) + ", samples from " +
                   std::to_string(run.srcFirst) + " by " + std::to_string(run.srcStep) + ", " +
                   std::to_string(run.count) + " to " + std::to_string(run.outFirst) + " by " +
                   std::to_string(run.outStep));
      const uint64_t lastSample = run.srcFirst + run.count * run.srcStep;
      std::vector<uint8_t> source((lastSample * (bits ? bits : 1) + 7) / 8 + 16);
      for (uint8_t& b : source) b = static_cast<uint8_t>(random());
      // Room past the last element, so that a stray write shows.
      const size_t elements = run.outFirst + run.count * run.outStep + 8;

      HostCallResult result = runInCall(
          [&](zuArray** slots) {
            ImageInfo info{};
            info.bitsPerSample = bits;
            info.photometric = photometric;
            const SampleCoding coding = sampleCodingOf(
                bits, photometric == PHOTOMETRIC_MINISWHITE ? invertMaskOf(bits) : 0);
            const SampleStoreFn storeSample = sampleStoreFor(bits);
            ASSERT_NE(storeSample, nullptr);
            ASSERT_NE(coding.storeRow, nullptr);
            const size_t dims[2] = {elements, 1};
            const zuClassID classId = classOfDepth(bits);
            slots[0] = zuCreateNumericArray(2, dims, classId, zuReal);
            slots[1] = zuCreateNumericArray(2, dims, classId, zuReal);
            for (size_t k = 0; k < run.count; ++k) {
              storeSample(slots[0], run.outFirst + k * run.outStep, source.data(),
                          run.srcFirst + k * run.srcStep, info);
            }
            coding.storeRow(zuGetData(slots[1]), run.outFirst, run.outStep, source.data(),
                            run.srcFirst, run.srcStep, run.count, coding);
          },
          2);
      ASSERT_TRUE(result.ok) << result.error.id << ": " << result.error.message;
      const HostImage bySample = hostImageOf(result.results[0].get());
      const HostImage byRow = hostImageOf(result.results[1].get());
      EXPECT_TRUE(sameImage(byRow, bySample));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PlacementKernels, ::testing::ValuesIn(storedDepths()),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return "bits" + std::to_string(info.param);
                         });

// A depth has a row kernel exactly when it has a sample store.
TEST(PlacementKernels, EveryStoredDepthHasARowKernelAndNoOtherDoes) {
  for (unsigned bits = 0; bits <= 0xFFFF; ++bits) {
    const auto b = static_cast<uint16_t>(bits);
    const bool stored = bits <= 32 || bits == 64;
    ASSERT_EQ(sampleStoreFor(b) != nullptr, stored) << bits << " bits";
    ASSERT_EQ(sampleRowStoreFor(b) != nullptr, stored) << bits << " bits";
  }
}

}  // namespace
