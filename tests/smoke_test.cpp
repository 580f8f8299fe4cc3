/*
 * Sends one corpus TIFF request straight to the entry point and checks the result's class and
 * size.
 */
#include <gtest/gtest.h>

#include "host/request.h"

extern "C" void vopFunction(int, zuArray*[], int, const zuArray*[]);

TEST(Smoke, ReadsACorpusFile) {
  ReadRequest req;
  req.filename = OVLEN_CORPUS_DIR "/libtiff/rgb-3c-8b.tiff";
  req.index = 1;
  ArrayPtr r = buildRequest(req);
  HostCallResult res = hostCall(vopFunction, {r.get()});
  // Must stop here on failure, because the checks below index the first result.
  ASSERT_TRUE(res.ok) << res.error.id << " " << res.error.message;
  EXPECT_EQ(zuGetClassID(res.results[0].get()), zuClassUint8);
  // Rows, columns, then planes.
  EXPECT_EQ(res.results[0]->dims, (std::vector<size_t>{151, 157, 3}));
}
