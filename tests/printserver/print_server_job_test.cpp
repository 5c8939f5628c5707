// PrintServerJob and its stages against lumbra-site, the card-design stand-in's ICard and the
// scripted print-server and preview objects of the test module.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include "client_fixture.h"
#include "code_page_scope.h"
#include "office_names.h"
#include "printserver/job_steps.h"
#include "printserver/outside_classes.h"
#include "printserver/print_server_job.h"
#include "scripted_outside.h"

namespace lumbra {
namespace {

// Surname twice, a text field the record lacks, a photo, a fixed bitmap and a two-part field
// on the back.
constexpr const char* kLayout = R"({ "format": "carvix-card-1", "back": true, "objects": [
  { "id": 1, "name": "Surname", "type": 1, "rect": [0, 0, 100, 100] },
  { "id": 2, "name": "Given", "type": 2, "rect": [0, 0, 100, 100] },
  { "id": 5, "name": "Photo", "type": 4, "rect": [0, 0, 100, 100] },
  { "id": 7, "name": "Logo", "type": 8, "rect": [0, 0, 100, 100], "bitmap": "logo.png" },
  { "id": 8, "name": "Addr", "type": 6, "side": 1, "rect": [0, 0, 100, 100],
    "parts": [ { "id": 1, "name": "Line1" }, { "id": 2, "name": "Line2" } ] },
  { "id": 6, "name": "SURNAME", "type": 3, "rect": [0, 0, 100, 100] } ] })";

class PrintServerJobTest : public testing::ClientFixture {
 protected:
  PrintServerJobTest() {
    // The system's default printer comes from a scheduler; none answers here.
    setenv("CUPS_SERVER", (ws_.root.Path() / "no-cups.sock").c_str(), 1);
    site_.Put("ZELCOR/PROJECTS/Staff/BADGE.cvc", kLayout);
    site_.Put("ZELCOR/PROJECTS/Staff/Staff.cvp", R"({"format":"carvix-project-1"})");
    site_.Put("ZELCOR/PROJECTS/Staff/logo.png", "logo");
    void* module = dlopen(SCRIPTED_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    script_ = reinterpret_cast<testing::OutsideScript* (*)()>(dlsym(module, "LumbraTestOutsideScript"))();
    script_->Reset();
    for (const auto* identity : {&outside::kDataInput, &outside::kJobManager, &outside::kPrinterSelector,
                                 &outside::kPreviewA, &outside::kPreviewB}) {
      Scripted(*identity);
    }
    settings_.project = "Staff";
    settings_.card = "BADGE";
    settings_.projects_folder = kProjects;
    settings_.system_folder = SystemFolder();
    photo_ = Photo(13);
  }

  void Scripted(const outside::ClassIdentity& identity) {
    ws_.registry.SetValue(Hive::ClassesRoot, "CLSID\\" + std::string(identity.clsid) + "\\InprocServer32", "",
                          RegValue::Text(SCRIPTED_MODULE_PATH));
  }
  void Missing(const outside::ClassIdentity& identity) {
    ws_.registry.DeleteKey(Hive::ClassesRoot, "CLSID\\" + std::string(identity.clsid) + "\\InprocServer32");
  }
  // A photo file of `bytes` bytes, by its Windows-style path.
  std::string Photo(std::size_t bytes) {
    ws_.root.Write("drive_c/photos/p" + std::to_string(bytes) + ".jpg", std::string(bytes, 'x'));
    return "C:\\photos\\p" + std::to_string(bytes) + ".jpg";
  }

  void Run() {
    PrintServerJob(ws_.services, retrieval_, settings_, record_, image_map_, properties_);
  }
  // The recorded calls that start with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix = "") const {
    std::vector<std::string> calls;
    for (const std::string& call : script_->calls) {
      if (call.rfind(prefix, 0) == 0) calls.push_back(call);
    }
    return calls;
  }

  testing::OutsideScript* script_ = nullptr;
  PrintServerJobSettings settings_;
  PrintServerJobProperties properties_;
  FieldMap record_{{"SURNAME", "Lee"}, {"ADDR:LINE1", "1 Road"}, {"ADDR;LINE2", "Town"}, {"EXTRA", "never sent"}};
  FieldMap image_map_;
  std::string photo_;
};

