#pragma once
// What a workstation root needs before our own stand-ins work, written into a new root and by
// `lumbra setup`: the card-design application's folders (the capture and print controls look
// their projects up there), created below drive_c. A value already set is left alone.
#include <string>
#include <vector>

#include "platform/base/services.h"

namespace lumbra {

// Returns, one line each, what it set (for `lumbra setup` to report).
std::vector<std::string> WriteWorkstationDefaults(Services& services);

}  // namespace lumbra
