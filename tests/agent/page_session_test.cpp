// The agent's message handler and UI port, driven through an in-memory page.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <deque>
#include <fstream>
#include <map>
#include <functional>

#include "agent_fixture.h"
#include "code_page_scope.h"
#include "capture_server.h"
#include "host/page_session.h"
#include "picture_bytes.h"

namespace lumbra::testing {
namespace {

// A page that answers the agent's requests at once with `answer` (nullopt: never), and
// queues messages of its own to arrive while a question waits.
class MemoryPage final : public PageChannel {
 public:
  bool Send(const std::string& text) override {
    if (!open) return false;
    const Json message = Json::parse(text);
    sent.push_back(message);
    if (message.contains("method") && message.contains("id") && answer) {
      if (std::optional<Json> result = answer(message)) {
        incoming.push_back(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", *result}}.dump());
      }
    }
    return true;
  }
  std::optional<std::string> Receive(Deadline) override {
    if (incoming.empty()) return std::nullopt;
    std::string next = std::move(incoming.front());
    incoming.pop_front();
    return next;
  }
  bool Open() const override { return open; }

  // What the agent sent with this method.
  std::vector<Json> SentOf(std::string_view method) const {
    std::vector<Json> found;
    for (const Json& message : sent) {
      if (message.value("method", "") == method) found.push_back(message);
    }
    return found;
  }

  // The replies the agent sent, in order.
  std::vector<Json> Replies() const {
    std::vector<Json> found;
    for (const Json& message : sent) {
      if (message.contains("result") || message.contains("error")) found.push_back(message);
    }
    return found;
  }

  bool open = true;
  std::vector<Json> sent;
  std::deque<std::string> incoming;
  std::function<std::optional<Json>(const Json& request)> answer;
};

class PageSessionTest : public AgentFixture {
 protected:
  PageSession& Session(bool unsafe = false, PageLimits limits = {}) {
    session_.emplace(temp.services, page_, "https://cards.example", unsafe, limits);
    return *session_;
  }
  // Sends one request and returns the parsed reply.
  Json Call(const std::string& method, Json params) {
    const Json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    const std::optional<std::string> reply = session_->Handle(request.dump());
    if (!reply) return nullptr;
    return Json::parse(*reply);
  }
  std::string Create(const std::string& progid) {
    const Json reply = Call("create", {{"progid", progid}});
    EXPECT_TRUE(reply.contains("result")) << reply;
    return reply["result"].value("object", "");
  }

  // The page calls `object`'s Ask as request 1; the session serves it and what the page sends
  // meanwhile. The replies it sent, in order.
  std::vector<Json> ServeAQuestion(const std::string& object) {
    page_.incoming.push_back(R"({"jsonrpc":"2.0","id":1,"method":"call","params":{"object":")" + object +
                             R"(","name":"Ask","args":["Sure?"]}})");
    EXPECT_EQ(session_->Serve(std::chrono::milliseconds(1)), PageSession::End::Idle);
    return page_.Replies();
  }

  MemoryPage page_;
  std::optional<PageSession> session_;
  int id_ = 0;
};

