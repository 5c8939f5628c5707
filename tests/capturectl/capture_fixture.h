#pragma once
// A workstation for the capture control in the test process: a temporary root with kx.ini and
// the production data folder, a scripted user interface, a lumbra-site on 127.0.0.1, a
// production application on the command channel that captures as the real one does, and a
// capture server of the test's own making for the cases the real one never answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capturectl/capture_server_client.h"
#include "command.h"
#include "capturectl/fennic_ctrl.h"
#include "platform/automation/running_objects.h"
#include "platform/channel/dde_server.h"
#include "production_topic.h"
#include "test_site.h"
#include "test_workstation.h"

namespace lumbra::testing {

// Answers the capture commands: DOCAPTURE ends in `capture_result`, GETFIELD writes the image
// (the field's first 8 characters, .jpg or .wmf) into `image_folder`.
class CaptureProduction : public ProductionTopic {
 public:
  DdeError Execute(std::string_view command) override;
  Answer Request(std::string_view item, std::uint32_t format) override;

  void SetCaptureResult(std::string text);
  void SetImage(std::filesystem::path folder, std::string extension);

 private:
  std::string capture_result_ = "CAPTURE SUCCESSFUL";
  std::string last_result_ = "OK";
  std::filesystem::path image_folder_;
  std::string extension_ = ".jpg";
};

// A capture server with a fixed device list and a fixed status, put in the running-object
// table so the control attaches to it.
class ListedCaptureServer : public DispatchObject {
 public:
  struct Device {
    std::string name;
    std::string script_id;
    std::int16_t offered = 1;
  };
  struct Call {
    std::string file;
    std::string script_id;
    std::int16_t width;
    std::int16_t height;
  };

  ListedCaptureServer(std::vector<Device> devices, std::int32_t status)
      : devices_(std::move(devices)), status_(status) {}
  const DispatchTable& Dispatch() const override;

  std::int32_t CaptureData(const std::string& file, const std::string& script_id, std::int16_t width,
                           std::int16_t height);
  std::int32_t GetDeviceCount() const { return static_cast<std::int32_t>(devices_.size()); }
  ObjectRef GetDeviceInfo(std::int32_t index) const;

  std::vector<Call> calls;

 private:
  std::vector<Device> devices_;
  std::int32_t status_;
};

class CaptureFixture : public ::testing::Test {
 protected:
  CaptureFixture();
  ~CaptureFixture() override;

  capture::COstrelCtrl& Control();
  void DestroyControl() { control_.reset(); }
  void Put(std::string_view name, std::string_view ansi_value);
  std::string Get(std::string_view name);
  std::string Capture();

  // Registers the capture server's name (and, with a server, makes it the running one).
  void RegisterCaptureServer(std::string_view prog_id = "Korvel.CaptureServer");
  std::shared_ptr<ListedCaptureServer> RunCaptureServer(std::vector<ListedCaptureServer::Device> devices,
                                                        std::int32_t status);
  // The card-design objects and one project P with card C whose "Photo" has these edges.
  void InstallCardDesign(int left, int top, int right, int bottom);

  // The site's file, with CR LF line ends.
  void PutSiteFile(const std::string& relative, std::string_view text) const;
  // Paths the site was asked for, in order, once there are `at_least` of them.
  std::vector<std::string> Requests(std::size_t at_least) const;
  std::vector<std::string> Commands() { return production_.Commands(); }
  std::vector<std::string> Messages() const { return ws_.ui.MessageTexts(); }

  // The TEMP folder as a host path (TEMP is set to it for every test).
  std::filesystem::path Temp() const { return temp_; }
  std::filesystem::path DataPath(const std::string& relative) const { return data_folder_ / relative; }

  TestWorkstation ws_;
  TestSite site_;
  CaptureProduction production_;
  std::unique_ptr<DdeServer> server_;
  std::filesystem::path data_folder_;
  std::filesystem::path temp_;
  std::vector<RotCookie> running_;
  std::shared_ptr<capture::COstrelCtrl> control_;
};

}  // namespace lumbra::testing
