/*
 * Translates between addresses and names for a debugger, drawing on the user's labels, symbols
 * imported from a text file and a built-in table. Exact lookups try them in that order, and the
 * imported ones count there only while importsApply() holds. An import reads the text line by
 * line, gathers ld65's segments, scopes, lines and spans on the way, and works out how far the
 * symbols reach once all lines are in. Those extents then let an address inside a routine be named
 * as the routine plus an offset. The same state is written out as tab-separated settings lines and
 * read back one line at a time, while the imported part can also travel alone under a mark.
 * Marking a program's segments works on the segments already held, so it has to follow an import
 * or a restore.
 */
#include "app/debugger/debug_symbols.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/platform/file_helpers.h"
#include "core/condition_evaluator.h"

namespace k7m::native {

namespace {

// Text made up wholly of white space comes back empty, which callers here treat as no name or no
// input. White space inside the text stays.
std::string trim(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The value of 1 to maxDigits hexadecimal digits making up all of the text.
std::optional<uint32_t> hexValue(std::string_view text, size_t maxDigits) {
  // The length limit is also what prevents overflow: callers pass at most 8 digits, and 8
  // hexadecimal digits just fill the 32-bit value.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!isHex(c)) return std::nullopt;
    value = value * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  return value;
}

// Works byte by byte, so two names compare equal regardless of case when both sides pass through
// it.
std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Reads digits at pos (advancing it) into value; false without a digit or
// when the number would not fit 32 bits.
bool readNumber(std::string_view s, size_t& pos, uint32_t& value, bool hex, size_t maxDigits = 8) {
  const size_t start = pos;
  // Wider than the result, so that one more digit can be added and the sum checked before it is
  // lost. On that failure value is left alone, though pos has already moved.
  uint64_t v = 0;
  while (pos < s.size() && (hex ? isHex(s[pos]) : isDigit(s[pos]))) {
    const char c = s[pos];
    v = v * (hex ? 16 : 10) + uint64_t(isDigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    if (v > 0xFFFFFFFFull) return false;
    ++pos;
    // Digits past maxDigits stay unread with pos at the first of them, so a caller that needs the
    // whole text to be a number must compare pos with the end itself.
    if (pos - start == maxDigits) break;
  }
  if (pos == start) return false;
  value = uint32_t(v);
  return true;
}

bool startsWithNoCase(std::string_view s, size_t pos, std::string_view word) {
  // Callers keep pos within the text; beyond it, this unsigned subtraction would wrap to a huge
  // length and let the loop read past the end.
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[pos + i])) != std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

// The fields of an ld65 line after its keyword: "a=1,b=\"x,y\",c=2". Commas
// inside quotes do not split.
std::vector<std::string_view> ld65Fields(std::string_view rest) {
  // Holds at least one field, since the last piece is added even when empty. An unclosed quote
  // makes everything after it one field. The views point into the caller's line and must not
  // outlive it.
  std::vector<std::string_view> fields;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') quoted = !quoted;
    if (rest[i] == ',' && !quoted) {
      fields.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.push_back(rest.substr(start));
  return fields;
}

// Tests one field against one key, so callers offer all fields in turn and keep the first that
// answers. The key includes its equals sign: "start=0x0801" with the key "start=" and
// hexWithPrefix set gives 0x801, while "size=12" with the same key gives nothing.
std::optional<uint32_t> fieldNumber(std::string_view field, std::string_view key, bool hexWithPrefix) {
  if (field.substr(0, key.size()) != key) return std::nullopt;
  std::string_view value = field.substr(key.size());
  if (hexWithPrefix) {
    if (value.substr(0, 2) != "0x" && value.substr(0, 2) != "0X") return std::nullopt;
    value.remove_prefix(2);
  }
  size_t pos = 0;
  uint32_t number = 0;
  // The number must reach the end of the value, so "12+40" or "12x" is refused here rather than
  // read as 12.
  if (!readNumber(value, pos, number, hexWithPrefix) || pos != value.size()) return std::nullopt;
  return number;
}

// start is an offset into the segment, not an address; the segment's own start has to be added
// before it can be compared with a symbol's value.
struct Span {
  uint32_t segment;
  uint32_t start;
  uint32_t size;
};

// Numbers joined by "+" after the key, as ld65 lists a symbol's lines or a
// line's spans; empty when the field is not that.
std::vector<uint32_t> fieldNumbers(std::string_view field, std::string_view key) {
  // "def=12+40" gives 12 and 40. One bad part empties the whole list, so a caller doesn't act on
  // half of it.
  std::vector<uint32_t> numbers;
  if (field.substr(0, key.size()) != key) return numbers;
  std::string_view rest = field.substr(key.size());
  while (!rest.empty()) {
    size_t pos = 0;
    uint32_t number = 0;
    if (!readNumber(rest, pos, number, false)) return {};
    numbers.push_back(number);
    rest.remove_prefix(pos);
    if (rest.empty()) break;
    if (rest[0] != '+') return {};
    rest.remove_prefix(1);
  }
  return numbers;
}

// An ld65 symbol as its line gives it, for working out how far it reaches
// once the whole file is read.
struct Ld65Symbol {
  // Scopes refer to the symbol that names them by this id; without it no scope size can be found
  // for the symbol.
  std::optional<uint32_t> id;
  std::string name;
  uint32_t value = 0;
  std::optional<uint32_t> size;
  std::optional<uint32_t> segment;
  // Ids of the source lines that define the symbol, followed through their spans to tell data from
  // code.
  std::vector<uint32_t> lines;
  std::optional<uint32_t> scope;
  // Cleared when the symbol has a parent symbol or a scope other than 0. Symbols that aren't
  // global give up a contested address to a global one and don't bound their neighbours' extents.
  bool global = true;
  // An equate's value is a plain constant, so it neither gets an extent nor ends another symbol's.
  bool equate = false;
};

// After the keyword: white space, then the fields. The keyword must be
// followed by white space.
std::optional<std::string_view> afterKeyword(std::string_view line, std::string_view keyword) {
  // The white space test is what keeps "seg" from matching a line that starts with a longer word
  // such as "segment".
  if (line.substr(0, keyword.size()) != keyword || line.size() == keyword.size() || !isSpace(line[keyword.size()]))
    return std::nullopt;
  size_t pos = keyword.size();
  while (pos < line.size() && isSpace(line[pos])) ++pos;
  return line.substr(pos);
}

}  // namespace

// The position in NAMES is the category number, so the order matters: nearestCode and routineEnd
// take 2 to 4 (disk, rom, basic) as code. A word not in the list gives 6.
int symbolCategory(const char* text) {
  static const char* const NAMES[] = {"zp", "sw", "disk", "rom", "basic", "vec"};
  for (int i = 0; i < 6; ++i) {
    if (std::strcmp(text, NAMES[i]) == 0) return i;
  }
  return 6;
}

std::optional<DebugSymbols::Symbol> DebugSymbols::lookup(uint32_t address) const {
  // A label may hold a comment alone. Such an entry names nothing, so the search goes on to the
  // imported symbols and the built-in table.
  if (auto it = labels.find(address); it != labels.end() && !it->second.name.empty()) {
    return Symbol{it->second.name, it->second.comment.empty() ? it->second.name : it->second.comment, CATEGORY_LABEL};
  }
  if (auto it = imported.find(address); it != imported.end() && importsApply())
    return Symbol{it->second, "Imported symbol", CATEGORY_IMPORTED};
  if (address >= 0x10000) return std::nullopt;
  const auto& table = builtInTable();
  // The binary search relies on the table being sorted by address. Where several rows share an
  // address, the first of them answers.
  auto it = std::lower_bound(table.begin(), table.end(), address,
                             [](const BuiltIn& row, uint32_t a) { return row.address < a; });
  if (it == table.end() || it->address != address) return std::nullopt;
  return Symbol{it->name, it->description, symbolCategory(it->category)};
}

// Finds the closest named start at or before the address, within maxDistance. Each source offers
// its own best candidate and the highest start wins, so the three blocks may be read independently
// of one another.
std::optional<DebugSymbols::Nearest> DebugSymbols::nearestCode(uint32_t address, uint32_t maxDistance) const {
  std::optional<Nearest> best;
  uint32_t bestAddress = 0;
  auto offer = [&](uint32_t at, const std::string& name, const std::string& text, int category) {
    // An equal start doesn't replace the one held, so at the same address a label beats an
    // imported symbol, and that beats a built-in name. The order of the offers below therefore
    // matters.
    if (best && at <= bestAddress) return;
    best = Nearest{name, text, category, address - at};
    bestAddress = at;
  };
  // upper_bound gives the first label past the address, so stepping back once reaches the nearest
  // at or before it, and the subtraction below can't wrap. Labels with a comment alone are stepped
  // over; the first named one settles the matter, near enough or not.
  auto labelIt = labels.upper_bound(address);
  while (labelIt != labels.begin()) {
    --labelIt;
    if (labelIt->second.name.empty()) continue;
    if (address - labelIt->first <= maxDistance)
      offer(labelIt->first, labelIt->second.name, labelIt->second.name, CATEGORY_LABEL);
    break;
  }
  if (auto it = imported.upper_bound(address); it != imported.begin() && importsApply()) {
    --it;
    // A sized symbol names nothing past its end.
    const auto end = importedEnd(it->first);
    if (address - it->first <= maxDistance && (!end || address < *end))
      offer(it->first, it->second, "Imported symbol", CATEGORY_IMPORTED);
  }
  if (address < 0x10000) {
    const auto& table = builtInTable();
    auto it = std::upper_bound(table.begin(), table.end(), address,
                               [](uint32_t a, const BuiltIn& row) { return a < row.address; });
    while (it != table.begin()) {
      --it;
      // Rows only get farther away from here on, so the first one out of range ends the search.
      if (address - it->address > maxDistance) break;
      const int category = symbolCategory(it->category);
      if (category < 2 || category > 4) continue;
      offer(it->address, it->name, it->description, category);
      break;
    }
  }
  return best;
}

// Unlike nearestCode, this names only a place that holds the address: a label or built-in name at
// that very address, or an imported symbol whose extent covers it.
std::optional<DebugSymbols::Nearest> DebugSymbols::placeOf(uint32_t address) const {
  if (auto it = labels.find(address); it != labels.end() && !it->second.name.empty())
    return Nearest{it->second.name, it->second.comment.empty() ? it->second.name : it->second.comment, CATEGORY_LABEL,
                   0};
  if (importsApply()) {
    // Extents nest (a loop's label inside its routine's scope): the nearest
    // start whose extent holds the address is the innermost.
    for (auto it = imported.upper_bound(address); it != imported.begin();) {
      --it;
      const uint32_t offset = address - it->first;
      // No extent is longer than widest_, so once the offset reaches it no earlier symbol can hold
      // the address either. This keeps the walk short in a large import.
      if (offset >= widest_) break;
      const auto size = importedSizes.find(it->first);
      // A symbol without a size holds its own byte alone. With a routine at $2000 of $40 bytes and
      // a loop label at $2010 of 8, $2014 gives the loop plus 4, while $2020 lies past the loop
      // and gives the routine plus $20.
      if (offset < (size == importedSizes.end() ? 1u : size->second))
        return Nearest{it->second, "Imported symbol", CATEGORY_IMPORTED, offset};
    }
  }
  if (auto symbol = lookup(address)) return Nearest{symbol->name, symbol->text, symbol->category, 0};
  return std::nullopt;
}

std::string DebugSymbols::placeName(uint32_t address) const {
  const std::optional<Nearest> place = placeOf(address);
  return place ? withOffset(place->name, place->offset) : std::string();
}

// Offset 9 is written "+9", 10 is "+$A" and 31 is "+$1F"; offset 0 leaves the bare name.
std::string DebugSymbols::withOffset(const std::string& name, uint32_t offset) {
  if (offset == 0) return name;
  char text[16];
  // A single digit reads the same in either base.
  std::snprintf(text, sizeof text, offset < 10 ? "+%X" : "+$%X", unsigned(offset));
  return name + text;
}

// The end is exclusive, the first address after the symbol. There is none when the symbol has no
// noted size, has no name at this address, or the imports don't apply.
std::optional<uint32_t> DebugSymbols::importedEnd(uint32_t address) const {
  const auto size = importedSizes.find(address);
  if (size == importedSizes.end() || !imported.count(address) || !importsApply()) return std::nullopt;
  return address + size->second;
}

// A known size settles the end. Otherwise the routine is taken to run up to the nearest following
// start among named labels, imported symbols and built-in code rows, and there is no answer when
// nothing follows.
std::optional<uint32_t> DebugSymbols::routineEnd(uint32_t address) const {
  if (const auto end = importedEnd(address)) return end;
  std::optional<uint32_t> next;
  const auto nearer = [&next](uint32_t at) {
    if (!next || at < *next) next = at;
  };
  for (auto it = labels.upper_bound(address); it != labels.end(); ++it) {
    if (it->second.name.empty()) continue;
    nearer(it->first);
    break;
  }
  if (auto it = imported.upper_bound(address); it != imported.end() && importsApply()) nearer(it->first);
  if (address < 0x10000) {
    const auto& table = builtInTable();
    for (auto it = std::upper_bound(table.begin(), table.end(), address,
                                    [](uint32_t a, const BuiltIn& row) { return a < row.address; });
         it != table.end(); ++it) {
      const int category = symbolCategory(it->category);
      // Rows of other categories, such as zero page or switches, don't start code and so can't end
      // a routine.
      if (category < 2 || category > 4) continue;
      nearer(it->address);
      break;
    }
  }
  return next;
}

std::vector<uint32_t> DebugSymbols::sizedRoutines() const {
  std::vector<uint32_t> entries;
  if (!importsApply()) return entries;
  for (const uint32_t address : importedRoutines)
    if (imported.count(address)) entries.push_back(address);
  return entries;
}

// Sizes must be stored through here, because placeOf stops its walk at widest_. Replacing a size
// by a smaller one leaves widest_ too large, which costs time but no wrong answer.
void DebugSymbols::noteSize(uint32_t address, uint32_t size) {
  importedSizes[address] = size;
  widest_ = std::max(widest_, size);
}

// Leaves the user's labels alone, and importedFor as well: both callers set or clear that one
// themselves.
void DebugSymbols::clearImported() {
  imported.clear();
  importedSizes.clear();
  importedRoutines.clear();
  dataRanges.clear();
  // Not 0: a symbol without a size still holds one byte, and placeOf would otherwise stop before
  // looking at it.
  widest_ = 1;
  segments.clear();
  importedMark.clear();
  ++version;
}

// The pointer leads into the stored entry, so it must not be kept across a setLabel or setComment
// that may erase that entry.
const DebugSymbols::Label* DebugSymbols::label(uint32_t address) const {
  auto it = labels.find(address);
  return it == labels.end() ? nullptr : &it->second;
}

const std::vector<std::string>& DebugSymbols::builtInNames() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const BuiltIn& row : builtInTable()) out.emplace_back(row.name);
    return out;
  }();
  return names;
}

