/*
 * Holds constant Applesoft reference data and small pure functions that turn facts or values into
 * an answer. Keyword help is a linear lookup in one table, and error codes map through a switch
 * with a numeric fallback. The run decision is a chain of tests whose order sets their priority.
 * Real numbers are printed in one of three styles chosen by size and by whether they are whole. No
 * function changes shared state, so calls may come in any order.
 */
#include "app/basic/basic_reference.h"

#include <cmath>
#include <cstdio>

#include "app/basic/basic_lines.h"

namespace k7m::native::basic {

// Keywords are stored in upper case and with their attached punctuation, as in "TAB(", "COLOR="
// and "HIMEM:", because keywordInfo compares the full spelling. The row count must equal
// KEYWORD_INFO_COUNT: an extra row fails to compile, while a missing one leaves a blank entry at
// the end that an empty word would match.
const std::array<KeywordInfo, KEYWORD_INFO_COUNT> KEYWORD_INFO{{
    {"END", "END", "Control", "End the program"},
    {"FOR", "FOR var = start TO end [STEP n]", "Control", "Start FOR loop"},
    {"NEXT", "NEXT [var[,var...]]", "Control", "End FOR loop"},
    {"IF", "IF expr THEN statement", "Control", "Conditional"},
    {"THEN", "IF expr THEN statement|linenum", "Control", "Conditional action"},
    {"GOTO", "GOTO linenum", "Control", "Jump to line"},
    {"GOSUB", "GOSUB linenum", "Control", "Call subroutine"},
    {"RETURN", "RETURN", "Control", "Return from subroutine"},
    {"ON", "ON expr GOTO/GOSUB line1,line2,...", "Control", "Computed branch"},
    {"STOP", "STOP", "Control", "Stop with a message"},
    {"CONT", "CONT", "Control", "Continue after a stop"},
    {"RUN", "RUN [linenum]", "Control", "Run the program"},
    {"ONERR", "ONERR GOTO linenum", "Control", "Error handler"},
    {"RESUME", "RESUME", "Control", "Retry after an error"},
    {"POP", "POP", "Control", "Drop a GOSUB return"},
    {"PRINT", "PRINT [expr][;|,]...", "I/O", "Print to the screen"},
    {"INPUT", "INPUT [\"prompt\";]var[,var...]", "I/O", "Read from the keyboard"},
    {"GET", "GET var", "I/O", "Read one key"},
    {"HOME", "HOME", "I/O", "Clear the screen"},
    {"HTAB", "HTAB col", "I/O", "Set cursor column"},
    {"VTAB", "VTAB row", "I/O", "Set cursor row"},
    {"INVERSE", "INVERSE", "I/O", "Inverse text"},
    {"NORMAL", "NORMAL", "I/O", "Normal text"},
    {"FLASH", "FLASH", "I/O", "Flashing text"},
    {"TEXT", "TEXT", "I/O", "Text screen"},
    {"PR#", "PR# slot", "I/O", "Output to slot"},
    {"IN#", "IN# slot", "I/O", "Input from slot"},
    {"TAB(", "TAB(col)", "I/O", "Tab to column"},
    {"SPC(", "SPC(n)", "I/O", "Print spaces"},
    {"POS", "POS(0)", "I/O", "Cursor column"},
    {"GR", "GR", "Lo-Res", "Lo-res graphics"},
    {"COLOR=", "COLOR= n", "Lo-Res", "Set lo-res colour"},
    {"PLOT", "PLOT x,y", "Lo-Res", "Plot a lo-res point"},
    {"HLIN", "HLIN x1,x2 AT y", "Lo-Res", "Horizontal line"},
    {"VLIN", "VLIN y1,y2 AT x", "Lo-Res", "Vertical line"},
    {"SCRN(", "SCRN(x,y)", "Lo-Res", "Lo-res colour at point"},
    {"HGR", "HGR", "Hi-Res", "Hi-res page 1"},
    {"HGR2", "HGR2", "Hi-Res", "Hi-res page 2"},
    {"HCOLOR=", "HCOLOR= n", "Hi-Res", "Set hi-res colour"},
    {"HPLOT", "HPLOT x,y [TO x2,y2]...", "Hi-Res", "Plot/draw hi-res"},
    {"DRAW", "DRAW shape [AT x,y]", "Hi-Res", "Draw a shape"},
    {"XDRAW", "XDRAW shape [AT x,y]", "Hi-Res", "Draw a shape inverted"},
    {"ROT=", "ROT= n", "Hi-Res", "Shape rotation"},
    {"SCALE=", "SCALE= n", "Hi-Res", "Shape scale"},
    {"SHLOAD", "SHLOAD", "Hi-Res", "Load shapes from tape"},
    {"LET", "[LET] var = expr", "Variables", "Assign a value"},
    {"DIM", "DIM var(size[,size...])", "Variables", "Dimension an array"},
    {"DATA", "DATA value[,value...]", "Variables", "Values for READ"},
    {"READ", "READ var[,var...]", "Variables", "Read DATA values"},
    {"RESTORE", "RESTORE", "Variables", "Read DATA from the start"},
    {"DEF", "DEF FN name(var) = expr", "Variables", "Define function"},
    {"FN", "FN name(expr)", "Variables", "Call a defined function"},
    {"CLEAR", "CLEAR", "Variables", "Clear all variables"},
    {"NEW", "NEW", "Variables", "Erase the program"},
    {"ABS", "ABS(x)", "Math", "Absolute value"},
    {"SGN", "SGN(x)", "Math", "Sign"},
    {"INT", "INT(x)", "Math", "Integer part"},
    {"SQR", "SQR(x)", "Math", "Square root"},
    {"RND", "RND(x)", "Math", "Random number"},
    {"SIN", "SIN(x)", "Math", "Sine"},
    {"COS", "COS(x)", "Math", "Cosine"},
    {"TAN", "TAN(x)", "Math", "Tangent"},
    {"ATN", "ATN(x)", "Math", "Arctangent"},
    {"LOG", "LOG(x)", "Math", "Natural logarithm"},
    {"EXP", "EXP(x)", "Math", "Power of e"},
    {"LEN", "LEN(str$)", "Strings", "String length"},
    {"LEFT$", "LEFT$(str$,len)", "Strings", "Left part"},
    {"RIGHT$", "RIGHT$(str$,len)", "Strings", "Right part"},
    {"MID$", "MID$(str$,start[,len])", "Strings", "Substring"},
    {"STR$", "STR$(x)", "Strings", "Number to string"},
    {"VAL", "VAL(str$)", "Strings", "String to number"},
    {"ASC", "ASC(str$)", "Strings", "Character code"},
    {"CHR$", "CHR$(code)", "Strings", "Character from code"},
    {"PEEK", "PEEK(addr)", "System", "Read memory"},
    {"POKE", "POKE addr,value", "System", "Write memory"},
    {"CALL", "CALL addr", "System", "Call machine code"},
    {"USR", "USR(x)", "System", "Call user routine"},
    {"WAIT", "WAIT addr,mask[,xor]", "System", "Wait for memory"},
    {"HIMEM:", "HIMEM: addr", "System", "Set top of memory"},
    {"LOMEM:", "LOMEM: addr", "System", "Set start of variables"},
    {"FRE", "FRE(0)", "System", "Free memory"},
    {"PDL", "PDL(n)", "System", "Read a paddle"},
    {"SPEED=", "SPEED= n", "System", "Output speed"},
    {"LOAD", "LOAD", "File", "Load from tape"},
    {"SAVE", "SAVE", "File", "Save to tape"},
    {"STORE", "STORE array", "File", "Save array to tape"},
    {"RECALL", "RECALL array", "File", "Load array from tape"},
    {"REM", "REM comment", "Other", "Remark"},
    {"LIST", "LIST [start[-end]]", "Other", "List program"},
    {"DEL", "DEL start,end", "Other", "Delete lines"},
    {"TRACE", "TRACE", "Other", "Show line numbers as run"},
    {"NOTRACE", "NOTRACE", "Other", "Stop tracing"},
    {"&", "& [params]", "Other", "Machine language hook"},
    {"TO", "TO", "Operator", "Range separator"},
    {"STEP", "STEP", "Operator", "Loop increment"},
    {"AT", "AT", "Operator", "Position"},
    {"AND", "AND", "Operator", "Logical and"},
    {"OR", "OR", "Operator", "Logical or"},
    {"NOT", "NOT", "Operator", "Logical not"},
}};

// Folds the query to upper case and returns a copy of the first equal row, so "goto" finds GOTO
// but "TAB" without its parenthesis finds nothing. The copied views refer to string literals and
// stay valid after the call.
std::optional<KeywordInfo> keywordInfo(std::string_view word) {
  const std::string wanted = upperCase(word);
  for (const auto& row : KEYWORD_INFO)
    if (row.keyword == wanted) return row;
  return std::nullopt;
}

// Decides between running what is in memory, writing the editor text there first, and asking. The
// early tests settle cases where one side is empty or both agree; the change flags are consulted
// just when a sync exists to measure them against.
std::int32_t chooseRun(const RunFacts& facts) {
  // Tested first, so an empty editor gives RUN_MEMORY even when memory is empty too.
  if (facts.editorEmpty || facts.memoryMatches) return RUN_MEMORY;
  // With nothing in memory to lose, the editor text can be written without asking, whatever the
  // sync flags say.
  if (facts.memoryEmpty) return RUN_WRITE_FIRST;
  // Without an earlier sync there is no telling which side is newer, so the choice goes to the
  // user.
  if (!facts.haveSync) return RUN_ASK;
  // An unchanged editor has nothing new to write, so memory runs as it stands, including any
  // changes made there since the sync.
  if (!facts.editorChanged) return RUN_MEMORY;
  // Here the editor is known to have changed. If memory has not, writing loses nothing; if both
  // have, either choice would discard work, and the last line asks.
  if (!facts.memoryChanged) return RUN_WRITE_FIRST;
  return RUN_ASK;
}

// Maps Applesoft's own error codes to their message text. The codes are not consecutive, and any
// value without a case falls through to a text that shows the number, such as "ERROR 1".
std::string errorMessage(std::uint8_t code) {
  switch (code) {
    case 0:
      return "NEXT WITHOUT FOR";
    case 16:
      return "SYNTAX ERROR";
    case 22:
      return "RETURN WITHOUT GOSUB";
    case 42:
      return "OUT OF DATA";
    case 53:
      return "ILLEGAL QUANTITY";
    case 69:
      return "OVERFLOW";
    case 77:
      return "OUT OF MEMORY";
    case 90:
      return "UNDEF'D STATEMENT";
    case 107:
      return "BAD SUBSCRIPT";
    case 120:
      return "REDIM'D ARRAY";
    case 133:
      return "DIVISION BY ZERO";
    case 149:
      return "ILLEGAL DIRECT";
    case 163:
      return "TYPE MISMATCH";
    case 176:
      return "STRING TOO LONG";
    case 191:
      return "FORMULA TOO COMPLEX";
    case 210:
      return "CAN'T CONTINUE";
    case 224:
      return "UNDEF'D FUNCTION";
    default:
      break;
  }
  // A byte prints as at most three digits, so the longest text, "ERROR 255", needs 10 characters
  // with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "ERROR %u", static_cast<unsigned>(code));
  return text;
}

// Gives whole numbers in full, middling fractions with up to nine significant digits, and the rest
// in exponent form. For example, 65536 gives "65536", 3.14159265358979 gives "3.14159265" and
// 0.00123456789 gives "1.234568e-3".
std::string formatReal(double value) {
  // Negative zero also compares equal to 0.0, so it is shown as "0" here instead of "-0" by the
  // whole-number branch.
  if (value == 0.0) return "0";
  char text[64];
  const double magnitude = std::fabs(value);
  // Below 1e15 a whole double has at most 15 digits and prints exactly, with no exponent. The
  // finite test keeps infinities and NaN out of this branch; they also fail the range test below
  // and end up in the exponent format, which prints them as words.
  if (std::isfinite(value) && magnitude < 1e15 && value == std::trunc(value)) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Within this range %.9g stays in plain decimal notation, since it switches to an exponent just
  // below 0.0001 or from 1e9 up.
  if (magnitude >= 0.01 && magnitude < 1e7) {
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string result = text;
    // Zeros may be stripped only after a decimal point. 99.9999999999 rounds to "100" at nine
    // digits, and without this test it would be cut down to "1".
    if (result.find('.') != std::string::npos) {
      while (result.back() == '0') result.pop_back();
      if (result.back() == '.') result.pop_back();
    }
    return result;
  }
  std::snprintf(text, sizeof text, "%.6e", value);
  std::string result = text;
  const std::size_t e = result.find('e');
  // printf writes at least two exponent digits, so one leading zero is removed: "e-03" becomes
  // "e-3", while "e+20" and "e-100" stay whole. The length test ensures a digit remains after the
  // erase. Text for infinity or NaN contains no "e" and passes through unchanged.
  if (e != std::string::npos && e + 3 < result.size() && result[e + 2] == '0') result.erase(e + 2, 1);
  return result;
}

}  // namespace k7m::native::basic
