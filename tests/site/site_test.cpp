// lumbra-site as the components meet it: names without regard to case, Basic authentication,
// the photo pages, the request log and the fault rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "datasave/block_layout.h"
#include "platform/base/whole_file.h"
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
  EXPECT_EQ(Get("/kx/cards")->status, 404);
}

// Each target would reach a file that exists beside the site folder, were ".." followed.
TEST_F(SiteTest, NoPathClimbsOutOfTheSiteFolder) {
  site_.Put("KX/Cards/A.cdf", "card");
  site_.Put("../beside.txt", "outside the site");
  for (const char* target : {"/kx/../../beside.txt", "/KX/Cards/../../../beside.txt", "/kx/%2e%2e/%2E%2E/beside.txt",
                             "/kx/..%2f..%2fbeside.txt", "/kx/..\\..\\beside.txt", "/kx/..%5c..%5cbeside.txt",
                             "/%2e%2e/beside.txt"}) {
    SCOPED_TRACE(target);
    const auto answer = Get(target, "op", "pw");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_NE(answer->body, "outside the site");
  }
}

// A link inside the folder is fine; one that leads out of it is as good as absent.
TEST(SiteFilesTest, ALinkOutOfAServedFolderIsRefused) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  config.pages = folder.Path() / "pages";
  config.uploads = folder.Path() / "uploads";
  config.users_file = folder.Write("users", "op:pw\n");
  folder.Write("pages/issue.html", "<h1>Issue a card</h1>");
  folder.Write("outside/secret.txt", "outside");
  folder.Write("site/kx/cards/a.cdf", "card");
  fs::create_symlink("issue.html", folder.Path() / "pages" / "start.html");
  fs::create_symlink(folder.Path() / "outside" / "secret.txt", folder.Path() / "pages" / "secret.txt");
  fs::create_symlink(folder.Path() / "outside", folder.Path() / "pages" / "out");
  fs::create_symlink("../../outside", folder.Path() / "site" / "kx" / "out");
  fs::create_symlink("/etc/passwd", folder.Path() / "site" / "passwd");
  fs::create_symlink(folder.Path() / "outside", folder.Path() / "site" / "photos");
  folder.Write("outside/7.jpg", "outside");
  site::SiteServer server(config);
  httplib::Client client("127.0.0.1", server.Port());
  EXPECT_EQ(client.Get("/start.html")->body, "<h1>Issue a card</h1>");
  struct Case {
    const char* target;
    int anonymous;  // the status without a login; logged in, each is 404
  };
  const Case cases[] = {
      {"/secret.txt", 404},
      {"/out/secret.txt", 404},
      {"/OUT/Secret.txt", 404},
      {"/kx/out/secret.txt", 404},
      {"/passwd", 404},
      {"/photo.asp?ShowMeTheEmployee&KeyField=7&Type=A", 401},  // photos/ is a link out
  };
  for (bool logged_in : {false, true}) {
    if (logged_in) client.set_basic_auth("op", "pw");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.target) + (logged_in ? " logged in" : " anonymous"));
      const auto answer = client.Get(c.target);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, logged_in ? 404 : c.anonymous);
      EXPECT_NE(answer->body, "outside");
      EXPECT_EQ(answer->body.find("root:"), std::string::npos);
    }
  }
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
  folder.Write("pages/index.html", "<h1>Start</h1>");
  // Files named like the photo pages, in both public folders.
  folder.Write("pages/kx/emp.asp", "<% page %>");
  folder.Write("web/blob.asp", "<% page %>");
  folder.Write("site/photos/42.jpg", "photo of 42");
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
      {"/", 200, "<h1>Start</h1>"},
      {"/kx/emp.asp", 200, "<% page %>"},  // a public file is a static file
      {"/records.ini", 401, nullptr},
      // A public file never opens a data page.
      {"/kx/emp.asp?ShowMeTheEmployee&KeyField=42&Type=A", 401, nullptr},
      {"/web/blob.asp?tableid=EMP&column=PHOTO&where=42", 401, nullptr},
      {"/site/Blank.html", 401, nullptr},
      // Nothing there: no login is asked for.
      {"/favicon.ico", 404, nullptr},
      {"/web/missing.js", 404, nullptr},
      {"/users", 404, nullptr},  // the misplaced users file counts as absent
      // Out of /web/ into the site folder, were ".." followed.
      {"/web/../site/records.ini", 404, nullptr},
      {"/web/%2E%2E/site/records.ini", 404, nullptr},
      {"/web/..%2Fsite%2Frecords.ini", 404, nullptr},
      {"/web/..\\site\\records.ini", 404, nullptr},
      {"/web/..%5Csite%5Crecords.ini", 404, nullptr},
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
  EXPECT_EQ(client.Get("/kx/emp.asp?ShowMeTheEmployee&KeyField=42&Type=A")->body, "photo of 42");
  EXPECT_EQ(client.Get("/users")->status, 404);
}

