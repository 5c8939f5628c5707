#pragma once
// One browser page as the agent meets it: Beast's WebSocket client, every wait bounded.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumbra::testing {

using Json = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;

// One browser page: connects with an Origin and a Host, sends and reads JSON, every wait bounded.
class TestPage {
 public:
  // The HTTP status of the handshake's answer: 101 when the page is connected.
  int Connect(std::uint16_t port, const std::string& origin, std::string host = "", std::string path = "/lumbra") {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
    }));
    bool done = false;
    ws_.async_handshake(response_, host, path, [&](beast::error_code) { done = true; });
    Wait(done);
    return response_.result_int();
  }
  const websocket::response_type& Response() const { return response_; }

  void Send(const Json& message) { ws_.write(asio::buffer(message.dump())); }
  void SendText(const std::string& text) { ws_.write(asio::buffer(text)); }

  // The next message, or nullopt when the agent closed the connection (or nothing came in time).
  std::optional<Json> Read() {
    bool done = false;
    beast::error_code error;
    beast::flat_buffer buffer;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      error = e;
      done = true;
    });
    Wait(done);
    if (!done || error) return std::nullopt;
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }
  // The next message that is not a notification.
  std::optional<Json> ReadRequestOrReply() {
    for (;;) {
      std::optional<Json> message = Read();
      if (!message || message->contains("id")) return message;
    }
  }
  Json Call(const std::string& method, Json params) {
    Send({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}});
    return ReadRequestOrReply().value_or(Json());
  }
  websocket::close_reason CloseReason() const { return ws_.reason(); }

  // Gone without a goodbye, as a closed browser tab or a crashed browser.
  void Drop() { beast::get_lowest_layer(ws_).close(); }

 private:
  void Wait(bool& done) {
    context_.restart();
    context_.run_for(kBound);
    if (!done) {
      ADD_FAILURE() << "no answer within the bound";
      beast::get_lowest_layer(ws_).close();
      context_.restart();
      context_.run();
    }
  }

  asio::io_context context_;
  websocket::stream<tcp::socket> ws_{context_};
  websocket::response_type response_;
  int id_ = 0;
};

}  // namespace lumbra::testing
