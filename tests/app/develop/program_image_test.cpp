#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/develop/program_image.h"
#include "support/testdata.h"

using namespace k7m::native::dev;

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

struct Entry {
  uint32_t id;
  std::vector<uint8_t> data;
  uint32_t lengthOverride = 0;  // claims more than is there when set
};

std::vector<uint8_t> appleSingle(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out(24, 0);
  out[1] = 0x05;
  out[2] = 0x16;
  out[5] = 0x02;
  out.push_back(uint8_t(entries.size() >> 8));
  out.push_back(uint8_t(entries.size()));
  uint32_t offset = uint32_t(26 + 12 * entries.size());
  for (const Entry& entry : entries) {
    put32(out, entry.id);
    put32(out, offset);
    put32(out, entry.lengthOverride ? entry.lengthOverride : uint32_t(entry.data.size()));
    offset += uint32_t(entry.data.size());
  }
  for (const Entry& entry : entries) out.insert(out.end(), entry.data.begin(), entry.data.end());
  return out;
}

Entry prodosInfo(uint8_t type, uint16_t aux) {
  return {11, {0x00, 0xC3, 0x00, type, 0x00, 0x00, uint8_t(aux >> 8), uint8_t(aux)}};
}

Project projectWith(std::optional<uint16_t> load = std::nullopt, std::optional<uint16_t> entry = std::nullopt) {
  Project project;
  project.output = "/p/build/game";
  project.load = load;
  project.entry = entry;
  return project;
}

std::string read(const std::vector<uint8_t>& bytes, const Project& project, const std::string& dbg,
                 std::optional<Program>& program) {
  std::string error;
  program = readProgram(bytes, project, dbg, error);
  return error;
}

}  // namespace

TEST(ProgramImage, AppleSingleFiles) {
  std::optional<Program> program;
  const std::vector<uint8_t> code(100, 0xEA);

  // cc65's usual output: a BIN file whose aux type is its load address.
  EXPECT_EQ(read(appleSingle({prodosInfo(0x06, 0x0803), {1, code}}), projectWith(), "", program), "");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->load, 0x0803);
  EXPECT_EQ(program->entry, 0x0803);
  EXPECT_EQ(program->fileType, 0x06);
  EXPECT_EQ(program->auxType, 0x0803);
  EXPECT_TRUE(program->fromAppleSingle);
  EXPECT_EQ(program->bytes, code);

  // A system program loads at $2000 whatever its aux type; the project wins.
  read(appleSingle({{1, code}, prodosInfo(0xFF, 0x0000)}), projectWith(), "", program);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->load, 0x2000);
  read(appleSingle({{1, code}, prodosInfo(0xFF, 0x0000)}), projectWith(0x4000, 0x4003), "", program);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->load, 0x4000);
  EXPECT_EQ(program->entry, 0x4003);

  // Without the ProDOS entry nothing says where it loads: refused, unless
  // the project says.
  const std::string noInfo = read(appleSingle({{1, code}}), projectWith(), "", program);
  EXPECT_FALSE(program);
  EXPECT_NE(noInfo.find("does not say where it loads"), std::string::npos) << noInfo;
  read(appleSingle({{1, code}}), projectWith(0x6000), "", program);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->load, 0x6000);
  EXPECT_EQ(program->fileType, 0x06);

  const std::string noData = "The AppleSingle file has no data in it.";
  EXPECT_EQ(read(appleSingle({}), projectWith(), "", program), noData);
  EXPECT_EQ(read(appleSingle({prodosInfo(0x06, 0x0803)}), projectWith(), "", program), noData);
  // A data fork running past the end of the file is skipped.
  EXPECT_EQ(read(appleSingle({prodosInfo(0x06, 0x0803), {1, code, 5000}}), projectWith(), "", program), noData);
  EXPECT_EQ(read(appleSingle({prodosInfo(0x06, 0x0803), {1, {}}}), projectWith(), "", program), "game is empty.");
  // A header claiming thousands of entries ends where the file does.
  std::vector<uint8_t> lying = appleSingle({prodosInfo(0x06, 0x0803), {1, code}});
  lying[24] = 0xFF;
  lying[25] = 0xFF;
  EXPECT_EQ(read(lying, projectWith(), "", program), "");
}