TEST_F(PageSessionTest, CreatesReadsWritesCallsAndReleases) {
  Session();
  const Json created = Call("create", {{"progid", kSampleControlProgId}});
  const std::string object = created["result"]["object"];
  EXPECT_EQ(created["id"], 1);
  const Json& members = created["result"]["members"];
  EXPECT_TRUE(std::any_of(members.begin(), members.end(),
                          [](const Json& m) { return m == Json{{"name", "Add"}, {"id", 6}, {"kind", "method"}}; }));
  EXPECT_TRUE(std::any_of(members.begin(), members.end(),
                          [](const Json& m) { return m == Json{{"name", "Name"}, {"id", 1}, {"kind", "put"}}; }));

  EXPECT_EQ(Call("set", {{"object", object}, {"name", "Name"}, {"value", "Zoë"}})["result"], nullptr);
  EXPECT_EQ(Call("get", {{"object", object}, {"name", "name"}})["result"], "Zoë");
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "Add"}, {"args", {40, 2}}})["result"], 42);
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "Add"}, {"args", {41}}})["result"], 42);  // default b
  Call("set", {{"object", object}, {"name", "Enabled"}, {"value", true}});
  EXPECT_EQ(Call("get", {{"object", object}, {"name", "Enabled"}})["result"], true);

  // The value mapping, as the object sees it.
  const std::pair<Json, std::string> kinds[] = {
      {"text", "text"}, {7, "32-bit integer"}, {2.5, "double"}, {4294967296.0, "double"}, {true, "boolean"},
      {nullptr, "empty"}};
  for (const auto& [value, kind] : kinds) {
    EXPECT_EQ(Call("call", {{"object", object}, {"name", "KindOf"}, {"args", {value}}})["result"], kind) << value;
  }

  // An object handed back is a handle of its own, and can be passed as an argument.
  const Json twin = Call("call", {{"object", object}, {"name", "Twin"}, {"args", Json::array()}})["result"];
  ASSERT_TRUE(twin.contains("object")) << twin;
  EXPECT_EQ(Call("get", {{"object", twin["object"]}, {"name", "Name"}})["result"], "Zoë");
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "KindOf"}, {"args", {{{"object", twin["object"]}}}}})["result"],
            "object");
  EXPECT_EQ(session_->ObjectCount(), 2u);

  EXPECT_EQ(Call("release", {{"object", object}})["result"], nullptr);
  EXPECT_EQ(Call("get", {{"object", object}, {"name", "Name"}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(session_->ObjectCount(), 1u);
  session_.reset();
  EXPECT_EQ(SampleObjectsGone(), S_OK);
}

TEST_F(PageSessionTest, AnswersEveryFaultWithItsError) {
  Session();
  const std::string object = Create(kSampleControlProgId);
  struct Case {
    std::string message;
    int code;
    std::string message_part;
  };
  const std::string o = "\"object\":\"" + object + "\"";
  const Case cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,", kParseError, "Parse error"},
      {R"({"jsonrpc":"2.0","id":1e+99999})", kParseError, "number overflow"},
      {"\"just text\"", kInvalidRequest, "JSON object"},
      {"[]", kInvalidRequest, "empty batch"},
      {R"({"jsonrpc":"1.0","id":1,"method":"get"})", kInvalidRequest, "jsonrpc"},
      {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest, "method"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"get"})", kInvalidRequest, "id"},
      {R"({"jsonrpc":"2.0","id":1,"method":"destroy","params":{}})", kMethodNotFound, "destroy"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":["Tamsel.DownSize"]})", kInvalidParams, "by name"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{}})", kInvalidParams, "progid"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":7}})", kInvalidParams, "progid"},
      {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"object":"999","name":"Name"}})", kInvalidParams, "999"},
      {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{"object":"999"}})", kInvalidParams, "999"},
      {R"({"jsonrpc":"2.0","id":1,"method":"set","params":{)" + o + R"(,"name":"Name"}})", kInvalidParams, "value"},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{)" + o + R"(,"name":"Add","args":5}})", kInvalidParams, "array"},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{)" + o + R"(,"name":"Add","args":[[1]]}})", kInvalidParams,
       "args[0]"},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{)" + o + R"(,"name":"KindOf","args":[{"object":"999"}]}})",
       kInvalidParams, "999"},
      // Failures of the objects and of creation carry their status code.
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{)" + o + R"(,"name":"Add","args":["many"]}})",
       DISP_E_TYPEMISMATCH, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{)" + o + R"(,"name":"Add","args":[]}})",
       DISP_E_PARAMNOTOPTIONAL, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{)" + o + R"(,"name":"Colour"}})", DISP_E_UNKNOWNNAME, ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"No.Such.1"}})", REGDB_E_CLASSNOTREG,
       "No.Such.1"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"LumbraTest.Sample.1"}})", E_ACCESSDENIED,
       "lumbra agent allow https://cards.example --unsafe"},
  };
  for (const Case& test : cases) {
    const std::optional<std::string> reply = session_->Handle(test.message);
    ASSERT_TRUE(reply) << test.message;
    const Json parsed = Json::parse(*reply);
    EXPECT_EQ(parsed["jsonrpc"], "2.0");
    EXPECT_EQ(parsed["error"]["code"], test.code) << test.message << " -> " << *reply;
    EXPECT_NE(parsed["error"]["message"].get<std::string>().find(test.message_part), std::string::npos) << *reply;
  }

  // An object's own failure: its code, description and source.
  const Json raised = Call("call", {{"object", object}, {"name", "Raise"}, {"args", {-2147467259, "Printer jammed"}}});
  EXPECT_EQ(raised["error"], (Json{{"code", -2147467259}, {"message", "Printer jammed"}, {"data", {{"source", kSampleProgId}}}}));
  // A parse error has no id to answer; the id of a request is echoed in its error.
  EXPECT_EQ(Json::parse(*session_->Handle("{"))["id"], nullptr);
  EXPECT_EQ(Json::parse(*session_->Handle(R"({"jsonrpc":"2.0","id":"x7","method":"nope"})"))["id"], "x7");
}

