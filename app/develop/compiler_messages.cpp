/*
 * Turns the raw text of a build into a list of source positions with messages. parseIssues cuts
 * the output at line breaks and hands each line to matchLine, which splits it by hand into views
 * of file, line, column, severity and message. Lines that do not fit, that name a tool where the
 * file should be, or that carry neither severity nor column are dropped. The rest are copied into
 * Issue values, with file names resolved against the given folder.
 */
#include "app/develop/compiler_messages.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "app/develop/project.h"

namespace k7m::native::dev {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrSpace(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' '; }

// Numbers too long for 32 bits are held at the largest value rather than
// wrapped into a different line.
int32_t numberOf(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most INT32_MAX before the next multiplication and
    // the 64-bit sum cannot overflow, however many digits come.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return int32_t(value);
}

size_t digitsAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - at;
}

// The length of the shortest run of letters and spaces at the start of
// `text` that ends in Error, Warning or Note (first letter in either case);
// zero when there is none.
size_t severityLength(std::string_view text) {
  static constexpr const char* SUFFIXES[] = {"rror", "arning", "ote"};
  static constexpr const char* FIRST[] = {"Ee", "Ww", "Nn"};
  for (size_t end = 1; end <= text.size(); ++end) {
    if (!isLetterOrSpace(text[end - 1])) return 0;
    for (int kind = 0; kind < 3; ++kind) {
      const size_t tail = std::strlen(SUFFIXES[kind]);
      // A run too short for first letter and suffix is skipped, which also keeps the unsigned
      // subtraction below from wrapping. For "fatal error", end = 11 and tail = 4 give start = 6,
      // the "e".
      if (end < tail + 1) continue;
      const size_t start = end - tail - 1;
      if (text[start] != FIRST[kind][0] && text[start] != FIRST[kind][1]) continue;
      if (text.substr(start + 1, tail) == SUFFIXES[kind]) return end;
    }
  }
  return 0;
}

// The parts are views into the caller's text and must not outlive it; column and severity stay
// empty when the line has none.
struct Match {
  std::string_view file;
  std::string_view line;
  std::string_view column;
  std::string_view severity;
  std::string_view message;
};

// Matches one line the way the pattern
//   ^([^:(\s][^:(]*)(?::(\d+)(?::(\d+))?|\((\d+)\)):\s*([A-Za-z ]*?(?:[Ee]rror|[Ww]arning|[Nn]ote))?:?\s*(.*)$
// would, without a regular-expression engine whose recursion a long line
// could exhaust.
std::optional<Match> matchLine(std::string_view text) {
  if (text.empty() || text[0] == ':' || text[0] == '(' || isSpace(text[0])) return std::nullopt;
  Match match;
  const size_t fileEnd = text.find_first_of(":(");
  if (fileEnd == std::string_view::npos) return std::nullopt;
  match.file = text.substr(0, fileEnd);
  size_t at = fileEnd;
  if (text[at] == ':') {
    const size_t lineDigits = digitsAt(text, at + 1);
    if (lineDigits == 0) return std::nullopt;
    match.line = text.substr(at + 1, lineDigits);
    at += 1 + lineDigits;
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    const size_t columnDigits = digitsAt(text, at + 1);
    // Digits count as a column only when a colon follows. In "a.c:12:5: error: x" the 5 is the
    // column; in "a.c:12:5 items" it stays at the start of the message.
    if (columnDigits > 0 && at + 1 + columnDigits < text.size() && text[at + 1 + columnDigits] == ':') {
      match.column = text.substr(at + 1, columnDigits);
      at += 1 + columnDigits;
    }
  } else {
    const size_t lineDigits = digitsAt(text, at + 1);
    if (lineDigits == 0 || at + 1 + lineDigits >= text.size() || text[at + 1 + lineDigits] != ')') return std::nullopt;
    match.line = text.substr(at + 1, lineDigits);
    at += 2 + lineDigits;
    if (at >= text.size() || text[at] != ':') return std::nullopt;
  }
  ++at;  // the colon
  while (at < text.size() && isSpace(text[at])) ++at;
  const size_t severity = severityLength(text.substr(at));
  if (severity > 0) {
    match.severity = text.substr(at, severity);
    at += severity;
  }
  if (at < text.size() && text[at] == ':') ++at;
  while (at < text.size() && isSpace(text[at])) ++at;
  match.message = text.substr(at);
  // The pattern's "." stops at a line break.
  if (match.message.find('\r') != std::string_view::npos) return std::nullopt;
  return match;
}

bool isToolName(std::string_view file) {
  if (file == "make" || file == "ld65" || file == "ca65" || file == "cl65") return true;
  return file.size() > 4 && file.substr(0, 5) == "make[";
}

// Notes count as warnings; any other severity, an empty one included, leaves the issue an error,
// which is how a failed build counts it.
bool namesWarning(std::string_view severity) {
  std::string upper(severity);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return upper.find("WARNING") != std::string::npos || upper.find("NOTE") != std::string::npos;
}

}  // namespace

std::vector<Issue> parseIssues(const std::string& output, const std::string& folder) {
  std::vector<Issue> issues;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<Match> match = matchLine(line);
    if (!match || isToolName(match->file)) continue;
    // A line such as "notes:12: done" has only a file and a number, too little to tell a message
    // from ordinary output; a severity or a column is needed as well.
    if (match->severity.empty() && match->column.empty()) continue;
    Issue issue;
    issue.file = absolute(folder, std::string(match->file));
    issue.line = numberOf(match->line);
    issue.column = match->column.empty() ? 0 : numberOf(match->column);
    issue.warning = namesWarning(match->severity);
    issue.message = std::string(match->message);
    issues.push_back(std::move(issue));
  }
  return issues;
}

}  // namespace k7m::native::dev
