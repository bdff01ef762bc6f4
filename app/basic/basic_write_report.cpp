/*
 * Builds the message shown after a program has been written to memory. It adds the duplicates the
 * writer reported to a second pass over the editor text, which finds the lines the writer skipped.
 */
#include "app/basic/basic_write_report.h"

#include "app/basic/basic_lines.h"
#include "app/basic/basic_tokenizer.h"

namespace k7m::native::basic {

namespace {

std::string joined(const std::vector<std::int32_t>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace

std::vector<std::int32_t> unwrittenLines(std::string_view text) {
  std::vector<std::int32_t> skipped;
  const auto lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    // The writer's own reading of one line decides, so the two never disagree.
    std::vector<std::int32_t> duplicates;
    // Each line is parsed alone, so `duplicates` stays empty and is thrown away.
    if (parseSource(lines[i].c_str(), duplicates).empty()) skipped.push_back(static_cast<std::int32_t>(i + 1));
  }
  return skipped;
}

WriteReport writeMessage(const BasicWriteResult& result, std::string_view text) {
  WriteReport report;
  report.text = "Wrote " + std::to_string(result.lines) + " lines into memory";
  const auto& duplicates = result.duplicateLines;
  if (duplicates.size() == 1)
    report.text += "; line " + std::to_string(duplicates[0]) + " is given twice and the later one was written";
  else if (duplicates.size() > 1)
    report.text += "; lines " + joined(duplicates) + " are given twice and the later ones were written";
  const auto skipped = unwrittenLines(text);
  if (skipped.size() == 1)
    report.text += "; editor line " + std::to_string(skipped[0]) +
                   " was not written: it has no line number from 0 to 63999 followed by a statement";
  else if (skipped.size() > 1)
    report.text += "; editor lines " + joined(skipped) +
                   " were not written: they have no line number from 0 to 63999 followed by a statement";
  // Set even though the write succeeded, because part of the text did not reach memory.
  report.isError = !duplicates.empty() || !skipped.empty();
  return report;
}

}  // namespace k7m::native::basic
