// What the page is asked and how its answers are read.
#include <gtest/gtest.h>

#include "host/page_requests.h"
#include "picture_bytes.h"

namespace lumbra {
namespace {

using testing::BlackPng;
using testing::DataUrl;
using testing::JpegStart;

TEST(PageRequests, LoginNeverSendsTheStoredPasswordAndCutsTheAnswer) {
  const Json params = LoginParams({.title = "Enter Network Password", .message = "", .user = "clerk", .password = "s3cret"});
  EXPECT_FALSE(params.contains("password"));
  EXPECT_EQ(params.dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(params["user"], "clerk");

  // The 30-letter user is cut to kLoginUserMax letters, and the page's UTF-8 "Zoë" comes back as
  // one byte per letter.
  const auto answer = LoginAnswerFrom(Json{{"user", std::string(30, 'u')}, {"password", "Zoë"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->user, std::string(kLoginUserMax, 'u'));
  EXPECT_EQ(answer->password, "Zo\xEB");  // Windows-1252, as the components keep text
  // Each of these counts as a cancel: no value, a bare string, a user without a password, or a
  // user that is not a string.
  for (const Json& cancel : {Json(), Json("ok"), Json{{"user", "a"}}, Json{{"user", 1}, {"password", "b"}}}) {
    EXPECT_FALSE(LoginAnswerFrom(cancel)) << cancel;
  }
  // No reply at all is also a cancel, not an empty login.
  EXPECT_FALSE(LoginAnswerFrom(std::nullopt));
}

TEST(PageRequests, ACaptureIsAJpegOrPngDataUrlAndAnythingElseSaysWhy) {
  struct Case {
    std::optional<Json> answer;
    std::string picture;  // or, when empty, a part of the failure
    std::string failure;
  };
  // Asked for 1200 x 1500, the limit is 4 * 1200 * 1500 = 7200000 pixels. So 2400 x 3000, exactly
  // that many, passes, while 2401 x 3000 fails.
  const PageCaptureRequest asked{PageCaptureKind::Camera, "Camera", 1200, 1500};
  const std::string jpeg = JpegStart(640, 480);
  const std::string png = BlackPng(600, 750);
  // Every 4 base64 characters decode to 3 bytes. So 8 characters past kLargestPageCapture / 3 * 4
  // decode to a few bytes over the largest capture allowed.
  const std::string big(kLargestPageCapture / 3 * 4 + 8, 'A');
  // A "BM" start with zeros after it is neither PNG nor JPEG. Labelled as a PNG, it must fail on
  // its bytes, not on its label.
  const std::string bmp = "BM" + std::string(60, '\0');
  // A case with a picture must return exactly those decoded bytes. A case without one must give a
  // failure that contains the listed part.
  const Case cases[] = {
      {Json(DataUrl("jpeg", jpeg)), jpeg, ""},
      {Json(DataUrl("png", png)), png, ""},
      {Json(DataUrl("png", BlackPng(2400, 3000))), BlackPng(2400, 3000), ""},  // four times the pixels asked
      {std::nullopt, "", "not taken"},
      {Json(), "", "not taken"},
      {Json(42), "", "no data URL"},
      {Json("data:image/gif;base64,R0lGOD=="), "", "no JPEG or PNG"},
      {Json("http://example.com/face.jpg"), "", "no JPEG or PNG"},
      {Json("data:image/png;base64,"), "", "no JPEG or PNG"},
      {Json("data:image/png;base64,iVBOR"), "", "not base64"},
      {Json("data:image/png;base64,iV*!"), "", "not valid base64"},
      {Json("data:image/png;base64," + big), "", "at most 8388608 bytes"},
      // The declared type is the bytes' type.
      {Json(DataUrl("png", bmp)), "", "declared a PNG but is none"},
      {Json(DataUrl("jpeg", png)), "", "declared a JPEG but is none"},
      {Json(DataUrl("png", jpeg)), "", "declared a PNG but is none"},
      // A header cut short, or one without a size.
      {Json("data:image/png;base64,iVBORw0KGgo="), "", "no readable size"},
      {Json(DataUrl("jpeg", jpeg.substr(0, 24))), "", "no readable size"},
      {Json(DataUrl("png", BlackPng(0, 10))), "", "no readable size"},
      // More pixels than the size asked allows.
      {Json(DataUrl("png", BlackPng(2401, 3000))), "", "2401 x 3000 pixels, more than the 7200000 allowed"},
      {Json(DataUrl("jpeg", JpegStart(65535, 65535))), "", "65535 x 65535 pixels"},
  };
  for (const Case& c : cases) {
    const PageCapture capture = CaptureAnswer(asked, c.answer);
    EXPECT_EQ(capture.picture, c.picture) << (c.answer ? c.answer->dump().substr(0, 60) : "none");
    // The failure text is checked only when no picture is expected.
    if (c.picture.empty()) {
      EXPECT_NE(capture.failure.find(c.failure), std::string::npos) << capture.failure;
    }
  }
}

// The floor lets a camera send its own frame for a small capture; the ceiling holds for the
// largest capture asked.
TEST(PageRequests, ThePixelsAllowedFollowTheSizeAskedBetweenAFloorAndACeiling) {
  // 4 * 300 * 150 = 180000 pixels is below the floor, so the floor applies instead.
  EXPECT_EQ(PageCapturePixelLimit({PageCaptureKind::Signature, "Pad", 300, 150}), kPageCapturePixelFloor);
  EXPECT_EQ(PageCapturePixelLimit({PageCaptureKind::Camera, "Camera", 1200, 1500}), 4 * 1200 * 1500);
  // 4 * 6000 * 6000 = 144000000 pixels is above the ceiling, so it is held at the ceiling.
  EXPECT_EQ(PageCapturePixelLimit({PageCaptureKind::Camera, "Camera", 6000, 6000}), kPageCapturePixelCeiling);
  // A negative size gives the floor, not a negative product.
  EXPECT_EQ(PageCapturePixelLimit({PageCaptureKind::Camera, "Camera", -5, 100}), kPageCapturePixelFloor);
}

// An answer that names no button of the set, or no answer at all, maps to No for YesNo and Cancel
// for OkCancel. An Ok-only box is Ok whatever comes back.
TEST(PageRequests, MessageAnswersOutsideTheButtonsAreTheSafeChoice) {
  struct Case {
    Buttons buttons;
    std::optional<Json> answer;
    Answer expected;
  };
  const Case cases[] = {
      {Buttons::YesNo, Json("yes"), Answer::Yes},     {Buttons::YesNo, Json("ok"), Answer::No},
      {Buttons::YesNo, std::nullopt, Answer::No},     {Buttons::OkCancel, Json("ok"), Answer::Ok},
      {Buttons::OkCancel, Json(true), Answer::Cancel}, {Buttons::OkCancel, std::nullopt, Answer::Cancel},
      {Buttons::Ok, std::nullopt, Answer::Ok},
  };
  for (const Case& test : cases) {
    MessageBoxRequest request;
    request.buttons = test.buttons;
    EXPECT_EQ(MessageAnswer(request, test.answer), test.expected) << test.answer.value_or("none");
  }
  // The Windows-1252 text "Caf\xE9" is sent as UTF-8 "Café". Buttons left at their default go as
  // "ok", and system_modal becomes "topmost".
  MessageBoxRequest error;
  error.text = "Caf\xE9";
  error.caption = "Ostrel";
  error.icon = Icon::Error;
  error.system_modal = true;
  EXPECT_EQ(MessageParams(error),
            (Json{{"caption", "Ostrel"}, {"text", "Café"}, {"buttons", "ok"}, {"icon", "error"}, {"topmost", true}}));
}

TEST(PageRequests, DialogsOfChoiceFilesAndForms) {
  // max_length 5 cuts the page's "Webcam 2" to "Webca". A null answer is a cancel.
  const DeviceChoiceRequest choice{.title = "Camera", .items = {"One", "Two"}, .current = "One", .max_length = 5};
  EXPECT_EQ(ChoiceParams(choice)["entries"], (Json{"One", "Two"}));
  EXPECT_EQ(ChoiceAnswer(choice, Json("Webcam 2")), "Webca");
  EXPECT_FALSE(ChoiceAnswer(choice, Json(nullptr)));

  FileDialogRequest open;
  open.title = "Open";
  // The filter is a run of name|pattern pairs closed by "||". Each pair becomes one object in
  // "filters".
  open.filter = "Pictures (*.bmp)|*.bmp;*.jpg|All files|*.*||";
  const Json file = FileParams(open);
  EXPECT_EQ(file["filters"], (Json{{{"name", "Pictures (*.bmp)"}, {"pattern", "*.bmp;*.jpg"}},
                                   {{"name", "All files"}, {"pattern", "*.*"}}}));
  EXPECT_EQ(FileAnswer(Json("C:\\photo.bmp")), "C:\\photo.bmp");
  // An empty path is a cancel, not a file.
  EXPECT_FALSE(FileAnswer(Json("")));

  // The third member marks a check box. An answer shorter than the field list leaves the later
  // fields at their values, so "Port" stays "80", and a boolean true for the check box becomes
  // "1".
  const std::vector<FormField> fields = {{"Server", "host", false}, {"Preview", "0", true}, {"Port", "80", false}};
  EXPECT_EQ(FormAnswer(fields, Json{"other", true}), (std::vector<std::string>{"other", "1", "80"}));
  EXPECT_FALSE(FormAnswer(fields, Json{"a", "yes"}));          // a check box takes 1/0 or a boolean
  EXPECT_FALSE(FormAnswer(fields, Json{"a", "1", "2", "3"}));  // more values than fields
  EXPECT_FALSE(FormAnswer(fields, Json(nullptr)));
}

TEST(PageRequests, ProgressIsToldInPercent) {
  struct Case {
    int low, high, position, percent;
  };
  // Percent is the position's share of low..high, held to 0..100. For example, 3 in 0..5 gives 60,
  // an empty range 5..5 gives 0, 99 in 0..10 gives 100, and 5 below 10..20 gives 0.
  for (const Case test : {Case{0, 5, 3, 60}, Case{5, 5, 9, 0}, Case{0, 10, 99, 100}, Case{10, 20, 5, 0}}) {
    ProgressState state;
    state.low = test.low;
    state.high = test.high;
    state.position = test.position;
    EXPECT_EQ(ProgressParams(state)["percent"], test.percent) << test.low << ".." << test.high << " at " << test.position;
  }
}

}  // namespace
}  // namespace lumbra
