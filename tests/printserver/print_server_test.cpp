// libprintsrv.so against a private CUPS started by this test program: jobs end completed,
// aborted (through the failing queue) and canceled (with `cancel`), and every failure carries
// CUPS's own text.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "job_status.h"
#include "printer_reason.h"
#include "platform/automation/creation.h"
#include "printserver/outside_classes.h"
#include "printserver/print_server_registry.h"
#include "command.h"
#include "private_cups.h"
#include "test_workstation.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using testing::PrivateCups;
using testing::ReadAll;
using testing::TestWorkstation;

// One scheduler for the whole program: it starts in well under a second, but there is no
// reason to start it for every test.
PrivateCups* cups = nullptr;

// A global gtest environment: SetUp runs once before the first test and TearDown once after the
// last, so the shared `cups` pointer is valid only while tests run.
class CupsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The default destination is the scheduler's own, whatever the person running the tests chose.
    unsetenv("PRINTER");
    // libcups consults both LPDEST and PRINTER when it picks a default destination, so both are
    // cleared before the scheduler starts.
    unsetenv("LPDEST");
    // Every test reaches the scheduler through this pointer, so nothing here may run before the
    // environment's SetUp.
    cups = new PrivateCups();
  }
  void TearDown() override {
    // Runs after all tests. Setting the pointer to null afterwards keeps any later use from
    // reaching a deleted scheduler.
    delete cups;
    cups = nullptr;
  }
};
// Registering from a namespace-scope initializer makes gtest own and run the environment without
// any code in main; the variable exists only to force the call.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

// The card design stored as card C of project P. The tests address its objects by id: 10 takes
// text ("Lee"), 11 takes a photo and refuses text, and 13 is the multi-part field Addr, whose
// parts Line1 and Line2 exist while Line3 does not.
constexpr const char* kLayout = R"({ "format": "carvix-card-1", "back": true, "objects": [
  { "id": 10, "name": "Surname", "type": 1, "rect": [1800, 600, 4600, 900] },
  { "id": 11, "name": "Photo",   "type": 4, "rect": [200, 600, 1600, 2400] },
  { "id": 13, "name": "Addr",    "type": 6, "side": 1, "rect": [300, 300, 4500, 1200],
    "parts": [ { "id": 1, "name": "Line1" }, { "id": 2, "name": "Line2" } ] } ] })";


// Runs pdftotext with "-" as the output so the text arrives on the pipe, and gathers it line by
// line. If popen fails, the pointer is null, the loop reads nothing, and the caller's find checks
// fail on an empty string.
std::string PdfText(const fs::path& pdf) {
  // pclose is the deleter, so the child process is waited for when the function returns. The
  // single quotes keep a path with spaces as one argument.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("pdftotext '" + pdf.string() + "' -").c_str(), "r"), pclose);
  std::string text;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
  return text;
}

// Each test gets a fresh workstation with the module under test registered, a project directory in
// the registry, the card design where that directory points, and a photo.
class PrintServer : public ::testing::Test {
 protected:
  PrintServer() {
    ws_.Register(PRINTSRV_MODULE_PATH);
    // The registry's C:\Carvix\Projects matches drive_c/Carvix/Projects under the workstation
    // root, so project P and card C resolve to the file written on the next line.
    ws_.registry.SetValue(Hive::LocalMachine, std::string(outside::kCarvixDirectoriesKey), "Projects",
                          RegValue::Text("C:\\Carvix\\Projects"));
    ws_.root.Write("drive_c/Carvix/Projects/P/C.cvc", kLayout);
    // The image SetImage reaches as C:\photos\a.png.
    ws_.WritePixelPng("drive_c/photos/a.png");
  }

