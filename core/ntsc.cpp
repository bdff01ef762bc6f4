#include "core/ntsc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

namespace k7m::ntsc {

namespace {

constexpr int TAPS = 15;
constexpr int PATTERNS = 1 << TAPS;
constexpr int PATTERN_MASK = PATTERNS - 1;
constexpr double PI = 3.14159265358979323846;
// The colour burst's phase relative to the dot clock, in radians.
constexpr double BURST_PHASE = 0.601495;
constexpr double CHROMA_GAIN = 0.8211;
constexpr double LUMA_GAMMA = 0.699;

// 4-dot box on dots x - 2 to x + 1.
constexpr std::array<double, TAPS> LUMA_FILTER{0, 0, 0, 0, 0, 0.25, 0.25, 0.25, 0.25, 0, 0, 0, 0, 0, 0};

constexpr int LUMA_FIRST_TAP = 5;

// The box [1/4 x 4] convolved with itself four times: a smooth 13-dot window.
constexpr std::array<double, TAPS> CHROMA_FILTER{0.0,        1 / 256.0,  4 / 256.0,  10 / 256.0, 20 / 256.0,
                                                 31 / 256.0, 40 / 256.0, 44 / 256.0, 40 / 256.0, 31 / 256.0,
                                                 20 / 256.0, 10 / 256.0, 4 / 256.0,  1 / 256.0,  0.0};

// Class codes of the ideal model: 0-15 palette numbers, then plain white and
// plain black (which carry no chroma into the smoothing filter).
constexpr int PLAIN_WHITE = 16;
constexpr int PLAIN_BLACK = 17;
constexpr int CLASSES = 18;

double lumaFromSum(double sum) {
  if (sum <= 0.0) return 0.0;
  return std::pow(std::min(sum, 1.0), LUMA_GAMMA);
}

uint32_t channel(double v) {
  v = std::clamp(v, 0.0, 1.0);
  // Rounds half away from zero, as std::round does, without the library
  // call: the fraction left after truncating a value below 256 is exact.
  const double x = v * 255.0;
  const uint32_t whole = static_cast<uint32_t>(x);
  return whole + (x - whole >= 0.5 ? 1u : 0u);
}

uint32_t colourFromYIQ(double y, double i, double q) {
  const uint32_t r = channel(y + 0.956 * i + 0.621 * q);
  const uint32_t g = channel(y - 0.272 * i - 0.647 * q);
  const uint32_t b = channel(y - 1.108 * i + 1.703 * q);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The dot under tap l of a pixel at phase k sits at phase (l + k + 1) mod 4.
double tapAngle(int phase, int tap) { return ((tap + phase + 1) % 4) * (PI / 2) + BURST_PHASE; }

double cosineTap(int phase, int tap) { return 2.0 * CHROMA_FILTER[tap] * std::cos(tapAngle(phase, tap)); }
double sineTap(int phase, int tap) { return 2.0 * CHROMA_FILTER[tap] * std::sin(tapAngle(phase, tap)); }

struct Tables {
  std::array<std::array<double, TAPS>, 4> cosTaps{};
  std::array<std::array<double, TAPS>, 4> sinTaps{};
  std::unique_ptr<uint32_t[]> composite;  // [phase][pattern]
  std::array<uint32_t, 16> palette{};
  // The grey shown without colour for 0 to 4 lit luma taps.
  std::array<uint32_t, 5> greyByLitTaps{};
  // Per ideal class: colour and Y, I, Q for smoothing.
  std::array<uint32_t, CLASSES> classColour{};
  std::array<double, CLASSES> classY{}, classI{}, classQ{};

  Tables() : composite(new uint32_t[4 * PATTERNS]) {
    for (int k = 0; k < 4; ++k) {
      for (int l = 0; l < TAPS; ++l) {
        cosTaps[k][l] = cosineTap(k, l);
        sinTaps[k][l] = sineTap(k, l);
      }
    }
    // The luma sum is a quarter per lit luma tap; the other taps add zero.
    std::array<double, 5> yByLit{};
    for (int lit = 0; lit <= 4; ++lit) {
      double sum = 0.0;
      for (int n = 0; n < lit; ++n) sum += LUMA_FILTER[LUMA_FIRST_TAP + n];
      yByLit[lit] = lumaFromSum(sum);
      greyByLitTaps[lit] = 0xFF000000u + channel(yByLit[lit]) * 0x010101u;
    }
    constexpr int LUMA_MASK = 0xF << (TAPS - 1 - (LUMA_FIRST_TAP + 3));
    // The chroma taps at both ends weigh nothing, so an entry depends only on
    // the 13 dots between them: each is worked out once and stored for all
    // four values of the end dots. A pattern's sums are those of the pattern
    // without its lowest lit dot plus that dot's tap, added last as the
    // tap-by-tap sum adds it, so every entry is the same to the last bit.
    static_assert(CHROMA_FILTER[0] == 0.0 && CHROMA_FILTER[TAPS - 1] == 0.0);
    constexpr int INNER = PATTERNS >> 2;
    std::vector<double> iSums(INNER), qSums(INNER);
    for (int k = 0; k < 4; ++k) {
      uint32_t* table = composite.get() + static_cast<size_t>(k) * PATTERNS;
      iSums[0] = 0.0;
      qSums[0] = 0.0;
      for (int m = 0; m < INNER; ++m) {
        if (m != 0) {
          const int lowest = std::countr_zero(static_cast<unsigned>(m));
          const int tap = TAPS - 2 - lowest;
          iSums[m] = iSums[m & (m - 1)] + cosTaps[k][tap];
          qSums[m] = qSums[m & (m - 1)] + sinTaps[k][tap];
        }
        const int p = m << 1;
        const uint32_t c = colourFromYIQ(yByLit[std::popcount(static_cast<unsigned>(p & LUMA_MASK))],
                                         CHROMA_GAIN * iSums[m], CHROMA_GAIN * qSums[m]);
        table[p] = c;
        table[p | 1] = c;
        table[p | (PATTERNS >> 1)] = c;
        table[p | (PATTERNS >> 1) | 1] = c;
      }
    }
    for (int n = 0; n < 16; ++n) {
      int bits = 0;
      double i = 0.0, q = 0.0;
      for (int b = 0; b < 4; ++b) {
        if (!(n & (1 << b))) continue;
        ++bits;
        i += 0.5 * std::cos(BURST_PHASE + b * (PI / 2));
        q += 0.5 * std::sin(BURST_PHASE + b * (PI / 2));
      }
      classY[n] = std::pow(bits / 4.0, LUMA_GAMMA);
      classI[n] = CHROMA_GAIN * i;
      classQ[n] = CHROMA_GAIN * q;
      palette[n] = colourFromYIQ(classY[n], classI[n], classQ[n]);
      classColour[n] = palette[n];
    }
    classColour[PLAIN_WHITE] = 0xFFFFFFFFu;
    classY[PLAIN_WHITE] = 1.0;
    classColour[PLAIN_BLACK] = 0xFF000000u;
    classY[PLAIN_BLACK] = 0.0;
  }
};

// Built on first use; the initialisation of a function-local static is
// guarded, so concurrent first callers build it once.
const Tables& tables() {
  static const Tables instance;
  return instance;
}

// The ideal model's class of every pixel (0-15 palette, plain white/black).
void classifyIdeal(const uint8_t* dots, const IdealKind* kinds, uint8_t* cls) {
  const uint8_t* d = dots + DOT_ROW_LEAD;
  for (int x = 0; x < LINE_DOTS; ++x) {
    if (kinds[x] == IdealKind::LoRes) {
      const int g = x & ~3;
      cls[x] = static_cast<uint8_t>(d[g] | (d[g + 1] << 1) | (d[g + 2] << 2) | (d[g + 3] << 3));
    } else {
      cls[x] = PLAIN_BLACK;
    }
  }
  int x = 0;
  while (x < LINE_DOTS) {
    if (!d[x]) {
      ++x;
      continue;
    }
    const int start = x;
    int phases = 0;
    while (x < LINE_DOTS && d[x]) {
      phases |= 1 << (x & 3);
      ++x;
    }
    const uint8_t runClass = (x - start >= 3) ? PLAIN_WHITE : static_cast<uint8_t>(phases);
    for (int p = start; p < x; ++p) {
      if (kinds[p] != IdealKind::LoRes) cls[p] = runClass;
    }
  }
}

}  // namespace

void decodeComposite(const uint8_t* dots, bool colour, uint32_t* out) {
  const Tables& t = tables();
  unsigned window = 0;
  for (int i = 0; i < TAPS; ++i) window = (window << 1) | (dots[i] & 1);
  const uint8_t* incoming = dots + TAPS;
  if (colour) {
    const uint32_t* table = t.composite.get();
    for (int x = 0; x < LINE_DOTS; x += 4) {
      out[x] = table[window];
      window = ((window << 1) | (incoming[x] & 1)) & PATTERN_MASK;
      out[x + 1] = table[PATTERNS + window];
      window = ((window << 1) | (incoming[x + 1] & 1)) & PATTERN_MASK;
      out[x + 2] = table[2 * PATTERNS + window];
      window = ((window << 1) | (incoming[x + 2] & 1)) & PATTERN_MASK;
      out[x + 3] = table[3 * PATTERNS + window];
      window = ((window << 1) | (incoming[x + 3] & 1)) & PATTERN_MASK;
    }
  } else {
    // The luma taps are the four dots x - 2 to x + 1, equally weighted, so
    // the table entry depends only on how many of them are lit; counting
    // them directly avoids carrying the window from pixel to pixel.
    const uint8_t* taps = dots + LUMA_FIRST_TAP;
    for (int x = 0; x < LINE_DOTS; ++x) {
      const int lit = (taps[x] & 1) + (taps[x + 1] & 1) + (taps[x + 2] & 1) + (taps[x + 3] & 1);
      out[x] = t.greyByLitTaps[lit];
    }
  }
}

void decodeIdeal(const uint8_t* dots, const IdealKind* kinds, bool colour, bool smooth, uint32_t* out,
                 const uint32_t* palette) {
  const uint8_t* d = dots + DOT_ROW_LEAD;
  if (!colour) {
    for (int x = 0; x < LINE_DOTS; ++x) out[x] = d[x] ? 0xFFFFFFFFu : 0xFF000000u;
    return;
  }
  const Tables& t = tables();
  uint8_t cls[LINE_DOTS];
  classifyIdeal(dots, kinds, cls);
  if (palette) {
    std::array<uint32_t, CLASSES> colours = t.classColour;
    std::copy_n(palette, 16, colours.begin());
    for (int x = 0; x < LINE_DOTS; ++x) out[x] = colours[cls[x]];
    return;
  }
  if (!smooth) {
    for (int x = 0; x < LINE_DOTS; ++x) out[x] = t.classColour[cls[x]];
    return;
  }
  for (int x = 0; x < LINE_DOTS; ++x) {
    const int left = cls[x > 0 ? x - 1 : x];
    const int mid = cls[x];
    const int right = cls[x < LINE_DOTS - 1 ? x + 1 : x];
    const double i = (t.classI[left] + 2.0 * t.classI[mid] + t.classI[right]) / 4.0;
    const double q = (t.classQ[left] + 2.0 * t.classQ[mid] + t.classQ[right]) / 4.0;
    out[x] = colourFromYIQ(t.classY[mid], i, q);
  }
}

void decodeSolid(const uint8_t* dots, const IdealKind* kinds, const uint8_t* solid, uint32_t* out,
                 const uint32_t* palette) {
  if (std::find(kinds, kinds + LINE_DOTS, IdealKind::Text) != kinds + LINE_DOTS) {
    decodeIdeal(dots, kinds, true, false, out, palette);
  }
  const uint32_t* colours = palette ? palette : tables().palette.data();
  for (int x = 0; x < LINE_DOTS; ++x) {
    if (kinds[x] != IdealKind::Text) out[x] = colours[solid[x] & 0x0F];
  }
}

void decodeMonochrome(const uint8_t* dots, uint32_t on, uint32_t off, uint32_t* out) {
  const uint8_t* d = dots + DOT_ROW_LEAD;
  for (int x = 0; x < LINE_DOTS; ++x) out[x] = d[x] ? on : off;
}

const uint32_t* idealPalette() { return tables().palette.data(); }

uint32_t demodulateReference(const uint8_t* window15, int phase, bool colour) {
  phase &= 3;
  double sum = 0.0;
  for (int l = 0; l < TAPS; ++l) {
    if (window15[l] & 1) sum += LUMA_FILTER[l];
  }
  const double y = lumaFromSum(sum);
  if (!colour) return 0xFF000000u + channel(y) * 0x010101u;
  double i = 0.0, q = 0.0;
  for (int l = 0; l < TAPS; ++l) {
    if (window15[l] & 1) {
      i += cosineTap(phase, l);
      q += sineTap(phase, l);
    }
  }
  return colourFromYIQ(y, CHROMA_GAIN * i, CHROMA_GAIN * q);
}

}  // namespace k7m::ntsc