// 100 000 levels, as one message of 200 KB: refused before anything parses, copies or
// destroys it level by level, wherever it sits. 64 levels still pass.
TEST_F(PageSessionTest, NestingDeeperThanItsBoundIsAnInvalidRequestAndTheSessionLivesOn) {
  Session();
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string deep = nested(100000);
  const std::string messages[] = {
      R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"get"})",
      R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":)" + deep + "}}",
      std::string("[") + R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":)" + deep + "}}]",
      R"({"jsonrpc":"2.0","id":1,"method":"nope","params":{"a":")" + std::string(100, '[') + R"(",)" +
          R"("b":)" + nested(64) + "}}",
  };
  for (const std::string& message : messages) {
    const Json reply = Json::parse(session_->Handle(message).value_or("null"));
    EXPECT_EQ(reply["error"]["code"], kInvalidRequest) << reply;
    EXPECT_EQ(reply["error"]["message"], "Invalid Request: nested deeper than 64 levels") << reply;
    EXPECT_EQ(reply["id"], nullptr);
  }
  // Brackets inside a string do not count, and 64 levels are allowed.
  const Json fits = Json::parse(*session_->Handle(R"({"jsonrpc":"2.0","id":1,"method":"nope","params":{"a":")" +
                                                  std::string(100, '[') + R"(","b":)" + nested(62) + "}}"));
  EXPECT_EQ(fits["error"]["code"], kMethodNotFound) << fits;

  // A deep answer to a question is no answer; a deep request sent meanwhile gets its error after the call.
  const std::string object = Create(kSampleControlProgId);
  page_.answer = [&](const Json& request) -> std::optional<Json> {
    page_.incoming.push_back(R"({"jsonrpc":"2.0","id":)" + request["id"].dump() + R"(,"result":)" + deep + "}");
    page_.incoming.push_back(R"({"jsonrpc":"2.0","id":7,"method":"get","params":)" + deep + "}");
    return std::nullopt;
  };
  const std::vector<Json> replies = ServeAQuestion(object);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"], false);  // No: the deep answer did not count
  EXPECT_EQ(replies[1]["error"]["code"], kInvalidRequest);
  EXPECT_EQ(replies[2]["error"]["code"], kInvalidRequest);
  EXPECT_EQ(Call("get", {{"object", object}, {"name", "Name"}})["result"], "");
}

TEST_F(PageSessionTest, NotificationsGetNoReplyAndBatchesOneReplyEach) {
  Session();
  const std::string object = Create(kSampleControlProgId);
  EXPECT_FALSE(session_->Handle(
      R"({"jsonrpc":"2.0","method":"set","params":{"object":")" + object + R"(","name":"Count","value":3}})"));
  EXPECT_FALSE(session_->Handle(R"({"jsonrpc":"2.0","method":"nope"})"));
  EXPECT_FALSE(session_->Handle(R"({"jsonrpc":"2.0","id":5,"result":"yes"})"));  // a stray answer
  const Json replies = Json::parse(*session_->Handle(
      R"([{"jsonrpc":"2.0","id":1,"method":"get","params":{"object":")" + object +
      R"(","name":"Count"}},{"jsonrpc":"2.0","method":"nope"},{"jsonrpc":"2.0","id":2,"method":"nope"}])"));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["result"], 3);
  EXPECT_EQ(replies[1]["error"]["code"], kMethodNotFound);
}

