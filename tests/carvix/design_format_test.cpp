// The design-project format: a full layout reads back as written, and every malformed file is a
// clear error naming the file and the fault.
#include <gtest/gtest.h>

#include "card_design.h"

namespace lumbra::carvix {
namespace {

constexpr const char* kLayout = R"({ "format": "carvix-card-1",
  "size": [4860, 3060], "back": true, "colour": "ignored",
  "objects": [
    { "id": 10, "name": "Surname", "type": 1, "side": 0, "rect": [1800, 600, 4600, 900], "font": 10 },
    { "id": 11, "name": "Photo",   "type": 4, "side": 0, "rect": [200, 600, 1600, 2400] },
    { "id": 12, "name": "Logo",    "type": 8, "side": 0, "rect": [3600, 2500, 4700, 2950], "bitmap": "logo.png" },
    { "id": 65535, "name": "Addr", "type": 6, "side": 1, "rect": [300, 300, 4500, 1200],
      "parts": [ { "id": 1, "name": "Line1" }, { "id": 2, "name": "Line2" } ] },
    { "id": 14, "name": "Surname", "type": 2, "rect": [0, 0, 10, 10], "text": "Lee" } ] })";

TEST(DesignFormat, ReadsEveryKeyAndKeepsFileOrder) {
  const CardDesign design = ParseCardDesign(kLayout, "C.cvc");
  EXPECT_EQ(design.width, 4860);
  EXPECT_EQ(design.height, 3060);
  EXPECT_TRUE(design.back);
  ASSERT_EQ(design.objects.size(), 5u);
  EXPECT_EQ(design.objects[0].name, "Surname");
  EXPECT_EQ(design.objects[0].rect.right, 4600);
  EXPECT_EQ(design.objects[2].bitmap, "logo.png");
  EXPECT_EQ(design.objects[3].id, 65535);
  EXPECT_EQ(design.objects[3].side, 1);
  ASSERT_EQ(design.objects[3].parts.size(), 2u);
  EXPECT_EQ(design.objects[3].parts[1].name, "Line2");
  // Two objects may share a name; side and font take their defaults.
  EXPECT_EQ(design.objects[4].name, "Surname");
  EXPECT_EQ(design.objects[4].side, 0);
  EXPECT_EQ(design.objects[4].font_points, kDefaultFontPoints);
  EXPECT_EQ(design.objects[4].text, "Lee");
}

TEST(DesignFormat, SizeAndBackSideDefaultToAFrontOnlyCr80Card) {
  const CardDesign design = ParseCardDesign(R"({"format":"carvix-card-1","objects":[]})", "C.cvc");
  EXPECT_EQ(design.width, 4860);
  EXPECT_EQ(design.height, 3060);
  EXPECT_FALSE(design.back);
}

TEST(DesignFormat, MalformedFilesNameTheFileAndTheFault) {
  const std::string object_head = R"({"format":"carvix-card-1","objects":[)";
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"format\":", "not valid JSON"},
      {"[1,2]", "one JSON object"},
      {R"({"format":"carvix-card-1","objects":[],"x":1e999})", "not valid JSON"},
      {R"({"objects":[]})", "\"format\" is missing"},
      {R"({"format":"carvix-card-2","objects":[]})", "expected \"carvix-card-1\""},
      {R"({"format":"carvix-card-1"})", "\"objects\" is missing"},
      {R"({"format":"carvix-card-1","objects":{}})", "\"objects\" must be a list"},
      {R"({"format":"carvix-card-1","size":[4860],"objects":[]})", "\"size\" must be [width, height]"},
      {R"({"format":"carvix-card-1","size":[0,3060],"objects":[]})", "\"size\" must be from 1"},
      {R"({"format":"carvix-card-1","back":1,"objects":[]})", "\"back\" must be true or false"},
      {object_head + "7]}", "object 1: an object must be a JSON object"},
      {object_head + R"({"name":"A","type":1,"rect":[0,0,1,1]}]})", "object 1: \"id\" is missing"},
      {object_head + R"({"id":65536,"name":"A","type":1,"rect":[0,0,1,1]}]})", "\"id\" must be from 0 to 65535"},
      {object_head + R"({"id":-1,"name":"A","type":1,"rect":[0,0,1,1]}]})", "\"id\" must be from 0 to 65535"},
      {object_head + R"({"id":18446744073709551615,"name":"A","type":1,"rect":[0,0,1,1]}]})", "\"id\" must be from"},
      {object_head + R"({"id":1.5,"name":"A","type":1,"rect":[0,0,1,1]}]})", "\"id\" must be a whole number"},
      {object_head + R"({"id":1,"name":7,"type":1,"rect":[0,0,1,1]}]})", "\"name\" must be a text"},
      {object_head + R"({"id":1,"name":"A","rect":[0,0,1,1]}]})", "\"type\" is missing"},
      {object_head + R"({"id":1,"name":"A","type":1,"rect":[0,0,1]}]})", "\"rect\" must be [left, top, right, bottom]"},
      {object_head + R"({"id":1,"name":"A","type":1,"rect":[0,0,"1",1]}]})", "\"rect\" must be a whole number"},
      {object_head + R"({"id":1,"name":"A","type":1,"side":2,"rect":[0,0,1,1]}]})", "\"side\" must be from 0 to 1"},
      {object_head + R"({"id":1,"name":"A","type":1,"side":1,"rect":[0,0,1,1]}]})", "the card has no back side"},
      {object_head + R"({"id":1,"name":"A","type":1,"rect":[0,0,1,1],"font":0}]})", "\"font\" must be a size"},
      {object_head + R"({"id":1,"name":"A","type":6,"rect":[0,0,1,1],"parts":[{"id":1}]}]})",
       "object 1, part 1: \"name\" is missing"},
      {object_head + R"({"id":1,"name":"A","type":6,"rect":[0,0,1,1],"parts":[{"id":1,"name":"a"},{"id":1,"name":"b"}]}]})",
       "part id 1 is used twice"},
      {object_head + R"({"id":3,"name":"A","type":1,"rect":[0,0,1,1]},{"id":3,"name":"B","type":1,"rect":[0,0,1,1]}]})",
       "object 2: id 3 is used twice"},
  };
  for (const auto& c : cases) {
    try {
      ParseCardDesign(c.text, "D\\C.cvc");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DesignError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with("D\\C.cvc: ")) << message;
      EXPECT_NE(message.find(c.fault), std::string::npos) << "for " << c.text << "\n got " << message;
    }
  }
}

TEST(DesignFormat, ProjectFileNeedsItsFormat) {
  EXPECT_EQ(ParseProjectFile(R"({"format":"carvix-project-1","name":"P","defaults":{}})", "P.cvp").name, "P");
  EXPECT_THROW(ParseProjectFile(R"({"format":"carvix-card-1"})", "P.cvp"), DesignError);
  EXPECT_THROW(ParseProjectFile(R"({"format":"carvix-project-1","name":[]})", "P.cvp"), DesignError);
}

}  // namespace
}  // namespace lumbra::carvix