// Every record of the site's own stays in, wherever it was put: here all of them sit in the one
// folder that is both the site folder and the public pages.
TEST(SiteAuthTest, TheSitesOwnRecordsAreNeverServed) {
  TempFolder folder;
  const fs::path served = folder.Path() / "served";
  fs::create_directories(served);
  const TlsFiles tls = MakeTlsFiles(served, "localhost");
  site::SiteConfig config;
  config.root = served;
  config.pages = served;
  config.uploads = folder.Path() / "uploads";
  config.users_file = folder.Write("served/users", "op:pw\n");
  config.faults_file = folder.Write("served/faults", "# none\n");
  config.log_file = served / "requests.log";
  config.tls_cert = tls.server_cert;
  config.tls_key = tls.server_key;
  site::SiteServer server(config);
  httplib::SSLClient client("127.0.0.1", server.Port());
  client.set_ca_cert_path(tls.ca_cert.c_str());
  client.enable_server_certificate_verification(false);  // the certificate names localhost

  EXPECT_EQ(client.Get("/server.pem")->status, 200) << "a file that is no record goes out";
  for (bool logged_in : {false, true}) {
    if (logged_in) client.set_basic_auth("op", "pw");
    for (const char* target : {"/server.key", "/SERVER.KEY", "/faults", "/users", "/requests.log"}) {
      SCOPED_TRACE(std::string(target) + (logged_in ? " logged in" : " anonymous"));
      const auto answer = client.Get(target);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 404);
    }
  }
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
  second.uploads = site_.Uploads();
  second.port = site_.Port();
  // On a thread of its own, so that a site that waits instead of failing fails the test here
  // rather than at the run's time-out.
  auto attempt = std::make_shared<std::promise<std::string>>();
  auto outcome = attempt->get_future();
  std::thread([attempt, second] {
    try {
      site::SiteServer server(second);
      attempt->set_value("a second site listens on port " + std::to_string(second.port));
    } catch (const std::runtime_error& error) {
      attempt->set_value(error.what());
    }
  }).detach();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "still trying after 5 s";
  EXPECT_EQ(outcome.get(), "port " + std::to_string(second.port) + " is in use");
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

// A site killed while it received one request and while it split another: its next start
// removes both, and keeps the complete request and the body kept for inspection.
TEST(SiteUploadsTest, TheNextStartRemovesWhatAKilledSiteLeft) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  fs::create_directories(config.root);
  config.uploads = folder.Path() / "uploads";
  folder.Write("uploads/0001/request.json", "{}");
  folder.Write("uploads/0002/body.part", "unsplittable");
  folder.Write("uploads/0004/form.txt", "NAME=half");
  fs::create_directories(config.uploads / "0003");
  const pid_t killed = ::fork();
  if (killed == 0) {
    std::error_code error;
    auto receiving = ReplacementFile::Create(config.uploads / "0003" / "body.part", error);
    auto splitting = ReplacementFile::Create(config.uploads / "0004" / "body.part", error);
    if (receiving && splitting) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));

  site::SiteServer server(config);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(config.uploads)) {
    left.push_back(fs::relative(entry.path(), config.uploads).string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0001", "0001/request.json", "0002", "0002/body.part"}));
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

// Requests hold ID photos and personal data. A folder left 0755 by an earlier version, or made
// by hand, is closed as well.
TEST(SiteUploadsTest, TheUploadsFolderAndAllBelowItAreTheOwnersAlone) {
  TempFolder folder;
  site::SiteConfig config;
  config.root = folder.Path() / "site";
  config.uploads = folder.Path() / "uploads";
  fs::create_directories(config.root);
  fs::create_directories(config.uploads);
  fs::permissions(config.uploads, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  site::SiteServer server(config);
  httplib::Client client("127.0.0.1", server.Port());
  const std::string jpeg = "\xFF\xD8\xFF\xE0 a capture";
  const std::string body = "ID=E1" + BuildBlockHeader(jpeg.size(), "EMPLOYEE", "PHOTO", "ID=E1", "") + jpeg;
  ASSERT_EQ(client.Post("/SendData.asp", body, "")->status, 200);
  ASSERT_TRUE(fs::exists(site::ReceivedPhotosFolder(config.uploads) / "E1.jpg"));

  EXPECT_EQ(fs::status(config.uploads).permissions(), fs::perms::owner_all);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(config.uploads)) {
    SCOPED_TRACE(entry.path());
    const fs::perms mode = entry.status().permissions();
    if (entry.is_directory()) {
      EXPECT_EQ(mode, fs::perms::owner_all);
    } else {
      ++files;
      EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  EXPECT_EQ(files, 4);  // form.txt, block-1.bin, request.json, photos/E1.jpg
}

// Each filing writes a file of its own and renames it over the photo: whatever the order, the
// photo is one of the filings whole, and a file planted where a name could be guessed is never
// written through.
TEST(SiteUploadsTest, EmployeePhotoFilingsNeverShareATemporaryFile) {
  TempFolder folder;
  const fs::path uploads = folder.Path() / "uploads";
  const fs::path photos = site::ReceivedPhotosFolder(uploads);
  const fs::path victim = folder.Write("victim.txt", "untouched");
  fs::create_directories(photos);
  fs::create_symlink(victim, photos / ("E1.jpg.part-" + std::to_string(::getpid())));
  const BlockFields fields{.size = std::nullopt, .table_id = "EMPLOYEE", .field_name = "PHOTO",
                           .where_clause = "ID=E1", .text_stream = ""};

  constexpr int kWriters = 4;
  std::vector<std::string> photos_sent;
  for (int i = 0; i < kWriters; ++i) photos_sent.push_back("\xFF\xD8\xFF" + std::string(200000 + i, char('a' + i)));
  std::vector<std::string> refused(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 25; ++round) {
        const auto outcome = site::FileEmployeePhoto(uploads, fields, photos_sent[i]);
        if (!outcome || !outcome->refused.empty()) refused[i] = outcome ? outcome->refused : "not filed";
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (const std::string& reason : refused) EXPECT_EQ(reason, "");
  const std::string filed = ReadWholeFile(photos / "E1.jpg");
  EXPECT_NE(std::find(photos_sent.begin(), photos_sent.end(), filed), photos_sent.end())
      << "a mixed photo of " << filed.size() << " bytes";
  EXPECT_FALSE(fs::is_symlink(photos / "E1.jpg"));
  EXPECT_EQ(ReadWholeFile(victim), "untouched");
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
