/*
 * Checks how the text of a project file becomes a project: which texts are refused and with what
 * message, and how paths, addresses and names are converted. The tests hand the parser a string
 * and a made-up file path, and the project's folder and title come from that path. On failure the
 * parser returns nothing and fills the error string; on success it leaves that string as it was.
 * The address, name and path helpers are also called on their own, with tables of edge cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/develop/project.h"

using namespace k7m::native::dev;

namespace {

// An empty error expects the text to parse, since parseError returns an empty string then. Null
// expects the invalid JSON message with the position left open; the exact positions of four such
// cases are checked after the loop.
struct ParseCase {
  const char* name;
  std::string text;
  const char* error;  // null: the text parses
};

std::string parseError(const std::string& text) {
  std::string error;
  const auto project = parseProject(text, "/home/me/game/game.tessan", error);
  return project ? std::string() : error;
}

}  // namespace

TEST(ProjectFile, GrammarAndFailures) {
  const std::string near = "The project file is not valid JSON (near character ";
  const ParseCase cases[] = {
      {"empty text", "", "A project file is a JSON object, in braces."},
      {"only spaces", "  \n\t", "A project file is a JSON object, in braces."},
      {"array", "[1]", "A project file is a JSON object, in braces."},
      {"empty object", "{}", "The project does not say what the build makes: give it an \"output\"."},
      {"empty output", "{\"output\": \"\"}", "The project does not say what the build makes: give it an \"output\"."},
      {"missing comma", "{\"output\": \"a\" \"build\": \"make\"}", nullptr},
      {"trailing comma", "{\"output\": \"a\",}", nullptr},
      {"nested object", "{\"output\": {\"x\": 1}}", nullptr},
      {"unterminated", "{\"output\": \"a", nullptr},
      {"ended after colon", "{\"output\":", nullptr},
      {"good", "{\"output\": \"bin/game\"}", ""},
      {"text after the object", "{\"output\": \"a\"} trailing words", ""},
      {"bad start", "{\"output\": \"a\", \"start\": \"Memory\"}", "\"start\" is auto, memory or disk, not \"Memory\"."},
      {"empty start", "{\"output\": \"a\", \"start\": \"\"}", ""},
      {"bad load", "{\"output\": \"a\", \"load\": \"$10000\"}", "\"load\" is not an address: \"$10000\"."},
      {"bad entry", "{\"output\": \"a\", \"entry\": \" $2000\"}", "\"entry\" is not an address: \" $2000\"."},
  };
  for (const ParseCase& c : cases) {
    const std::string error = parseError(c.text);
    if (c.error == nullptr) {
      // rfind limited to position 0 can match only at the start, so this tests a prefix and
      // ignores the number that follows.
      EXPECT_EQ(error.rfind(near, 0), 0u) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  // Positions count from one and point at the character that stopped the
  // reading; an early end points one past the text.
  EXPECT_EQ(parseError("{\"output\": \"a\" \"build\": \"make\"}"), near + "16).");
  // The comma is character 15; the brace at 16 is refused because a member has to follow a comma.
  EXPECT_EQ(parseError("{\"output\": \"a\",}"), near + "16).");
  // The value begins at character 12, and its opening brace already stops the reading.
  EXPECT_EQ(parseError("{\"output\": {\"x\": 1}}"), near + "12).");
  // The text has 13 characters, so the missing quote is reported at 14.
  EXPECT_EQ(parseError("{\"output\": \"a"), near + "14).");
}

TEST(ProjectFile, FieldsPathsAndNames) {
  // A marker that shows a successful parse does not write to the error string. The unknown members
  // in the text, one of them not a string and one with an escaped name, must not make it fail.
  std::string error = "untouched";
  const auto project = parseProject(
      "{ \"build\": \"make all\", \"output\": \"build/../bin/game\", \"output2\": true, \"symbols\": \"bin/game.dbg\",\n"
      "  \"machine\": \"apple2c\", \"start\": \"disk\", \"load\": 8192, \"entry\": \"0X2010\", \"disk\": \"/sys/p.po\",\n"
      "  \"name\": \"my game\", \"u\\u0041\": \"x\", \"output\": \"build/../bin/game\" }",
      "/Users/me/game/game.tessan", error);
  ASSERT_TRUE(project.has_value()) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(project->folder, "/Users/me/game");
  EXPECT_EQ(project->title, "game");
  EXPECT_EQ(project->build, "make all");
  // "build/.." cancels out before the folder is put in front. The absolute disk path below keeps
  // its own root.
  EXPECT_EQ(project->output, "/Users/me/game/bin/game");
  EXPECT_EQ(project->symbols, "/Users/me/game/bin/game.dbg");
  EXPECT_EQ(project->disk, "/sys/p.po");
  EXPECT_EQ(project->machine, "apple2c");
  EXPECT_EQ(project->start, StartMode::Disk);
  // An address may be a JSON number, as 8192 is here, or a string, as the entry is.
  EXPECT_EQ(project->load, 0x2000);
  EXPECT_EQ(project->entry, 0x2010);
  EXPECT_EQ(project->fileName, "MYGAME");

  // The later of two members wins, and the name falls back to the output's
  // stem.
  const auto twice = parseProject("{\"output\": \"first.bin\", \"output\": \"hello-world.bin\"}", "/p/x.tessan", error);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->output, "/p/hello-world.bin");
  // The stem drops ".bin" first, then the hyphen goes because it cannot stand in the name.
  EXPECT_EQ(twice->fileName, "HELLOWORLD");
  EXPECT_FALSE(twice->load.has_value());
}

TEST(ProjectFile, AddressesNamesAndAbsolutePaths) {
  // An expected value of -1 marks text that must be refused. Length counts as well as value:
  // "$00FF00" with six digits passes, while "$0000001" with seven is refused although it is only
  // 1.
  const std::pair<const char*, int> addresses[] = {
      {"8192", 0x2000}, {"$2000", 0x2000}, {"0x2000", 0x2000}, {"0X2000", 0x2000}, {"$00FF00", 0xFF00},
      {"$FFFF", 0xFFFF}, {"65535", 0xFFFF}, {"$10000", -1}, {"70000", -1}, {"$", -1}, {"0x", -1},
      {" $2000", -1}, {"-1", -1}, {"2_000", -1}, {"", -1}, {"$0000001", -1}, {"0xg", -1}};
  for (const auto& [text, expected] : addresses) {
    const auto address = parseAddress(text);
    if (expected < 0) {
      EXPECT_FALSE(address.has_value()) << text;
    } else {
      EXPECT_EQ(address, uint16_t(expected)) << text;
    }
  }

  // Characters before the first letter are dropped, so "9lives" gives "LIVES" and "2048" leaves
  // nothing and falls back to "PROGRAM". The 20 letters are cut to 15.
  const std::pair<const char*, const char*> names[] = {
      {"hello-world.bin", "HELLOWORLD.BIN"}, {"2048", "PROGRAM"}, {"my game", "MYGAME"}, {".hidden", "HIDDEN"},
      {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNO"}, {"", "PROGRAM"}, {"9lives", "LIVES"}, {"caf\xc3\xa9", "CAF"}};
  for (const auto& [text, expected] : names) EXPECT_EQ(prodosName(text), expected) << text;

  // An empty path stays empty instead of turning into the folder, so a path that was not given can
  // still be told apart.
  EXPECT_EQ(absolute("/a/b", ""), "");
  // A project path without a folder leaves its paths relative, never under "/".
  EXPECT_EQ(absolute("", "build/game"), "build/game");
  EXPECT_EQ(absolute("", "./build/../game"), "game");
  EXPECT_EQ(absolute("/a/b", "/x/./y//z"), "/x/y/z");
  EXPECT_EQ(absolute("/a/b", "../src/x.s"), "/a/src/x.s");
  EXPECT_EQ(absolute("/a/b", "./c/../d"), "/a/b/d");
  // Going up from the root stays at the root.
  EXPECT_EQ(absolute("/", "../../x"), "/x");
  // The tilde is an ordinary folder name here and is not expanded to a home folder.
  EXPECT_EQ(absolute("/a", "~/x"), "/a/~/x");
}
