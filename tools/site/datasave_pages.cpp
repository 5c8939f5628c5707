#include "site/datasave_pages.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "platform/base/text.h"
#include "platform/base/whole_file.h"
#include "site/employee_photos.h"
#include "site/private_files.h"
#include "site/users.h"

namespace lumbra::site {
namespace {

namespace fs = std::filesystem;

// A path regex that matches `name` at the end of any path, without regard to case.
std::string PagePattern(std::string_view name) {
  std::string pattern = "(.*/)?";
  for (char c : name) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pattern += ']';
    } else {
      pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

std::optional<std::size_t> NextHeader(std::string_view body, std::size_t from) {
  for (std::size_t at = body.find(kBlockMark, from); at != std::string_view::npos;
       at = body.find(kBlockMark, at + 1)) {
    if (ParseBlockHeader(body, at)) return at;
  }
  return std::nullopt;
}

// A body file mapped for reading; an empty file maps to an empty view.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read the received body " + file.string());
    size_ = static_cast<std::size_t>(fs::file_size(file));
    if (size_ > 0) {
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (data_ == MAP_FAILED) throw std::runtime_error("cannot map the received body " + file.string());
  }
  ~MappedFile() {
    if (size_ > 0) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view View() const { return size_ ? std::string_view(static_cast<const char*>(data_), size_) : ""; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

bool IsRequestFolderName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A new numbered folder below the uploads folder; both are the owner's alone (private_files.h).
fs::path NewRequestFolder(const fs::path& received) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  MakePrivateFolder(received);
  std::size_t number = 1;
  for (const auto& entry : fs::directory_iterator(received)) {
    // The received photos' folder is no request.
    if (entry.is_directory() && IsRequestFolderName(entry.path().filename().string())) ++number;
  }
  for (;; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "%04zu", number);
    if (CreatePrivateFolder(received / name)) return received / name;
  }
}

nlohmann::json Describe(const ReceivedBlock& block, const std::string& file) {
  const BlockFields& fields = block.fields;
  return {{"file", file},
          {"declared_size", fields.size ? nlohmann::json(*fields.size) : nlohmann::json(nullptr)},
          {"size", block.length},
          {"table_id", Utf8FromAnsi(fields.table_id)},
          {"field_name", Utf8FromAnsi(fields.field_name)},
          {"where_clause", Utf8FromAnsi(fields.where_clause)},
          {"text_stream", Utf8FromAnsi(fields.text_stream)}};
}

// Splits the body kept in `folder` into form.txt, block-N.bin and request.json; an employee's
// photo among the blocks is also filed as the photo the employee photo page answers.
void StoreRequest(const fs::path& uploads, const fs::path& folder, const fs::path& body_file,
                  const httplib::Request& request) {
  const MappedFile body(body_file);
  const SplitBody split = SplitSendDataBody(body.View());
  WritePrivateFile(folder / "form.txt", split.form_text);
  nlohmann::json blocks = nlohmann::json::array();
  for (std::size_t i = 0; i < split.blocks.size(); ++i) {
    const ReceivedBlock& block = split.blocks[i];
    const std::string name = "block-" + std::to_string(i + 1) + ".bin";
    const std::string_view bytes = body.View().substr(block.offset, block.length);
    WritePrivateFile(folder / name, bytes);
    nlohmann::json described = Describe(block, name);
    if (const auto photo = FileEmployeePhoto(uploads, block.fields, bytes)) {
      described["employee_photo"] = photo->stored.empty() ? nlohmann::json(nullptr) : nlohmann::json(photo->stored);
      if (!photo->refused.empty()) described["employee_photo_refused"] = photo->refused;
    }
    blocks.push_back(std::move(described));
  }
  const nlohmann::json summary = {{"path", request.path},
                                  {"user", BasicUser(request.get_header_value("Authorization"))},
                                  {"bytes", body.View().size()},
                                  {"form_text", "form.txt"},
                                  {"blocks", blocks}};
  WritePrivateFile(folder / "request.json", summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string ConfiguredAnswer(const fs::path& root) {
  std::ifstream in(root / "datasave" / "answer.txt", std::ios::binary);
  if (!in) return "SUCCESS";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A body that was not read whole: larger than the cap (413), or cut short (400).
void RefuseBody(httplib::Response& response, std::uint64_t cap, std::uint64_t received) {
  if (received > cap || response.status == 413) {
    response.status = 413;
    response.set_content("the body is larger than the " + std::to_string(cap) +
                             " bytes this site takes; nothing was kept\n",
                         "text/plain");
  } else {
    response.status = 400;
    response.set_content("the body was incomplete; nothing was kept\n", "text/plain");
  }
}

void ReceiveSendData(const SiteContext& context, const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& content) {
  fs::path folder;
  try {
    folder = NewRequestFolder(context.config.uploads);
  } catch (const std::exception& error) {
    response.status = 500;
    response.set_content(std::string("cannot store the request: ") + error.what() + "\n", "text/plain");
    return;
  }
  // The body goes to disk as it arrives: a 200 MB photo never sits in memory. It is a
  // temporary until it is split; only a body that cannot be split is kept, as body.part.
  std::error_code error;
  std::optional<ReplacementFile> body = ReplacementFile::Create(folder / "body.part", error);
  if (!body) {
    fs::remove_all(folder);
    response.status = 500;
    response.set_content("cannot store the request: " + error.message() + "\n", "text/plain");
    return;
  }
  std::uint64_t received = 0;
  bool kept = true;
  const bool whole = content([&](const char* data, std::size_t length) {
    received += length;
    kept = kept && !body->Write({data, length});
    // A chunked body announces no length; it is stopped once it passes the cap.
    return kept && received <= context.config.max_body_bytes;
  });
  const std::string announced = request.get_header_value("Content-Length");
  if (!whole || !kept || (!announced.empty() && received != std::stoull(announced))) {
    // A body cut short, or one that grew past the cap, is no request: keep nothing of it.
    body.reset();
    fs::remove_all(folder);
    RefuseBody(response, context.config.max_body_bytes, received);
    return;
  }
  try {
    StoreRequest(context.config.uploads, folder, body->Temporary(), request);
  } catch (const std::exception& failure) {
    // The raw body stays in the folder, for the server developer to look at.
    body->Commit(Durability::Process);
    response.status = 400;
    response.set_content(std::string("the body could not be split: ") + failure.what() + "\n", "text/plain");
    return;
  }
  response.status = 200;
  response.set_content(ConfiguredAnswer(context.config.root), "text/plain");
}

std::string DecodeFormPart(std::string_view part) {
  std::string text;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '+') {
      text += ' ';
    } else if (part[i] == '%' && i + 2 < part.size() && std::isxdigit(static_cast<unsigned char>(part[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(part[i + 2]))) {
      text += static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      text += part[i];
    }
  }
  return text;
}

void AnswerGetData(const SiteContext& context, httplib::Response& response, const httplib::ContentReader& content) {
  std::string body;
  const bool whole = content([&](const char* data, std::size_t length) {
    body.append(data, length);
    return body.size() <= context.config.max_body_bytes;
  });
  if (!whole) {
    RefuseBody(response, context.config.max_body_bytes, body.size());
    return;
  }
  std::string answer;
  std::string_view form = body;
  while (!form.empty()) {
    const std::size_t end = form.find('&');
    const std::string_view pair = form.substr(0, end);
    const std::size_t equals = pair.find('=');
    answer += DecodeFormPart(pair.substr(0, equals));
    answer += '=';
    if (equals != std::string_view::npos) answer += DecodeFormPart(pair.substr(equals + 1));
    answer += "\r\n";
    form = end == std::string_view::npos ? std::string_view() : form.substr(end + 1);
  }
  response.status = 200;
  response.set_content(answer, "text/plain");
}

}  // namespace

SplitBody SplitSendDataBody(std::string_view body) {
  SplitBody split;
  std::size_t at = std::min(body.find(kBlockMark), body.size());
  split.form_text = UnescapeFormText(body.substr(0, at));
  while (at < body.size()) {
    const std::optional<ParsedHeader> header = ParseBlockHeader(body, at);
    if (!header) throw std::runtime_error("no block header at byte " + std::to_string(at));
    ReceivedBlock block;
    block.fields = header->fields;
    block.offset = at + header->length;
    const std::optional<std::uint64_t> size = header->fields.size;
    const bool size_fits = size && *size <= body.size() - block.offset &&
                           (block.offset + *size == body.size() || ParseBlockHeader(body, block.offset + *size));
    const std::size_t end = size_fits ? block.offset + *size : NextHeader(body, block.offset).value_or(body.size());
    block.length = end - block.offset;
    split.blocks.push_back(std::move(block));
    at = end;
  }
  return split;
}

void SweepInterruptedRequests(const fs::path& uploads) {
  SweepAbandonedTemporaries({}, {uploads, ReceivedPhotosFolder(uploads)});
  std::error_code error;
  for (fs::directory_iterator it(uploads, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory() || !IsRequestFolderName(it->path().filename().string())) continue;
    SweepAbandonedTemporaries({}, {it->path()});
    // Complete (request.json, written last), kept for inspection (body.part), or still being
    // received by a running site (its temporary is there): the folder stays.
    bool stays = false;
    std::error_code listing;
    for (fs::directory_iterator file(it->path(), listing), last; !listing && file != last; file.increment(listing)) {
      const std::string name = file->path().filename().string();
      stays = stays || name == "request.json" || name == "body.part" || IsReplacementTemporaryName(name);
    }
    std::error_code ignored;
    if (!stays && !listing) fs::remove_all(it->path(), ignored);
  }
}

void RegisterDataSavePages(httplib::Server& server, SiteContext& context) {
  server.Post(PagePattern("SendData.asp"),
              [&context](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& content) { ReceiveSendData(context, request, response, content); });
  server.Post(PagePattern("GetData.asp"),
              [&context](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& content) {
                AnswerGetData(context, response, content);
              });
}

}  // namespace lumbra::site
