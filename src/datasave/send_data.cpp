// SendData: the form text and every selected file in one streamed POST.
#include <cstdio>

#include "datasave/block_layout.h"
#include "datasave/data_save.h"
#include "platform/base/file_errors.h"

namespace lumbra {
namespace {

constexpr std::size_t kAnswerChunk = 1024;
constexpr std::size_t kConnectionErrorTextMax = 255;

std::string HttpErrorText(int status) {
  char text[32];
  std::snprintf(text, sizeof text, "HTTP: ERROR %d", status);
  return text;
}

}  // namespace

std::string DataSave::SendData() {
  if (selection_.empty() && properties.field_info_list.empty()) return {};
  const LoginCheck login = CheckServerLogin();
  if (!login.ok) return login.status == -1 ? std::string() : HttpErrorText(login.status);

  properties.field_info_list = EscapeFormText(properties.field_info_list);
  bool unreadable = false;
  SendBody body(properties.field_info_list, selection_, services_.files,
                [this, &unreadable](const std::string& path, std::error_code error) {
                  Tell(FileErrorReport(path, error), Icon::Error);
                  unreadable = true;
                });
  // Sent without its bytes, the record would be saved with an empty picture and answered
  // SUCCESS: the photo would be lost unnoticed. Nothing is sent, and the form text stays for
  // another try.
  if (unreadable) return {};

  HttpRequest request = NewRequest(HttpMethod::Post, properties.dll_version);
  // No connection can be opened: the page gets the platform's text, the operator no box.
  if (const auto problem = HttpClient::ConnectionProblem(request.server)) {
    return problem->text.substr(0, kConnectionErrorTextMax);
  }
  request.body = &body;
  request.chunk_size = kAnswerChunk;
  request.answer_in_memory = true;
  // The whole answer decides, not its last chunk: a long answer keeps its start.
  std::string answer;
  const HttpResponse response = Client().Send(
      request, [](int status) { return status == 200; },
      [&answer](std::string_view chunk) {
        answer.append(chunk);
        return true;
      });

  if (response.error) {
    // No answer, or an answer cut short: nothing is known to be saved.
    Tell(response.error->text, Icon::Warning);
    return {};
  }
  if (response.status != 200) {
    properties.field_info_list.clear();
    return HttpErrorText(response.status);
  }
  // No chunk came: nothing to show and nothing to take, so the form text stays.
  if (answer.empty()) return {};
  answer.resize(answer.find('\0') == std::string::npos ? answer.size() : answer.find('\0'));
  if (answer.find("SUCCESS") == std::string::npos) {
    Tell(answer, Icon::Warning);
    properties.field_info_list.clear();
    return {};
  }
  properties.field_info_list = answer;
  return answer;
}

}  // namespace lumbra