TEST_F(PrintServerJobTest, FillsEveryDesignFieldFromTheRecordAndSubmits) {
  image_map_["PHOTO"] = photo_;
  Run();
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "DataInput.Reset()",
                         "DataInput.OpenJob(Staff,BADGE,1,1,,1,1,0)",
                         "DataInput.SetText(1,Lee)",
                         "DataInput.SetText(2,)",
                         "DataInput.SetImage(5," + photo_ + ",0)",
                         "DataInput.SetPart(ADDR,Line1,1 Road)",
                         "DataInput.SetPart(ADDR,Line2,Town)",
                         "DataInput.SetText(6,Lee)",
                         "DataInput.Submit()",
                     }));
  EXPECT_EQ(properties_.print_status, 1) << "no wait without CardCompletionStatusOn";
  EXPECT_FALSE(properties_.field_info_list);
  EXPECT_TRUE(Messages().empty());
}

// The job takes the batch record as cut from the page's list: under every code page a name
// made of the letters that share the separators' bytes reaches the print server whole.
TEST_F(PrintServerJobTest, EveryCodePageHandsTheWholeNameToTheJob) {
  for (const testing::OfficeName& office : testing::OfficeNames()) {
    SCOPED_TRACE(office.code_page);
    testing::CodePageScope code_page(office.code_page);
    script_->Reset();
    properties_ = {};
    record_ = ParseBatchRecord("SURNAME=" + office.name + std::string(kPairSeparator) + "ADDR:LINE1=" + office.name).fields;
    Run();
    EXPECT_EQ(Calls("DataInput.SetText(1,"), std::vector<std::string>{"DataInput.SetText(1," + office.name + ")"});
    EXPECT_EQ(Calls("DataInput.SetPart"), std::vector<std::string>{"DataInput.SetPart(ADDR,Line1," + office.name + ")"});
    EXPECT_EQ(Calls("DataInput.Submit"), std::vector<std::string>{"DataInput.Submit()"});
    EXPECT_EQ(properties_.print_status, 1);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PrintServerJobTest, ThePrintDialogRefusedPrintsNothingAndConfirmedChoosesThePrinter) {
  settings_.show_print_dialog = true;
  properties_.default_printer = "Office";
  script_->dialog_result = 0;
  Run();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PrinterSelector.ShowDialog(Lumbra,Office,0,1,1)"}));
  EXPECT_EQ(properties_.print_status, 0);

  script_->Reset();
  properties_.print_status = 1;
  Run();
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 8),
            (std::vector<std::string>{"PrinterSelector.ShowDialog(Lumbra,Office,0,1,1)", "PrinterSelector.Printer()",
                                      "DataInput.Reset()", "PrinterSelector.Count()", "PrinterSelector.Printer()",
                                      "PrinterSelector.PrintFlag()", "PrinterSelector.EncodeFlag()",
                                      "DataInput.OpenJob(Staff,BADGE,1,0,Chosen,2,1,0)"}));
  EXPECT_EQ(properties_.default_printer, "Chosen");
  EXPECT_EQ(properties_.print_status, 1);
}

TEST_F(PrintServerJobTest, PreviewDeclinedOrAcceptedWithOverRidePrintPrintsNothing) {
  settings_.print_preview = true;
  image_map_["PHOTO"] = Photo(21);
  ws_.ui.Queue("no");
  Run();
  EXPECT_EQ(properties_.field_info_list, "N");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Preview.Clear()", "Preview.Open(Staff,BADGE)", "Preview.SetText(1,Lee)",
                         "Preview.SetText(2,)", "Preview.SetImage(5,C:\\photos\\p21.jpg,0)", "Preview.SetText(6,Lee)",
                         "Preview.13(0,0)", "Preview.13(1,0)", "Preview.6(0)", "Preview.6(1)"}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Press Yes to print, No to return to the browser."}));
  EXPECT_EQ(properties_.print_status, 1);

  script_->Reset();
  settings_.override_print = true;
  ws_.ui.Queue("yes");
  Run();
  EXPECT_EQ(properties_.field_info_list, "Y");
  EXPECT_TRUE(Calls("DataInput").empty());
  EXPECT_TRUE(Calls("PrinterSelector").empty());
}

TEST_F(PrintServerJobTest, APreviewOfAFrontOnlyDesignShowsAndHidesTheFrontOnly) {
  site_.Put("ZELCOR/PROJECTS/Staff/FRONT.cvc", R"({ "format": "carvix-card-1", "objects": [
    { "id": 1, "name": "Surname", "type": 1, "rect": [0, 0, 100, 100] } ] })");
  settings_.card = "FRONT";
  settings_.print_preview = true;
  ws_.ui.Queue("yes");
  Run();
  EXPECT_EQ(Calls("Preview.13"), (std::vector<std::string>{"Preview.13(0,0)"}));
  EXPECT_EQ(Calls("Preview.6"), (std::vector<std::string>{"Preview.6(0)"}));
}

