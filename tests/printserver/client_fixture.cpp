#include "client_fixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "printserver/outside_classes.h"

namespace lumbra::testing {

ClientFixture::ClientFixture()
    : account_{"127.0.0.1", std::to_string(site_.Port()), "", ""},
      retrieval_(ws_.services, account_, RetrievalVariant::kPrintControl) {
  ws_.Register(CARVIX_MODULE_PATH);
  ws_.registry.SetValue(Hive::LocalMachine, std::string(outside::kCarvixDirectoriesKey), "Projects",
                        RegValue::Text("C:\\Carvix\\Projects"));
  std::filesystem::create_directories(ProjectsPath());
}

std::vector<std::string> ClientFixture::Requests() const {
  // The arrival number gives the order the client asked in.
  std::map<std::uint64_t, std::string> by_arrival;
  for (const std::string& line : site_.LogLines(0)) {
    const auto entry = nlohmann::json::parse(line);
    by_arrival[entry.at("seq").get<std::uint64_t>()] =
        std::to_string(entry.at("status").get<int>()) + " " + entry.at("path").get<std::string>();
  }
  std::vector<std::string> requests;
  for (auto& [arrival, request] : by_arrival) requests.push_back(std::move(request));
  return requests;
}

}  // namespace lumbra::testing
