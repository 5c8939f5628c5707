#pragma once
// `lumbra setup ORIGIN ...`: prepares this workstation for an office's card-issuance page in
// one command, so that nothing is left to set by hand: the origin's grant (with the classes
// that are not safe for scripting: logging in and saving the record need Quorra.DataSave),
// the card-design folders, print jobs followed until they are printed, where the print server
// finds CUPS, and a check that the site's host resolves here (the components connect to it
// themselves, not through the browser).
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/services.h"

namespace lumbra {

bool IsSetupHelpRequest(const std::vector<std::string>& words);
void PrintSetupUsage(std::ostream& out);
// What is wrong with the words after "setup", checked before any workstation root is opened;
// nullopt when they are right.
std::optional<std::string> CheckSetupWords(const std::vector<std::string>& words);

// Exit status: 0 ready; 1 set up, but the site's host does not resolve here or the CA file
// cannot be read, or (nothing changed) a folder cannot be granted; 2 usage (nothing changed).
int RunSetupCommand(const std::vector<std::string>& words, Services& services, std::ostream& out,
                    std::ostream& err);

}  // namespace lumbra
