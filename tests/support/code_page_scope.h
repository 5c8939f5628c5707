#pragma once
// Installs a workstation code page for one test and puts the one before it back afterwards.
#include "platform/base/code_page.h"

namespace lumbra::testing {

class CodePageScope {
 public:
  explicit CodePageScope(int number) : before_(SetWorkstationCodePage(number)) {}
  ~CodePageScope() { SetWorkstationCodePage(before_); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

 private:
  int before_;
};

}  // namespace lumbra::testing
