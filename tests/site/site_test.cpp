// lumbra-site as the components meet it: names without regard to case, Basic authentication,
// the photo pages, the request log and the fault rules.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

#include "datasave/block_layout.h"
#include "site/employee_photos.h"
#include "test_site.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SiteTest : public ::testing::Test {
 protected:
  httplib::Result Get(const std::string& target, const std::string& user = "", const std::string& password = "") {
    httplib::Client client("127.0.0.1", site_.Port());
    if (!user.empty()) client.set_basic_auth(user.c_str(), password.c_str());
    return client.Get(target.c_str());
  }

  TestSite site_;
};

TEST_F(SiteTest, FilesMatchWithoutRegardToCaseAndNeverOutsideTheSite) {
  site_.Put("KX/Cards/A.cdf", "card");
  site_.Put("ZELCOR/PROJECTS/Main/Main.cvc", "project");
  EXPECT_EQ(Get("/kx/cards/a.CDF")->body, "card");
  EXPECT_EQ(Get("/zelcor/projects/MAIN/main.CVC")->body, "project");
  EXPECT_EQ(Get("/kx/cards/missing.cdf")->status, 404);
  EXPECT_EQ(Get("/kx/cards/../../requests.log")->status, 404);
  EXPECT_EQ(Get("/kx/cards")->status, 404);
}

TEST_F(SiteTest, PhotoPagesAnswerByKeyFromThePhotosFolder) {
  site_.Put("photos/42.jpg", "employee");
  site_.Put("photos/EMP/PHOTO/ID_5.JPG", "stored");
  site_.Put("photos/EMP/PHOTO/A_1_B_2.jpg", "escaped");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/kx/emp.asp?ShowMeTheEmployee&KeyField=42&Type=A", 200, "employee"},
      {"/kx/emp.asp?ShowMeTheEmployee&KeyField=7&Type=A", 404, ""},
      {"/kx/emp.asp?ShowMeTheEmployee&KeyField=..&Type=A", 404, ""},
      {"/getblob.asp?tableid=EMP&column=PHOTO&where=ID=5", 200, "stored"},
      {"/getblob.asp?tableid=emp&column=photo&where=A=1%26B=2", 200, "escaped"},
      {"/getblob.asp?tableid=EMP&column=PHOTO&where=ID=6", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = Get(c.target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, c.body);
    }
  }
}

TEST(SiteAuthTest, UsersFileDecidesWhoGetsIn) {
  TestSite site({.users = "# operators\nop:se:cret\nclerk:pw\n", .tls_host = ""});
  site.Put("ostrel/ostrel.ini", "[x]");
  httplib::Client client("127.0.0.1", site.Port());
  const auto anonymous = client.Get("/ostrel/ostrel.ini");
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(anonymous->get_header_value("WWW-Authenticate"), "Basic realm=\"Lumbra site\"");
  // Wrong, a prefix of the right one, the right one and more, another user's.
  for (const char* wrong : {"wrong", "se:cre", "se:cret!", "", "pw"}) {
    client.set_basic_auth("op", wrong);
    EXPECT_EQ(client.Get("/ostrel/ostrel.ini")->status, 401) << wrong;
  }
  client.set_basic_auth("op", "se:cret");
  EXPECT_EQ(client.Get("/ostrel/ostrel.ini")->body, "[x]");
  // The data-save probe's page exists under any folder.
  EXPECT_EQ(client.Get("/site/Blank.html")->status, 200);
  EXPECT_EQ(client.Get("/blank.html")->status, 200);
}

