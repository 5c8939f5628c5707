#pragma once
// Test-only stand-ins for the print server's objects and the preview objects, in their own
// component module: they record every call and answer from a script the test sets, and fail
// on purpose where the script says so. A test points a class's registration at the module
// (or removes it) to choose which objects the control meets.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumbra::testing {

inline constexpr char kScriptedOutsideLibrary[] = "{0D7E5B70-2A41-4C88-9E13-6F0B2C9D4E01}";

struct OutsideScript {
  // "DataInput.OpenJob(Staff,BADGE,1,1,lumbra-file,1,1,0)", in call order.
  std::vector<std::string> calls;
  // Members that fail ("DataInput.SetText", "JobManager.GetJobStatus"), each with E_FAIL; a
  // name with "#N" after it fails only its N-th call (from 1).
  std::set<std::string> failing;
  // The description the failures carry ("" for none).
  std::string failure_description;
  // GetJobStatus answers in turn; the last one repeats.
  std::deque<std::int16_t> statuses{3};
  // CancelJob's answer, and JobReason's text ("" for none).
  std::int16_t cancel_result = 5;
  std::string reason;
  std::int32_t job_id = 42;
  std::int32_t dialog_result = 1;
  std::string dialog_printer = "Chosen";
  std::int16_t dialog_count = 2;
  std::int16_t dialog_print_flag = 0;
  std::int16_t dialog_encode_flag = 1;
  // Calls so far per member, for the "#N" failures.
  std::map<std::string, int> call_counts;

  void Reset() { *this = OutsideScript(); }
};

}  // namespace lumbra::testing

// The module's one script, shared with the test through this export.
extern "C" lumbra::testing::OutsideScript* LumbraTestOutsideScript();
