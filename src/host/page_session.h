#pragma once
// One page's apartment in the agent: the JSON-RPC 2.0 message handler, the objects the page
// created (by handle), and the user-interface port that forwards dialogs to the page. Every
// member runs on the thread that serves the page; destruction releases what the page still
// holds, so the components' own clean-up runs there too.
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "host/page_channel.h"
#include "host/page_paths.h"
#include "host/page_ui.h"
#include "platform/automation/variant.h"
#include "platform/base/caller_limits.h"
#include "platform/base/services.h"

namespace lumbra {

struct PageLimits {
  std::size_t max_objects = 256;
  // Page requests that may wait while a call is waiting for an answer.
  std::size_t max_deferred = 16;
  std::chrono::milliseconds answer_wait = std::chrono::minutes(10);
  // Requests in one batch, and bytes of the results one message to the page carries: what a
  // page makes the agent send back is bounded as what it sends is.
  std::size_t max_batch = 1000;
  std::size_t max_reply = std::size_t{16} << 20;
  // Files a member reads whole into memory, and downloads into files (Quorra's ReadTextFile,
  // ReadPicture and GetBio).
  CallerLimits caller{std::uint64_t{16} << 20, std::uint64_t{64} << 20};
};

// JSON-RPC's own codes, and the one this agent uses for its limits.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kLimitReached = -32000;

class PageSession {
 public:
  // `shared` gives the root, files, registry and clock; the session brings its own UI.
  // `unsafe_granted`: the page's origin may create classes that are not safe for scripting.
  // `granted_folders`: the host folders the origin's grant adds to those its pages may reach
  // (FoldersForPage); TEMP of the agent's environment is the capture folder. Every file a
  // component uses while the page's calls run, or while its objects are released, is resolved
  // beneath those folders, from the page's own current folder.
  PageSession(const Services& shared, PageChannel& channel, std::string origin, bool unsafe_granted,
              PageLimits limits = {}, std::vector<std::filesystem::path> granted_folders = {});
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // The reply to one message from the page (a request or a batch), or nullopt when it needs
  // none (notifications, stray answers).
  std::optional<std::string> Handle(const std::string& message);

  enum class End { PageGone, Idle };
  // Serves the page until it goes, or sends nothing for `idle` while no call runs.
  End Serve(std::chrono::milliseconds idle);

  std::size_t ObjectCount() const { return objects_.size(); }

 private:

  std::optional<nlohmann::json> HandleOne(const nlohmann::json& request);
  std::optional<std::string> HandleBatch(const nlohmann::json& batch);
  // The reply as text, or (`dropped`) a limit error in its place when it would take the message
  // to the page past max_reply bytes, counting the `used` bytes the message already holds.
  std::string Fitted(const nlohmann::json& reply, std::size_t used, bool& dropped) const;
  nlohmann::json Dispatch(const std::string& method, const nlohmann::json& params);
  nlohmann::json Create(const nlohmann::json& params);
  std::string Keep(ObjectRef object);
  ObjectRef Find(const nlohmann::json& params) const;
  nlohmann::json ToJson(const Variant& value);
  Variant FromJson(const nlohmann::json& value, const std::string& what) const;
  void Defer(std::string message);

  PageChannel& channel_;
  std::string origin_;
  bool unsafe_granted_;
  PageLimits limits_;
  std::deque<std::string> deferred_;
  PageUi ui_;
  Services services_;
  PageFolders folders_;
  PagePaths paths_;
  unsigned long long next_handle_ = 1;
  std::map<std::string, ObjectRef> objects_;
};

}  // namespace lumbra
