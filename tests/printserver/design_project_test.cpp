// FetchDesignProject in both variants, against lumbra-site and the card-design stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "client_fixture.h"
#include "printserver/design_names.h"
#include "printserver/design_project.h"
#include "printserver/outside_classes.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLayout = R"({ "format": "carvix-card-1", "objects": [
  { "id": 1, "name": "Surname", "type": 1, "rect": [0, 0, 100, 100] },
  { "id": 2, "name": "Logo", "type": 8, "rect": [0, 0, 100, 100], "bitmap": "logo.png" },
  { "id": 3, "name": "Seal", "type": 8, "rect": [0, 0, 100, 100], "bitmap": "seal.png" },
  { "id": 4, "name": "Frame", "type": 8, "rect": [0, 0, 100, 100] },
  { "id": 5, "name": "Photo", "type": 4, "rect": [0, 0, 100, 100], "bitmap": "photo.png" } ] })";
constexpr const char* kProject = R"({"format":"carvix-project-1","name":"Staff"})";

class DesignProjectTest : public testing::ClientFixture {
 protected:
  bool Fetch(const std::string& project, const std::string& card, std::uint32_t get_cards = 1,
             const DesignProjectVariant& variant = DesignProjectVariant::kPrintControl) {
    return FetchDesignProject(ws_.services, retrieval_, variant,
                              {.project = project,
                               .card = card,
                               .projects_folder = kProjects,
                               .system_folder = SystemFolder(),
                               .get_cards_from_server = get_cards,
                               .caption = "Ostrel"});
  }
  std::string Local(const std::string& relative) const {
    std::ifstream in(ProjectsPath(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(DesignProjectTest, FetchesLayoutProjectMissingBitmapsAndListedInisInOrder) {
  // The layout only under the second root; one of its two bitmaps already present; the
  // [CARVIX] list stops at the missing key 2.
  site_.Put("CARVIX/PROJECTS/Staff/BADGE.cvc", kLayout);
  site_.Put("ZELCOR/PROJECTS/Staff/Staff.cvp", kProject);
  site_.Put("CARVIX/PROJECTS/Staff/seal.png", "seal");
  site_.Put("ostrel/ostrel.ini", "[CARVIX]\r\n1=colours.ini\r\n3=never.ini\r\n");
  site_.Put("ostrel/colours.ini", "[colours]");
  ws_.registry.SetValue(Hive::LocalMachine, std::string(outside::kCarvixDirectoriesKey), "IniFiles",
                        RegValue::Text("C:\\Carvix\\Ini"));
  fs::create_directories(ws_.root.Path() / "drive_c/Carvix/Ini");
  ws_.root.Write("drive_c/Carvix/Projects/Staff/logo.png", "present");

  EXPECT_TRUE(Fetch("Staff", "BADGE"));
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                             "404 /ZELCOR/PROJECTS/Staff/BADGE.cvc",
                             "200 /CARVIX/PROJECTS/Staff/BADGE.cvc",
                             "200 /ZELCOR/PROJECTS/Staff/Staff.cvp",
                             "404 /ZELCOR/PROJECTS/Staff/seal.png",
                             "200 /CARVIX/PROJECTS/Staff/seal.png",
                             "200 /ostrel/ostrel.ini",
                             "200 /ostrel/colours.ini",
                         }));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Local("Staff/BADGE.cvc"), kLayout);
  EXPECT_EQ(Local("Staff/Staff.cvp"), kProject);
  EXPECT_EQ(Local("Staff/seal.png"), "seal");
  EXPECT_EQ(Local("Staff/logo.png"), "present");
  EXPECT_TRUE(fs::exists(ws_.root.Path() / "drive_c/Carvix/Ini/colours.ini"));
  EXPECT_FALSE(fs::exists(ws_.services.root.SystemDir() / "ostrel.ini")) << "the site ini is removed again";
}

TEST_F(DesignProjectTest, MissingLayoutNamesTheFirstPathTheLastStatusAndTheLocalPath) {
  EXPECT_FALSE(Fetch("Staff", "BADGE"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Unable to get card file /ZELCOR/PROJECTS/Staff/BADGE.cvc from the server. Http Error "
                            "404.C:\\Carvix\\Projects\\Staff\\BADGE.cvc"}));
  EXPECT_EQ(Requests().size(), 2u) << "no project file is asked for";
}

