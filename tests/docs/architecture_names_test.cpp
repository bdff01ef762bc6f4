// The map of the run loop and the debugger in docs/ names the code's
// classes, members and files; a name that moves in the code and stays in
// the map sends its reader looking for nothing. Every `Scope::member` and
// every source path the map quotes is looked up in core/, host/ and app/.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = TESSAN_SOURCE_DIR;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool wordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The code without its comments, strings and character literals (each
// turned to spaces), so that only declarations are read.
std::string codeOnly(const std::string& text) {
  std::string out = text;
  size_t i = 0;
  const auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      blank(i, end == std::string::npos ? text.size() : end);
      i = end == std::string::npos ? text.size() : end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '"' && (i == 0 || !wordCharacter(text[i - 1]))) {
      // A raw string: R"delimiter( ... )delimiter"
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string close(1, ')');
      close.append(text, i + 2, open - i - 2);
      close.push_back('"');
      const size_t end = text.find(close, open);
      const size_t stop = end == std::string::npos ? text.size() : end + close.size();
      blank(i, stop);
      i = stop;
    } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      // A digit separator (1'000) is no quote.
      const char quote = text[i];
      size_t k = i + 1;
      while (k < text.size() && text[k] != quote && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      blank(i, k + 1);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// A class, struct, union, enum or namespace of that name, and the text
// between its braces.
struct Scope {
  std::string name;
  // What a scope declared outside its enclosing one is qualified by
  // (`struct CPU65816::Core {` stands for CPU65816).
  std::string qualifier;
  std::string body;
  bool isNamespace = false;
};

// From an opening brace, the position of its closing one.
size_t closingBrace(const std::string& code, size_t open) {
  int depth = 0;
  for (size_t i = open; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    if (code[i] == '}' && --depth == 0) return i;
  }
  return code.size();
}

std::vector<Scope> scopesIn(const std::string& code) {
  std::vector<Scope> scopes;
  static const std::regex DECLARATION(
      R"(\b(?:class|struct|union|namespace|enum(?:\s+(?:class|struct))?)\s+(?:alignas\s*\([^)]*\)\s*)?([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*(?:final\s*)?(?::[^;{}()]*)?\{)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), DECLARATION); it != std::sregex_iterator(); ++it) {
    const size_t open = size_t(it->position(0) + it->length(0) - 1);
    const size_t close = closingBrace(code, open);
    // A namespace written k7m::host names its innermost part.
    std::string name = (*it)[1].str(), qualifier;
    if (const size_t colons = name.rfind("::"); colons != std::string::npos) {
      qualifier = name.substr(0, colons);
      name = name.substr(colons + 2);
    }
    const bool isNamespace = it->str(0).compare(0, 9, "namespace") == 0;
    scopes.push_back({name, qualifier, code.substr(open + 1, close - open - 1), isNamespace});
  }
  return scopes;
}

// The text of a scope's own level: what nested braces and brackets hold is
// turned to spaces, so a member function's parameters and body do not count.
std::string ownLevel(const std::string& body) {
  std::string out = body;
  int braces = 0, parentheses = 0;
  for (char& c : out) {
    const char was = c;
    if (was == '}') --braces;
    if (was == ')') --parentheses;
    if ((braces > 0 || parentheses > 0) && was != '\n') c = ' ';
    if (was == '{') ++braces;
    if (was == '(') ++parentheses;
  }
  return out;
}

// Whether the scope's own level declares `member`: the name standing as a
// member function, a field, an enumerator or an alias would, or a nested
// scope of that name.
bool declares(const Scope& scope, const std::string& member) {
  const std::string level = ownLevel(scope.body);
  const std::regex name("(^|[^\\w:~])" + member + R"(\s*(\(|;|=|\{|\[|,|:[^:]|$))");
  if (std::regex_search(level, name)) return true;
  const std::regex nested(R"(\b(class|struct|union|enum(\s+(class|struct))?)\s+)" + member + R"(\b)");
  return std::regex_search(level, nested);
}

class Sources {
 public:
  Sources() {
    static const std::regex WORD(R"([A-Za-z_]\w*)");
    for (const char* folder : {"core", "host", "app"}) {
      for (const auto& entry : fs::recursive_directory_iterator(SOURCE / folder)) {
        if (!entry.is_regular_file()) continue;
        files.push_back(fs::relative(entry.path(), SOURCE).generic_string());
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp") continue;
        const std::string code = codeOnly(fileText(entry.path()));
        for (auto it = std::sregex_iterator(code.begin(), code.end(), WORD); it != std::sregex_iterator(); ++it)
          words.insert(it->str());
        for (Scope& scope : scopesIn(code)) scopes.push_back(std::move(scope));
      }
    }
  }

  // Whether the code (not its comments or strings) uses the word at all.
  bool uses(const std::string& word) const { return words.count(word) != 0; }

  // The qualifiers a scope of that name is declared under, where it is
  // declared outside its enclosing scope (`class CPU6502::Core {`) or nested
  // in a named one; a name two scopes share is read only with its qualifier.
  std::set<std::string> enclosersOf(const std::string& name) const {
    std::set<std::string> found;
    for (const Scope& scope : scopes) {
      if (scope.name != name) continue;
      if (!scope.qualifier.empty()) {
        found.insert(scope.qualifier);
        continue;
      }
      std::string encloser;
      for (const Scope& outer : scopes)
        if (&outer != &scope && contains(outer, scope) && !isNamespace(outer)) encloser = outer.name;
      found.insert(encloser);
    }
    return found;
  }

  // How many scopes of that name declare the member.
  size_t declaring(const std::string& name, const std::string& member) const {
    size_t count = 0;
    for (const Scope& scope : scopes)
      if (scope.name == name && declares(scope, member)) ++count;
    return count;
  }

  // The source files whose path, from the top of the tree, matches the
  // pattern (`*` any run of characters within a folder).
  size_t matching(const std::string& pattern) const {
    std::string expression;
    for (char c : pattern) {
      if (c == '*')
        expression += "[^/]*";
      else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/')
        expression += c;
      else
        expression += std::string("\\") + c;
    }
    const std::regex whole(expression);
    size_t count = 0;
    for (const std::string& file : files)
      if (std::regex_match(file, whole)) ++count;
    return count;
  }

  // Whether Scope::Inner::member names something: each part a scope nested
  // in the one before it (anywhere inside), the last one declared in its own.
  bool has(const std::vector<std::string>& parts) const {
    std::vector<const Scope*> candidates;
    for (const Scope& scope : scopes)
      if (scope.name == parts[0]) candidates.push_back(&scope);
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
      std::vector<const Scope*> inner;
      for (const Scope& scope : scopes) {
        if (scope.name != parts[i]) continue;
        for (const Scope* outer : candidates)
          if (contains(*outer, scope)) inner.push_back(&scope);
      }
      candidates = std::move(inner);
    }
    for (const Scope* scope : candidates)
      if (declares(*scope, parts.back())) return true;
    return false;
  }

 private:
  static bool isNamespace(const Scope& scope) { return scope.isNamespace; }

  static bool contains(const Scope& outer, const Scope& inner) {
    const std::string& q = inner.qualifier;
    if (!q.empty() && (q == outer.name || (q.size() > outer.name.size() + 2 &&
                                            q.compare(q.size() - outer.name.size() - 2, std::string::npos,
                                                      "::" + outer.name) == 0)))
      return true;
    return inner.body.size() < outer.body.size() && outer.body.find(inner.body) != std::string::npos;
  }

  std::vector<Scope> scopes;
  std::set<std::string> words;
  std::vector<std::string> files;
};