  // Builds the object from the identity's ProgId as an in-process server, so the registry entries
  // written by Register decide which module answers.
  ObjectRef Create(const outside::ClassIdentity& identity) {
    return CreateObject(std::string(identity.prog_id), kInprocServer, ws_.services);
  }
  // Invokes a member by dispatch id as a method. A ComError thrown by the object propagates to the
  // caller.
  static Variant Call(const ObjectRef& object, DispId id, std::vector<Variant> args = {}) {
    return object->Invoke(id, InvokeKind::Method, std::move(args));
  }
  // Returns the error the call throws. If the call succeeds instead, it records a non-fatal
  // failure and returns an S_OK error, so the caller's own checks on the code or description fail
  // rather than crash.
  static ComError FailureOf(const ObjectRef& object, DispId id, std::vector<Variant> args = {}) {
    try {
      Call(object, id, std::move(args));
    } catch (const ComError& error) {
      return error;
    }
    ADD_FAILURE() << "member " << id << " did not fail";
    return ComError(S_OK);
  }

  // Calls member 1 before member 2, which the scripted module's table names Reset and OpenJob. The
  // arguments follow that table's order: project, card, two flags, printer, count and two more
  // flags. Returns the job id the call yields.
  std::int32_t OpenJob(const ObjectRef& input, const std::string& printer, std::int16_t count = 1) {
    Call(input, 1);
    return Call(input, 2, {"P", "C", std::int16_t{0}, std::int16_t{1}, printer, count, std::int16_t{1},
                           std::int16_t{1}})
        .ToI4();
  }

