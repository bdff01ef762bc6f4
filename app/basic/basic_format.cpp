/*
 * Tidies and renumbers program text. Both operations start from parseEntries, which splits the
 * text into numbered entries in rising order; format then aligns the numbers, indents and
 * capitalises. renumber first builds the complete map from old to new numbers, then rewrites the
 * branch targets and hands the joined lines to format. Input it refuses comes back unchanged, and
 * renumberMessage words either outcome.
 */
#include "app/basic/basic_format.h"

#include <algorithm>
#include <array>

#include "app/basic/basic_lines.h"

namespace k7m::native::basic {

namespace {

// Starting at 1 gives 0 its one digit; 100 gives 3.
std::int32_t digitCount(std::int32_t value) {
  std::int32_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Only the text is folded to capitals, so word must be given in capitals. What follows the word is
// not looked at.
bool wordAt(std::string_view text, std::size_t position, std::string_view word) {
  if (position + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(text[position + i]) != word[i]) return false;
  return true;
}

std::string capitalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  bool data = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      out += c;
      continue;
    }
    if (quoted) {
      out += c;
      continue;
    }
    // Quotes are handled before this point, so a colon inside a quoted DATA item does not end the
    // data.
    if (data) {
      out += c;
      if (c == ':') data = false;
      continue;
    }
    // A letter just before means that the position is inside a longer word, where REM or DATA is
    // not a statement.
    const bool wordStart = i == 0 || !isLetter(text[i - 1]);
    if (wordStart && remarkAt(text, i)) {
      out += "REM";
      out.append(text.substr(i + 3));
      break;
    }
    if (wordStart && wordAt(text, i, "DATA")) {
      out += "DATA";
      // Three here and one from the loop step over the four letters of DATA.
      i += 3;
      data = true;
      continue;
    }
    out += upper(c);
  }
  return out;
}

// Rewrites the line numbers after GOSUB, GOTO, THEN and RESUME.
std::string rewriteReferences(std::string_view text, const std::map<std::int32_t, std::int32_t>& mapping) {
  struct Reference {
    std::string_view word;
    // Whether a comma may bring further numbers, as in ON X GOTO 10,20. THEN and RESUME take a
    // single one.
    bool list;
  };
  static constexpr std::array<Reference, 4> references{
      {{"GOSUB", true}, {"GOTO", true}, {"THEN", false}, {"RESUME", false}}};
  std::string out;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    // A closing quote has already switched quoted off, so it is tested for itself and copied with
    // the string.
    if (quoted || c == '"') {
      out += c;
      ++i;
      continue;
    }
    if (remarkAt(text, i)) {
      out.append(text.substr(i));
      break;
    }
    const Reference* found = nullptr;
    for (const auto& reference : references)
      if (wordAt(text, i, reference.word)) {
        found = &reference;
        break;
      }
    if (found == nullptr) {
      out += c;
      ++i;
      continue;
    }
    out.append(text.substr(i, found->word.size()));
    i += found->word.size();
    for (;;) {
      while (i < text.size() && text[i] == ' ') out += text[i++];
      const std::size_t digitsStart = i;
      while (i < text.size() && isDigit(text[i])) ++i;
      const std::size_t digits = i - digitsStart;
      // No number follows, as in THEN PRINT; the outer loop carries on from here with the rest of
      // the statement.
      if (digits == 0) break;
      const std::string_view run = text.substr(digitsStart, digits);
      bool replaced = false;
      // Five digits keep the value below 100000, so it cannot overflow; a longer run is copied as
      // it stands.
      if (digits <= 5) {
        std::int32_t value = 0;
        for (const char d : run) value = value * 10 + (d - '0');
        if (const auto it = mapping.find(value); it != mapping.end()) {
          out += std::to_string(it->second);
          replaced = true;
        }
      }
      // A target that is not a line of the program keeps its number.
      if (!replaced) out.append(run);
      if (!found->list) break;
      // Blanks are taken here only if a comma follows them; otherwise they are left for the outer
      // loop. With 10 mapped to 100 and 20 to 110, GOTO 10, 20 becomes GOTO 100, 110.
      std::size_t look = i;
      while (look < text.size() && text[look] == ' ') ++look;
      if (look >= text.size() || text[look] != ',') break;
      out.append(text.substr(i, look + 1 - i));
      i = look + 1;
    }
  }
  return out;
}

}  // namespace

