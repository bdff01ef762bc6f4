#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Printable notation for the bytes an Applesoft program can hold but a text
// file cannot show: control characters as {ctrl-g} (or {^g}), 127 as {del},
// and any byte as {chr:n}, {chr:$nn} or {chr:0xnn}. Only bytes whose 7-bit
// value is a control character, an opening brace or 127 have a group, so a
// group never stands for a double quote or a colon and cannot change how a
// line splits into statements.
namespace k7m::basic_text {

// Reads the group that begins at `position` (which must hold an opening
// brace). On success stores the byte it stands for and the group's length,
// braces included, and returns true; otherwise leaves both outputs alone.
bool decodeToken(std::string_view text, std::size_t position, std::uint8_t& byte, std::size_t& consumed);

// Text to bytes: every accepted group becomes its byte, everything else is
// copied as it stands.
std::string decode(std::string_view text);

// Bytes to text, the inverse of decode for every byte string.
std::string encode(std::string_view bytes);

}  // namespace k7m::basic_text

namespace k7m::native::basic {

// The group encode writes for a control character (1 to 31) or 127; empty for
// any other byte.
std::string controlText(std::uint8_t byte);

// What the editor shows for a byte that text cannot hold as it is: the group
// of controlText, or {chr:n} for a byte of 128 or more (which no group stands
// for, so it reads back as those characters and never as a keyword).
std::string byteText(std::uint8_t byte);

}  // namespace k7m::native::basic