  // Polls as the print control does, with a bound: the status once it is final, else the last.
  std::int16_t FinalStatus(std::int32_t job) {
    // A fresh job manager for each poll.
    const ObjectRef manager = Create(outside::kJobManager);
    std::int16_t status = 0;
    // At most 300 polls 50 ms apart, about 15 s. A job still unfinished after that returns
    // kJobNotFinished, which fails the caller's expectation.
    for (int i = 0; i < 300; ++i) {
      status = Call(manager, 8, {job}).ToI2();
      if (status != outside::kJobNotFinished) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
  }

  TestWorkstation ws_;
};

// The list covers all seven ipp_jstate_t values. The four active states map to 1; completed,
// aborted and canceled map to 3, 4 and 5.
TEST(JobStatus, MapsEveryCupsJobState) {
  const std::pair<ipp_jstate_t, std::int16_t> cases[] = {
      {IPP_JSTATE_PENDING, 1},   {IPP_JSTATE_HELD, 1},    {IPP_JSTATE_PROCESSING, 1}, {IPP_JSTATE_STOPPED, 1},
      {IPP_JSTATE_COMPLETED, 3}, {IPP_JSTATE_ABORTED, 4}, {IPP_JSTATE_CANCELED, 5},
  };
  // Streaming `state` prints the enum's number in a failure message, so the failing case can be
  // identified.
  for (const auto& [state, status] : cases) EXPECT_EQ(printsrv::JobStatusOf(state), status) << state;
}

TEST(PrinterReason, NamesThePrinterTheFaultAndTheRemedy) {
  using printsrv::JobFacts;
  using printsrv::PrinterFacts;
  // The two job fact sets used below differ in state, job reasons and their last field. The
  // printer name sits in the fourth position.
  const JobFacts waiting{IPP_JSTATE_PROCESSING, {"job-printing"}, "", "P1", true};
  const JobFacts queued{IPP_JSTATE_PENDING, {"printer-stopped"}, "", "P1", false};
  struct Case {
    JobFacts job;
    PrinterFacts printer;
    std::string text;
  };
  // Error reasons outrank the rest: "media-low-warning" followed by "media-jam-error" still reads
  // as a jam. An error with no plain wording falls back to its keyword and the printer's message.
  // No reasons at all while processing reads as "printing".
  const Case cases[] = {
      {waiting, {"P1", IPP_PSTATE_PROCESSING, {"media-empty-error"}, "Load cards", true},
       "P1 is out of cards: load cards and the card prints"},
      {waiting, {"P1", IPP_PSTATE_PROCESSING, {"media-low-warning", "media-jam-error"}, "", true},
       "P1 has a card jammed: clear the jam and the card prints"},
      {waiting, {"P1", IPP_PSTATE_PROCESSING, {"media-low-report"}, "", true}, "P1 is low on cards"},
      {waiting, {"P1", IPP_PSTATE_PROCESSING, {"fuser-over-temp-error"}, "Too hot", true},
       "P1 reports a fault (fuser-over-temp-error): Too hot"},
      {waiting, {"P1", IPP_PSTATE_PROCESSING, {}, "", true}, "P1 is printing the card"},
      {queued, {"P1", IPP_PSTATE_STOPPED, {"paused"}, "", true},
       "P1 is paused at the print server: resume it (cupsenable P1) and the card prints"},
      {{IPP_JSTATE_PENDING, {"job-queued"}, "", "P1", false}, {"P1", IPP_PSTATE_PROCESSING, {}, "", true},
       "P1 has the card in its queue"},
      {{IPP_JSTATE_ABORTED, {"aborted-by-system"}, "it broke", "P1", true}, {"P1", IPP_PSTATE_IDLE, {}, "", true},
       "P1 could not print the card: it broke"},
      {{IPP_JSTATE_COMPLETED, {"job-completed-successfully"}, "", "P1", true}, {"P1", IPP_PSTATE_IDLE, {}, "", true},
       "P1 printed the card"},
  };
  // For each case, every raw printer reason keyword must also appear in the details, so the
  // operator's text can be plain while the keywords stay available.
  for (const Case& c : cases) {
    const printsrv::PlainReason reason = printsrv::DescribeJob(c.job, c.printer);
    EXPECT_EQ(reason.text, c.text);
    for (const std::string& word : c.printer.reasons) EXPECT_NE(reason.details.find(word), std::string::npos) << word;
  }
  // With the last PrinterFacts field false, the reason names the cupsaccept remedy. With it true,
  // an idle printer yields empty text, meaning there is nothing to report.
  EXPECT_EQ(printsrv::DescribePrinter({"Q", IPP_PSTATE_IDLE, {}, "", false}).text,
            "Q does not accept jobs at the print server: let it accept them (cupsaccept Q) and print again");
  EXPECT_EQ(printsrv::DescribePrinter({"Q", IPP_PSTATE_IDLE, {}, "", true}).text, "");
}

// The print control finds the classes through these registry entries: the ProgId of each of the
// three classes must lead back to its own CLSID.
TEST_F(PrintServer, RegistrationIsWhatThePrintControlLooksFor) {
  EXPECT_TRUE(PrintServerRegistered(ws_.registry));
  for (const auto* identity : {&outside::kDataInput, &outside::kJobManager, &outside::kPrinterSelector}) {
    EXPECT_EQ(ClsidFromProgId(ws_.registry, std::string(identity->prog_id)), std::string(identity->clsid));
  }
}

// Count 2 on the file queue. The fields are filled, the job is submitted, and both the printed PDF
// and the options CUPS passed along are inspected.
TEST_F(PrintServer, ACompletedJobPrintedTheFilledCardWithItsCopiesAndFlags) {
  const ObjectRef input = Create(outside::kDataInput);
  const std::int32_t job = OpenJob(input, PrivateCups::kFileQueue, 2);
  ASSERT_GT(job, 0);
  Call(input, 6, {std::int16_t{10}, Variant("Lee")});
  // The Windows path maps to the photo the fixture wrote under drive_c/photos.
  Call(input, 7, {std::int16_t{11}, "C:\\photos\\a.png", std::int16_t{0}});
  Call(input, 10, {"ADDR", "Line2", Variant("Kingston")});  // the field name as the control upper-cases it
  Call(input, 12);
  EXPECT_EQ(FinalStatus(job), outside::kJobFinished);

  // The file queue leaves job-N.pdf and job-N.options in the scheduler's Printed folder.
  const fs::path printed = cups->Printed() / ("job-" + std::to_string(job) + ".pdf");
  ASSERT_TRUE(fs::exists(printed));
  const std::string text = PdfText(printed);
  EXPECT_NE(text.find("Lee"), std::string::npos) << text;
  EXPECT_NE(text.find("Kingston"), std::string::npos) << text;
  const std::string options = ReadAll(cups->Printed() / ("job-" + std::to_string(job) + ".options"));
  // The trailing space keeps "copies=20" or similar from matching. The leading and trailing spaces
  // on the flag options do the same.
  EXPECT_NE(options.find("copies=2 "), std::string::npos) << options;
  // CUPS hands boolean options to the printer as NAME or noNAME.
  EXPECT_NE(options.find(" card-print "), std::string::npos) << options;
  EXPECT_NE(options.find(" nocard-encode "), std::string::npos) << options;
  // The operator can open what went to the printer.
  EXPECT_EQ(ReadAll(ws_.root.Path() / "run/printserver/jobs" / (std::to_string(job) + ".pdf")), ReadAll(printed));
}

// Nothing is filled in; an empty card is enough to reach the failing queue and end aborted.
TEST_F(PrintServer, AJobOnTheFailingQueueEndsAborted) {
  const ObjectRef input = Create(outside::kDataInput);
  const std::int32_t job = OpenJob(input, PrivateCups::kFailingQueue);
  Call(input, 12);
  EXPECT_EQ(FinalStatus(job), outside::kJobAborted);
}

// The stopped queue holds the job, so the poll just after Submit must read unfinished before
// `cancel` changes it.
TEST_F(PrintServer, AJobCancelledWithTheCancelCommandEndsCanceled) {
  const ObjectRef input = Create(outside::kDataInput);
  const std::int32_t job = OpenJob(input, PrivateCups::kStoppedQueue);
  Call(input, 12);
  const ObjectRef manager = Create(outside::kJobManager);
  EXPECT_EQ(Call(manager, 8, {job}).ToI2(), outside::kJobNotFinished);  // the queue is stopped
  // Runs a CUPS command against the private scheduler. The result carries the exit status and the
  // output shown on failure.
  const auto cancelled = cups->Run({"cancel", std::to_string(job)});
  ASSERT_EQ(cancelled.status, 0) << cancelled.output;
  EXPECT_EQ(FinalStatus(job), outside::kJobCanceled);
}

// Giving a job up: one that waits on a paused queue is cancelled before it reaches the printer
// (5); one that has completed stays completed (3). The reason names the paused printer.
TEST_F(PrintServer, CancelJobTellsWhetherACardCanStillComeOut) {
  const ObjectRef input = Create(outside::kDataInput);
  const ObjectRef manager = Create(outside::kJobManager);
  const std::int32_t waiting = OpenJob(input, PrivateCups::kStoppedQueue);
  Call(input, 12);
  // Member 10's reason text must begin with the paused-printer line and a newline; rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(Call(manager, 10, {waiting}).ToText().rfind(
                "lumbra-stopped is paused at the print server: resume it (cupsenable lumbra-stopped) and the card "
                "prints\n",
                0),
            0u);
  // Member 9 on the held job returns canceled, and the status polled afterwards agrees.
  EXPECT_EQ(Call(manager, 9, {waiting}).ToI2(), outside::kJobCanceled);
  EXPECT_EQ(Call(manager, 8, {waiting}).ToI2(), outside::kJobCanceled);

  const std::int32_t printed = OpenJob(input, PrivateCups::kFileQueue);
  Call(input, 12);
  ASSERT_EQ(FinalStatus(printed), outside::kJobFinished);
  // Giving up a job that has already completed returns completed, because the card is out. An id
  // CUPS does not know is E_INVALIDARG.
  EXPECT_EQ(Call(manager, 9, {printed}).ToI2(), outside::kJobFinished);
  EXPECT_EQ(FailureOf(manager, 9, {std::int32_t{999999}}).Code(), E_INVALIDARG);
}