// What a page makes the agent send back is bounded: a batch past max_batch is not run at all; once
// a batch's replies reach max_reply the requests after it are not run either (creating nothing),
// and a reply too large on its own is replaced by the limit's error.
TEST_F(PageSessionTest, ABatchAndItsRepliesKeepTheirBounds) {
  Session(false, PageLimits{.max_batch = 3, .max_reply = 4096});
  const std::string object = Create(kSampleControlProgId);
  const Json create = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "create"}, {"params", {{"progid", kSampleControlProgId}}}};
  const Json refused = Json::parse(*session_->Handle(Json{create, create, create, create}.dump()));
  EXPECT_EQ(refused["error"]["code"], kLimitReached);
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("A batch of 4 requests is more than the 3"), std::string::npos);
  EXPECT_EQ(session_->ObjectCount(), 1u);

  Call("set", {{"object", object}, {"name", "Name"}, {"value", std::string(3000, 'x')}});
  const Json get = {{"jsonrpc", "2.0"}, {"id", 8}, {"method", "get"}, {"params", {{"object", object}, {"name", "Name"}}}};
  const Json replies = Json::parse(*session_->Handle(Json{get, get, create}.dump()));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["result"], std::string(3000, 'x'));
  EXPECT_NE(replies[1]["error"]["message"].get<std::string>().find("(its --max-reply): the request ran"), std::string::npos);
  EXPECT_NE(replies[2]["error"]["message"].get<std::string>().find("Not run"), std::string::npos);
  EXPECT_EQ(replies[2]["id"], 7);
  EXPECT_EQ(session_->ObjectCount(), 1u);

  Call("set", {{"object", object}, {"name", "Name"}, {"value", std::string(5000, 'x')}});
  const Json alone = Call("get", {{"object", object}, {"name", "Name"}});
  EXPECT_EQ(alone["error"]["code"], kLimitReached) << alone;
  // A parse error quotes only the start of what the page sent.
  const std::optional<std::string> unparsed = session_->Handle("\"" + std::string(100000, 'x'));
  ASSERT_TRUE(unparsed);
  EXPECT_LT(unparsed->size(), 1000u);
}

TEST_F(PageSessionTest, UnsafeClassesNeedTheGrantAndObjectsAreCounted) {
  Session(true, PageLimits{.max_objects = 2});
  Create("LumbraTest.Sample.1");  // granted
  Create(kSampleControlProgId);
  const Json third = Call("create", {{"progid", kSampleControlProgId}});
  EXPECT_EQ(third["error"]["code"], kLimitReached);
  EXPECT_EQ(session_->ObjectCount(), 2u);
}

TEST_F(PageSessionTest, AMessageBoxIsAskedOfThePage) {
  Session();
  const std::string object = Create(kSampleControlProgId);
  page_.answer = [](const Json&) { return Json("yes"); };
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "Ask"}, {"args", {"Print the card?"}}})["result"], true);
  const std::vector<Json> asked = page_.SentOf("ui.message");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["params"], (Json{{"caption", "Sample"},
                                      {"text", "Print the card?"},
                                      {"buttons", "yesno"},
                                      {"icon", "none"},
                                      {"topmost", false}}));

  // No answer in time, or an answer that fits no button, is No; the question is withdrawn.
  page_.answer = [](const Json&) { return std::nullopt; };
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "Ask"}, {"args", {"Again?"}}})["result"], false);
  EXPECT_EQ(page_.SentOf("ui.withdraw").size(), 1u);
  page_.answer = [](const Json&) { return Json("ok"); };
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "Ask"}, {"args", {"Again?"}}})["result"], false);
}

TEST_F(PageSessionTest, RequestsSentDuringAQuestionAreServedAfterTheCall) {
  Session();
  const std::string object = Create(kSampleControlProgId);
  page_.answer = [&](const Json&) {
    // The page sets a property while its question is open; the answer follows.
    page_.incoming.push_back(
        R"({"jsonrpc":"2.0","id":"later","method":"set","params":{"object":")" + object + R"(","name":"Count","value":9}})");
    page_.incoming.push_back(R"({"jsonrpc":"2.0","id":2,"method":"get","params":{"object":")" + object +
                             R"(","name":"Count"}})");
    return Json("yes");
  };
  const std::vector<Json> replies = ServeAQuestion(object);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"], true);
  EXPECT_EQ(replies[1]["id"], "later");
  EXPECT_EQ(replies[2]["id"], 2);
  EXPECT_EQ(replies[2]["result"], 9);
}

