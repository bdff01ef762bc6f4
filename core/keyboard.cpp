#include "core/keyboard.h"

namespace k7m {

int Keyboard::handleKeyDown(int keyCode, bool shift, bool ctrl, bool /*alt*/, bool /*meta*/, bool caps, int location) {
  if (keyCode == KEY_OPTION) {
    if (location == LOCATION_RIGHT) {
      rightOption_ = true;
    } else {
      leftOption_ = true;
    }
    return -1;
  }
  if (keyCode == KEY_SHIFT || keyCode == KEY_CONTROL || keyCode == KEY_META_LEFT || keyCode == KEY_META_RIGHT) {
    return -1;
  }
  int code = translateKeycode(keyCode);
  if (code < 0) return -1;
  // Auto-repeat sends further key-downs of a held key; it is held once.
  if (keyCode < 256 && !down_[keyCode]) {
    down_[keyCode] = true;
    ++keysDown_;
  }
  if (code >= 'a' && code <= 'z') {
    if (upperCaseOnly || shift != caps) code -= 32;
  } else if (shift) {
    code = applyShift(keyCode, code);
  } else if (ctrl && (keyCode == 50 || keyCode == 54 || keyCode == 189)) {
    // Control-2, -6 and -minus type NUL, RS and US as Control-@, -^ and -_ do.
    code = applyShift(keyCode, code);
  }
  if (ctrl) code = applyControl(code);
  if (keyHook) keyHook(code);
  return code;
}

void Keyboard::handleKeyUp(int keyCode, bool /*shift*/, bool /*ctrl*/, bool alt, bool /*meta*/, int location) {
  if (keyCode == KEY_OPTION) {
    // With no Option key left held, both sides are up whatever the location says.
    if (!alt) {
      leftOption_ = false;
      rightOption_ = false;
    } else if (location == LOCATION_RIGHT) {
      rightOption_ = false;
    } else {
      leftOption_ = false;
    }
    return;
  }
  if (keyCode >= 0 && keyCode < 256 && down_[keyCode]) {
    down_[keyCode] = false;
    --keysDown_;
  }
}

int Keyboard::translateKeycode(int keyCode) const {
  switch (keyCode) {
    case 8:
    case 37:
      return 8;
    case 9:
    case 13:
    case 27:
    case 32:
      return keyCode;
    case 38:
      return 11;
    case 39:
      return 21;
    case 40:
      return 10;
    case 46:
      return 127;
    case 106:
      return '*';
    case 107:
      return '+';
    case 109:
    case 189:
      return '-';
    case 110:
    case 190:
      return '.';
    case 111:
    case 191:
      return '/';
    case 186:
      return ';';
    case 187:
      return '=';
    case 188:
      return ',';
    case 192:
      return '`';
    case 219:
      return '[';
    case 220:
      return '\\';
    case 221:
      return ']';
    case 222:
      return '\'';
    default:
      break;
  }
  if (keyCode >= 48 && keyCode <= 57) return keyCode;
  if (keyCode >= 65 && keyCode <= 90) return keyCode + 32;
  if (keyCode >= 96 && keyCode <= 105) return keyCode - 48;
  return -1;
}

int Keyboard::applyShift(int keyCode, int code) const {
  switch (keyCode) {
    case 48:
      return ')';
    case 49:
      return '!';
    case 50:
      return '@';
    case 51:
      return '#';
    case 52:
      return '$';
    case 53:
      return '%';
    case 54:
      return '^';
    case 55:
      return '&';
    case 56:
      return '*';
    case 57:
      return '(';
    case 186:
      return ':';
    case 187:
      return '+';
    case 188:
      return '<';
    case 189:
      return '_';
    case 190:
      return '>';
    case 191:
      return '?';
    case 192:
      return '~';
    case 219:
      return '{';
    case 220:
      return '|';
    case 221:
      return '}';
    case 222:
      return '"';
    default:
      return code;
  }
}

int Keyboard::applyControl(int code) const {
  if (code >= 97 && code <= 122) return code - 96;
  if (code >= 64 && code <= 95) return code - 64;
  return code;
}

void Keyboard::releaseAllKeys() {
  releaseTypingKeys();
  leftOption_ = false;
  rightOption_ = false;
}

void Keyboard::releaseTypingKeys() {
  for (bool& d : down_) d = false;
  keysDown_ = 0;
}

int charToAppleKey(int ch) {
  if (ch == 13 || ch == 10) return 13;
  if (ch == 9) return 9;
  if (ch >= 32 && ch <= 126) return ch;
  return -1;
}

std::vector<uint8_t> textToAppleKeys(const char* utf8) {
  std::vector<uint8_t> keys;
  if (!utf8) return keys;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    const unsigned lead = *p++;
    if (lead < 0x80) {
      const int key = charToAppleKey(static_cast<int>(lead));
      if (key >= 0) keys.push_back(static_cast<uint8_t>(key));
      continue;
    }
    if (lead < 0xC0) continue;  // a stray continuation byte
    const int following = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // Every character of a multi-byte sequence lies above the keys'
    // range, so the sequence types nothing. Its bytes are only skipped:
    // an overlong form (C0 8D for a return) or a cut-off sequence must
    // not slip a control character or a stray letter into the paste.
    for (int i = 0; i < following && (*p & 0xC0) == 0x80; ++i) ++p;
  }
  return keys;
}

}  // namespace k7m