// A printer out of cards while it prints: the reason says so in plain words; a job given up then
// had reached the printer, so a card may still come out (6).
TEST_F(PrintServer, AJobStuckAtAnEmptyPrinterIsExplainedAndMayStillPrintWhenGivenUp) {
  // A CUPS backend script. Called with no arguments, it prints a device line for discovery. Called
  // for a job, it reports media-empty-error and a "Load cards" message on stderr, then sleeps up
  // to 600 × 0.1 s = 60 s, so the job stays processing at the printer.
  const fs::path backend = cups->Folder() / "bin/backend/empty";
  std::ofstream(backend) << R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct empty "Unknown" "Out of cards"'; exit 0; fi
echo "STATE: +media-empty-error" >&2
echo "INFO: Load cards" >&2
i=0
while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
)";
  // Makes the script executable for its owner so the scheduler can run it.
  fs::permissions(backend, fs::perms::owner_all);
  // -E enables the printer and makes it accept jobs, and the "empty:" scheme selects the script
  // above.
  ASSERT_EQ(cups->Run({"lpadmin", "-p", "CardPrinter-1", "-E", "-v", "empty:/", "-m", "raw"}).status, 0);
  const ObjectRef input = Create(outside::kDataInput);
  const ObjectRef manager = Create(outside::kJobManager);
  const std::int32_t job = OpenJob(input, "CardPrinter-1");
  Call(input, 12);
  std::string reason;
  // Polls the reason every 100 ms for up to 30 s until the plain wording appears. The backend
  // needs time to start and report its state.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reason.find("out of cards") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reason = Call(manager, 10, {job}).ToText();
  }
  EXPECT_EQ(reason.rfind("CardPrinter-1 is out of cards: load cards and the card prints\n", 0), 0u) << reason;
  EXPECT_NE(reason.find("media-empty-error"), std::string::npos) << reason;
  EXPECT_NE(reason.find("Load cards"), std::string::npos) << reason;
  // The job was handed to the printer before being given up, so the answer is kJobMayStillPrint
  // rather than canceled.
  EXPECT_EQ(Call(manager, 9, {job}).ToI2(), outside::kJobMayStillPrint);
  // Removes the printer so later tests, such as the destination list in the dialog test, do not
  // see it.
  cups->Run({"lpadmin", "-x", "CardPrinter-1"});
}