TEST_F(PageSessionTest, RequestsBeyondTheQueueBehindAQuestionAreRefusedAtOnce) {
  PageLimits limits;
  limits.max_deferred = 2;
  Session(false, limits);
  const std::string object = Create(kSampleControlProgId);
  const auto request = [&](const std::string& id, const std::string& method, const std::string& rest) {
    return R"({"jsonrpc":"2.0",)" + id + R"("method":")" + method + R"(","params":{"object":")" + object + "\"" +
           rest + "}}";
  };
  page_.answer = [&](const Json&) {
    // While its question is open the page sends more than may wait: two fit, the rest do not.
    page_.incoming.push_back(request(R"("id":10,)", "get", R"(,"name":"Count")"));
    page_.incoming.push_back(request(R"("id":11,)", "set", R"(,"name":"Count","value":3)"));
    page_.incoming.push_back(request(R"("id":12,)", "set", R"(,"name":"Count","value":7)"));
    page_.incoming.push_back(request("", "set", R"(,"name":"Count","value":5)"));  // a notification
    page_.incoming.push_back(request(R"("id":13,)", "get", R"(,"name":"Count")"));
    return Json("yes");
  };
  page_.incoming.push_back(request(R"("id":1,)", "call", R"(,"name":"Ask","args":["Sure?"])"));
  EXPECT_EQ(session_->Serve(std::chrono::milliseconds(1)), PageSession::End::Idle);

  std::vector<Json> replies;
  for (const Json& message : page_.sent) {
    if (message.contains("result") || message.contains("error")) replies.push_back(message);
  }
  // Those over the limit are answered at once, before the call they waited behind; the
  // notification over the limit is dropped, unanswered and not run.
  ASSERT_EQ(replies.size(), 5u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(replies[i]["id"], i == 0 ? 12 : 13);
    EXPECT_EQ(replies[i]["error"]["code"], kLimitReached) << replies[i];
    EXPECT_EQ(replies[i]["error"]["message"],
              "The page's previous call is waiting for an answer and 2 requests wait behind it; send fewer at once");
  }
  EXPECT_EQ(replies[2]["id"], 1);
  EXPECT_EQ(replies[2]["result"], true);
  EXPECT_EQ(replies[3]["id"], 10);
  EXPECT_EQ(replies[3]["result"], 0);
  EXPECT_EQ(replies[4]["id"], 11);
  EXPECT_EQ(Call("get", {{"object", object}, {"name", "Count"}})["result"], 3);
}

TEST_F(PageSessionTest, AGonePageAnswersCancelAndItsObjectsAreReleased) {
  Session();
  const std::string object = Create(kSampleControlProgId);
  EXPECT_EQ(SampleObjectsGone(), S_FALSE);
  page_.open = false;
  EXPECT_EQ(Call("call", {{"object", object}, {"name", "Ask"}, {"args", {"Anyone?"}}})["result"], false);
  session_.reset();
  EXPECT_EQ(SampleObjectsGone(), S_OK);
}

