// Every office's alphabet through both production runs: a name made of the letters that share
// the separators' bytes in the office's code page reaches the application whole, in that code
// page's bytes, and a letter the code page lacks is refused before anything is printed.
#include <algorithm>

#include "code_page_scope.h"
#include "office_names.h"
#include "platform/automation/com_error.h"
#include "platform/base/code_page.h"
#include "print_fixture.h"

namespace lumbra::testing {
namespace {

using OfficeAlphabetsTest = PrintFixture;

// The page's own separators, as it writes them whatever the code page (UTF-8).
const std::string kPagePair = "\u00A9-\u00AE";
const std::string kPageSinglePair = "\u00F0";

bool Sent(const std::vector<std::string>& commands, const std::string& command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

TEST_F(OfficeAlphabetsTest, EveryCodePagePrintsTheWholeNameInBothLayouts) {
  PreparePrint("");
  for (const OfficeName& office : OfficeNames()) {
    SCOPED_TRACE(office.code_page);
    CodePageScope code_page(office.code_page);
    const std::string bytes = ExactAnsiFromUtf8(office.name).value();

    Control().Put("FieldInfoList", Variant("HEADER0_1=E1" + kPageSinglePair + "TYPE=staff" + kPageSinglePair + "NAME=" +
                                           office.name));
    Control().DoAPrint();
    std::vector<std::string> commands = Commands();
    // The single-card layout sends values upper-cased, by the code page's letters.
    EXPECT_TRUE(Sent(commands, "[FILLFIELD(NAME,\"" + UpperAnsi(bytes) + "\")]")) << ::testing::PrintToString(commands);
    EXPECT_EQ(commands.back(), "[DOPRINT(FALSE,FALSE)]");

    Control().Put("FieldInfoList", Variant("LINKFILENAME=BADGE" + kPagePair + "NAME=" + office.name));
    Control().DoAPrint();
    commands = Commands();
    EXPECT_TRUE(Sent(commands, "[FILLFIELD(\"NAME\",\"" + bytes + "\")]")) << ::testing::PrintToString(commands);
    EXPECT_EQ(commands.back(), "[DOPRINT(FALSE,FALSE)]");
    EXPECT_EQ(Control().Get("PrintStatus").ToI4(), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
  }
}

// The page learns at once which letter of which field the code page cannot carry, and so does
// the operator on the property page; nothing of the list is kept, nothing prints.
TEST_F(OfficeAlphabetsTest, ALetterTheCodePageLacksIsRefusedNamingFieldLetterAndCodePage) {
  CodePageScope cyrillic(1251);
  PreparePrint("");
  const std::string list = "HEADER0_1=E1" + kPageSinglePair + "TYPE=staff" + kPageSinglePair + "NAME=\u00DE\u00F3ra";
  try {
    Control().Put("FieldInfoList", Variant(list));
    ADD_FAILURE() << "the list was taken";
  } catch (const ComError& error) {
    EXPECT_EQ(error.Code(), E_INVALIDARG);
    EXPECT_EQ(error.Description(),
              "The text holds \"\u00DE\" (position 30), which the workstation's code page (Windows-1251) cannot hold, "
              "in the field NAME (_DOstrel.FieldInfoList, argument value)");
  }
  EXPECT_EQ(Control().Get("FieldInfoList").ToText(), "") << "a refused list is not kept";

  ui_.Queue("form ||||" + list);
  Control().Call("Properties");
  Control().DoAPrint();
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(Control().Get("FieldInfoList").ToText(), "");
  const std::string refusal =
      "The text holds U+00DE (position 30), which the workstation's code page (Windows-1251) cannot hold, in the "
      "field NAME";
  // The property page tells it and comes back with what was typed; unanswered, it cancels.
  EXPECT_EQ(Messages(), (std::vector<std::string>{refusal}));
}

}  // namespace
}  // namespace lumbra::testing
