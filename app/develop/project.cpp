/*
 * Reads a project file into settings the build and the start can use, and matches machine names to
 * the known profiles. The text first becomes a flat map of strings through a small JSON reader,
 * which knows nothing of what the members mean. The parser then picks out the members it knows,
 * makes paths complete against the project's folder, checks the start mode and addresses, and
 * derives a valid ProDOS name. The first problem found ends the reading with a message for the
 * user.
 */
#include "app/develop/project.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

namespace k7m::native::dev {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The characters of an unquoted value. They cover numbers such as 2051 or 0x0803 and words such as
// true, but not "$", so an address written $0803 has to stand in quotes.
bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A cursor over the text, moving only forward. It keeps a reference, so the text must outlive it,
// and `peek` may only be called when `atEnd` is false.
class Reader {
 public:
  explicit Reader(const std::string& text) : text(text) {}

  void skipSpace() {
    while (at < text.size() && isSpace(text[at])) ++at;
  }
  bool atEnd() const { return at >= text.size(); }
  char peek() const { return text[at]; }

  // A quoted string starting at the opening quote; false when it never ends.
  bool readString(std::string& out) {
    ++at;
    out.clear();
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last character has nothing to escape; the loop then ends and the
      // string counts as unterminated.
      if (at >= text.size()) {
        out += '\\';
        continue;
      }
      const char escaped = text[at++];
      // An escaped quote or backslash stands for itself, which is how a build command can contain
      // quotes.
      out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return false;
  }

  // Returns an empty string, without moving, when the next character cannot belong to a token; the
  // caller takes that as a syntax error.
  std::string readToken() {
    const size_t start = at;
    while (at < text.size() && isTokenChar(text[at])) ++at;
    return text.substr(start, at - start);
  }

  size_t position() const { return at; }
  void advance() { ++at; }