// The forms are tried from the most explicit to the least: bank/address, a "$" or "0x" prefix, a
// name, then bare hexadecimal digits. Names come before bare digits, so a label called BEEF wins
// over the address $BEEF, which can still be reached by typing the "$".
std::optional<uint32_t> DebugSymbols::resolve(const std::string& text, uint32_t limit) const {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  auto within = [limit](std::optional<uint32_t> v) -> std::optional<uint32_t> {
    if (v && *v <= limit) return v;
    return std::nullopt;
  };
  if (const size_t slash = t.find('/'); slash != std::string::npos) {
    std::string_view bank = std::string_view(t).substr(0, slash);
    if (!bank.empty() && bank[0] == '$') bank.remove_prefix(1);
    const auto b = hexValue(bank, 2);
    const auto a = hexValue(std::string_view(t).substr(slash + 1), 4);
    if (!b || !a) return std::nullopt;
    // The bank fills the bits above the 16-bit address: "01/2000" gives 0x012000. The bank may
    // carry a "$", the address after the slash may not.
    return within(*b * 0x10000 + *a);
  }
  if (t[0] == '$') return within(hexValue(std::string_view(t).substr(1), 6));
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    return within(hexValue(std::string_view(t).substr(2), 6));
  if (const std::optional<uint32_t> named = resolveName(t)) return named;
  return within(hexValue(t, 6));
}