// Every kind of dialog the port knows goes to the page, and its answer comes back.
TEST(PageUiTest, ForwardsEveryDialogToThePage) {
  MemoryPage page;
  std::vector<std::string> deferred;
  PageUi ui(page, std::chrono::seconds(1), [&](std::string message) { deferred.push_back(std::move(message)); });
  const std::map<std::string, Json> answers = {
      {"ui.message", "ok"},
      {"ui.login", {{"user", "clerk"}, {"password", "pw"}}},
      {"ui.choice", "Camera 2"},
      {"ui.file", "C:\\photo.bmp"},
      {"ui.form", {"new", false}},
      {"ui.about", nullptr},
      {"ui.capture", DataUrl("png", BlackPng(300, 100))},
  };
  page.answer = [&](const Json& request) { return answers.at(request["method"]); };

  MessageBoxRequest box;
  box.buttons = Buttons::OkCancel;
  EXPECT_EQ(ui.ShowMessage(box), Answer::Ok);
  const auto login = ui.AskLogin({"Enter Network Password", "", "", "stored"});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, "pw");
  EXPECT_EQ(ui.ChooseDevice({"Camera", {"Camera 1", "Camera 2"}, "Camera 1", 40}), "Camera 2");
  FileDialogRequest file;
  file.filter = "Pictures|*.bmp||";
  EXPECT_EQ(ui.AskFile(file), "C:\\photo.bmp");
  EXPECT_EQ(ui.EditForm("Properties", {{"Server", "old", false}, {"Preview", "1", true}}),
            (std::vector<std::string>{"new", "0"}));
  ui.ShowAbout("About Ostrel", "Version 1.0");
  EXPECT_TRUE(ui.OffersPageCapture());
  EXPECT_EQ(ui.CaptureInPage({PageCaptureKind::Signature, "Pad", 300, 100}).picture, BlackPng(300, 100));
  ui.EnableActiveWindow();

  std::vector<std::string> methods;
  for (const Json& message : page.sent) methods.push_back(message["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"ui.message", "ui.login", "ui.choice", "ui.file", "ui.form", "ui.about",
                                               "ui.capture", "ui.enable"}));
  EXPECT_EQ(page.sent[6]["params"], (Json{{"kind", "signature"}, {"caption", "Pad"}, {"width", 300}, {"height", 100}}));
  EXPECT_EQ(page.sent[1].dump().find("stored"), std::string::npos);
  EXPECT_TRUE(deferred.empty());
}

// A page's answer with a letter the code page cannot carry is refused in a warning box that
// names it, and the dialog is asked again; the next answer is taken byte for byte. A page that
// answers nothing else is taken as cancelling.
TEST(PageUiTest, EveryDialogRefusesALetterTheCodePageLacksAndAsksAgain) {
  CodePageScope cyrillic(1251);
  MemoryPage page;
  PageUi ui(page, std::chrono::seconds(1), [](std::string) {});
  const std::string tail = ", which the workstation's code page (Windows-1251) cannot hold";
  const Json refused = "R\u00E9ka";
  const Json taken = "\u042E\u0440\u0438\u0439";  // Юрий: Ю is DE and р F0 in 1251
  const std::string taken_bytes = "\xDE\xF0\xE8\xE9";
  std::map<std::string, int> asked;
  page.answer = [&](const Json& request) -> std::optional<Json> {
    const std::string method = request["method"];
    if (method == "ui.message") return "ok";
    const Json text = asked[method]++ == 0 ? refused : taken;
    if (method == "ui.login") return Json{{"user", text}, {"password", "pw"}};
    if (method == "ui.form") return Json::array({text, taken});
    return text;
  };
  const auto login = ui.AskLogin({"Enter Network Password", "", "", ""});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->user, taken_bytes);
  EXPECT_EQ(ui.ChooseDevice({"Select Device", {"Cam 1"}, "Cam 1", 40}), taken_bytes);
  EXPECT_EQ(ui.AskFile(FileDialogRequest{}), taken_bytes);
  // The field list's field is the page's Unicode text, taken as it is.
  EXPECT_EQ(ui.EditForm("General", {{"Name", "", false}, {"FieldInfoList", "", false, {}, true}}),
            (std::vector<std::string>{taken_bytes, taken.get<std::string>()}));

  std::vector<Json> warnings;
  for (const Json& message : page.SentOf("ui.message")) warnings.push_back(message["params"]["text"]);
  const std::string refusal = "The text holds U+00E9 (position 2)" + tail;
  EXPECT_EQ(warnings, (std::vector<Json>{refusal + ", in the user name", refusal, refusal + ", in the file name",
                                         refusal + ", in the field Name"}));

  page.answer = [&](const Json& request) -> std::optional<Json> {
    return request["method"] == "ui.message" ? Json("ok") : refused;
  };
  EXPECT_FALSE(ui.AskFile(FileDialogRequest{}));
}