// The first job is dropped by calling member 1 again on the same object. The second is dropped
// when the object is released at the end of the block. Neither is ever submitted.
TEST_F(PrintServer, AnOpenedJobThatIsNeverSubmittedIsCancelledNotLeftWaiting) {
  std::int32_t reset_job = 0;
  std::int32_t released_job = 0;
  {
    const ObjectRef input = Create(outside::kDataInput);
    reset_job = OpenJob(input, PrivateCups::kFileQueue);
    Call(input, 1);
    released_job = OpenJob(input, PrivateCups::kFileQueue);
  }
  EXPECT_EQ(FinalStatus(reset_job), outside::kJobCanceled);
  EXPECT_EQ(FinalStatus(released_job), outside::kJobCanceled);
}

TEST_F(PrintServer, AnEmptyPrinterNameMeansCupsDefaultDestination) {
  const ObjectRef input = Create(outside::kDataInput);
  // An empty name is resolved when the job is opened; here that resolves to the scheduler's
  // default, the file queue.
  const std::int32_t job = OpenJob(input, "");
  Call(input, 12);
  EXPECT_EQ(FinalStatus(job), outside::kJobFinished);
  EXPECT_TRUE(fs::exists(cups->Printed() / ("job-" + std::to_string(job) + ".pdf")));  // lumbra-file

  // CUPS's default honours PRINTER.
  setenv("PRINTER", PrivateCups::kFailingQueue, 1);
  const std::int32_t elsewhere = OpenJob(input, "");
  unsetenv("PRINTER");
  Call(input, 12);
  EXPECT_EQ(FinalStatus(elsewhere), outside::kJobAborted);
}

