#pragma once
// `lumbra agent ...`: runs the browser agent, edits its list of allowed origins, and installs
// its systemd user unit.
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/base/services.h"

namespace lumbra {

// Whether the words after "agent" ask for its usage; answering needs no workstation root.
bool IsAgentHelpRequest(const std::vector<std::string>& words);
void PrintAgentUsage(std::ostream& out);

// Exit status: 0 done, 1 failure (the agent cannot listen, a file cannot be written),
// 2 usage.
int RunAgentCommand(const std::vector<std::string>& words, Services& services, std::ostream& out,
                    std::ostream& err);

}  // namespace lumbra