TEST(SiteAuthTest, TheClientScriptAndTheOfficesPagesNeedNoLoginAndNothingElseComesWithThem) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  config.uploads = folder.Path() / "uploads";
  config.users_file = folder.Write("pages/users", "op:pw\n");  // misplaced, but never served
  config.web = folder.Path() / "web";
  config.pages = folder.Path() / "pages";
  folder.Write("site/issue.html", "the site's own page");
  folder.Write("site/records.ini", "[records]");
  folder.Write("web/lumbra.js", "export {};");
  folder.Write("pages/issue.html", "<h1>Issue a card</h1>");
  site::SiteServer server(config);
  httplib::Client client("127.0.0.1", server.Port());
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  const Case anonymous[] = {
      {"/web/lumbra.js", 200, "export {};"},
      {"/ISSUE.html", 200, "<h1>Issue a card</h1>"},  // the office's page before the site's
      {"/records.ini", 401, nullptr},
      {"/web/missing.js", 401, nullptr},
      {"/users", 401, nullptr},
      {"/web/../pages/users", 401, nullptr},
  };
  for (const Case& c : anonymous) {
    const auto answer = client.Get(c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(answer->body, c.body) << c.target;
    }
  }
  EXPECT_EQ(client.Post("/issue.html", "x", "text/plain")->status, 401);
  client.set_basic_auth("op", "pw");
  EXPECT_EQ(client.Get("/records.ini")->body, "[records]");
  EXPECT_EQ(client.Get("/users")->status, 404);
}

TEST_F(SiteTest, LogsOneJsonLinePerRequest) {
  site_.Put("kx/links/L.lnk", "12345");
  Get("/kx/links/L.lnk?x=1", "op", "pw");
  Get("/nothing");
  // No wait: each line is written before its answer goes out.
  const auto lines = site_.LogLines(0);
  ASSERT_EQ(lines.size(), 2u);
  const auto found = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(found["seq"], 1);
  EXPECT_EQ(found["method"], "GET");
  EXPECT_EQ(found["path"], "/kx/links/L.lnk");
  EXPECT_EQ(found["query"], "x=1");
  EXPECT_EQ(found["user"], "op");
  EXPECT_EQ(found["status"], 200);
  EXPECT_EQ(found["bytes"], 5);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], 404);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["seq"], 2);
}

TEST_F(SiteTest, TheLogLineIsThereBeforeTheAnswersFirstByte) {
  // Far more than the socket buffers hold: a site that logged after the answer would still be
  // writing the body when the client looks.
  site_.Put("big.bin", std::string(32 << 20, 'b'));
  httplib::Client client("127.0.0.1", site_.Port());
  std::vector<std::string> seen;
  client.Get(
      "/big.bin",
      [&](const httplib::Response&) {
        seen = site_.LogLines(0);
        return false;
      },
      [](const char*, std::size_t) { return true; });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(seen[0])["path"], "/big.bin");
}

TEST_F(SiteTest, ASecondSiteOnATakenPortFailsAtOnce) {
  site::SiteConfig second;
  second.root = site_.Root();
  second.port = site_.Port();
  try {
    site::SiteServer server(second);
    ADD_FAILURE() << "a second site listens on port " << second.port;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "port " + std::to_string(second.port) + " is in use");
  }
}