 private:
  const std::string& text;
  size_t at = 0;
};

// Positions count from 0 inside the reader and from 1 in the message.
std::string syntaxError(size_t position) {
  return "The project file is not valid JSON (near character " + std::to_string(position + 1) + ").";
}

// Accepts one flat object. Values are kept as text whether quoted or not, so 2051 and "2051" are
// the same to the caller. A nested object or array fails because its bracket yields an empty
// token. Of a repeated key the last value stays, and text after the closing brace is not looked
// at.
bool readObject(const std::string& text, std::map<std::string, std::string>& members, std::string& error) {
  Reader reader(text);
  reader.skipSpace();
  if (reader.atEnd() || reader.peek() != '{') {
    error = "A project file is a JSON object, in braces.";
    return false;
  }
  reader.advance();
  reader.skipSpace();
  if (!reader.atEnd() && reader.peek() == '}') return true;
  for (;;) {
    if (reader.atEnd()) {
      error = syntaxError(reader.position());
      return false;
    }
    // After a comma a key must follow, so a trailing comma before the closing brace is an error.
    reader.skipSpace();
    if (reader.atEnd() || reader.peek() != '"') {
      error = syntaxError(reader.position());
      return false;
    }
    std::string key;
    if (!reader.readString(key)) {
      error = syntaxError(reader.position());
      return false;
    }
    reader.skipSpace();
    if (reader.atEnd() || reader.peek() != ':') {
      error = syntaxError(reader.position());
      return false;
    }
    reader.advance();
    reader.skipSpace();
    if (reader.atEnd()) {
      error = syntaxError(reader.position());
      return false;
    }
    std::string value;
    if (reader.peek() == '"') {
      if (!reader.readString(value)) {
        error = syntaxError(reader.position());
        return false;
      }
    } else {
      value = reader.readToken();
      if (value.empty()) {
        error = syntaxError(reader.position());
        return false;
      }
    }
    members[key] = value;
    reader.skipSpace();
    if (reader.atEnd()) {
      error = syntaxError(reader.position());
      return false;
    }
    const char next = reader.peek();
    reader.advance();
    if (next == '}') return true;
    if (next != ',') {
      // The reader has already stepped over the wrong character, hence the step back: in {"a":1;}
      // the semicolon is at index 6 and is reported as character 7.
      error = syntaxError(reader.position() - 1);
      return false;
    }
  }
}

// A bare file name gives an empty folder, which `absolute` takes as nothing to put in front; a
// file directly under the root keeps "/" so that it stays rooted.
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last extension goes: "game.v2.bin" becomes "game.v2". A name whose only dot comes
// first, such as ".profile", stays whole instead of becoming empty.
std::string stemOf(const std::string& path) {
  const std::string name = lastComponent(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

// Reads "$0803", "0x0803" and "2051" as the same address. A prefix with no digits after it is
// refused, as is any stray character, so a mistyped address never passes in part.
std::optional<uint16_t> parseAddress(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string digits = text;
  int base = 10;
  if (digits[0] == '$') {
    base = 16;
    digits.erase(0, 1);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  // Six digits leave room for leading zeros while the value, at most $FFFFFF, cannot overflow 32
  // bits before the range check.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * uint32_t(base) + uint32_t(digit);
  }
  if (value > 0xFFFF) return std::nullopt;
  return uint16_t(value);
}

// ProDOS names have up to 15 letters, digits and dots and begin with a letter. "my-game 2" becomes
// "MYGAME2"; "2048" loses all its characters, since none is a letter, and becomes "PROGRAM".
std::string prodosName(const std::string& text) {
  std::string kept;
  for (char raw : text) {
    char c = raw;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') kept += c;
  }
  size_t first = 0;
  while (first < kept.size() && !(kept[first] >= 'A' && kept[first] <= 'Z')) ++first;
  kept.erase(0, first);
  if (kept.empty()) return "PROGRAM";
  return kept.substr(0, 15);
}

// Works on the text alone, without asking the file system, so links are not followed. With the
// folder "/work/game", the path "../out/./prog" becomes "/work/out/prog". An empty path stays
// empty, so a member left out of the project does not turn into the folder itself. With a relative
// folder the result is relative too.
std::string absolute(const std::string& folder, const std::string& path) {
  if (path.empty()) return "";
  const std::string joined = path[0] == '/' || folder.empty() ? path : folder + "/" + path;
  const bool rooted = !joined.empty() && joined[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    start = end + 1;
    // Empty parts come from doubled or trailing slashes, also from joining onto the folder "/".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Above the root ".." has nowhere to go and is dropped; in a relative path it must be kept,
      // or "../../x" would point to another place.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string result = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  // A relative path that cancels out, such as "a/..", means the current folder, which an empty
  // string would not say.
  if (result.empty()) return std::string(1, '.');
  return result;
}

// Sets `error` whenever it returns nothing. Only "output" is required; unknown members are
// ignored, and the machine name is kept as written, without being looked up here.
std::optional<Project> parseProject(const std::string& text, const std::string& projectPath, std::string& error) {
  std::map<std::string, std::string> members;
  std::string problem;
  if (!readObject(text, members, problem)) {
    error = problem;
    return std::nullopt;
  }
  // A missing member and an empty one look alike from here on; both mean that the default applies.
  auto value = [&members](const char* key) {
    const auto found = members.find(key);
    return found == members.end() ? std::string() : found->second;
  };

  Project project;
  project.path = projectPath;
  project.folder = parentOf(projectPath);
  project.title = stemOf(projectPath);
  project.build = value("build");
  const std::string output = value("output");
  if (output.empty()) {
    error = "The project does not say what the build makes: give it an \"output\".";
    return std::nullopt;
  }
  project.output = absolute(project.folder, output);
  project.symbols = absolute(project.folder, value("symbols"));
  project.disk = absolute(project.folder, value("disk"));
  project.machine = value("machine");

  const std::string start = value("start");
  if (start.empty() || start == "auto") {
    project.start = StartMode::Auto;
  } else if (start == "memory") {
    project.start = StartMode::Memory;
  } else if (start == "disk") {
    project.start = StartMode::Disk;
  } else {
    error = "\"start\" is auto, memory or disk, not \"" + start + "\".";
    return std::nullopt;
  }

  for (const char* key : {"load", "entry"}) {
    const std::string text = value(key);
    if (text.empty()) continue;
    const std::optional<uint16_t> address = parseAddress(text);
    if (!address) {
      const std::string name = key;
      error = "\"" + name + "\" is not an address: \"" + text + "\".";
      return std::nullopt;
    }
    (std::string(key) == "load" ? project.load : project.entry) = address;
  }

  const std::string name = value("name");
  // A given name goes through the same cleaning as one derived from the output, so either way the
  // result fits a ProDOS directory.
  project.fileName = prodosName(name.empty() ? stemOf(project.output) : name);
  return project;
}

// Finds a profile by key, display name or short name, ignoring case; the first match in the table
// wins, and an unknown name gives null.
const MachineProfile* projectMachine(const std::string& name) {
  const auto same = [&name](const char* word) {
    // The lengths are compared first because `std::equal` gets no end for `word` and would
    // otherwise read past it.
    return word != nullptr && name.size() == std::strlen(word) &&
           std::equal(name.begin(), name.end(), word, [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (const MachineProfile* profile : MACHINE_PROFILES) {
    if (same(profile->key) || same(profile->displayName) || same(profile->shortName)) return profile;
  }
  return nullptr;
}

// Gives each key with its display name in brackets, in table order; `projectMachine` accepts
// either form.
std::string projectMachineNames() {
  std::string names;
  for (const MachineProfile* profile : MACHINE_PROFILES) {
    if (!names.empty()) names += ", ";
    names += std::string(profile->key) + " (" + profile->displayName + ")";
  }
  return names;
}

}  // namespace k7m::native::dev