// Looks through the imported names whether or not the imports currently apply, unlike
// importedPlaces.
bool DebugSymbols::importedName(const std::string& text) const {
  const std::string wanted = upper(trim(text));
  return std::any_of(imported.begin(), imported.end(), [&wanted](const auto& entry) { return upper(entry.second) == wanted; });
}

// Lists the addresses in ascending order. With Loop at $2000 and $2200 and loop at $2100, typing
// "LOOP" settles on the spelling Loop and gives $2000 and $2200.
std::vector<uint32_t> DebugSymbols::importedPlaces(const std::string& name) const {
  std::vector<uint32_t> places;
  const std::string wanted = upper(trim(name));
  if (wanted.empty() || !importsApply()) return places;
  // Names that differ in case alone are different names: the first found
  // is taken, as a name typed in any case always was.
  const std::string* spelling = nullptr;
  for (const auto& [address, symbol] : imported) {
    if (upper(symbol) != wanted) continue;
    if (spelling == nullptr) spelling = &symbol;
    if (symbol == *spelling) places.push_back(address);
  }
  return places;
}

// Explains why a typed name can't be resolved, and is empty when it isn't ambiguous. A user label
// of that name makes it empty too, because resolveName takes labels first.
std::string DebugSymbols::ambiguity(const std::string& typed) const {
  // Drops an offset such as "+4", since it is the name before it that may be ambiguous.
  const std::string name = trim(typed.substr(0, typed.find('+')));
  const std::vector<uint32_t> places = importedPlaces(name);
  if (places.size() < 2) return {};
  for (const auto& [address, l] : labels)
    if (!l.name.empty() && upper(l.name) == upper(name)) return {};
  // Each place by the name before it that holds it: the routine a local
  // label belongs to.
  std::string text = "\"" + name + "\" names " + std::to_string(places.size()) + " places:";
  for (size_t i = 0; i < places.size(); ++i) {
    const uint32_t address = places[i];
    std::string owner;
    // Walks back from just before the place, stepping over others of the same name. The first
    // different name is the only candidate for owner: if its extent ends before the place, the
    // bare address is shown instead.
    for (auto it = imported.lower_bound(address); it != imported.begin();) {
      --it;
      if (upper(it->second) == upper(name)) continue;
      const std::optional<uint32_t> end = importedEnd(it->first);
      if (!end || address < *end) owner = withOffset(it->second, address - it->first);
      break;
    }
    char at[16];
    std::snprintf(at, sizeof at, "$%04X", unsigned(address));
    // Two places might read: DRAW+4 ($2004), ERASE+$12 ($3012).
    text += (i == 0 ? " " : ", ") + (owner.empty() ? std::string(at) : owner + " (" + at + ")");
  }
  return text;
}