TEST(SiteUploadsTest, SendDataIsStoredInTheUploadsFolderAndNeverServed) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  // The worst place for it: inside the served tree.
  config.uploads = config.root / "incoming";
  folder.Write("site/kx/cards/a.cdf", "card");
  // Where uploads used to be kept.
  folder.Write("site/datasave/received/0001/form.txt", "NAME=earlier");
  site::SiteServer server(config);
  httplib::Client client("127.0.0.1", server.Port());

  const auto saved = client.Post("/lumbra/SendData.asp", "NAME=Ana", "");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->body, "SUCCESS");
  EXPECT_EQ(ReadWholeFile(config.uploads / "0001" / "form.txt"), "NAME=Ana");
  EXPECT_EQ(fs::status(config.uploads).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(client.Get("/kx/cards/a.cdf")->status, 200);
  for (const char* target : {"/incoming/0001/form.txt", "/INCOMING/0001/request.json", "/datasave/received/0001/form.txt"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(client.Get(target)->status, 404);
  }
}

TEST(SiteUploadsTest, ABodyOverTheCapIsRefusedAndNothingIsKept) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  fs::create_directories(config.root);
  config.uploads = folder.Path() / "uploads";
  config.max_body_bytes = 1000;
  site::SiteServer server(config);
  httplib::Client client("127.0.0.1", server.Port());
  const std::string too_long(1001, 'x');
  const auto chunked = [&](std::size_t, httplib::DataSink& sink) {
    for (int i = 0; i < 4; ++i) sink.write(too_long.data(), 300);
    sink.done();
    return true;
  };

  EXPECT_EQ(client.Post("/SendData.asp", too_long, "")->status, 413);
  EXPECT_EQ(client.Post("/SendData.asp", chunked, "")->status, 413);
  EXPECT_EQ(client.Post("/GetData.asp", too_long, "application/x-www-form-urlencoded")->status, 413);
  EXPECT_EQ(client.Post("/GetData.asp", chunked, "application/x-www-form-urlencoded")->status, 413);
  EXPECT_FALSE(fs::exists(config.uploads / "0001"));

  EXPECT_EQ(client.Post("/SendData.asp", std::string(1000, 'x'), "")->status, 200);
  EXPECT_TRUE(fs::exists(config.uploads / "0001" / "form.txt"));
  EXPECT_FALSE(fs::exists(config.uploads / "0002"));
}

// A SendData block with an employee's photo becomes the photo the employee page answers; a
// block that could write elsewhere, or is no JPEG, or is too large, is kept as an upload only.
TEST(SiteUploadsTest, AnEmployeePhotoReceivedIsFiledForThePhotoPageAndNothingElseIs) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  config.uploads = folder.Path() / "uploads";
  folder.Write("site/photos/E1002.jpg", "the site's own photo");
  site::SiteServer server(config);
  httplib::Client client("127.0.0.1", server.Port());
  const std::string jpeg = "\xFF\xD8\xFF\xE0 a new capture";
  const auto post = [&](std::string_view table, std::string_view field, std::string_view where,
                        const std::string& bytes) {
    const std::string body = "ID=E1002" + BuildBlockHeader(bytes.size(), table, field, where, "") + bytes;
    const auto answer = client.Post("/lumbra/SendData.asp", body, "");
    EXPECT_TRUE(answer && answer->status == 200);
  };
  const auto employee_page = [&](const std::string& key) {
    return client.Get(("/employee.asp?ShowMeTheEmployee&KeyField=" + key + "&Type=STAFF").c_str())->body;
  };
  struct Case {
    const char* name;
    std::string table, field, where, bytes;
    const char* refused;  // nullptr: filed
  };
  const std::vector<Case> refused = {
      {"climbing key", "EMPLOYEE", "PHOTO", "ID=../../site/photos/E1002", jpeg,
       "the where clause is not ID= and a plain employee key"},
      {"absolute key", "EMPLOYEE", "PHOTO", "ID=/tmp/E1002", jpeg, "the where clause is not ID= and a plain employee key"},
      {"other where clause", "EMPLOYEE", "PHOTO", "NAME=Ana", jpeg, "the where clause is not ID= and a plain employee key"},
      {"no JPEG", "EMPLOYEE", "PHOTO", "ID=E1002", "GIF89a", "the photo is not a JPEG"},
      {"too large", "EMPLOYEE", "PHOTO", "ID=E1002", jpeg + std::string(site::kMaxEmployeePhotoBytes, 'x'),
       "the photo is larger than 10485760 bytes"},
  };
  int request = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    post(c.table, c.field, c.where, c.bytes);
    char name[16];
    std::snprintf(name, sizeof name, "%04d", ++request);
    const auto described = nlohmann::json::parse(ReadWholeFile(config.uploads / name / "request.json"));
    EXPECT_EQ(described["blocks"][0]["employee_photo_refused"], c.refused);
    EXPECT_EQ(employee_page("E1002"), "the site's own photo");
  }
  EXPECT_FALSE(fs::exists(site::ReceivedPhotosFolder(config.uploads) / "E1002.jpg"));

  // A signature of the same record is no photo.
  post("EMPLOYEE", "SIGNATURE", "ID=E1002", jpeg);
  EXPECT_FALSE(nlohmann::json::parse(ReadWholeFile(config.uploads / "0006" / "request.json"))["blocks"][0].contains(
      "employee_photo"));
  EXPECT_EQ(employee_page("E1002"), "the site's own photo");

  post("employee", "photo", "id=E1002", jpeg);
  const auto described = nlohmann::json::parse(ReadWholeFile(config.uploads / "0007" / "request.json"));
  EXPECT_EQ(described["blocks"][0]["employee_photo"], "E1002.jpg");
  EXPECT_EQ(employee_page("E1002"), jpeg);
  // The stored-photo page answers it for the record as well, and other records as before.
  EXPECT_EQ(client.Get("/photo.asp?tableid=EMPLOYEE&column=PHOTO&where=ID=E1002")->body, jpeg);
  EXPECT_EQ(client.Get("/photo.asp?tableid=EMPLOYEE&column=PHOTO&where=ID=E1001")->status, 404);
  EXPECT_EQ(client.Get("/photo.asp?tableid=EMPLOYEE&column=SIGNATURE&where=ID=E1002")->status, 404);
  EXPECT_EQ(ReadWholeFile(config.uploads / "0007" / "block-1.bin"), jpeg) << "the upload is kept as well";
  // The photos folder is neither a request nor served as a file.
  post("EMPLOYEE", "SIGNATURE", "ID=E1002", jpeg);
  EXPECT_TRUE(fs::exists(config.uploads / "0008"));
  EXPECT_EQ(client.Get("/photos/E1002.jpg")->body, "the site's own photo");
}

