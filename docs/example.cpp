// docs/example.cpp
#include <cstdio>
#include <limits>

#include "host/request.h"

int main() {
  std::string error;
  vopEntryPoint entry = loadModule("build/ovlen_module.so", &error);
  if (!entry) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  ReadRequest request;
  request.filename = "samples/gradient-rgb.tif";
  request.index = 1;
  request.rows = RegionAxis{0, 2, std::numeric_limits<double>::infinity()};  // every 2nd row
  request.threads = 0;  // decode on every core; unset (or 1) reads on the calling thread alone
  ArrayPtr input = buildRequest(request);
  HostCallResult result = hostCall(entry, {input.get()});
  if (!result.ok) {
    std::fprintf(stderr, "%s: %s\n", result.error.id.c_str(), result.error.message.c_str());
    return 1;
  }
  // [rows, cols, planes]; row-major: [planes, cols, rows]
  zuArray* image = result.results[0].get();
  zuArray* colormap = result.results[1].get();  // uint16 [n, 3], or 0 x 0 double
  zuArray* info = result.results[2].get();      // struct with "Photo"
  std::printf("%zu elements of %s, colormap %zu, Photo %g\n", zuGetNumberOfElements(image),
              zuClassName(zuGetClassID(image)), zuGetNumberOfElements(colormap),
              zuGetScalar(zuGetField_730(info, 0, "Photo")));
}