TEST(ProgramImage, RawFilesAndTheIoLimit) {
  std::optional<Program> program;
  const std::string nowhere =
      "Nothing says where game loads: give the project a \"load\" address, or its \"symbols\" (the .dbg).";

  // A binary-file header: load address and length of the rest.
  std::vector<uint8_t> withHeader = {0x00, 0x30, 0x00, 0x10};
  withHeader.resize(4100, 0x60);
  EXPECT_EQ(read(withHeader, projectWith(), "", program), "");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->load, 0x3000);
  EXPECT_EQ(program->bytes.size(), 4096u);
  EXPECT_EQ(program->auxType, 0x3000);
  EXPECT_FALSE(program->fromAppleSingle);
  // The project's load takes the whole file, header included.
  read(withHeader, projectWith(0x4000), "", program);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->bytes.size(), 4100u);

  EXPECT_EQ(read({1, 2, 3, 4, 5, 6}, projectWith(), "", program), nowhere);
  EXPECT_EQ(read({}, projectWith(), "", program), nowhere);
  EXPECT_EQ(read({}, projectWith(0x2000), "", program), "game is empty.");

  const std::vector<uint8_t> fits(0x1000, 0xEA);
  EXPECT_EQ(read(fits, projectWith(0xB000), "", program), "");
  std::vector<uint8_t> tooLong(0x1001, 0xEA);
  EXPECT_EQ(read(tooLong, projectWith(0xB000), "", program),
            "The program runs from $B000 past $BFFF, into the I/O space.");

  // The debug file's lowest written segment places a raw file.
  const std::string dbg =
      "version\tmajor=2,minor=0\n"
      "seg\tid=0,name=\"CODE\",start=0x000803,size=0x0100,addrsize=absolute,type=ro,oname=\"game\",ooffs=0\n"
      "seg\tid=1,name=\"NULL\",start=0x000000,size=0x0000,addrsize=absolute,type=rw,oname=\"game\"\n"
      "seg\tid=2,name=\"BSS\",start=0x000400,size=0x0010,addrsize=absolute,type=rw\n"
      "seg\tid=3,name=\"HUGE\",start=0x1234567890ABCDEF0123,size=0x10,oname=\"game\"\n";
  read({1, 2, 3}, projectWith(), dbg, program);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->load, 0x0803);
  EXPECT_EQ(loadAddressFromDbg(dbg), 0x0803);
  EXPECT_FALSE(loadAddressFromDbg("seg\tstart=0x10000,size=0x10,oname=\"x\"\n").has_value());
  EXPECT_FALSE(loadAddressFromDbg("").has_value());
}

// What Debian's cc65 makes for the Apple II is an AppleSingle file at $0803,
// and its debug file agrees.
TEST(ProgramImage, RealCc65Output) {
  if (std::system("command -v cl65 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tessan-program-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "hello.c") << "#include <stdio.h>\nint main(void) { puts(\"HI\"); return 0; }\n";
  const std::string command = "cd '" + folder.string() + "' && cl65 -t apple2 -g -Wl --dbgfile,hello.dbg -o hello hello.c";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto bytes = tessan::test::readBytes(folder / "hello");
  ASSERT_TRUE(bytes);
  std::ifstream dbgFile(folder / "hello.dbg");
  const std::string dbg((std::istreambuf_iterator<char>(dbgFile)), std::istreambuf_iterator<char>());
  std::optional<Program> program;
  EXPECT_EQ(read(*bytes, projectWith(), dbg, program), "");
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->fromAppleSingle);
  EXPECT_EQ(program->load, 0x0803);
  EXPECT_EQ(program->fileType, 0x06);
  // The debug file also lists the AppleSingle header's own segment below
  // $0803, which is why the file's own entry wins for AppleSingle output.
  EXPECT_TRUE(loadAddressFromDbg(dbg).has_value());
  std::filesystem::remove_all(folder);
}
