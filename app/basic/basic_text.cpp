#include "app/basic/basic_text.h"

namespace k7m::basic_text {
namespace {

// Longest group: "{delete}" and "{chr:0x7f}" fit; anything longer is text.
constexpr std::size_t MAX_GROUP_SPAN = 12;  // closing brace at most this far on

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The control code a "ctrl-x" or "^x" group names, or -1.
int controlCode(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  const auto code = static_cast<unsigned char>(c);
  if (code >= 64 && code <= 95) return code & 31;
  return -1;
}

int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "chr:" argument: 1 to 3 digits, decimal or hexadecimal after "$" or "0x".
int numberValue(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && digits[0] == '$') {
    base = 16;
    digits.remove_prefix(1);
  } else if (digits.size() >= 2 && digits[0] == '0' && digits[1] == 'x') {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.size() > 3) return -1;
  int value = 0;
  for (char c : digits) {
    const int d = digitValue(c, base);
    if (d < 0) return -1;
    value = value * base + d;
  }
  return value < 256 ? value : -1;
}

bool hasGroupByte(int value) { return (value >= 1 && value <= 31) || value == 123 || value == 127; }

}  // namespace

bool decodeToken(std::string_view text, std::size_t position, std::uint8_t& byte, std::size_t& consumed) {
  if (position >= text.size() || text[position] != '{') return false;
  // Only as far as a group can reach: a long run of braces with no closing
  // one must not make decoding quadratic.
  const std::size_t offset = text.substr(position + 1, MAX_GROUP_SPAN).find('}');
  if (offset == std::string_view::npos) return false;
  const std::size_t close = position + 1 + offset;

  char inner[MAX_GROUP_SPAN];
  const std::size_t length = close - position - 1;
  for (std::size_t i = 0; i < length; ++i) inner[i] = lowerAscii(text[position + 1 + i]);
  const std::string_view name(inner, length);

  int value = -1;
  if (name == "del" || name == "delete") {
    value = 127;
  } else if (length == 6 && (name.starts_with("ctrl-") || name.starts_with("ctrl+"))) {
    value = controlCode(name[5]);
  } else if (length == 2 && name[0] == '^') {
    value = controlCode(name[1]);
  } else if (length >= 5 && name.starts_with("chr:")) {
    value = numberValue(name.substr(4));
  }
  if (value < 0) return false;
  value &= 127;
  if (!hasGroupByte(value)) return false;
  byte = static_cast<std::uint8_t>(value);
  consumed = close - position + 1;
  return true;
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint8_t byte = 0;
    std::size_t consumed = 0;
    if (decodeToken(text, i, byte, consumed)) {
      out.push_back(static_cast<char>(byte));
      i += consumed;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    std::uint8_t ignored = 0;
    std::size_t span = 0;
    if (b == '{') {
      // A brace is spelled out only where it would otherwise read back as a group.
      out += decodeToken(bytes, i, ignored, span) ? "{chr:123}" : "{";
    } else if ((b >= 1 && b <= 31) || b == 127) {
      out += native::basic::controlText(b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

}  // namespace k7m::basic_text

namespace k7m::native::basic {

std::string controlText(std::uint8_t byte) {
  if (byte == 127) return "{del}";
  if (byte < 1 || byte > 31) return {};
  std::string text = "{ctrl-";
  // 27 to 31 are the controls of the five symbols that follow Z in ASCII.
  text.push_back(byte <= 26 ? static_cast<char>('a' + byte - 1) : "[\\]^_"[byte - 27]);
  text.push_back('}');
  return text;
}

std::string byteText(std::uint8_t byte) {
  if (byte >= 128) return "{chr:" + std::to_string(byte) + "}";
  return controlText(byte);
}

}  // namespace k7m::native::basic
