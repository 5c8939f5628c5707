#pragma once
// Where a test row's expected value comes from, so that a reader can tell a conformance row from
// a choice of ours, and a failure says which kind broke:
//  - kStated: the behaviour this system's documents state;
//  - kPlatform: the platform's known behaviour, which we copy;
//  - kOurs: our own choice, such as a mended fault or a limit against hostile input.
#include <ostream>

namespace lumbra::testing {

enum RowSource { kStated, kPlatform, kOurs };

inline std::ostream& operator<<(std::ostream& out, RowSource source) {
  switch (source) {
    case kStated:
      return out << "[stated]";
    case kPlatform:
      return out << "[platform]";
    case kOurs:
      return out << "[ours]";
  }
  return out;
}

}  // namespace lumbra::testing