// Ignores case and takes the first match among labels, then imported symbols, then the built-in
// table. An ambiguous imported name ends the search without trying the table.
std::optional<uint32_t> DebugSymbols::resolveName(const std::string& text) const {
  const std::string wanted = upper(trim(text));
  if (wanted.empty()) return std::nullopt;
  for (const auto& [address, l] : labels) {
    if (!l.name.empty() && upper(l.name) == wanted) return address;
  }
  // A name the program gives several places names none of them.
  if (const std::vector<uint32_t> places = importedPlaces(wanted); !places.empty()) {
    if (places.size() > 1) return std::nullopt;
    return places.front();
  }
  for (const BuiltIn& row : builtInTable()) {
    // The table's name is compared as it stands with the upper-cased text, so a row matches here
    // only if it is spelt in capitals.
    if (wanted == row.name) return row.address;
  }
  return std::nullopt;
}

// Copies an expression, replacing the names it knows by their addresses and leaving everything
// else as typed. With COUNT at $0300, "COUNT + 1" becomes "$0300 + 1". Words it can't resolve stay
// in the text.
std::string DebugSymbols::expression(const std::string& text, bool hexNumbers) const {
  // As the symbols spell it; failing that, in any case, as resolve() takes
  // a name.
  auto named = [this](const std::string& name) -> std::optional<uint32_t> {
    // The exact pass goes through all three sources before the second pass ignores case, so a
    // built-in name spelt exactly beats a label that differs from it in case.
    for (const bool exact : {true, false}) {
      const std::string wanted = exact ? name : upper(name);
      auto same = [&](const std::string& other) { return exact ? other == name : upper(other) == wanted; };
      for (const auto& [address, l] : labels) {
        if (!l.name.empty() && same(l.name)) return address;
      }
      if (importsApply()) {
        std::optional<uint32_t> found;
        const std::string* spelling = nullptr;
        for (const auto& [address, symbol] : imported) {
          if (!same(symbol)) continue;
          // Several places spelt alike: none of them.
          if (spelling != nullptr && symbol == *spelling) return std::nullopt;
          // The first match fixes the spelling. Later symbols that differ from it in case are
          // passed over, while one spelt the same makes the name ambiguous and ends the whole
          // search.
          if (spelling == nullptr) {
            found = address;
            spelling = &symbol;
          }
        }
        if (found) return found;
      }
      for (const BuiltIn& row : builtInTable()) {
        if (wanted == row.name) return row.address;
      }
    }
    return std::nullopt;
  };
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    // A token that starts like a number is taken whole, so the C000 in "$C000" or "#$C000" isn't
    // mistaken for a name.
    const bool number = isDigit(c) || c == '$' || c == '#';
    if (!number && !(isWord(c) && !isDigit(c))) {
      out += c;
      ++pos;
      continue;
    }
    size_t end = pos + 1;
    while (end < text.size() && (isWord(text[end]) || (number && text[end] == '$'))) ++end;
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    std::optional<uint32_t> address;
    // Words the evaluator reserves keep their meaning even if a symbol shares the name. With
    // hexNumbers set, a word of up to 8 hexadecimal digits, such as "ADD", stays a number as well.
    if (!number && !ConditionEvaluator::reserved(upper(word).c_str()) && !(hexNumbers && hexValue(word, 8)))
      address = named(word);
    if (address) {
      char hex[12];
      // The width is a minimum: $6 is written "$0006", and a longer address keeps all its digits.
      std::snprintf(hex, sizeof hex, "$%04X", unsigned(*address));
      out += hex;
    } else {
      out += word;
    }
  }
  return out;
}

// A blank name removes the name but keeps a comment at the same address. The lookup creates the
// entry if there is none, so it has to be erased again when both parts are blank.
void DebugSymbols::setLabel(uint32_t address, const std::string& name) {
  Label& l = labels[address];
  l.name = trim(name);
  if (l.name.empty() && l.comment.empty()) labels.erase(address);
}

// The counterpart of setLabel: a blank comment leaves the name in place, and the entry goes when
// neither is left.
void DebugSymbols::setComment(uint32_t address, const std::string& comment) {
  Label& l = labels[address];
  l.comment = trim(comment);
  if (l.name.empty() && l.comment.empty()) labels.erase(address);
}

// Every form is read by hand in one pass over the line: a symbol file is
// outside input, and a pathological line must cost time in proportion to its
// length, never stack.
const std::map<uint32_t, uint32_t>& DebugSymbols::activeDataRanges() const {
  // A reference is returned, so the empty result has to be an object that outlives the call.
  static const std::map<uint32_t, uint32_t> NONE;
  return importsApply() ? dataRanges : NONE;
}

const std::vector<DebugSymbols::Segment>& DebugSymbols::activeSegments() const {
  static const std::vector<Segment> NONE;
  return importsApply() ? segments : NONE;
}

uint32_t DebugSymbols::markOf(const uint8_t* bytes, size_t size) { return fingerprint(bytes, size); }

