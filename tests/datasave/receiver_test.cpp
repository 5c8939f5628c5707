// The reference site's data-save pages, against the data-save object itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data_save_fixture.h"
#include "datasave/block_layout.h"
#include "site/datasave_pages.h"
#include "site/site_server.h"

namespace lumbra::testing {
namespace {

namespace fs = std::filesystem;
using site::SplitSendDataBody;

// Writes the header with the declared size and then appends the given bytes, so a test can make
// the declared size and the real length disagree.
std::string Block(std::uint64_t size, const std::string& field, const std::string& bytes) {
  return BuildBlockHeader(size, "T", field, "ID=1", "text") + bytes;
}

TEST(SplitSendDataBody, FindsEachFilesBytes) {
  // 0xFE followed by block text: the splitter must not cut a file just because its bytes look like
  // a block mark.
  const std::string binary("\xFE\x00\xFE" "FZ=9", 7);  // a file may hold the block mark
  struct Case {
    const char* name;
    std::string body;
    std::string form;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"form only", "X<&KVBinarySepLittle>Y<&KVBinarySepBig>Z", "X\xFEY\xDEZ", {}},
      {"sizes as sent", "F" + Block(7, "A", binary) + Block(3, "B", "abc"), "F", {binary, "abc"}},
      {"grown after selection", Block(2, "A", "12345") + Block(3, "B", "abc"), "", {"12345", "abc"}},
      {"shrunk after selection", Block(9, "A", "12") + Block(1, "B", "z"), "", {"12", "z"}},
      {"no size, last", "F" + Block(0, "A", "tail"), "F", {"tail"}},
      {"empty file", Block(0, "A", "") + Block(1, "B", "z"), "", {"", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const site::SplitBody split = SplitSendDataBody(c.body);
    EXPECT_EQ(split.form_text, c.form);
    ASSERT_EQ(split.blocks.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      // Blocks are offset and length pairs into the body, so each file is compared through substr.
      EXPECT_EQ(c.body.substr(split.blocks[i].offset, split.blocks[i].length), c.files[i]);
      EXPECT_EQ(split.blocks[i].fields.table_id, "T");
      EXPECT_EQ(split.blocks[i].fields.text_stream, "text");
    }
  }
  // A separator byte followed by no valid header makes the body unreadable, and SplitSendDataBody
  // throws.
  EXPECT_THROW(SplitSendDataBody("F\xFE" "garbage"), std::runtime_error);
}

class ReceiverTest : public DataSaveTest {
 protected:
  // Starts a site server on its own folder, log, faults file and uploads folder, and points the
  // object's port and SendData path at it.
  ReceiverTest() {
    fs::create_directories(site_root_);
    site_config_.root = site_root_;
    site_config_.log_file = root_.root / "requests.log";
    site_config_.faults_file = root_.root / "faults.jsonl";
    site_config_.uploads = root_.root / "uploads";
    server_.emplace(site_config_);
    data_save_.properties.port = std::to_string(server_->Port());
    data_save_.properties.dll_version = "/lumbra/SendData.asp";
  }
  // Stops the server in the destructor body, before any member or the base fixture is destroyed.
  ~ReceiverTest() override { server_.reset(); }

  // Stored requests are numbered folders under uploads, the first being 0001.
  fs::path Stored(const std::string& request) const { return site_config_.uploads / request; }

  fs::path site_root_ = root_.root / "site";
  site::SiteConfig site_config_;
  std::optional<site::SiteServer> server_;
};

TEST_F(ReceiverTest, StoresTheFormAndEveryFileAsSent) {
  std::string photo(300 * 1024, '\0');
  // 300 KiB whose bytes follow i*7 mod 251, so the data does not repeat every 256 bytes.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 % 251);
  const std::string photo_path = Write("photo.jpg", photo);
  const std::string sig_path = Write("sig.png", "\xFE\xDE signature");
  data_save_.SelectBlob("PHOTO", "EMP", "front", "", photo_path, "ID=5");
  data_save_.SelectBlob("SIGNATURE", "EMP", "", "", sig_path, "ID=5");
  // The form holds a raw 0xFE byte; form.txt below must hold it raw again.
  data_save_.properties.field_info_list = "NAME=Jos\xE9\xFE" "ID=5";
  EXPECT_EQ(data_save_.SendData(), "SUCCESS");

  EXPECT_EQ(Read(Stored("0001/form.txt")), "NAME=Jos\xE9\xFE" "ID=5");
  EXPECT_EQ(Read(Stored("0001/block-1.bin")), photo);
  EXPECT_EQ(Read(Stored("0001/block-2.bin")), "\xFE\xDE signature");
  const auto summary = nlohmann::json::parse(Read(Stored("0001/request.json")));
  EXPECT_EQ(summary["blocks"][0]["field_name"], "PHOTO");
  // declared_size is the size recorded at selection time, here equal to the file's length.
  EXPECT_EQ(summary["blocks"][0]["declared_size"], photo.size());
  EXPECT_EQ(summary["blocks"][1]["where_clause"], "ID=5");
  // body.part is not left beside a complete request.
  EXPECT_FALSE(fs::exists(Stored("0001/body.part")));
  const std::string log = Read((root_.root / "requests.log").string());
  EXPECT_NE(log.find("\"/lumbra/SendData.asp\""), std::string::npos);
}

TEST_F(ReceiverTest, AConfiguredFailureTextIsAnsweredAndShown) {
  fs::create_directories(site_root_ / "datasave");
  // With answer.txt present the page answers that text. SendData then returns an empty string and
  // shows the text, without its newline.
  std::ofstream(site_root_ / "datasave" / "answer.txt") << "Record locked\n";
  data_save_.properties.field_info_list = "ID=5";
  EXPECT_EQ(data_save_.SendData(), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Record locked"});
}

// A body that fails half-way, as one whose file changes while it is sent.
class FailingBody final : public BodySource {
 public:
  // Declares 100000 bytes but gives only 50000 and then nullopt, so the client cannot finish the
  // body.
  std::uint64_t Size() const override { return 100000; }
  std::optional<std::size_t> Read(std::span<char> buffer) override {
    if (sent_ >= 50000) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(buffer.size(), 50000 - sent_);
    std::fill_n(buffer.data(), count, 'x');
    sent_ += count;
    return count;
  }
  // Rewind starts over at zero, so a second attempt fails at the same point.
  bool Rewind() override {
    sent_ = 0;
    return true;
  }

 private:
  std::size_t sent_ = 0;
};

TEST_F(ReceiverTest, ABodyCutShortLeavesNothingStored) {
  FailingBody body;
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.server = ServerAddress::FromProperties("127.0.0.1", data_save_.properties.port);
  request.path = "/SendData.asp";
  request.body = &body;
  const HttpResponse response = HttpClient(HttpSettings{}).Send(request, {}, {});
  EXPECT_TRUE(response.error);
  // The site logs the request once its page is done with it.
  const std::string log_file = (root_.root / "requests.log").string();
  // The log line appears only after the page has finished, so the test polls every 20 ms for up to
  // 30 s before checking uploads.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Read(log_file).find("SendData.asp") == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(Read(log_file).find("SendData.asp"), std::string::npos) << "the site logged the request within 30 s";
  EXPECT_FALSE(fs::exists(Stored("0001")));
}

TEST_F(ReceiverTest, GetBioKeepsNoPartialFile) {
  std::ofstream(site_root_ / "bio.jpg", std::ios::binary) << std::string(5000, 'p');
  // The fault makes the site cut /bio.jpg after 100 bytes of its 5000.
  std::ofstream(root_.root / "faults.jsonl") << R"({"path": "/bio.jpg", "cut_after": 100})" << "\n";
  const std::string target = (root_.root / "bio.jpg").string();
  data_save_.GetBio("/bio.jpg", target);
  // The cut download leaves no file at the target.
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_NE(Messages()[1].find("Unable to connect to 127.0.0.1 server"), std::string::npos);

  // Opening with trunc empties the faults file, so the next GetBio gets the whole picture.
  std::ofstream(root_.root / "faults.jsonl", std::ios::trunc);
  // Clearing the journal leaves Messages with the second call's messages only.
  ui_.ClearJournal();
  data_save_.GetBio("/bio.jpg", target);
  EXPECT_EQ(Read(target), std::string(5000, 'p'));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ReceiverTest, AnAnswerCutBeforeItsFirstByteDeletesNoFileTheCallNeverOpened) {
  // Headers, then the connection drops: for the login probe and for the download alike.
  std::ofstream(root_.root / "faults.jsonl") << R"({"path": "*Blank.html", "cut_after": 0})" << "\n"
                                             << R"({"path": "/bio.jpg", "cut_after": 0})" << "\n";
  std::ofstream(site_root_ / "bio.jpg", std::ios::binary) << std::string(5000, 'p');
  // The probe's "userinfo.txt" lies in the current folder.
  const std::string saved_folder = FileSystem::CurrentFolder();
  // GetBio's probe writes userinfo.txt into the current folder, so the test moves it to the root
  // where the existing file lies, and restores it afterwards.
  ASSERT_EQ(files_.SetCurrentFolder(root_.root.string()), std::error_code());
  const std::string probe_file = Write("userinfo.txt", "the operator's own notes");
  const std::string target = Write("bio.jpg", "the photo from yesterday");
  data_save_.GetBio("/bio.jpg", target);
  files_.SetCurrentFolder(saved_folder);
  // Both existing files keep their content: a call cut at 0 bytes removes no file it never opened.
  EXPECT_EQ(Read(probe_file), "the operator's own notes");
  EXPECT_EQ(Read(target), "the photo from yesterday");
  // The fourth message gives the code, a count and the server text.
  ASSERT_EQ(Messages().size(), 4u);
  EXPECT_EQ(Messages()[3], "12030 1 Unable to connect to 127.0.0.1 server");
}

TEST_F(ReceiverTest, ADroppedConnectionIsToldAndSavesNothing) {
  std::ofstream(root_.root / "faults.jsonl") << R"({"path": "*SendData.asp", "drop": true})" << "\n";
  // Raw 0xFE and 0xDE separators in the form text.
  data_save_.properties.field_info_list = "ID=5\xFE" "N\xDE";
  EXPECT_EQ(data_save_.SendData(), "");
  ASSERT_EQ(Messages().size(), 1u);
  // The site drops the connection before its page runs, so nothing can have been stored.
  EXPECT_FALSE(fs::exists(Stored("0001")));
  // A failed send leaves the escaped form text, so sending again posts the same bytes.
  EXPECT_EQ(data_save_.properties.field_info_list, "ID=5<&KVBinarySepLittle>N<&KVBinarySepBig>");
}

TEST_F(ReceiverTest, GetDataAnswersThePostedForm) {
  // The page decodes %E9 to the byte E9 and + to a space, and answers each pair on its own CR LF
  // line.
  EXPECT_EQ(data_save_.GetData("/lumbra/getdata.asp?name=Jos%E9+M&id=5"), "name=Jos\xE9 M\r\nid=5\r\n");
}

}  // namespace
}  // namespace lumbra::testing