TEST_F(DesignProjectTest, MissingProjectFileEndsTheFetch) {
  site_.Put("ZELCOR/PROJECTS/Staff/BADGE.cvc", kLayout);
  EXPECT_FALSE(Fetch("Staff", "BADGE"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Unable to get project file /ZELCOR/PROJECTS/Staff/Staff.cvp from the server. Http Error 404"}));
  EXPECT_EQ(Requests().size(), 3u) << "no bitmap or ini is asked for";
}

TEST_F(DesignProjectTest, AMissingBitmapIsReportedAndTheWalkGoesOn) {
  site_.Put("ZELCOR/PROJECTS/Staff/BADGE.cvc", kLayout);
  site_.Put("ZELCOR/PROJECTS/Staff/Staff.cvp", kProject);
  site_.Put("ZELCOR/PROJECTS/Staff/seal.png", "seal");
  EXPECT_FALSE(Fetch("Staff", "BADGE"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Unable to get bitmap /CARVIX/PROJECTS/Staff/logo.png from the server. Http Error 404"}));
  EXPECT_EQ(Local("Staff/seal.png"), "seal");
  const auto requests = Requests();
  EXPECT_EQ(requests.back(), "404 /ostrel/ostrel.ini") << "an absent site ini is skipped silently";
}

TEST_F(DesignProjectTest, RetrievalSwitchedOffAsksNothingAndCreatesNothing) {
  EXPECT_TRUE(Fetch("Staff", "BADGE", 0));
  EXPECT_FALSE(fs::exists(ProjectsPath("Staff")));
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DesignProjectTest, EmptyProjectUsesAnEmptySegmentAndTheProjectsFolderItself) {
  site_.Put("ZELCOR/PROJECTS/BADGE.cvc", R"({"format":"carvix-card-1","objects":[]})");
  site_.Put("ZELCOR/PROJECTS/.cvp", kProject);
  EXPECT_TRUE(Fetch("", "BADGE"));
  const auto requests = Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "200 /ZELCOR/PROJECTS//BADGE.cvc");
  EXPECT_EQ(requests[1], "200 /ZELCOR/PROJECTS//.cvp");
  EXPECT_TRUE(fs::exists(ProjectsPath("BADGE.cvc")));
}

TEST_F(DesignProjectTest, NamesThatLeaveTheProjectsFolderAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* project;
    const char* card;
    const char* refused;
  };
  for (const Case& c : {Case{"..", "BADGE", "project name \"..\""}, Case{"a\\b", "BADGE", "project name \"a\\b\""},
                        Case{"D:x", "BADGE", "project name \"D:x\""}, Case{"Staff", "../x", "card design name \"../x\""},
                        Case{"Staff", ".", "card design name \".\""}}) {
    ws_.ui.ClearJournal();
    EXPECT_FALSE(Fetch(c.project, c.card)) << c.project << " " << c.card;
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find(c.refused), std::string::npos) << Messages()[0];
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(fs::is_empty(ProjectsPath()));
}

TEST_F(DesignProjectTest, BitmapAndIniNamesThatLeaveTheirFolderAreRefused) {
  site_.Put("ZELCOR/PROJECTS/Staff/BADGE.cvc", R"({ "format": "carvix-card-1", "objects": [
    { "id": 2, "name": "Logo", "type": 8, "rect": [0, 0, 100, 100], "bitmap": "..\\..\\evil.png" } ] })");
  site_.Put("ZELCOR/PROJECTS/Staff/Staff.cvp", kProject);
  site_.Put("ostrel/ostrel.ini", "[CARVIX]\r\n1=..\\evil.ini\r\n");
  EXPECT_FALSE(Fetch("Staff", "BADGE"));
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_NE(Messages()[0].find("bitmap name \"..\\..\\evil.png\""), std::string::npos);
  EXPECT_NE(Messages()[1].find("ini file name \"..\\evil.ini\""), std::string::npos);
  EXPECT_EQ(Requests().size(), 3u) << "layout, project file and site ini only";
}

TEST_F(DesignProjectTest, CaptureVariantTriesOneRootAndFetchesLayoutAndProjectOnly) {
  site_.Put("CARVIX/PROJECTS/Staff/BADGE.cvc", kLayout);
  EXPECT_FALSE(Fetch("Staff", "BADGE", 0, DesignProjectVariant::kCaptureControl)) << "retrieval is never off";
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Unable to get /ZELCOR/PROJECTS/Staff/BADGE.cvc from the server."}));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"404 /ZELCOR/PROJECTS/Staff/BADGE.cvc"}));

  ws_.ui.ClearJournal();
  site_.Put("ZELCOR/PROJECTS/Staff/BADGE.cvc", kLayout);
  site_.Put("ZELCOR/PROJECTS/Staff/Staff.cvp", kProject);
  EXPECT_TRUE(Fetch("Staff", "BADGE", 0, DesignProjectVariant::kCaptureControl));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Requests().size(), 3u) << "no bitmap, no site ini";
}

TEST_F(DesignProjectTest, ACardDesignThatWillNotOpenShowsTheObjectsOwnDescription) {
  site_.Put("ZELCOR/PROJECTS/Staff/BADGE.cvc", "not a layout");
  site_.Put("ZELCOR/PROJECTS/Staff/Staff.cvp", kProject);
  EXPECT_FALSE(Fetch("Staff", "BADGE"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("BADGE.cvc"), std::string::npos) << Messages()[0];
  EXPECT_EQ(Requests().size(), 2u) << "no further files";
}

}  // namespace
}  // namespace lumbra