// Takes a fingerprint of each read-only segment that lies wholly in the loaded bytes, and flags
// one marked segment as the entry. With a load address of $0803, a segment at $0850 is read from
// offset $4D.
void DebugSymbols::markProgram(uint32_t load, uint32_t entry, const std::vector<uint8_t>& bytes) {
  // In 64 bits, so that a load address near the top of the range can't wrap and make segments seem
  // to fit.
  const uint64_t end = uint64_t(load) + bytes.size();
  Segment* first = nullptr;
  bool entered = false;
  for (Segment& segment : segments) {
    // Marks from an earlier program are dropped first, so a segment that doesn't qualify this time
    // ends up without one.
    segment.mark.reset();
    segment.entry = false;
    // Writable segments are left out, since their bytes can change as the program runs and would
    // no longer match. The bounds tests also keep the read below inside bytes.
    if (segment.writable || segment.start < load || segment.end > end) continue;
    segment.mark = markOf(bytes.data() + (segment.start - load), segment.end - segment.start);
    if (!first) first = &segment;
    if (!entered && segment.start <= entry && entry < segment.end) segment.entry = entered = true;
  }
  // A program entered elsewhere (its data, say) stands or falls with its
  // first code.
  if (!entered && first) first->entry = true;
  ++version;
}

// Replaces the previous import. The first part reads the lines into the symbols and the ld65
// tables; the second turns those tables into data ranges and extents, as a line may refer to an id
// given later in the file. Returns how many addresses carry a name, which is fewer than the symbol
// lines when some share an address.
size_t DebugSymbols::importSymbols(const std::string& text, const std::string& forModel) {
  clearImported();
  importedFor = forModel;
  char mark[9];
  // The mark is taken from the text itself, so the same file gives the same mark. importedText
  // relies on it being set, even if no symbol is found.
  std::snprintf(mark, sizeof mark, "%08x", fingerprint(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  importedMark = mark;
  skippedLines = 0;
  // Segment starts by ld65 id. This local hides the member of the same name, which is why the
  // member is written with this-> below.
  std::map<uint32_t, uint32_t> segments;
  std::map<uint32_t, uint32_t> segmentSizes;
  std::vector<Span> spans;
  // What tells a label from a scope and code from data: the scopes' sizes
  // by the symbol that names each, the spans that hold data, each line's
  // spans.
  std::vector<Ld65Symbol> ld65Symbols;
  std::map<uint32_t, uint32_t> scopeSizes;
  bool scopesTold = false;
  std::set<uint32_t> dataSpans;
  std::map<uint32_t, std::vector<uint32_t>> lineSpans;
  // Where each module's bytes lie: every span by its id, and the spans and
  // parent of each scope.
  std::map<uint32_t, Span> spansById;
  std::map<uint32_t, std::vector<uint32_t>> scopeSpans;
  std::map<uint32_t, uint32_t> scopeParents;
  auto define = [this](uint32_t value, std::string name) {
    // Addresses from 0x10000 up are dropped. A later definition of the same address replaces the
    // earlier name.
    if (value < 0x10000) imported[value] = std::move(name);
  };

  size_t lineStart = 0;
  // Equality is allowed so that text ending in a newline gets one last empty turn, after which
  // lineStart lies past the end.
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    // Views taken from this line, fields included, are valid for this turn of the loop alone;
    // whatever has to last is copied into a string.
    const std::string owned = trim(text.substr(lineStart, lineEnd - lineStart));
    // Moved on before the line is looked at, because many branches below leave by continue and
    // would otherwise read the same line forever.
    lineStart = lineEnd + 1;
    const std::string_view line = owned;
    if (line.empty() || line[0] == ';' || line[0] == '*') continue;

    // ld65 segment: id and start, and where it lies in memory.
    if (auto rest = afterKeyword(line, "seg")) {
      std::optional<uint32_t> id, start, size;
      std::string_view name, type;
      const auto fields = ld65Fields(*rest);
      for (size_t i = 0; i < fields.size(); ++i) {
        // The id must be followed by a further field.
        if (!id && i + 1 < fields.size()) id = fieldNumber(fields[i], "id=", false);
        if (id && !start) start = fieldNumber(fields[i], "start=", true);
        if (id && !size) size = fieldNumber(fields[i], "size=", true);
        if (fields[i].substr(0, 5) == "name=") name = fields[i].substr(5);
        if (fields[i].substr(0, 5) == "type=") type = fields[i].substr(5);
      }
      if (id && start) {
        // Kept for every segment with an id and start, even those the member list leaves out,
        // since spans and symbols refer to it by id.
        segments[*id] = *start;
        if (size) segmentSizes[*id] = *size;
        // cc65's executable header is the file's, never loaded.
        const uint64_t end = uint64_t(*start) + (size ? *size : 0);
        // Empty segments and those reaching past 24-bit addresses are left out. The name is
        // compared with its quotes because the field still carries them.
        if (size && *size > 0 && end <= 0x1000000 && name != "\"EXEHDR\"")
          this->segments.push_back({*start, uint32_t(end), type == "rw" || type == "bss"});
        continue;
      }
      ++skippedLines;
    }
    // ld65 scope: the symbol that names it and its size.
    if (auto rest = afterKeyword(line, "scope")) {
      std::optional<uint32_t> id, symbol, size, parent;
      std::vector<uint32_t> held;
      for (std::string_view field : ld65Fields(*rest)) {
        if (!id) id = fieldNumber(field, "id=", false);
        if (!symbol) symbol = fieldNumber(field, "sym=", false);
        if (!size) size = fieldNumber(field, "size=", false);
        if (!parent) parent = fieldNumber(field, "parent=", false);
        if (held.empty()) held = fieldNumbers(field, "span=");
      }
      // Without an id the line falls through to the plain forms below, where the same word may
      // simply be a symbol's name, as in "scope = $0300".
      if (id) {
        scopesTold = true;
        // Filed under the naming symbol's id, not the scope's, because the second part starts from
        // symbols.
        if (symbol && size) scopeSizes[*symbol] = *size;
        if (parent) scopeParents[*id] = *parent;
        if (!held.empty()) scopeSpans[*id] = std::move(held);
        continue;
      }
    }
    // ld65 line: the spans it assembled to.
    if (auto rest = afterKeyword(line, "line")) {
      std::optional<uint32_t> id;
      std::vector<uint32_t> held;
      for (std::string_view field : ld65Fields(*rest)) {
        if (!id) id = fieldNumber(field, "id=", false);
        if (held.empty()) held = fieldNumbers(field, "span=");
      }
      if (id) {
        if (!held.empty()) lineSpans[*id] = std::move(held);
        continue;
      }
    }
    // ld65 span with a type: a data span.
    if (auto rest = afterKeyword(line, "span")) {
      const auto fields = ld65Fields(*rest);
      std::optional<uint32_t> id, seg, start, size;
      for (std::string_view field : fields) {
        if (!id) id = fieldNumber(field, "id=", false);
        if (id && field.substr(0, 5) == "type=") dataSpans.insert(*id);
        if (id && !seg) seg = fieldNumber(field, "seg=", false);
        if (id && !start) start = fieldNumber(field, "start=", false);
        if (id && !size) size = fieldNumber(field, "size=", false);
      }
      // Spans with and without a type are kept here, since a module's code counts as well when
      // looking for where its bytes end.
      if (id && seg && start && size) spansById[*id] = {*seg, *start, *size};
      bool found = false;
      // Data ranges need four fields in a row, as in "seg=0,start=16,size=4,type=1". A span
      // without a type fails this and adds no data range.
      for (size_t i = 0; i + 3 < fields.size() && !found; ++i) {
        const auto seg = fieldNumber(fields[i], "seg=", false);
        const auto start = fieldNumber(fields[i + 1], "start=", false);
        const auto size = fieldNumber(fields[i + 2], "size=", false);
        if (seg && start && size && fields[i + 3].substr(0, 5) == "type=") {
          spans.push_back({*seg, *start, *size});
          found = true;
        }
      }
      if (found) continue;
    }
    // ld65 symbol: a quoted name and a hexadecimal value.
    if (auto rest = afterKeyword(line, "sym")) {
      const size_t nameAt = rest->find("name=\"");
      if (nameAt != std::string_view::npos) {
        const size_t open = nameAt + 6;
        const size_t close = rest->find('"', open);
        // An empty name is refused here and the line is counted as skipped.
        if (close != std::string_view::npos && close > open) {
          // The search starts after the closing quote, so text inside the name can't be taken for
          // the value.
          const size_t valAt = rest->find("val=0x", close + 1);
          size_t pos = valAt == std::string_view::npos ? 0 : valAt + 6;
          uint32_t value = 0;
          if (valAt != std::string_view::npos && pos < rest->size() && isHex((*rest)[pos])) {
            if (readNumber(*rest, pos, value, true)) {
              // A symbol of a procedure's own scope (a compiler's local
              // label) or a cheap local label does not take a global
              // one's place.
              Ld65Symbol symbol;
              symbol.name = std::string(rest->substr(open, close - open));
              symbol.value = value;
              std::optional<uint32_t>& scope = symbol.scope;
              for (std::string_view field : ld65Fields(*rest)) {
                if (!symbol.id) symbol.id = fieldNumber(field, "id=", false);
                if (!scope) scope = fieldNumber(field, "scope=", false);
                if (!symbol.size) symbol.size = fieldNumber(field, "size=", false);
                if (!symbol.segment) symbol.segment = fieldNumber(field, "seg=", false);
                if (symbol.lines.empty()) symbol.lines = fieldNumbers(field, "def=");
                if (field.substr(0, 7) == "parent=") symbol.global = false;
                if (field == "type=equ") symbol.equate = true;
              }
              symbol.global = symbol.global && (!scope || *scope == 0);
              // A global symbol takes the address whoever held it; another one takes it only while
              // it is free. The result is the same whichever of a local and a global comes first.
              if (symbol.global || !imported.count(value)) define(value, symbol.name);
              // Moved into the list last, because define above still needs the name.
              if (value < 0x10000) ld65Symbols.push_back(std::move(symbol));
            } else {
              ++skippedLines;  // a value beyond 32 bits
            }
            continue;
          }
        }
      }
      ++skippedLines;
    }

    size_t nameEnd = 0;
    while (nameEnd < line.size() && isWord(line[nameEnd])) ++nameEnd;
    // NAME EQU $hhhh
    if (nameEnd > 0) {
      size_t pos = nameEnd;
      while (pos < line.size() && isSpace(line[pos])) ++pos;
      // White space is needed on both sides of EQU. This form must be tried before the "hhhh name"
      // one, or "FADE EQU $2000" would be read as address $FADE named EQU.
      if (pos > nameEnd && startsWithNoCase(line, pos, "EQU")) {
        pos += 3;
        const size_t gap = pos;
        while (pos < line.size() && isSpace(line[pos])) ++pos;
        uint32_t value = 0;
        if (pos > gap && pos < line.size() && line[pos] == '$') {
          ++pos;
          if (readNumber(line, pos, value, true, 4)) {
            define(value, std::string(line.substr(0, nameEnd)));
            continue;
          }
        }
      }
    }
    // [!addr] name = $hhhh
    {
      size_t pos = 0;
      // The prefix is optional: "!addr PTR = $06" and "PTR = $06" both name address 6.
      if (startsWithNoCase(line, 0, "!addr") && line.size() > 5 && isSpace(line[5])) {
        pos = 5;
        while (pos < line.size() && isSpace(line[pos])) ++pos;
      }
      const size_t nameStart = pos;
      while (pos < line.size() && isWord(line[pos])) ++pos;
      const size_t end = pos;
      while (pos < line.size() && isSpace(line[pos])) ++pos;
      if (end > nameStart && pos < line.size() && line[pos] == '=') {
        ++pos;
        while (pos < line.size() && isSpace(line[pos])) ++pos;
        uint32_t value = 0;
        if (pos < line.size() && line[pos] == '$') {
          ++pos;
          if (readNumber(line, pos, value, true, 4)) {
            define(value, std::string(line.substr(nameStart, end - nameStart)));
            continue;
          }
        }
      }
    }
    // [$]hhhh name
    {
      size_t pos = line[0] == '$' ? 1 : 0;
      const size_t digitsStart = pos;
      while (pos < line.size() && isHex(line[pos])) ++pos;
      const size_t digits = pos - digitsStart;
      // Fewer than 2 or more than 4 digits don't make an address here, so such a line is passed
      // over.
      if (digits >= 2 && digits <= 4 && pos < line.size() && isSpace(line[pos])) {
        while (pos < line.size() && isSpace(line[pos])) ++pos;
        const size_t nameStart = pos;
        bool allHex = true;
        while (pos < line.size() && isWord(line[pos])) {
          allHex = allHex && isHex(line[pos]);
          ++pos;
        }
        if (pos > nameStart) {
          // A second word made up of hexadecimal digits alone isn't taken as a name, so "2000 A9
          // 00" defines nothing.
          if (!allHex) {
            // The optional can be read without a test, since 2 to 4 hexadecimal digits were
            // counted above.
            define(*hexValue(line.substr(digitsStart, digits), 4),
                   std::string(line.substr(nameStart, pos - nameStart)));
          }
          continue;
        }
      }
    }
  }

  // Done after the loop because a span may come before its segment in the file. With a segment at
  // $0801, a span starting at 16 of 4 bytes becomes $0811 up to but not including $0815.
  for (const Span& span : spans) {
    auto segment = segments.find(span.segment);
    if (segment == segments.end() || span.size == 0) continue;
    const uint64_t start = uint64_t(segment->second) + span.start;
    const uint64_t end = start + span.size;
    if (end <= 0x1000000) dataRanges[uint32_t(start)] = uint32_t(end);
  }

  // How far each ld65 symbol that names its address reaches. ld65 gives a
  // scope's symbol the scope's size, and a label the size of its own line:
  // an object's whole, but of code one instruction, so a label of code
  // runs to the next label or scope of its segment (or the segment's end),
  // as does a label on a line of its own. A file that tells no scopes is
  // taken at its sizes.
  std::map<int64_t, std::set<uint32_t>> starts;
  // Symbols without a segment share the key -1, which no id can equal because ids are unsigned
  // 32-bit numbers held in 64 bits.
  for (const Ld65Symbol& symbol : ld65Symbols)
    if (symbol.global && !symbol.equate) starts[symbol.segment ? int64_t(*symbol.segment) : -1].insert(symbol.value);
  // One data span on one of the symbol's lines is enough to make it data. Ids that lead nowhere
  // are ignored.
  const auto holdsData = [&](const Ld65Symbol& symbol) {
    for (const uint32_t lineId : symbol.lines) {
      const auto held = lineSpans.find(lineId);
      if (held == lineSpans.end()) continue;
      for (const uint32_t span : held->second)
        if (dataSpans.count(span)) return true;
    }
    return false;
  };
  // The end of the span of the symbol's module that holds it, in its
  // segment.
  const auto spanEnd = [&](const Ld65Symbol& symbol) -> std::optional<uint64_t> {
    if (!symbol.scope || !symbol.segment || !segments.count(*symbol.segment)) return std::nullopt;
    // Climbs from the symbol's own scope to the outermost one, which stands for the module. The
    // bound on the loop also ends it when the parents in a malformed file form a circle.
    uint32_t module = *symbol.scope;
    // Scopes nest no deeper than there are scopes.
    for (size_t depth = 0; depth <= scopeParents.size(); ++depth) {
      const auto parent = scopeParents.find(module);
      if (parent == scopeParents.end()) break;
      module = parent->second;
    }
    const auto held = scopeSpans.find(module);
    if (held == scopeSpans.end()) return std::nullopt;
    const uint64_t base = segments[*symbol.segment];
    for (const uint32_t id : held->second) {
      const auto span = spansById.find(id);
      if (span == spansById.end() || span->second.segment != *symbol.segment) continue;
      const uint64_t start = base + span->second.start;
      const uint64_t end = start + span->second.size;
      if (symbol.value >= start && symbol.value < end) return end;
    }
    return std::nullopt;
  };
  for (const Ld65Symbol& symbol : ld65Symbols) {
    const auto named = imported.find(symbol.value);
    // An address has one name, so a symbol that lost its place to another doesn't set the extent
    // there.
    if (named == imported.end() || named->second != symbol.name || symbol.equate) continue;
    const uint32_t own = symbol.size.value_or(0);
    uint64_t end = symbol.value + uint64_t(own);
    bool routine = false;
    const auto scope = symbol.id ? scopeSizes.find(*symbol.id) : scopeSizes.end();
    if (!symbol.global) {
      // A local label: its own line.
    } else if (scope != scopeSizes.end()) {
      // The scope's size covers the whole procedure, while the symbol's own may be that of one
      // line; a scope of size 0 falls back on the latter.
      end = symbol.value + uint64_t(scope->second != 0 ? scope->second : own);
      routine = true;
    } else if (!scopesTold) {
      routine = own != 0;
    } else if (own == 0 || !holdsData(symbol)) {
      // For a label of code, or one without a size, the nearest of three bounds wins: the next
      // global start in the segment, the segment's end, the module's end. A label at $0900 of 2
      // bytes with bounds $0910, $0A00 and $090C ends at $090C, giving it 12 bytes. A sized data
      // label skips this and keeps its own size.
      const auto& mine = starts[symbol.segment ? int64_t(*symbol.segment) : -1];
      std::optional<uint64_t> next;
      if (const auto after = mine.upper_bound(symbol.value); after != mine.end()) next = *after;
      if (symbol.segment && segments.count(*symbol.segment) && segmentSizes.count(*symbol.segment)) {
        const uint64_t segmentEnd = uint64_t(segments[*symbol.segment]) + segmentSizes[*symbol.segment];
        if (segmentEnd > symbol.value && (!next || segmentEnd < *next)) next = segmentEnd;
      }
      // Nor past its module's bytes in the segment: another module's (the C
      // library's, which has no names) may follow.
      if (const auto moduleEnd = spanEnd(symbol)) {
        if (*moduleEnd > symbol.value && (!next || *moduleEnd < *next)) next = *moduleEnd;
      }
      // The bounds may lengthen the symbol's own size but not cut it short.
      if (next) end = std::max(end, *next);
      // A label alone on its line gets an extent, so addresses after it can be named, but isn't
      // counted as a routine.
      routine = own != 0;
    }
    // Symbols lie below 0x10000, so an extent is cut off there too.
    end = std::min<uint64_t>(end, 0x10000);
    // A single byte isn't noted, since placeOf already gives that much to a symbol without a size.
    if (end > symbol.value + 1u) noteSize(symbol.value, uint32_t(end - symbol.value));
    if (routine) {
      // A routine needs a noted size even if it is one byte, because importedEnd has no answer
      // without one.
      if (!importedSizes.count(symbol.value)) noteSize(symbol.value, 1);
      importedRoutines.insert(symbol.value);
    }
  }
  return imported.size();
}

// Writes the user's labels, then the imports. The import mark isn't among them, so imports read
// back through readSetting alone have no mark and importedText stays empty for them.
void DebugSymbols::writeSettings(std::string& out) const {
  char buffer[64];
  for (const auto& [address, l] : labels) {
    std::snprintf(buffer, sizeof buffer, "Label=%X\t", unsigned(address));
    out += buffer;
    out += l.name;
    out += '\t';
    out += l.comment;
    out += '\n';
  }
  writeImported(out);
}

// Numbers are hexadecimal without a prefix, as readSetting expects them. A routine DRAW of $40
// bytes at $2000 becomes "Import=2000", "DRAW", "40" and "routine" with tabs between; a symbol
// without a size stops after its name.
void DebugSymbols::writeImported(std::string& out) const {
  char buffer[64];
  for (const auto& [start, end] : dataRanges) {
    std::snprintf(buffer, sizeof buffer, "Data=%X\t%X\n", unsigned(start), unsigned(end));
    out += buffer;
  }
  for (const Segment& segment : segments) {
    std::snprintf(buffer, sizeof buffer, "Segment=%X\t%X\t%d", unsigned(segment.start), unsigned(segment.end),
                  segment.writable ? 1 : 0);
    out += buffer;
    // The two extra fields are written together or not at all, as readSetting accepts a segment of
    // three fields or of five.
    if (segment.mark) {
      std::snprintf(buffer, sizeof buffer, "\t%08X\t%d", unsigned(*segment.mark), segment.entry ? 1 : 0);
      out += buffer;
    }
    out += '\n';
  }
  if (!importedFor.empty()) out += "ImportFor=" + importedFor + "\n";
  for (const auto& [address, name] : imported) {
    std::snprintf(buffer, sizeof buffer, "Import=%X\t", unsigned(address));
    out += buffer;
    out += name;
    if (auto size = importedSizes.find(address); size != importedSizes.end()) {
      std::snprintf(buffer, sizeof buffer, "\t%X\t%s", unsigned(size->second),
                    importedRoutines.count(address) ? "routine" : "object");
      out += buffer;
    }
    out += '\n';
  }
}

// The mark has to be the first line, because restoreImported refuses text that starts otherwise.
std::string DebugSymbols::importedText() const {
  if (importedMark.empty()) return {};
  std::string text = "ImportMark=" + importedMark + "\n";
  writeImported(text);
  return text;
}

// All checks come before clearImported, so refused text leaves the present imports as they were.
// Lines of an unknown kind don't cause a refusal; readSetting just ignores them.
bool DebugSymbols::restoreImported(const std::string& text) {
  // Only what importedText wrote: its mark first, then lines of the
  // imported kinds alone (the user's labels are not the build's).
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // Without a further newline find gives the largest value, which min turns into the end of the
    // text.
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  constexpr std::string_view MARK = "ImportMark=";
  if (lines.empty() || lines[0].compare(0, MARK.size(), MARK) != 0 || lines[0].size() == MARK.size()) return false;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].rfind("Label=", 0) == 0 || lines[i].rfind("ImportMark=", 0) == 0) return false;
  clearImported();
  importedFor.clear();
  for (size_t i = 1; i < lines.size(); ++i) readSetting(lines[i].c_str());
  // Set after the lines are read, since clearImported has emptied it and readSetting doesn't
  // handle a mark line.
  importedMark = lines[0].substr(MARK.size());
  ++version;
  return true;
}