std::vector<Entry> parseEntries(std::string_view text) {
  std::vector<Entry> entries;
  for (const auto& raw : splitLines(text)) {
    const std::string line = trim(raw);
    // Blank lines vanish, whereas a number with nothing after it stays as an entry with empty
    // text.
    if (line.empty()) continue;
    Entry entry;
    if (const auto number = lineNumber(line)) {
      std::size_t i = 0;
      while (i < line.size() && isDigit(line[i])) ++i;
      entry.number = *number;
      entry.text = trim(std::string_view(line).substr(i));
    } else {
      entry.text = line;
    }
    entries.push_back(std::move(entry));
  }
  // The stable sort keeps lines that share a number, and those without one, in the order in which
  // they were written.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
  return entries;
}

std::string format(std::string_view text) {
  const auto entries = parseEntries(text);
  std::int32_t width = 0;
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.number >= 0) width = std::max(width, digitCount(entry.number));
    texts.push_back(entry.text);
  }
  // Takes all the texts at once, since the depth of a line depends on the lines before it.
  const auto levels = indentLevels(texts);
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\n';
    if (entries[i].number >= 0) {
      const std::string number = std::to_string(entries[i].number);
      // width is the largest digit count among the entries, so this subtraction cannot wrap below
      // zero.
      out.append(static_cast<std::size_t>(width) - number.size(), ' ');
      out += number;
      out += ' ';
    }
    out.append(static_cast<std::size_t>(levels[i]) * 2, ' ');
    out += capitalised(entries[i].text);
  }
  return out;
}

Renumbered renumber(std::string_view text, std::int32_t start, std::int32_t step) {
  Renumbered result;
  const auto entries = parseEntries(text);
  const auto numbered = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.number >= 0; });
  // A number past the largest would be dropped when the program is stored.
  if (numbered > 0 &&
      (start < 0 || step < 1 || start + (static_cast<std::int64_t>(numbered) - 1) * step > LARGEST_LINE_NUMBER)) {
    // The count is still reported for the message, while the text is returned without formatting
    // and the mapping stays empty.
    result.refused = true;
    result.renumbered = static_cast<std::int32_t>(numbered);
    result.text = std::string(text);
    return result;
  }
  // The map must be complete before any text is rewritten, because a GOTO may point to a later
  // line. 64 bits are used since next moves one step past the last number given out.
  std::int64_t next = start;
  for (const auto& entry : entries) {
    if (entry.number < 0) continue;
    result.mapping[entry.number] = static_cast<std::int32_t>(next);
    next += step;
  }
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += '\n';
    if (entry.number < 0) {
      // Kept as they stand (format puts them first) rather than lost.
      ++result.unnumbered;
    } else {
      ++result.renumbered;
      joined += std::to_string(result.mapping[entry.number]);
      joined += ' ';
    }
    // Lines without a number have their references rewritten too, so they still point at the same
    // targets.
    joined += rewriteReferences(entry.text, result.mapping);
  }
  result.text = format(joined);
  return result;
}

std::string renumberMessage(const Renumbered& result, std::int32_t start, std::int32_t step) {
  if (result.refused)
    return "Renumbering " + std::to_string(result.renumbered) + " lines from " + std::to_string(start) + " by " +
           std::to_string(step) + " would pass " + std::to_string(LARGEST_LINE_NUMBER) +
           ", the largest line number; the program is unchanged";
  std::string message = "Renumbered " + std::to_string(result.renumbered) +
                        (result.renumbered == 1 ? " line" : " lines") + " from " + std::to_string(start) + " by " +
                        std::to_string(step);
  if (result.unnumbered == 1)
    message += "; 1 line without a number was kept at the top";
  else if (result.unnumbered > 1)
    message += "; " + std::to_string(result.unnumbered) + " lines without a number were kept at the top";
  return message;
}

}  // namespace k7m::native::basic
