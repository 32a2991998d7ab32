// AllocProbe: records the largest single allocation made through operator new while it lives, so
// that tests can check that no allocation is sized by a length read from the input.
//
//   AllocProbe probe;
//   read(hostile_bytes);
//   EXPECT_LT(probe.largest(), 1u << 20);
#pragma once

#include <cstddef>

namespace morva::test {

class AllocProbe {
 public:
  AllocProbe();
  ~AllocProbe();
  AllocProbe(const AllocProbe&) = delete;  // one probe at a time: it owns the global switch
  AllocProbe& operator=(const AllocProbe&) = delete;
  std::size_t largest() const;
};

}  // namespace morva::test