// Makes a throwaway queue the default and then deletes it, which leaves the scheduler with no
// default.
TEST_F(PrintServer, NoPrinterNamedAndNoDefaultIsAFailure) {
  // A default whose queue is deleted leaves the scheduler without one; the default comes back
  // for the other tests whatever happens here.
  struct DefaultBack {
    // The destructor also runs when an ASSERT returns early, so the file queue becomes the default
    // again in every case.
    ~DefaultBack() { cups->Run({"lpadmin", "-d", PrivateCups::kFileQueue}); }
  } default_back;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"lpadmin", "-p", "lumbra-gone", "-E", "-v", "fail:/", "-m", "raw"},
        std::vector<std::string>{"lpadmin", "-d", "lumbra-gone"}, std::vector<std::string>{"lpadmin", "-x", "lumbra-gone"}}) {
    const auto done = cups->Run(command);
    ASSERT_EQ(done.status, 0) << command[1] << " " << command[2] << ": " << done.output;
  }
  const ObjectRef input = Create(outside::kDataInput);
  // An open with no printer named and no default fails with E_FAIL and this exact description.
  const ComError none = FailureOf(input, 2, {"P", "C", std::int16_t{0}, std::int16_t{1}, "", std::int16_t{1},
                                             std::int16_t{1}, std::int16_t{1}});
  EXPECT_EQ(none.Code(), E_FAIL);
  EXPECT_EQ(none.Description(), "No printer was named and CUPS has no default printer");
  // Because the open failed, no job exists, and Submit refuses with E_UNEXPECTED.
  EXPECT_EQ(FailureOf(input, 12).Code(), E_UNEXPECTED);  // no job was opened
}

TEST_F(PrintServer, AQueueThatRejectsJobsIsAFailureWithCupsText) {
  const ObjectRef input = Create(outside::kDataInput);
  // The rejecting queue turns the open itself into a failure, before any document exists.
  const ComError refused = FailureOf(input, 2, {"P", "C", std::int16_t{0}, std::int16_t{1},
                                                PrivateCups::kRejectingQueue, std::int16_t{1}, std::int16_t{1},
                                                std::int16_t{1}});
  EXPECT_EQ(refused.Code(), E_FAIL);
  // The operator's words first, CUPS's after the line break.
  const std::string plain = "lumbra-reject does not accept jobs at the print server: let it accept them (cupsaccept "
                            "lumbra-reject) and print again\nCUPS refused the job for \"lumbra-reject\": ";
  EXPECT_EQ(refused.Description().rfind(plain, 0), 0u) << refused.Description();
  // The CUPS part must name the IPP attribute behind the refusal.
  EXPECT_NE(refused.Description().find("printer-is-accepting-jobs false"), std::string::npos) << refused.Description();
  EXPECT_EQ(FailureOf(input, 12).Code(), E_UNEXPECTED);  // no job was opened
}

TEST_F(PrintServer, ASubmitThatFailsCancelsTheJobAndSaysWhy) {
  // Where the card's document goes is a file, not a folder: the document cannot be written.
  ws_.root.Write("run/printserver/jobs", "not a folder");
  const ObjectRef input = Create(outside::kDataInput);
  const std::int32_t job = OpenJob(input, PrivateCups::kFileQueue);
  ASSERT_GT(job, 0);
  Call(input, 6, {std::int16_t{10}, Variant("Lee")});
  const ComError failed = FailureOf(input, 12);
  EXPECT_EQ(failed.Code(), E_FAIL);
  EXPECT_NE(failed.Description().find("cannot write " + (ws_.root.Path() / "run/printserver/jobs").string()),
            std::string::npos)
      << failed.Description();
  // The job CUPS held open for the document is cancelled, not left waiting; nothing printed.
  EXPECT_EQ(FinalStatus(job), outside::kJobCanceled);
  EXPECT_FALSE(fs::exists(cups->Printed() / ("job-" + std::to_string(job) + ".pdf")));
  // The failed Submit gave up the job, so a second Submit has no job to send.
  EXPECT_EQ(FailureOf(input, 12).Code(), E_UNEXPECTED);  // the job is gone
}

