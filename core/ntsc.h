#pragma once

#include <cstddef>
#include <cstdint>

// Colour models of one video line. The video generator lays a line out as
// 560 dots (0 or 1) with, per dot, the kind of graphics that drew it and a
// four-bit solid colour number; the decoders here turn that into 560 colours,
// each a 32-bit ARGB value with alpha in the top byte.
namespace k7m::ntsc {

// A dot row holds dot x (0-559) at index x + DOT_ROW_LEAD; the entries before
// and after catch dots drawn past the line's ends and feed the filter windows.
inline constexpr int LINE_DOTS = 560;
inline constexpr int DOT_ROW_LEAD = 7;
inline constexpr int DOT_ROW_SIZE = 578;

// What drew a dot, which decides how the ideal model reads its colour.
enum class IdealKind : uint8_t {
  Text = 0,
  LoRes = 1,  // lo-res, double lo-res, double hi-res: aligned groups of four dots
  HiRes = 2,
};

// The picture an NTSC monitor makes of the dot stream: a 4-dot luma average
// and a 13-dot quadrature chroma demodulation centred on each dot. Without
// colour only the luma is shown, as grey.
void decodeComposite(const uint8_t* dots, bool colour, uint32_t* out);

// Clean palette colours: runs of three or more dots are white, shorter runs
// and lo-res groups take the palette colour of their phases. Smoothing blurs
// the chroma over neighbouring pixels while keeping each pixel's luma.
// Another palette of 16 colours (in colour-number order) replaces the NTSC
// one; its colours reach the screen whole, so nothing is smoothed.
void decodeIdeal(const uint8_t* dots, const IdealKind* kinds, bool colour, bool smooth, uint32_t* out,
                 const uint32_t* palette = nullptr);

// Flat palette colours from the generator's solid colour numbers; text on
// the line keeps the ideal model's rendering.
void decodeSolid(const uint8_t* dots, const IdealKind* kinds, const uint8_t* solid, uint32_t* out,
                 const uint32_t* palette = nullptr);

void decodeMonochrome(const uint8_t* dots, uint32_t on, uint32_t off, uint32_t* out);

// The 16 colours in the machine's colour-number order; bits 0-3 of a number
// stand for dots at phases 0-3.
const uint32_t* idealPalette();

// One composite pixel computed from a 15-dot window (dots x - 7 to x + 7)
// without the tables, to check them.
uint32_t demodulateReference(const uint8_t* window15, int phase, bool colour);

}  // namespace k7m::ntsc