TEST_F(SiteTest, FaultRulesAreReadAgainForEveryRequest) {
  site_.Put("kx/cards/a.cdf", std::string(100, 'c'));
  site_.SetFaults({R"({"path": "/KX/cards/*", "status": 503})"});
  EXPECT_EQ(Get("/kx/cards/a.cdf")->status, 503);
  site_.SetFaults({R"({"path": "/other", "status": 503})"});
  EXPECT_EQ(Get("/kx/cards/a.cdf")->status, 200);
  site_.SetFaults({R"({"path": "/kx/cards/a.cdf", "method": "POST", "status": 503})"});
  EXPECT_EQ(Get("/kx/cards/a.cdf")->status, 200);
}

TEST_F(SiteTest, LoginPageFaultPlacesTheMarkerWhereAsked) {
  site_.SetFaults({R"({"path": "/ostrel/*", "login_page": true, "login_page_offset": 2042})"});
  const auto answer = Get("/ostrel/ostrel.ini");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.find("/getblob.asp"), 2042u);
}

TEST_F(SiteTest, CutAndDroppedAnswersFailAtTheClient) {
  site_.Put("kx/cards/a.cdf", std::string(10000, 'c'));
  site_.SetFaults({R"({"path": "/kx/cards/a.cdf", "cut_after": 100})", R"({"path": "/drop", "drop": true})"});
  EXPECT_FALSE(Get("/kx/cards/a.cdf"));
  EXPECT_FALSE(Get("/drop"));
  const auto lines = site_.LogLines(0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["bytes"], 100);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["bytes"], 0);  // dropped
  EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], 0);
}

TEST_F(SiteTest, BadFaultsFileIsNamedInTheAnswer) {
  site_.SetFaults({"# comment", R"({"path": "/x", "status": })"});
  const auto answer = Get("/x");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_NE(answer->body.find("faults:2"), std::string::npos) << answer->body;
}

}  // namespace
}  // namespace lumbra::testing