// The spans of a Markdown text between backticks.
std::vector<std::string> quoted(const std::string& text) {
  std::vector<std::string> spans;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    spans.push_back(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return spans;
}

// `Scope::member`, `Scope::member(arguments)` or `Scope::member<T>`: the
// parts of the name; nothing for any other quote.
std::vector<std::string> nameParts(const std::string& span) {
  static const std::regex NAME(R"(^([A-Za-z_]\w*(?:::[A-Za-z_]\w*)+)(?:<[^>]*>)?(?:\(.*\))?$)");
  std::smatch match;
  if (!std::regex_match(span, match, NAME)) return {};
  std::vector<std::string> parts;
  std::stringstream names(match[1].str());
  for (std::string part; std::getline(names, part, ':');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

const fs::path DOCUMENT = SOURCE / "docs" / "architecture.md";

TEST(ArchitectureMap, EveryScopedNameItQuotesIsDeclaredInTheCode) {
  const std::string text = fileText(DOCUMENT);
  ASSERT_FALSE(text.empty()) << DOCUMENT;
  const Sources sources;
  size_t names = 0;
  for (const std::string& span : quoted(text)) {
    const std::vector<std::string> parts = nameParts(span);
    if (parts.empty()) continue;
    ++names;
    EXPECT_TRUE(sources.has(parts)) << "`" << span << "` names nothing in core/, host/ or app/";
  }
  EXPECT_GT(names, 50u) << "the map quotes its names between backticks";
}

// A path from the top of the tree, a pattern with `*`, a file name written
// alone, or one that goes on from the path before it (`…_armed.cpp`): each
// names a file that is there; a name alone names exactly one.
TEST(ArchitectureMap, EverySourceFileItQuotesIsThere) {
  const std::string text = fileText(DOCUMENT);
  ASSERT_FALSE(text.empty()) << DOCUMENT;
  const Sources sources;
  static const std::regex PATH(R"(^(?:core|host|app|resources|tests|docs|scripts)/[\w/.*]*$)");
  static const std::regex FILE_ALONE(R"(^(?:…)?[\w*]+(?:\.\w+)*\.(?:h|cpp|glsl)$)");
  size_t paths = 0, alone = 0;
  for (const std::string& span : quoted(text)) {
    if (std::regex_match(span, PATH)) {
      ++paths;
      if (span.find('*') != std::string::npos)
        EXPECT_GE(sources.matching(span), 1u) << "`" << span << "` matches no file in the tree";
      else
        EXPECT_TRUE(fs::exists(SOURCE / span)) << "`" << span << "` is not in the tree";
    } else if (std::regex_match(span, FILE_ALONE)) {
      ++alone;
      std::string pattern = span;
      if (pattern.compare(0, std::string("…").size(), "…") == 0) pattern = "*" + pattern.substr(std::string("…").size());
      size_t found = 0;
      for (const char* depth : {"*/", "*/*/", "*/*/*/"}) found += sources.matching(depth + pattern);
      if (span.find('*') != std::string::npos || pattern != span)
        EXPECT_GE(found, 1u) << "`" << span << "` matches no file in the tree";
      else
        EXPECT_EQ(found, 1u) << "`" << span << "` names " << found << " files: write it with its folder";
    }
  }
  EXPECT_GT(paths, 20u);
  EXPECT_GT(alone, 0u);
}

// A name quoted alone (`explainStop`, `post(closure)`) is one the code uses;
// the console's commands are words of its language, not of the code.
TEST(ArchitectureMap, EveryNameItQuotesAloneIsInTheCode) {
  const std::string text = fileText(DOCUMENT);
  ASSERT_FALSE(text.empty()) << DOCUMENT;
  const Sources sources;
  static const std::regex NAME(R"(^([A-Za-z_]\w*)(?:\(.*\))?$)");
  const std::string commands = fileText(SOURCE / "app" / "debugger" / "console_command.cpp");
  ASSERT_FALSE(commands.empty());
  size_t names = 0;
  for (const std::string& span : quoted(text)) {
    std::smatch match;
    if (!std::regex_match(span, match, NAME)) continue;
    const std::string name = match[1].str();
    ++names;
    if (sources.uses(name)) continue;
    EXPECT_NE(commands.find("\"" + name + "\""), std::string::npos)
        << "`" << span << "` is neither in the code nor a console command";
  }
  EXPECT_GT(names, 100u);
}

// A scope name two scopes share (each processor has its `Core`) says
// nothing about which one holds the member: a member only one of them
// declares is written with its encloser. One they have in common (both
// machines' `Watch::Every`) is the map speaking of them together.
TEST(ArchitectureMap, AScopeNameTwoScopesShareIsWrittenWhole) {
  const std::string text = fileText(DOCUMENT);
  ASSERT_FALSE(text.empty()) << DOCUMENT;
  const Sources sources;
  for (const std::string& span : quoted(text)) {
    const std::vector<std::string> parts = nameParts(span);
    if (parts.size() != 2) continue;
    const std::set<std::string> enclosers = sources.enclosersOf(parts[0]);
    if (enclosers.size() < 2) continue;
    EXPECT_NE(sources.declaring(parts[0], parts[1]), 1u)
        << "`" << span << "`: " << enclosers.size() << " scopes are called " << parts[0]
        << " and one declares " << parts[1] << ": name it with its encloser";
  }
}

// The reading itself, on small texts: a name declared, one only mentioned,
// one of another scope, and the nesting of scopes.
TEST(ArchitectureMap, ANameCountsOnlyWhereItsScopeDeclaresIt) {
  const std::string code = codeOnly(R"code(
namespace k7m {
// RunLoop::gone stands in a comment only
class RunLoop {
 public:
  enum class Watch { Nothing, Every = 3 };
  bool runUntil(uint64_t target);
  void step(int count) { int inside = count; (void)inside; }
  uint8_t marks_[65536];
  const char* text = "RunLoop::quoted";
  struct Core {
    int total = 0;
  };
};
struct Other { int field; };
}
)code");
  std::vector<Scope> scopes = scopesIn(code);
  const auto find = [&](const std::string& name) {
    for (const Scope& s : scopes)
      if (s.name == name) return s;
    return Scope{};
  };
  const Scope loop = find("RunLoop");
  EXPECT_TRUE(declares(loop, "runUntil"));
  EXPECT_TRUE(declares(loop, "step"));
  EXPECT_TRUE(declares(loop, "marks_"));
  EXPECT_TRUE(declares(loop, "text"));
  EXPECT_TRUE(declares(loop, "Watch"));
  EXPECT_TRUE(declares(loop, "Core"));
  EXPECT_FALSE(declares(loop, "gone")) << "a comment declares nothing";
  EXPECT_FALSE(declares(loop, "quoted")) << "a string declares nothing";
  EXPECT_FALSE(declares(loop, "target")) << "a parameter is no member";
  EXPECT_FALSE(declares(loop, "inside")) << "a local is no member";
  EXPECT_FALSE(declares(loop, "field")) << "another scope's member";
  EXPECT_FALSE(declares(loop, "total")) << "a nested scope's member is not the outer one's";
  EXPECT_TRUE(declares(find("Watch"), "Nothing"));
  EXPECT_TRUE(declares(find("Watch"), "Every"));
  EXPECT_TRUE(declares(find("Core"), "total"));
  EXPECT_EQ(nameParts("RunLoop::runUntil(target)"), (std::vector<std::string>{"RunLoop", "runUntil"}));
  EXPECT_EQ(nameParts("IIgsMachine::stretch<Watching>"), (std::vector<std::string>{"IIgsMachine", "stretch"}));
  EXPECT_EQ(nameParts("CPU65816::Core::runUntil"), (std::vector<std::string>{"CPU65816", "Core", "runUntil"}));
  EXPECT_TRUE(nameParts("core/machine_debug.h").empty());
  EXPECT_TRUE(nameParts("runCount").empty());
}

}  // namespace
