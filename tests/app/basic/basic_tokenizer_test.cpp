/*
 * Checks the translation of BASIC source into the bytes an Apple II keeps in memory. Source passes
 * through parseSource, which picks out, sorts and deduplicates numbered lines, then tokenizeLine,
 * which replaces keywords by single bytes, and tokenizeBasicProgram joins the results with links
 * for a load address. Expected bytes are written by hand, taken from a ROM-built image, or
 * obtained by listing an image and tokenizing it again. Both tokenizing and these tests rely on
 * the keyword list running from longest to shortest.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_detokenizer.h"
#include "app/basic/basic_tokenizer.h"
#include "sample_programs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using k7m::tokenizeBasicProgram;

// The token bytes of the single line "10 <text>", without link, number and
// terminator.
Bytes lineTokens(const std::string& text) { return k7m::tokenizeLine(text, k7m::buildKeywordList()); }

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes two digits per byte and ignores a single digit left at the end. std::stoi throws if a pair
// does not start with a hex digit, so a damaged constant fails the test.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string list(const Bytes& image) {
  return k7m::BasicDetokenizer::detokenizeApplesoft(image.data(), static_cast<std::int32_t>(image.size()), false);
}

TEST(BasicTokenizer, WholeImagesOfKnownPrograms) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // Each line is a link to the next line, the line number, both low byte first, then the tokens
  // and a zero; a zero link ends the program. For 10 PRINT at 0x0801 that is 6 bytes, so the link
  // is 0x0807, stored as 07 08. The last row shows that 0 is a valid number and that 63999 is
  // stored as FF F9.
  const Case cases[] = {
      {"10 PRINT", {0x07, 0x08, 0x0A, 0x00, 0xBA, 0x00, 0x00, 0x00}},
      {"10 HOME:PRINT \"HI\"", {0x0D, 0x08, 0x0A, 0x00, 0x97, 0x3A, 0xBA, 0x22, 0x48, 0x49, 0x22, 0x00, 0x00, 0x00}},
      {"20 REM  NOTE", {0x0D, 0x08, 0x14, 0x00, 0xB2, 0x20, 0x20, 0x4E, 0x4F, 0x54, 0x45, 0x00, 0x00, 0x00}},
      {"30 DATA 1, 2 ,3:PRINT",
       {0x11, 0x08, 0x1E, 0x00, 0x83, 0x20, 0x31, 0x2C, 0x20, 0x32, 0x20, 0x2C, 0x33, 0x3A, 0xBA, 0x00, 0x00, 0x00}},
      {"10 WORD", {0x09, 0x08, 0x0A, 0x00, 0x57, 0xCE, 0x44, 0x00, 0x00, 0x00}},
      {"63999 END\n0 END", {0x07, 0x08, 0x00, 0x00, 0x80, 0x00, 0x0D, 0x08, 0xFF, 0xF9, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const k7m::BasicProgramImage image = tokenizeBasicProgram(c.text, 0x0801);
    EXPECT_EQ(image.bytes, c.bytes) << c.text;
    EXPECT_TRUE(image.duplicateLines.empty());
  }
  EXPECT_EQ(tokenizeBasicProgram("10 PRINT", 0x0801).lineCount, 1);
}

TEST(BasicTokenizer, LineTokens) {
  struct Case {
    const char* text;
    Bytes tokens;
  };
  // Blanks are dropped except in strings, remarks and DATA, while tabs stay. DATA lasts until a
  // colon outside quotes, so the PRINT after it becomes a token again, but a remark takes the rest
  // of the line. Brace groups turn into their bytes even in strings and remarks. HCOLOR= and SCRN(
  // include their last character, so no separate token for = and no parenthesis follows. In ATOB
  // the scan meets AT first, which leaves OB, and ATN wins over AT because it is longer.
  const Case cases[] = {
      {"? X", {0xBA, 'X'}},
      {"print x", {0xBA, 'x'}},
      {"PRINT \"A B\" ; C", {0xBA, '"', 'A', ' ', 'B', '"', ';', 'C'}},
      {"REM  NOTE", {0xB2, ' ', ' ', 'N', 'O', 'T', 'E'}},
      {"REM ?:PRINT", {0xB2, ' ', '?', ':', 'P', 'R', 'I', 'N', 'T'}},
      {"DATA 1, 2 ,3:PRINT", {0x83, ' ', '1', ',', ' ', '2', ' ', ',', '3', ':', 0xBA}},
      {"DATA \"A:B\", C:D", {0x83, ' ', '"', 'A', ':', 'B', '"', ',', ' ', 'C', ':', 'D'}},
      {"DATA ?", {0x83, ' ', '?'}},
      {"PRINT \"OPEN: END", {0xBA, '"', 'O', 'P', 'E', 'N', ':', ' ', 'E', 'N', 'D'}},
      {"PRINT \"{ctrl-g}\"", {0xBA, '"', 7, '"'}},
      {"REM {DEL}{chr:123}{^A}", {0xB2, ' ', 127, '{', 1}},
      {"A={B}", {'A', 0xD0, '{', 'B', '}'}},
      {"{ctrl-d}", {4}},
      {"WORD", {'W', 0xCE, 'D'}},
      {"FOR I=ATOB", {0x81, 'I', 0xD0, 0xC5, 'O', 'B'}},
      {"X=ATN(1)", {'X', 0xD0, 0xE1, '(', '1', ')'}},
      {"HGR2:HGR", {0x90, ':', 0x91}},
      {"ONERR GOTO 9:ON X GOTO 1", {0xA5, 0xAB, '9', ':', 0xB4, 'X', 0xAB, '1'}},
      {"NOTRACE:IF NOT X", {0x9C, ':', 0xAD, 0xC6, 'X'}},
      {"HCOLOR=3:SCRN(1,2)", {0x92, '3', ':', 0xD7, '1', ',', '2', ')'}},
      {"A$=LEFT$(B$,1)+MID$(C$,2)",
       {'A', '$', 0xD0, 0xE8, '(', 'B', '$', ',', '1', ')', 0xC8, 0xEA, '(', 'C', '$', ',', '2', ')'}},
      {"\tX\t=1", {'\t', 'X', '\t', 0xD0, '1'}},
  };
  for (const Case& c : cases) EXPECT_EQ(lineTokens(c.text), c.tokens) << c.text;
}

// Two places where this tokenizer parts from the ROM on purpose: a keyword
// is never spelled with blanks inside it, and AT is taken by longest match
// even before N or O (where the ROM refuses it).
TEST(BasicTokenizer, KeywordsAreNeverSpreadOverBlanks) {
  EXPECT_EQ(lineTokens("P R I N T"), bytesOf("PRINT"));
  // The blank before THEN matters: if blanks were skipped while matching, the A and the T would
  // form AT. For the same reason A TO B yields TO here, while ATOB in the table above yields AT.
  EXPECT_EQ(lineTokens("IF A THEN 10"), (Bytes{0xAD, 'A', 0xC4, '1', '0'}));
  EXPECT_EQ(lineTokens("FOR I=A TO B"), (Bytes{0x81, 'I', 0xD0, 'A', 0xC1, 'B'}));
}

// Text in another encoding (Latin-1, Apple high-bit text, broken UTF-8) is
// stored byte for byte: a byte above 127 never takes the bytes after it
// along, so the quote, colon or keyword that follows still counts.
TEST(BasicTokenizer, BytesAboveAsciiStandForThemselves) {
  // In UTF-8, 0xE9 opens a three-byte sequence. Reading it that way would swallow the closing
  // quote and the colon, and the second PRINT would stay inside the string. 0xC3 and 0xF0 in the
  // next cases would take two and four bytes in the same way.
  EXPECT_EQ(lineTokens("PRINT \"caf\xE9\":PRINT"), (Bytes{0xBA, '"', 'c', 'a', 'f', 0xE9, '"', ':', 0xBA}));
  EXPECT_EQ(lineTokens("\xC3:PRINT"), (Bytes{0xC3, ':', 0xBA}));
  EXPECT_EQ(lineTokens("\xF0\"A\"PRINT"), (Bytes{0xF0, '"', 'A', '"', 0xBA}));
  EXPECT_EQ(lineTokens("REM \xC1\xC2\xA0\x8D"), (Bytes{0xB2, ' ', 0xC1, 0xC2, 0xA0, 0x8D}));
  // Valid UTF-8 is not special either: each of its bytes is kept.
  EXPECT_EQ(lineTokens("DATA \xC3\xA9,E"), (Bytes{0x83, ' ', 0xC3, 0xA9, ',', 'E'}));
}

TEST(BasicTokenizer, UnusableLinesAreDropped) {
  // The reasons differ: 64000 and 123456 are too large, 000010 has six digits although its value
  // is 10, a number with nothing but blanks after it has no statement, and the others do not begin
  // with a number.
  const char* unusable[] = {"64000 END", "123456 END", "000010 END", "10",      "10   \t",
                            "  REM",     "",           "X10 END",    "\n\r\n\r"};
  for (const char* text : unusable) {
    const k7m::BasicProgramImage image = tokenizeBasicProgram(text, 0x0801);
    // With no usable line the image is completely empty, without even the two zero bytes that end
    // a program.
    EXPECT_TRUE(image.bytes.empty()) << text;
    EXPECT_EQ(image.lineCount, 0) << text;
  }
  // A null pointer is accepted and gives the same result as a text without usable lines.
  const k7m::BasicProgramImage none = tokenizeBasicProgram(nullptr, 0x0801);
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_EQ(none.lineCount, 0);
  EXPECT_TRUE(none.duplicateLines.empty());

  // Leading zeros count as digits but not as value.
  const k7m::BasicProgramImage padded = tokenizeBasicProgram("  00010\tEND", 0x0801);
  // Five digits are still allowed, and the tab between the number and the statement is not stored,
  // unlike a tab inside the statement.
  EXPECT_EQ(padded.bytes, (Bytes{0x07, 0x08, 0x0A, 0x00, 0x80, 0x00, 0x00, 0x00}));
}

TEST(BasicTokenizer, LinesAreSortedAndTheLastOfEqualNumbersWins) {
  const k7m::BasicProgramImage image =
      tokenizeBasicProgram("10 HOME\n20 END\n10 TEXT\n5 GR\n10 NORMAL\n20 STOP\n", 0x0801);
  EXPECT_EQ(image.lineCount, 3);
  // Number 10 occurs three times but is reported once.
  EXPECT_EQ(image.duplicateLines, (std::vector<std::int32_t>{10, 20}));
  // Links are worked out after sorting and dropping duplicates: each line takes 6 bytes, so they
  // run 0x0807, 0x080D, 0x0813.
  EXPECT_EQ(image.bytes, (Bytes{0x07, 0x08, 0x05, 0x00, 0x88, 0x00,  // 5 GR
                                0x0D, 0x08, 0x0A, 0x00, 0x9D, 0x00,  // 10 NORMAL
                                0x13, 0x08, 0x14, 0x00, 0xB3, 0x00,  // 20 STOP
                                0x00, 0x00}));

  std::vector<std::int32_t> duplicates;
  // The second argument is filled by the call with the repeated numbers, while the returned lines
  // are already sorted, which puts 9 before 10.
  const std::vector<k7m::BasicLine> lines = k7m::parseSource("10 A\n10 B\n10 C\n9 D", duplicates);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "C");
  EXPECT_EQ(duplicates, (std::vector<std::int32_t>{10}));
}

TEST(BasicTokenizer, LineBreaks) {
  // CR, LF and CR LF are one break each; LF CR is two.
  for (const char* text : {"1 A\r2 B\n3 C\r\n4 D", "1 A\n\r2 B\r\n\r\n3 C\n4 D\r\n"}) {
    // The second text also holds empty lines, made by LF CR and by the doubled CR LF. They carry
    // no number and drop out, so both texts count four lines.
    EXPECT_EQ(tokenizeBasicProgram(text, 0x0801).lineCount, 4) << text;
  }
  std::vector<std::int32_t> duplicates;
  const std::vector<k7m::BasicLine> lines = k7m::parseSource("1 A \t\r\n", duplicates);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "A \t");  // trailing characters stay
}

TEST(BasicTokenizer, LinksFollowTheLoadAddressAndWrapAt64K) {
  const k7m::BasicProgramImage image = tokenizeBasicProgram("1 END\n2 END", 0xFFFC);
  // 0xFFFC + 6 = 0x10002 and 0x10008: only the low 16 bits are stored.
  EXPECT_EQ(image.bytes, (Bytes{0x02, 0x00, 0x01, 0x00, 0x80, 0x00, 0x08, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00}));
}

// What the Apple II Plus ROM's own line entry built from ALL_STATEMENTS_PROGRAM,
// typed line by line (control characters typed as themselves).
const char* const ROM_IMAGE_OF_ALL_STATEMENTS[] = {
    "26080a00b2202054455353414e2053414d504c453a20414c4c2053544154454d454e54530030081400973a893a9d0049",
    "081e008641283130292c42242835292c432528332c332900630828008149d031c13130c7323a41284929d049ca493a82",
    "49008b083200ba22535155415245533a20223b412831293b222c223b412833293bc03230293bc33229009c083c008422",
    "4e414d453f20223b4e2400aa084600ad4e24d02222c4363000c2085000ade3284e2429cf38c44e24d0e8284e242c3829",
    "00d8085a00ba2248454c4c4f2c20223b4e243b22212200e7086400b458ab3230302c33303000f6086e00b458b0343030",
    "2c35303000160978008320312c2032202c332c22413a42222c48454c4c4f20574f524c44002909820087502c512c522c",
    "53242c54243aae003c098c00be4b243aad4b24d1cf225922c480005c099600883aa0333a8d312c313a8e302c3339c532",
    "303a8f302c3339c53230007209a000913a92373a93302c30c13237392c313539009009aa00903a98303a99313a9431c5",
    "31302c31303a9531c532302c3230009a09b4009a3a9b3a9c00a409be009e3a9f3a9d00bb09c800b93736382ce2283736",
    "3929c8313a8c37363800cc09d20096353aa231303a8a303a8b3000dd09dc00a333383430303aa43230343800e709e600",
    "a5ab39303000ed09f000a600f709fa00a74d3aa84d000b0a0401a93235353ab534393135322c31323800250a0e01aa58",
    "d0d228c93129c8d328322e3529c8d428c9332900450a180159d0d5283029c8d6283029c8d7312c3229c8d8283029c8d9",
    "28302900730a22015ad0da283429c8db283129c8dc283229c8dd283129c8de283029c8df283029c8e0283029c8e12831",
    "2900af0a2c015324d0e428313229c8e728363529c8e92822414243222c3129c8ea282241424344222c322c32293a56d0",
    "e52822332229c8e6282241222900c70a3601b8c246285829d058ca58c8323abac24628332900dc0a4001adc641cd42ce",
    "43c4ba224c4f4749432200f70a4a0158d032cc33cb34c9313aad58cfd031cd58d1d039c4a100040b5401af22414d5045",
    "522200170b5e01ba2253484f5254205052494e542200230b6801b0313030303ab100290b7201b300350b7c01bb3abc3a",
    "bd3abf00440b860185312c323aac3ab63ab700580b9001bae72834293b22434154414c4f472200740b9a01b2203f203a",
    "205052494e5420494e20412052454d41524b00a50ba40183202251554f5445442c20434f4d4d41222c20202053504143",
    "454420202c3aba22414654455220444154412200bb0bae01ba22554e434c4f53454420535452494e4700d00bb80157d0",
    "312e354533c82e3235c93345c93200e80bc201ba2242454c4c07223ab22004434154414c4f4700040ccc01814ad031c1",
    "333a814bd031c1323aba4aca4b3a824b2c4a001f0cd60158d0e228c93136333834293aad58d1313238c434373000270c",
    "e001ab3130000000",
};

TEST(BasicTokenizer, ImageEqualsWhatTheRomBuilds) {
  std::string hex;
  // The strings have to be joined before decoding because they break inside program lines: the
  // link 0x0849 has its low byte at the end of the first string and its high byte at the start of
  // the second.
  for (const char* part : ROM_IMAGE_OF_ALL_STATEMENTS) hex += part;
  EXPECT_EQ(tokenizeBasicProgram(tessan::test::ALL_STATEMENTS_PROGRAM, 0x0801).bytes, fromHex(hex));
}

TEST(BasicTokenizer, TokenizeListTokenizeIsStable) {
  for (const char* program : {tessan::test::ALL_STATEMENTS_PROGRAM, tessan::test::UNTIDY_PROGRAM}) {
    const k7m::BasicProgramImage first = tokenizeBasicProgram(program, 0x0801);
    // Without this check, two empty images would compare equal and the loop would prove nothing.
    ASSERT_GT(first.lineCount, 0);
    const std::string listing = list(first.bytes);
    const k7m::BasicProgramImage second = tokenizeBasicProgram(listing.c_str(), 0x0801);
    // The listing may differ from the source in spacing and layout, so bytes are compared here.
    // From then on the text must be stable too: listing the second image has to repeat the first
    // listing exactly.
    EXPECT_EQ(second.bytes, first.bytes) << listing;
    EXPECT_EQ(list(second.bytes), listing);
  }
}

TEST(BasicTokenizer, KeywordList) {
  const std::vector<k7m::KeywordEntry>& keywords = k7m::buildKeywordList();
  ASSERT_EQ(keywords.size(), 107u);
  // Comparing addresses shows that both calls return the same list and do not build a new one each
  // time.
  EXPECT_EQ(&keywords, &k7m::buildKeywordList());
  // A matcher that takes the first entry that fits depends on this order; with ON ahead of ONERR,
  // the longer word would never be found. Entries of equal length may follow each other, hence GE.
  for (std::size_t i = 1; i < keywords.size(); ++i) EXPECT_GE(keywords[i - 1].length, keywords[i].length);
  for (const k7m::KeywordEntry& entry : keywords) {
    // Token bytes start at 0x80, so subtracting it gives the index into the name table: MID$ is
    // 0xEA - 0x80 = 106, the last of the 107 names.
    EXPECT_EQ(entry.text, k7m::APPLESOFT_TOKENS[entry.token - 0x80]);
    EXPECT_EQ(entry.length, static_cast<std::int32_t>(entry.text.size()));
  }
  // These names are C strings, so STREQ compares their characters; EXPECT_EQ would compare
  // pointers.
  EXPECT_STREQ(k7m::APPLESOFT_TOKENS[0xEA - 0x80], "MID$");
  EXPECT_STREQ(k7m::APPLESOFT_TOKENS[0xC5 - 0x80], "AT");
}

}  // namespace