TEST_F(PrintServerJobTest, APreviewImageOfTwentyBytesIsNotShown) {
  settings_.print_preview = true;
  image_map_["PHOTO"] = Photo(20);
  ws_.ui.Queue("yes");
  Run();
  EXPECT_TRUE(Calls("Preview.SetImage").empty());
  EXPECT_EQ(Calls("DataInput.Submit").size(), 1u) << "accepted without OverRidePrint prints";
}

TEST_F(PrintServerJobTest, WithoutPreviewAPreviewBShowsBothSidesAndIsNotHidden) {
  settings_.print_preview = true;
  Missing(outside::kPreviewA);
  ws_.ui.Queue("yes");
  Run();
  EXPECT_EQ(Calls("Preview.7"), (std::vector<std::string>{"Preview.7(0,0)", "Preview.7(1,0)"}));
  EXPECT_TRUE(Calls("Preview.6").empty());
  EXPECT_TRUE(Calls("Preview.13").empty());

  script_->Reset();
  ws_.ui.ClearJournal();
  Missing(outside::kPreviewB);
  Run();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Preview CreateInstance failed"}));
  EXPECT_EQ(Calls("DataInput.Submit").size(), 1u) << "the job prints without preview";
}

// Every way a job ends before a card is sent is PrintStatus 0: the page must not read "printed".
TEST_F(PrintServerJobTest, AJobThatEndsBeforeSubmittingPrintsNoCardAndSaysSo) {
  struct Case {
    const char* name;
    const outside::ClassIdentity* missing;
    std::string card;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"JobManager", &outside::kJobManager, "BADGE", {"Print Server JobManager did not create"}},
      {"DataInput", &outside::kDataInput, "BADGE", {"Print Server DataInput did not create"}},
      {"PrinterSelector", &outside::kPrinterSelector, "BADGE", {}},
      {"design", nullptr, "NOSUCH", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_->Reset();
    ws_.ui.ClearJournal();
    properties_ = {};
    settings_.card = c.card;
    if (c.missing) Missing(*c.missing);
    Run();
    if (c.missing) Scripted(*c.missing);
    if (c.card == "NOSUCH") {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].rfind("Unable to get card file", 0), 0u) << Messages()[0];
    } else {
      EXPECT_EQ(Messages(), c.messages);
    }
    EXPECT_TRUE(Calls("DataInput.Submit").empty());
    EXPECT_EQ(properties_.print_status, 0);
    EXPECT_EQ(properties_.outcome.kind, RecordOutcome::Kind::NotPrinted);
    EXPECT_FALSE(properties_.outcome.reason.empty());
  }
}

TEST_F(PrintServerJobTest, ARequiredPhotoMustHaveThirteenBytes) {
  settings_.require_image = 1;
  struct Case {
    std::string image;
    bool submitted;
  };
  for (const Case& c : {Case{Photo(12), false}, Case{"", false}, Case{Photo(13), true}}) {
    script_->Reset();
    ws_.ui.ClearJournal();
    properties_.print_status = 1;
    image_map_["PHOTO"] = c.image;
    Run();
    EXPECT_EQ(Calls("DataInput.Submit").size(), c.submitted ? 1u : 0u) << c.image;
    if (c.submitted) {
      EXPECT_EQ(Calls("DataInput.SetImage"), (std::vector<std::string>{"DataInput.SetImage(5," + c.image + ",0)"}));
    } else {
      EXPECT_EQ(Messages(), (std::vector<std::string>{"Required PHOTO field is empty. Printing will be stopped."}));
      EXPECT_EQ(properties_.print_status, 0);
    }
  }
}

TEST_F(PrintServerJobTest, ARecordValueServesAsPhotoPathWhenNothingWasFetched) {
  record_["PHOTO"] = photo_;
  Run();
  EXPECT_EQ(Calls("DataInput.SetImage"), (std::vector<std::string>{"DataInput.SetImage(5," + photo_ + ",0)"}));
}