TEST_F(PrintServer, FailuresCarryTheirReasonAndNeverAFakeJobId) {
  const ObjectRef input = Create(outside::kDataInput);
  // An unknown printer fails at open with E_FAIL, with the printer name quoted in the description.
  const ComError unknown = FailureOf(input, 2, {"P", "C", std::int16_t{0}, std::int16_t{1}, "no-such-printer",
                                                std::int16_t{1}, std::int16_t{1}, std::int16_t{1}});
  EXPECT_EQ(unknown.Code(), E_FAIL);
  EXPECT_NE(unknown.Description().find("\"no-such-printer\" is not available: "), std::string::npos)
      << unknown.Description();
  EXPECT_EQ(FailureOf(input, 12).Code(), E_UNEXPECTED);  // no job is open
  // Count 0 is refused with E_INVALIDARG. A card with no design file, "Absent", is refused with
  // E_FILENOTFOUND.
  EXPECT_EQ(FailureOf(input, 2, {"P", "C", std::int16_t{0}, std::int16_t{1}, PrivateCups::kFileQueue,
                                 std::int16_t{0}, std::int16_t{1}, std::int16_t{1}})
                .Code(),
            E_INVALIDARG);  // no copies
  EXPECT_EQ(FailureOf(input, 2, {"P", "Absent", std::int16_t{0}, std::int16_t{1}, PrivateCups::kFileQueue,
                                 std::int16_t{1}, std::int16_t{1}, std::int16_t{1}})
                .Code(),
            E_FILENOTFOUND);

  // A valid open, so the field calls below are checked against the design rather than failing for
  // want of a job.
  OpenJob(input, PrivateCups::kFileQueue);
  // Object 11 is the photo, so SetText on it is refused; SetImage with a photo that does not exist
  // is refused too.
  EXPECT_EQ(FailureOf(input, 6, {std::int16_t{11}, Variant("x")}).Code(), E_INVALIDARG);  // a photo, not text
  EXPECT_EQ(FailureOf(input, 7, {std::int16_t{11}, "C:\\photos\\none.png", std::int16_t{0}}).Code(), E_INVALIDARG);
  EXPECT_EQ(FailureOf(input, 10, {"ADDR", "Line3", Variant("x")}).Description(),
            "The card design has no multi-part field ADDR with a part Line3");

  const ObjectRef manager = Create(outside::kJobManager);
  // Status for an id CUPS does not know fails with a description that names the id.
  EXPECT_EQ(FailureOf(manager, 8, {std::int32_t{999999}}).Description(), "CUPS knows no print job 999999");
}

TEST_F(PrintServer, AnUnreachableCupsServerIsAFailureWithCupsText) {
  // Constructing std::string from getenv requires CUPS_SERVER to be set when this test starts.
  const std::string saved = getenv("CUPS_SERVER");
  setenv("CUPS_SERVER", (ws_.root.Path() / "no.sock").c_str(), 1);
  // cupsSetServer(nullptr) drops libcups's remembered server, so the next connection reads
  // CUPS_SERVER again.
  cupsSetServer(nullptr);  // libcups reads the variable again
  const ObjectRef input = Create(outside::kDataInput);
  const ComError error = FailureOf(input, 2, {"P", "C", std::int16_t{0}, std::int16_t{1}, PrivateCups::kFileQueue,
                                              std::int16_t{1}, std::int16_t{1}, std::int16_t{1}});
  // Both failures are captured before the variable is restored, so every later test reaches the
  // private scheduler again.
  const ComError status = FailureOf(Create(outside::kJobManager), 8, {std::int32_t{1}});
  setenv("CUPS_SERVER", saved.c_str(), 1);
  cupsSetServer(nullptr);
  EXPECT_NE(error.Description().find("no.sock cannot be reached: "), std::string::npos) << error.Description();
  EXPECT_NE(status.Description().find("cannot be reached"), std::string::npos) << status.Description();
}

