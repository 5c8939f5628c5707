// A page's message reaches the browser agent's handler: any bytes, as one WebSocket message,
// from a page whose origin may create safe classes only and that never answers a question.
// The same bytes, read as the page's answer to a dialog, go through every answer reader.
#include <cstdint>

#include "fuzz_files.h"
#include "host/page_session.h"
#include "host/picture_header.h"
#include "platform/base/clock.h"
#include "platform/base/registry.h"
#include "platform/base/services.h"

using namespace lumbra;

namespace {

class SilentPage final : public PageChannel {
 public:
  bool Send(const std::string& text) override {
    if (!Json::accept(text)) __builtin_trap();  // the agent only ever sends JSON
    return true;
  }
  std::optional<std::string> Receive(Deadline) override { return std::nullopt; }
  bool Open() const override { return true; }
};

struct AgentWorkstation {
  FuzzWorkstation workstation;
  RootLayout root{workstation.Root()};
  FileSystem files{workstation.Root()};
  Registry registry{root.RegistryDir()};
  RealClock clock;
  Services services{root, files, registry, clock, workstation.Ui()};
};

void ReadAsAnswers(const Json& answer) {
  const std::optional<Json> given = answer;
  MessageBoxRequest question;
  question.buttons = Buttons::YesNo;
  MessageAnswer(question, given);
  if (const auto login = LoginAnswerFrom(given)) {
    if (login->user.size() > kLoginUserMax || login->password.size() > kLoginPasswordMax) __builtin_trap();
  }
  DeviceChoiceRequest choice;
  choice.max_length = 8;
  if (const auto chosen = ChoiceAnswer(choice, given); chosen && chosen->size() > 8) __builtin_trap();
  FileAnswer(given);
  const std::vector<FormField> fields = {{"Name", "x", false}, {"Print", "1", true}};
  if (const auto values = FormAnswer(fields, given); values && values->size() != fields.size()) __builtin_trap();
  // A capture is a picture or a reason, never both nor neither, and never over its limits.
  const PageCaptureRequest asked{PageCaptureKind::Camera, "Camera", 600, 750};
  const PageCapture capture = CaptureAnswer(asked, given);
  if (capture.picture.empty() == capture.failure.empty() || capture.picture.size() > kLargestPageCapture) {
    __builtin_trap();
  }
  if (!capture.picture.empty()) {
    const PictureHeader header = ReadPictureHeader(capture.picture);
    if (header.width * header.height > PageCapturePixelLimit(asked)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AgentWorkstation workstation;
  const std::string message(AsText(data, size));
  SilentPage page;
  {
    constexpr PageLimits kLimits{.max_objects = 4,
                                 .answer_wait = std::chrono::milliseconds(0),
                                 .max_batch = 8,
                                 .max_reply = 4096,
                                 .caller = {4096, 4096}};
    PageSession session(workstation.services, page, "https://fuzz.example", false, kLimits);
    const std::optional<std::string> reply = session.Handle(message);
    if (reply && !Json::accept(*reply)) __builtin_trap();
    // Results fill at most max_reply bytes; each request beyond them gets a short refusal.
    if (reply && reply->size() > kLimits.max_reply + kLimits.max_batch * 512) __builtin_trap();
  }
  const Json answer = ParsePageJson(message);
  if (!answer.is_discarded()) ReadAsAnswers(answer);
  return 0;
}
