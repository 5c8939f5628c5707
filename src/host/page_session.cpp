#include "host/page_session.h"

#include <cmath>
#include <limits>

#include "platform/automation/com_error.h"
#include "platform/automation/creation.h"
#include "platform/automation/dispatch.h"
#include "host/agent_access.h"
#include "platform/base/page_activity.h"
#include "platform/base/root.h"

namespace lumbra {
namespace {

// A fault in the message itself, answered with one of JSON-RPC's codes.
struct ProtocolFault {
  int code;
  std::string message;
};

constexpr std::size_t kLongestParseError = 200;

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json ErrorReply(const Json& id, int code, std::string message, Json data = nullptr) {
  Json error = {{"code", code}, {"message", std::move(message)}};
  if (!data.is_null()) error["data"] = std::move(data);
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

Json ComErrorReply(const Json& id, const ComError& failure) {
  const std::string text = failure.Description().empty() ? failure.CodeMeaning() : failure.Description();
  return ErrorReply(id, failure.Code(), text, {{"source", failure.Source()}});
}

const Json& Param(const Json& params, const char* name) {
  const auto it = params.find(name);
  if (it == params.end()) throw ProtocolFault{kInvalidParams, std::string("Invalid params: ") + name + " is missing"};
  return *it;
}

const std::string& TextParam(const Json& params, const char* name) {
  const Json& value = Param(params, name);
  if (!value.is_string()) throw ProtocolFault{kInvalidParams, std::string("Invalid params: ") + name + " must be a string"};
  return value.get_ref<const std::string&>();
}

std::string_view KindName(InvokeKind kind) {
  switch (kind) {
    case InvokeKind::PropertyGet: return "get";
    case InvokeKind::PropertyPut: return "put";
    case InvokeKind::Method: break;
  }
  return "method";
}

}  // namespace

PageSession::PageSession(const Services& shared, PageChannel& channel, std::string origin, bool unsafe_granted,
                         PageLimits limits, std::vector<std::filesystem::path> granted_folders)
    : channel_(channel),
      origin_(std::move(origin)),
      unsafe_granted_(unsafe_granted),
      limits_(limits),
      ui_(channel, limits.answer_wait, [this](std::string message) { Defer(std::move(message)); }),
      services_{shared.root, shared.files, shared.registry, shared.clock, ui_},
      folders_(FoldersForPage(shared.files, shared.root, GetEnvironment("TEMP"), granted_folders)),
      paths_(shared.files, folders_, shared.root, origin_, GetEnvironment("TEMP")) {}

PageSession::~PageSession() {
  const ScopedPageFolders page_folders(&folders_);
  // One by one, newest first, so an object that holds another is gone before it.
  while (!objects_.empty()) objects_.erase(std::prev(objects_.end()));
}

std::optional<std::string> PageSession::Handle(const std::string& message) {
  const ScopedPageFolders page_folders(&folders_);
  if (!NestedAtMost(message, kDeepestPageJson)) {
    return Dump(ErrorReply(nullptr, kInvalidRequest,
                           "Invalid Request: nested deeper than " + std::to_string(kDeepestPageJson) + " levels"));
  }
  Json parsed;
  try {
    parsed = Json::parse(message);
  } catch (const Json::exception& error) {  // a syntax error, or a number out of range
    std::string what = error.what();
    if (const std::size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    // The parser quotes the text it last read, which may be most of the message: a reply
    // never echoes the page's bytes back at length.
    if (what.size() > kLongestParseError) what = what.substr(0, kLongestParseError) + "...";
    return Dump(ErrorReply(nullptr, kParseError, "Parse error: " + what));
  }
  if (!parsed.is_array()) {
    std::optional<Json> reply = HandleOne(parsed);
    bool dropped = false;
    return reply ? std::optional<std::string>(Fitted(*reply, 0, dropped)) : std::nullopt;
  }
  if (parsed.empty()) return Dump(ErrorReply(nullptr, kInvalidRequest, "Invalid Request: an empty batch"));
  return HandleBatch(parsed);
}

std::optional<std::string> PageSession::HandleBatch(const Json& batch) {
  if (batch.size() > limits_.max_batch) {
    return Dump(ErrorReply(nullptr, kLimitReached,
                           "A batch of " + std::to_string(batch.size()) + " requests is more than the " +
                               std::to_string(limits_.max_batch) +
                               " the agent takes in one message (its --max-batch); none of them was run"));
  }
  // Each reply is written out as it comes, into room for them all, so the batch's replies are
  // never held twice nor copied as they grow.
  std::string replies = "[";
  replies.reserve(limits_.max_reply + 1);
  bool full = false;
  for (const Json& request : batch) {
    std::optional<Json> reply;
    if (!full) {
      reply = HandleOne(request);
    } else if (!request.is_object() || request.contains("id")) {
      const Json id = request.is_object() ? request["id"] : Json();
      reply = ErrorReply(id.is_string() || id.is_number() ? id : Json(), kLimitReached,
                         "Not run: the batch's replies reached the " + std::to_string(limits_.max_reply) +
                             " bytes the agent sends a page in one message (its --max-reply)");
    }
    if (!reply) continue;
    bool dropped = false;
    std::string text = Fitted(*reply, replies.size(), dropped);
    full = full || dropped;
    if (replies.size() > 1) replies += ',';
    replies += text;
  }
  if (replies.size() == 1) return std::nullopt;
  return replies + "]";
}

std::string PageSession::Fitted(const Json& reply, std::size_t used, bool& dropped) const {
  std::string text = Dump(reply);
  dropped = used + text.size() > limits_.max_reply;
  if (!dropped) return text;
  return Dump(ErrorReply(reply.value("id", Json()), kLimitReached,
                         "The reply would pass the " + std::to_string(limits_.max_reply) +
                             " bytes the agent sends a page in one message (its --max-reply): the request ran, "
                             "its reply of " + std::to_string(text.size()) + " bytes was dropped"));
}

std::optional<Json> PageSession::HandleOne(const Json& request) {
  if (!request.is_object()) return ErrorReply(nullptr, kInvalidRequest, "Invalid Request: a request is a JSON object");
  const auto id_field = request.find("id");
  const bool notification = id_field == request.end();
  const Json id = notification ? Json() : *id_field;
  if (!id.is_null() && !id.is_string() && !id.is_number()) {
    return ErrorReply(nullptr, kInvalidRequest, "Invalid Request: id must be a string, a number or null");
  }
  const auto method = request.find("method");
  // An answer whose question was withdrawn, or that came twice.
  if (method == request.end() && (request.contains("result") || request.contains("error"))) return std::nullopt;
  std::optional<Json> reply;
  try {
    if (request.value("jsonrpc", Json()) != "2.0") throw ProtocolFault{kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""};
    if (method == request.end() || !method->is_string()) {
      throw ProtocolFault{kInvalidRequest, "Invalid Request: method must be a string"};
    }
    const auto params = request.find("params");
    if (params != request.end() && !params->is_object()) {
      throw ProtocolFault{kInvalidParams, "Invalid params: params go by name, as an object"};
    }
    Json result = Dispatch(method->get<std::string>(), params == request.end() ? Json::object() : *params);
    reply = Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  } catch (const ProtocolFault& fault) {
    reply = ErrorReply(id, fault.code, fault.message);
  } catch (const ComError& failure) {
    reply = ComErrorReply(id, failure);
  } catch (const std::exception& failure) {
    reply = ErrorReply(id, kInternalError, std::string("Internal error: ") + failure.what());
  }
  if (notification) return std::nullopt;
  return reply;
}

Json PageSession::Dispatch(const std::string& method, const Json& params) {
  // Every file a component is named while this request runs, by the page or by a dialog's
  // answer, passes the page's rule first.
  const ScopedFileArgCheck file_rule(&paths_);
  const ScopedCallerLimits caller_limits(limits_.caller);
  if (method == "create") return Create(params);
  if (method == "get") return ToJson(Find(params)->Get(TextParam(params, "name")));
  if (method == "set") {
    const ObjectRef object = Find(params);
    object->Put(TextParam(params, "name"), FromJson(Param(params, "value"), "value"));
    return nullptr;
  }
  if (method == "call") {
    const ObjectRef object = Find(params);
    const std::string& name = TextParam(params, "name");
    std::vector<Variant> args;
    if (const auto list = params.find("args"); list != params.end()) {
      if (!list->is_array()) throw ProtocolFault{kInvalidParams, "Invalid params: args must be an array"};
      for (std::size_t i = 0; i < list->size(); ++i) {
        args.push_back(FromJson((*list)[i], "args[" + std::to_string(i) + "]"));
      }
    }
    return ToJson(object->Call(name, std::move(args)));
  }
  if (method == "release") {
    Find(params);
    objects_.erase(TextParam(params, "object"));
    return nullptr;
  }
  throw ProtocolFault{kMethodNotFound, "Method not found: " + method};
}

Json PageSession::Create(const Json& params) {
  const std::string& name = TextParam(params, "progid");
  constexpr ClassContexts kContexts = kInprocServer | kLocalServer;
  if (!unsafe_granted_ && IsClassRegistered(services_.registry, name, kContexts) &&
      !IsSafeForScripting(services_.registry, name)) {
    throw ComError(E_ACCESSDENIED,
                   name + " is not safe for scripting, and " + origin_ +
                       " may create only classes that are; an administrator grants more with "
                       "`lumbra agent allow " + origin_ + " --unsafe`",
                   name);
  }
  if (objects_.size() >= limits_.max_objects) {
    throw ProtocolFault{kLimitReached, "This page holds " + std::to_string(objects_.size()) +
                                           " objects, the most it may; release some first"};
  }
  Json created = ToJson(Variant(CreateObject(name, kContexts, services_)));
  ReportPageActivity(PageActivity::ClassCreated, name);
  return created;
}

std::string PageSession::Keep(ObjectRef object) {
  if (objects_.size() >= limits_.max_objects) {
    throw ProtocolFault{kLimitReached, "This page holds " + std::to_string(objects_.size()) +
                                           " objects, the most it may; release some first"};
  }
  std::string handle = std::to_string(next_handle_++);
  objects_.emplace(handle, std::move(object));
  return handle;
}

ObjectRef PageSession::Find(const Json& params) const {
  const std::string& handle = TextParam(params, "object");
  const auto it = objects_.find(handle);
  if (it == objects_.end()) throw ProtocolFault{kInvalidParams, "Invalid params: this page has no object \"" + handle + "\""};
  return it->second;
}

Json PageSession::ToJson(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Any:
      return nullptr;
    case VarType::Bool:
      return value.ToBool();
    case VarType::I2:
    case VarType::I4:
      return value.ToI4();
    case VarType::R4:
    case VarType::R8: {
      const double number = value.ToR8();
      return std::isfinite(number) ? Json(number) : Json();
    }
    case VarType::Text:
      return value.ToText();
    case VarType::Object:
      break;
  }
  ObjectRef object = value.ToObject();
  if (!object) return nullptr;
  Json members = Json::array();
  for (const MemberInfo& member : object->Dispatch().Members()) {
    members.push_back({{"name", member.name}, {"id", member.id}, {"kind", KindName(member.kind)}});
  }
  return {{"object", Keep(std::move(object))}, {"members", std::move(members)}};
}

Variant PageSession::FromJson(const Json& value, const std::string& what) const {
  switch (value.type()) {
    case Json::value_t::null:
      return Variant();
    case Json::value_t::boolean:
      return Variant::Boolean(value.get<bool>());
    case Json::value_t::string:
      return Variant(value.get<std::string>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      // Whole numbers travel as 32-bit integers, the rest as doubles, as in page script.
      const double number = value.get<double>();
      if (std::trunc(number) == number && number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max()) {
        return Variant(static_cast<std::int32_t>(number));
      }
      return Variant(number);
    }
    case Json::value_t::object:
      if (value.size() == 1 && value.contains("object") && value["object"].is_string()) {
        Json params = {{"object", value["object"]}};
        return Variant(Find(params));
      }
      break;
    default:
      break;
  }
  throw ProtocolFault{kInvalidParams, "Invalid params: " + what +
                                          " must be a string, a number, a boolean, null or {\"object\": handle}"};
}

void PageSession::Defer(std::string message) {
  if (deferred_.size() < limits_.max_deferred) {
    deferred_.push_back(std::move(message));
    return;
  }
  const Json request = ParsePageJson(message);
  if (!request.is_object() || !request.contains("id")) return;
  channel_.Send(Dump(ErrorReply(request["id"], kLimitReached,
                                "The page's previous call is waiting for an answer and " +
                                    std::to_string(deferred_.size()) + " requests wait behind it; send fewer at once")));
}

PageSession::End PageSession::Serve(std::chrono::milliseconds idle) {
  while (channel_.Open()) {
    std::string message;
    if (!deferred_.empty()) {
      message = std::move(deferred_.front());
      deferred_.pop_front();
    } else {
      std::optional<std::string> next = channel_.Receive(std::chrono::steady_clock::now() + idle);
      if (!next) return channel_.Open() ? End::Idle : End::PageGone;
      message = std::move(*next);
    }
    if (std::optional<std::string> reply = Handle(message)) channel_.Send(*reply);
  }
  return End::PageGone;
}

}  // namespace lumbra
