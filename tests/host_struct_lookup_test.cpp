// The host finds a struct's fields by name whatever order they are asked
// for in: its guess of the next field (a struct is mostly filled and read in
// its own order) never finds another field than the name does, also where
// two fields share a name (the first is the one found) and where two
// structs are read in turns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/zu.h"
#include "tests/support/module_call.h"

namespace {

double valueOf(const zuArray* s, const std::string& name) {
  const zuArray* a = zuGetField_730(s, 0, name.c_str());
  return a ? zuGetScalar(a) : -1;
}

}  // namespace

TEST(HostStructs, FindEachFieldByItsNameInAnyOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> fields;
    std::vector<std::string> asked;  // "other:" asks the other struct
  };
  const Case cases[] = {
      {"in order", {"a", "b", "c", "d"}, {"a", "b", "c", "d", "a"}},
      {"backwards", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}},
      {"again and again", {"a", "b", "c", "d"}, {"b", "b", "c", "c", "a", "a"}},
      {"a name twice", {"a", "b", "a", "c"}, {"a", "b", "a", "c", "a", "b", "a"}},
      {"two structs in turns",
       {"a", "b", "c", "d"},
       {"a", "other:b", "b", "other:c", "c", "other:a", "d"}},
      {"no such field", {"a", "b", "c", "d"}, {"a", "b", "e", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> names = c.fields;
    ArrayPtr s(zuCreateStructMatrix_730(1, 1, int(names.size()), names.data()));
    const char* otherFields[] = {"c", "a", "b"};
    ArrayPtr other(zuCreateStructMatrix_730(1, 1, 3, otherFields));
    // Each name's value is its first field's number; the later field of a
    // shared name holds nothing.
    for (size_t f = 0; f < c.fields.size(); ++f) {
      if (!zuGetField_730(s.get(), 0, c.fields[f])) {
        zuSetField_730(s.get(), 0, c.fields[f], zuCreateDoubleScalar(double(f)));
      }
    }
    for (int f = 0; f < 3; ++f) {
      zuSetField_730(other.get(), 0, otherFields[f], zuCreateDoubleScalar(10.0 + f));
    }
    for (const std::string& asked : c.asked) {
      SCOPED_TRACE(asked);
      if (asked.rfind("other:", 0) == 0) {
        const std::string name = asked.substr(6);
        double expected = -1;
        for (int f = 0; f < 3; ++f) {
          if (name == otherFields[f]) expected = 10.0 + f;
        }
        EXPECT_EQ(valueOf(other.get(), name), expected);
        continue;
      }
      double expected = -1;
      for (size_t f = c.fields.size(); f-- > 0;) {
        if (asked == c.fields[f]) expected = double(f);
      }
      EXPECT_EQ(valueOf(s.get(), asked), expected);
    }
  }
}
