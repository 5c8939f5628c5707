// The administrator's settings file as written by hand, and the browser policy made from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/browser_policy.h"
#include "host/machine_settings.h"

namespace lumbra {
namespace {

TEST(MachineSettings, ReadsEachKindOfLine) {
  const MachineSettings settings = ParseMachineSettings(
      "# comment\n\n  port 47400\r\noperators-may-allow no\n"
      "allow HTTPS://Office.Example:8443/ unsafe files /srv/cards files \"/srv/card photos/../x\"\n"
      "allow http://127.0.0.1:8080");
  EXPECT_EQ(settings.port, 47400);
  EXPECT_FALSE(settings.operators_may_allow);
  ASSERT_EQ(settings.origins.size(), 2u);
  EXPECT_EQ(settings.origins[0].origin, "https://office.example:8443");
  EXPECT_TRUE(settings.origins[0].unsafe);
  EXPECT_EQ(settings.origins[0].folders, (std::vector<std::filesystem::path>{"/srv/cards", "/srv/x"}));
  EXPECT_EQ(settings.origins[1].origin, "http://127.0.0.1:8080");
  EXPECT_FALSE(settings.origins[1].unsafe);
  // With no operators-may-allow line, the default lets operators allow origins.
  EXPECT_TRUE(ParseMachineSettings("# only comments\n").operators_may_allow);
}

TEST(MachineSettings, AMistakeNamesItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"port 0", "line 1: port takes a number from 1 to 65535"},
      {"\nport 47333 47334", "line 2: \"port 47333 47334\" is none of"},
      {"allow", "line 1: allow names an origin"},
      {"allow cards.example", "line 1: \"cards.example\" is no origin"},
      {"allow https://a.example files srv", "line 1: files takes an absolute folder"},
      {"allow https://a.example files", "line 1: allow takes ORIGIN [unsafe] [files FOLDER]..., not \"files\""},
      {"allow https://a.example files \"/srv", "line 1: a quote is not closed"},
      {"allow https://a.example\nallow https://A.example/", "line 2: https://a.example is allowed on an earlier line"},
      {"operators-may-allow maybe", "line 1: \"operators-may-allow maybe\" is none of"},
  };
  // Every case must throw MachineSettingsError; a parse that returns counts as a failure.
  for (const auto& [text, fault] : cases) {
    try {
      ParseMachineSettings(text);
      ADD_FAILURE() << text << " was taken";
    } catch (const MachineSettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(fault), std::string::npos) << error.what();
    }
  }
}

TEST(MachineSettings, AGrantWithinTheFilesWidensNothing) {
  // The limit allows only safe classes and the folder /srv/cards.
  const OriginGrant limit{"https://a.example", false, {"/srv/cards"}};
  // A folder at or below a limit folder widens nothing, so the result is the empty string.
  EXPECT_EQ(Widening({"https://a.example", false, {"/srv/cards", "/srv/cards/photos"}}, limit), "");
  // The unsafe flag widens a safe-only limit even when no folders are asked for.
  EXPECT_EQ(Widening({"https://a.example", true, {}}, limit), "classes not safe for scripting");
  // /srv/cards-old shares the text prefix but is not under /srv/cards.
  EXPECT_EQ(Widening({"https://a.example", false, {"/srv/cards-old"}}, limit), "the folder /srv/cards-old");
  // A ".." that climbs out is refused and named as written, not as resolved.
  EXPECT_EQ(Widening({"https://a.example", false, {"/srv/cards/../etc"}}, limit), "the folder /srv/cards/../etc");
}

TEST(MachineSettings, AFileOthersMayChangeIsRefused) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lumbra-etc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The folder is 0755, so only the file's mode changes between the two reads.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  const std::filesystem::path file = folder / "agent.conf";
  std::ofstream(file) << "allow https://office.example\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // A 0644 file is accepted and holds one origin.
  EXPECT_EQ(ReadMachineSettings(file)->origins.size(), 1u);
  // Adding the others-write bit alone turns acceptance into refusal.
  std::filesystem::permissions(file, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  try {
    ReadMachineSettings(file);
    ADD_FAILURE() << "a file others may write was taken";
  } catch (const MachineSettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("may be changed by other users than root"), std::string::npos) << error.what();
  }
  std::filesystem::remove_all(folder);
}

TEST(BrowserPolicy, AFirefoxWithoutTheLocalNetworkPolicySaysSo) {
  // For Firefox 128 the policy is empty and the note explains why.
  const std::optional<BrowserPolicy> old = MakeBrowserPolicy("firefox", {"https://a.example:8443"}, 128);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->text, "{\n  \"policies\": {}\n}\n");
  EXPECT_NE(old->note.find("Firefox 128 has no local-network setting in its policies"), std::string::npos) << old->note;
  // Both origins share the host a.example, so SkipDomains holds it once, without port or scheme.
  const std::optional<BrowserPolicy> current = MakeBrowserPolicy("firefox", {"https://a.example:8443", "https://a.example"}, 153);
  ASSERT_TRUE(current);
  EXPECT_NE(current->text.find("\"SkipDomains\": [\n        \"a.example\"\n      ]"), std::string::npos) << current->text;
  // An unknown browser name gives no policy at all.
  EXPECT_FALSE(MakeBrowserPolicy("mosaic", {"https://a.example"}, std::nullopt));
}

}  // namespace
}  // namespace lumbra