// An agent started without CUPS_SERVER (by a desktop login) prints through the server
// `lumbra setup --cups` named; where the variable is set, it wins, as everywhere in CUPS.
TEST_F(PrintServer, TheCupsServerSettingServesWhenTheEnvironmentNamesNone) {
  const std::string saved = getenv("CUPS_SERVER");
  // Opens a job on the file queue, submits it, and returns its polled final status; both halves of
  // the test use it.
  const auto print_one = [&] {
    const ObjectRef input = Create(outside::kDataInput);
    const std::int32_t job = OpenJob(input, PrivateCups::kFileQueue);
    Call(input, 12);
    return FinalStatus(job);
  };
  // First half: no environment variable, and the registry setting names the real server, so
  // printing can succeed only through the setting.
  unsetenv("CUPS_SERVER");
  ws_.registry.SetValue(Hive::LocalMachine, outside::kPrintServerSettingsKey, outside::kCupsServerValue,
                        RegValue::Text(saved));
  const std::int16_t from_setting = print_one();
  // Second half: the variable names the real server and the setting names an unreachable socket,
  // so success means the variable wins.
  setenv("CUPS_SERVER", saved.c_str(), 1);
  ws_.registry.SetValue(Hive::LocalMachine, outside::kPrintServerSettingsKey, outside::kCupsServerValue,
                        RegValue::Text((ws_.root.Path() / "no.sock").string()));
  const std::int16_t from_environment = print_one();
  // Drops libcups's remembered server after both runs.
  cupsSetServer(nullptr);
  EXPECT_EQ(from_setting, outside::kJobFinished);
  EXPECT_EQ(from_environment, outside::kJobFinished);
}

TEST_F(PrintServer, TheDialogOffersEveryDestinationAndReturnsTheConfirmedChoice) {
  const ObjectRef selector = Create(outside::kPrinterSelector);
  // Before the dialog the positions read what the caller gave.
  EXPECT_EQ(Call(selector, 5).ToI2(), 1);

  // Scripted answers are consumed in order as printer|count|print flag|encode flag. "x" is not a
  // count, so the dialog shows a message and the form again; the second answer is accepted.
  ws_.ui.Queue("form lumbra-fail|x|0|1");  // a count that is no number is asked again
  ws_.ui.Queue("form lumbra-fail|3|0|1");
  // The arguments give the stopped queue as the printer, print flag 1 and encode flag 0. The
  // confirmed dialog returns 1.
  EXPECT_EQ(Call(selector, 1, {"Lumbra", PrivateCups::kStoppedQueue, std::int32_t{0}, std::int32_t{1},
                               std::int32_t{0}})
                .ToI4(),
            1);
  const auto& journal = ws_.ui.Journal();
  // Three windows: the first form, the count message, and the form shown again.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].caption, "Lumbra - Print");
  const auto& printer = journal[0].fields.at(0);
  EXPECT_EQ(printer.value, PrivateCups::kStoppedQueue);  // the given printer is selected
  // The choices are the private scheduler's four queues. A queue left behind by another test would
  // change this list.
  EXPECT_EQ(printer.choices, (std::vector<std::string>{"lumbra-fail", "lumbra-file", "lumbra-reject", "lumbra-stopped"}));
  EXPECT_EQ(journal[0].fields.at(2).value, "1");  // print flag
  EXPECT_EQ(journal[0].fields.at(3).value, "0");  // encode flag
  EXPECT_EQ(journal[1].text, "The number of copies must be a whole number from 1 to 999.");
  EXPECT_EQ(journal[2].fields.at(1).value, "x");  // asked again with what was typed

  // After confirmation, members 2 to 5 return what the accepted answer set: printer, print flag 0,
  // encode flag 1 and count 3.
  EXPECT_EQ(Call(selector, 2).ToText(), "lumbra-fail");
  EXPECT_EQ(Call(selector, 3).ToI2(), 0);
  EXPECT_EQ(Call(selector, 4).ToI2(), 1);
  EXPECT_EQ(Call(selector, 5).ToI2(), 3);

  // A printer CUPS does not know: its default is selected. Cancel returns 0.
  ws_.ui.Queue("cancel");
  // "gone" is unknown, so the printer field opens on CUPS's default, the file queue. The queued
  // "cancel" makes the dialog return 0.
  EXPECT_EQ(Call(selector, 1, {"Lumbra", "gone", std::int32_t{0}, std::int32_t{0}, std::int32_t{0}}).ToI4(), 0);
  EXPECT_EQ(ws_.ui.Journal().back().fields.at(0).value, PrivateCups::kFileQueue);
}

}  // namespace
}  // namespace lumbra