TEST(PageUiTest, ProgressIsToldAndItsCancelComesFromThePage) {
  MemoryPage page;
  std::vector<std::string> deferred;
  PageUi ui(page, std::chrono::seconds(1), [&](std::string message) { deferred.push_back(std::move(message)); });
  {
    std::unique_ptr<ProgressWindow> progress = ui.OpenProgress("Printing");
    progress->SetRange(0, 4);
    progress->SetPosition(1);
    EXPECT_FALSE(progress->CancelPressed());
    page.incoming.push_back(R"({"jsonrpc":"2.0","method":"ui.cancel","params":{"window":99}})");  // no such window
    page.incoming.push_back(R"({"jsonrpc":"2.0","id":4,"method":"get","params":{}})");         // for later
    EXPECT_FALSE(progress->CancelPressed());
    page.incoming.push_back(R"({"jsonrpc":"2.0","method":"ui.cancel","params":{"window":1}})");
    EXPECT_TRUE(progress->CancelPressed());
    EXPECT_TRUE(progress->CancelPressed());  // a pressed button stays pressed
  }
  const std::vector<Json> told = page.SentOf("ui.progress");
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told[told.size() - 2]["params"]["percent"], 25);
  EXPECT_EQ(told.back()["params"]["closed"], true);
  EXPECT_EQ(told.back()["params"]["caption"], "Printing");
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_NE(deferred[0].find("\"id\":4"), std::string::npos);
}

TEST_F(PageSessionTest, APictureGoesAsADataUrlWithoutWaiting) {
  std::vector<std::string> deferred;
  PageUi ui(page_, std::chrono::seconds(1), [&](std::string message) { deferred.push_back(std::move(message)); });
  page_.answer = [](const Json& request) { return request["method"] == "ui.picture" ? Json() : Json("yes"); };
  const std::filesystem::path png = temp.folder / "preview.png";
  std::ofstream(png, std::ios::binary) << "PNG!";
  ui.ShowPicture({"Card 1", png});
  ASSERT_EQ(page_.SentOf("ui.picture").size(), 1u);
  EXPECT_EQ(page_.SentOf("ui.picture")[0]["params"],
            (Json{{"caption", "Card 1"}, {"picture", "data:image/png;base64,UE5HIQ=="}}));
  // The page's late reply to the picture does not answer the next question.
  MessageBoxRequest question;
  question.buttons = Buttons::YesNo;
  EXPECT_EQ(ui.ShowMessage(question), Answer::Yes);

  ui.ShowPicture({"Card 2", temp.folder / "missing.png"});
  const std::vector<Json> messages = page_.SentOf("ui.message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1]["params"]["text"].get<std::string>().find("missing.png cannot be read"), std::string::npos);
}

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The page's camera answers with a 16384 x 16384 PNG of a few kilobytes, which would take
// gigabytes to decode. Its header refuses it: the capture fails, and the process's peak memory
// does not grow.
TEST_F(PageSessionTest, APictureBombFromThePageIsRefusedBeforeItIsDecoded) {
  PageUi ui(page_, std::chrono::seconds(1), [](std::string) {});
  Services services{temp.root, temp.files, temp.registry, temp.clock, ui};
  captureserver::CaptureServer server(services);
  const std::string bomb = BlackPng(16384, 16384);
  ASSERT_LT(bomb.size(), 64u * 1024);
  page_.answer = [&](const Json&) { return Json(DataUrl("png", bomb)); };

  const long before = PeakResidentKilobytes();
  EXPECT_EQ(server.CaptureData("C:\\photo.jpg", "page-camera", 200, 250), -1);
  EXPECT_LT(PeakResidentKilobytes() - before, 128 * 1024);
  EXPECT_FALSE(std::filesystem::exists(temp.root.root / "drive_c/photo.jpg"));
  std::ifstream log(temp.root.root / "drive_c/kvras32.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("16384 x 16384 pixels, more than the 4194304 allowed"), std::string::npos) << text;

  // A picture of the size asked still makes the capture.
  page_.answer = [&](const Json&) { return Json(DataUrl("png", BlackPng(600, 750))); };
  EXPECT_EQ(server.CaptureData("C:\\photo.jpg", "page-camera", 200, 250), 1);
}

}  // namespace
}  // namespace lumbra::testing