// A caller with a file rule (a browser page) may not name every file as the record's photo.
TEST_F(PrintServerJobTest, ARecordsPhotoPathPassesTheCallersFileRule) {
  struct RefuseAll final : FileArgCheck {
    void Check(FileArg kind, const std::string& path, const std::string& where) const override {
      EXPECT_EQ(kind, FileArg::Path);
      throw ComError(E_ACCESSDENIED, where + ": refused " + path);
    }
  } refuse_all;
  record_["PHOTO"] = photo_;
  const ScopedFileArgCheck rule(&refuse_all);
  Run();
  EXPECT_TRUE(Calls("DataInput.SetImage").empty());
  EXPECT_TRUE(Calls("DataInput.Submit").empty());
  EXPECT_EQ(Messages(), (std::vector<std::string>{"FieldInfoList: PHOTO: refused " + photo_}));
  EXPECT_EQ(properties_.print_status, 0);
}

TEST_F(PrintServerJobTest, RefusedValuesAreReportedAndOtherFailuresEndTheJob) {
  script_->failing = {"DataInput.SetText#1", "DataInput.SetImage", "DataInput.SetPart#2"};
  image_map_["PHOTO"] = photo_;
  Run();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unspecified error", "Unspecified error"}))
      << "a refused text and part are reported, a refused picture is not";
  EXPECT_EQ(Calls("DataInput.Submit").size(), 1u);
  EXPECT_EQ(properties_.print_status, 1);

  script_->Reset();
  ws_.ui.ClearJournal();
  script_->failing = {"DataInput.Submit"};
  Run();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unspecified error"}));
  EXPECT_EQ(properties_.print_status, 0);
}

TEST_F(PrintServerJobTest, ACardObjectThatCannotBeCreatedEndsTheJob) {
  settings_.get_cards_from_server = 0;  // the design is not fetched, so the missing class shows at the open
  Missing(outside::kCard);
  Run();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Invalid pointer"}));
  EXPECT_EQ(properties_.print_status, 0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PrintServerJobTest, TheWaitFollowsTheJobOnceASecond) {
  struct Case {
    std::deque<std::int16_t> statuses;
    std::uint32_t timeout;
    std::set<std::string> failing;
    std::size_t queries;
    std::uint64_t slept_ms;
    std::int16_t print_status;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{1, 1, 3}, 0, {}, 3, 2000, 1, {}},
      {{4}, 0, {}, 1, 0, 0, {"The card was not printed: the print server ended the job"}},
      {{5}, 0, {}, 1, 0, 0, {"The card was not printed: the print server ended the job"}},
      {{2},
       5,
       {},
       6,
       6000,
       0,
       {"The card was not printed: the print server did not finish the job in time. The job was cancelled at the "
        "print server after 6 seconds, so no card will come out: print the card again once the printer is ready."}},
      {{3}, 0, {"JobManager.GetJobStatus#1"}, 2, 1000, 1, {"GetJobStatus: Unspecified error"}},
  };
  settings_.completion_status_on = 1;
  for (const Case& c : cases) {
    script_->Reset();
    script_->statuses = c.statuses;
    script_->failing = c.failing;
    ws_.ui.ClearJournal();
    settings_.completion_timeout = c.timeout;
    properties_ = {};
    const std::uint64_t slept = ws_.clock.SleptMs();
    Run();
    SCOPED_TRACE(c.statuses.front());
    EXPECT_EQ(Calls("JobManager.GetJobStatus(42)").size(), c.queries);
    EXPECT_EQ(ws_.clock.SleptMs() - slept, c.slept_ms);
    EXPECT_EQ(properties_.print_status, c.print_status);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(Calls("DataInput.OpenJob"), (std::vector<std::string>{"DataInput.OpenJob(Staff,BADGE,1,1,,1,1,1)"}));
  }
}