// The result tells whether the line is of a kind handled here, not whether it was used: a known
// key with bad values changes nothing and still returns true.
bool DebugSymbols::readSetting(const char* line) {
  const std::string_view text = line;
  if (text.substr(0, 10) == "ImportFor=") {
    importedFor = std::string(text.substr(10));
    ++version;
    return true;
  }
  std::string_view key;
  for (std::string_view k : {std::string_view("Data="), std::string_view("Label="), std::string_view("Import="),
                             std::string_view("Segment=")}) {
    if (text.substr(0, k.size()) == k) key = k;
  }
  if (key.empty()) return false;
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(key.size());
  // Cuts off one field per tab; what remains is the last field, added below. There is thus at
  // least one, and fields[0] exists even for a bare key.
  for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1)) {
    fields.push_back(rest.substr(0, tab));
  }
  fields.push_back(rest);
  const auto first = hexValue(fields[0], 8);
  if (key == "Data=") {
    const auto second = fields.size() == 2 ? hexValue(fields[1], 8) : std::nullopt;
    if (first && second && *first < *second) {
      dataRanges[*first] = *second;
      ++version;
    }
  } else if (key == "Segment=") {
    // Kept with the build's mark since marks were kept; before, without.
    const bool marked = fields.size() == 5;
    if (fields.size() == 3 || marked) {
      const std::optional<uint32_t> end = hexValue(fields[1], 8);
      const std::optional<uint32_t> mark = marked ? hexValue(fields[3], 8) : std::nullopt;
      // The zeros stand in for missing numbers only until the test below, which asks for both
      // values before the segment is added.
      const uint32_t from = first.value_or(0), to = end.value_or(0);
      const bool entry = marked && fields[4] == "1";
      if (first.has_value() && end.has_value() && from < to && to <= 0x1000000 && (fields[2] == "0" || fields[2] == "1") &&
          (!marked || (mark.has_value() && (entry || fields[4] == "0"))))
        segments.push_back(Segment(from, to, fields[2] == "1", mark, entry));
    }
  } else if (key == "Label=") {
    if (first && fields.size() >= 2) {
      // Replaces the whole label at that address. A missing third field gives an empty comment.
      labels[*first] = Label{std::string(fields[1]), fields.size() >= 3 ? std::string(fields[2]) : std::string()};
    }
  } else if (first && fields.size() >= 2) {
    // The name is kept even when the size after it is missing or unreadable; the symbol then
    // counts as one without a size.
    imported[*first] = std::string(fields[1]);
    // Sizes kept before objects were told apart were those of routines.
    if (const auto size = fields.size() >= 3 ? hexValue(fields[2], 8) : std::nullopt; size && *size > 0) {
      noteSize(*first, *size);
      if (fields.size() < 4 || fields[3] != "object") importedRoutines.insert(*first);
    }
  }
  return true;
}

}  // namespace k7m::native
