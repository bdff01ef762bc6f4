#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace k7m::native {

// The debugger's names for addresses: user labels, symbols imported from an
// assembler's or linker's output, the data ranges such a file marks, and the
// well-known Apple II locations.
class DebugSymbols {
 public:
  struct Label {
    std::string name;
    std::string comment;
  };
  struct Symbol {
    std::string name;
    std::string text;
    int category = 0;
  };
  struct Nearest {
    std::string name;
    std::string text;
    int category = 0;
    uint32_t offset = 0;
  };
  struct BuiltIn {
    uint16_t address;
    const char* name;
    const char* description;
    const char* category;
  };

  static constexpr int CATEGORY_IMPORTED = 7;
  static constexpr int CATEGORY_LABEL = 8;

  std::map<uint32_t, Label> labels;
  std::map<uint32_t, std::string> imported;
  // How many bytes an imported symbol names, by address, where a linker's
  // debug file tells: a scope's size, an object's, or a label's up to the
  // next label. A symbol without one names its own address alone.
  std::map<uint32_t, uint32_t> importedSizes;
  // The imported symbols that start routines: scopes, and the labels of
  // code, whose extents run to the next label.
  std::set<uint32_t> importedRoutines;
  std::map<uint32_t, uint32_t> dataRanges;
  // Where a linker's debug file puts the program in memory: each segment's
  // start and end, and whether the program writes there (its data). Where
  // the build's own bytes are known, a read-only segment carries their mark,
  // and the one the program starts in says so: memory holds the build while
  // that one's bytes are still the build's.
  struct Segment {
    Segment(uint32_t from = 0, uint32_t to = 0, bool written = false, std::optional<uint32_t> marked = std::nullopt,
            bool entered = false)
        : start(from), end(to), writable(written), mark(marked), entry(entered) {}
    uint32_t start;
    uint32_t end;
    bool writable;
    std::optional<uint32_t> mark;
    bool entry;
    bool operator==(const Segment&) const = default;
  };
  std::vector<Segment> segments;
  // The model whose program the imported symbols and data ranges describe
  // (a project's, by the machine key it ran on), or empty when they hold on
  // every model; and the model running now. Elsewhere they name nothing.
  std::string importedFor;
  // What tells the text the imported symbols were read from from another
  // build's: its hash, empty when none are imported.
  std::string importedMark;
  std::string model;
  uint64_t version = 0;
  // Lines of the last import that looked like one of the known forms but
  // could not be read (an ld65 line with a broken field).
  size_t skippedLines = 0;

  std::optional<Symbol> lookup(uint32_t address) const;
  std::optional<Nearest> nearestCode(uint32_t address, uint32_t maxDistance) const;
  // The name an address goes by in every view: a label's at the address,
  // else the imported symbol whose extent holds it (the innermost), else a
  // well-known name at the address; with how far into it the address lies.
  std::optional<Nearest> placeOf(uint32_t address) const;
  // placeOf as text: NAME, NAME+N or NAME+$NN; empty for a bare address.
  std::string placeName(uint32_t address) const;
  // A name and an offset into it as placeName writes them.
  static std::string withOffset(const std::string& name, uint32_t offset);
  const Label* label(uint32_t address) const;
  // Where the imported symbol at address ends, when its size is known.
  std::optional<uint32_t> importedEnd(uint32_t address) const;
  // Where the routine at address ends: its imported size, else the next
  // symbol that names code; nothing when neither is known.
  std::optional<uint32_t> routineEnd(uint32_t address) const;
  // The routines a linker's debug file names, where they apply.
  std::vector<uint32_t> sizedRoutines() const;
  static const std::vector<std::string>& builtInNames();
  static const std::vector<BuiltIn>& builtInTable();
  std::optional<uint32_t> resolve(const std::string& text, uint32_t limit) const;
  // The address of a label's, an imported symbol's or a well-known name, in
  // any case; never a number.
  std::optional<uint32_t> resolveName(const std::string& text) const;
  // Whether the imported symbols have the name, on whichever model.
  bool importedName(const std::string& text) const;
  // The addresses the imported symbols give the name (in any case), where
  // they apply: more than one for an assembler's local label used in two
  // routines, which the name alone then does not tell apart.
  std::vector<uint32_t> importedPlaces(const std::string& name) const;
  // Why a place typed as a name, or a name and "+N", names no one address:
  // empty unless its name is an imported one given to several.
  std::string ambiguity(const std::string& typed) const;
  // An expression for the evaluator: each name of a label or symbol, spelt as
  // the symbols have it, becomes its address. Register, flag and function
  // names stay theirs, and so, where numbers are hexadecimal, does a name
  // that reads as one.
  std::string expression(const std::string& text, bool hexNumbers) const;
  void setLabel(uint32_t address, const std::string& name);
  void setComment(uint32_t address, const std::string& comment);
  size_t importSymbols(const std::string& text, const std::string& forModel = {});
  // The build the segments were linked for: its bytes from `load`, started
  // at `entry`. Marks the read-only segments those bytes cover.
  void markProgram(uint32_t load, uint32_t entry, const std::vector<uint8_t>& bytes);
  // The mark of a segment's bytes.
  static uint32_t markOf(const uint8_t* bytes, size_t size);
  // Forgets the imported symbols and data ranges; labels stay.
  void clearImported();
  bool importsApply() const { return importedFor.empty() || importedFor == model; }
  // The data ranges as they hold on the running model.
  const std::map<uint32_t, uint32_t>& activeDataRanges() const;
  // The program's segments, on the running model.
  const std::vector<Segment>& activeSegments() const;
  void writeSettings(std::string& out) const;
  // The imported symbols, data ranges and segments with their mark, as a
  // saved state keeps the names of the build it ran; empty when none are
  // imported. restoreImported puts such a text back in their place, labels
  // untouched; false, with nothing changed, for any other text.
  std::string importedText() const;
  bool restoreImported(const std::string& text);
  bool readSetting(const char* line);

 private:
  // The largest of importedSizes: how far below an address placeOf looks.
  uint32_t widest_ = 1;
  void writeImported(std::string& out) const;
  void noteSize(uint32_t address, uint32_t size);
};

int symbolCategory(const char* text);

}  // namespace k7m::native