// A job given up is cancelled at the print server first; what the cancel finds is the outcome.
TEST_F(PrintServerJobTest, AJobGivenUpIsCancelledAndTheOutcomeIsWhatTheCancelFound) {
  struct Case {
    std::int16_t cancel_result;
    bool cancel_fails;
    std::int16_t print_status;
    RecordOutcome::Kind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {5, false, 0, RecordOutcome::Kind::NotPrinted,
       "The card was not printed: P1 is out of cards: load cards. The job was cancelled at the print server after 3 "
       "seconds, so no card will come out"},
      {6, false, 0, RecordOutcome::Kind::MayStillPrint,
       "The card may still print: P1 is out of cards: load cards. The job was given up after 3 seconds, but it had "
       "already reached the printer. Do not print the card again"},
      {1, true, 0, RecordOutcome::Kind::MayStillPrint,
       "The card may still print: P1 is out of cards: load cards. The job was given up after 3 seconds, but the print "
       "server could not cancel it (CUPS is gone)"},
      {3, false, 1, RecordOutcome::Kind::Printed, ""},
  };
  settings_.completion_status_on = 1;
  settings_.completion_timeout = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel_result);
    script_->Reset();
    script_->statuses = {1};
    script_->cancel_result = c.cancel_result;
    script_->reason = "P1 is out of cards: load cards and the card prints\nprinter-state-reasons media-empty-error";
    if (c.cancel_fails) {
      script_->failing = {"JobManager.CancelJob"};
      script_->failure_description = "CUPS is gone";
    }
    ws_.ui.ClearJournal();
    properties_ = {};
    Run();
    EXPECT_EQ(Calls("JobManager.CancelJob"), (std::vector<std::string>{"JobManager.CancelJob(42)"}));
    EXPECT_EQ(properties_.print_status, c.print_status);
    EXPECT_EQ(properties_.outcome.kind, c.kind);
    if (c.message_start.empty()) {
      EXPECT_TRUE(Messages().empty());
    } else {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].rfind(c.message_start, 0), 0u) << Messages()[0];
      EXPECT_NE(Messages()[0].find("Details: printer-state-reasons media-empty-error"), std::string::npos);
    }
  }
}

// The print server's reason reaches the progress window as it changes, and a failure's message
// carries the print server's words, not the code's.
TEST_F(PrintServerJobTest, ThePrintersReasonIsShownWhileWaitingAndWhenTheJobFails) {
  settings_.completion_status_on = 1;
  script_->statuses = {1, 1, 1, 4};
  script_->reason = "P1 is out of cards: load cards and the card prints\nmedia-empty-error";
  Run();
  std::vector<std::string> statuses;
  for (const JournalEntry& entry : ws_.ui.Journal()) {
    if (entry.kind == "status") statuses.push_back(entry.text);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Printing\x85", "P1 is out of cards: load cards and the card prints"}))
      << "each shown once while it stays the same";
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "The card was not printed: P1 is out of cards: load cards.\n\nDetails: media-empty-error"}));
  EXPECT_EQ(properties_.print_status, 0);

  script_->Reset();
  ws_.ui.ClearJournal();
  properties_ = {};
  script_->failing = {"DataInput.OpenJob"};
  script_->failure_description = "Q does not accept jobs at the print server: let it accept them\nCUPS refused";
  Run();
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Q does not accept jobs at the print server: let it accept them.\n\nDetails: CUPS refused"}));
  EXPECT_EQ(properties_.print_status, 0);
  EXPECT_EQ(properties_.outcome.reason, "Q does not accept jobs at the print server: let it accept them");
}

// A print server that stops answering is one message, not two per poll, and its job may print
// once it is back: the outcome says so.
TEST_F(PrintServerJobTest, ALostPrintServerIsOneMessageAndMayStillPrint) {
  settings_.completion_status_on = 1;
  settings_.completion_timeout = 5;
  script_->failing = {"JobManager.GetJobStatus", "JobManager.CancelJob"};
  script_->failure_description = "The CUPS server /x.sock cannot be reached";
  Run();
  EXPECT_EQ(Calls("JobManager.GetJobStatus").size(), 6u);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "GetJobStatus: The CUPS server /x.sock cannot be reached");
  EXPECT_EQ(Messages()[1].rfind("The card may still print", 0), 0u) << Messages()[1];
  EXPECT_EQ(properties_.outcome.kind, RecordOutcome::Kind::MayStillPrint);
  EXPECT_EQ(properties_.print_status, 0);
}

// The operator's Cancel in the progress window gives the job up at once.
TEST_F(PrintServerJobTest, CancelInTheProgressWindowGivesTheJobUp) {
  settings_.completion_status_on = 1;
  script_->statuses = {1};
  ws_.ui.CancelProgressAt(2);
  Run();
  EXPECT_EQ(Calls("JobManager.GetJobStatus").size(), 2u);
  EXPECT_EQ(Calls("JobManager.CancelJob").size(), 1u);
  EXPECT_EQ(properties_.outcome.kind, RecordOutcome::Kind::NotPrinted);
}

TEST_F(PrintServerJobTest, TheDefaultLimitIsSixtySeconds) {
  settings_.completion_status_on = 1;
  script_->statuses = {1};
  Run();
  EXPECT_EQ(Calls("JobManager.GetJobStatus").size(), 61u);
  EXPECT_EQ(properties_.print_status, 0);
}

}  // namespace
}  // namespace lumbra
