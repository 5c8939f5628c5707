#pragma once
// A workstation for the print-server client: a temporary root whose registry names the
// projects folder C:\Carvix\Projects, the card-design stand-in registered, and a lumbra-site
// on 127.0.0.1 serving the project tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/text.h"
#include "retrieval/server_account.h"
#include "retrieval/web_retrieval.h"
#include "test_site.h"
#include "test_workstation.h"

namespace lumbra::testing {

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture();

  // The projects folder as the control names it (with its backslash) and below the root.
  static constexpr char kProjects[] = "C:\\Carvix\\Projects\\";
  std::filesystem::path ProjectsPath(const std::string& relative = "") const {
    return ws_.root.Path() / "drive_c/Carvix/Projects" / relative;
  }
  std::string SystemFolder() const { return ws_.services.root.SystemFolder() + "\\"; }

  // Request paths with their statuses ("404 /ZELCOR/PROJECTS/P/C.cvc"), in arrival order. The
  // client under test is synchronous and the site logs a request before answering it, so every
  // request it made is already there.
  std::vector<std::string> Requests() const;
  std::vector<std::string> Messages() const { return ws_.ui.MessageTexts(); }

  TestSite site_;
  TestWorkstation ws_;
  ServerAccount account_;
  WebRetrieval retrieval_;
};

}  // namespace lumbra::testing
