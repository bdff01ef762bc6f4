/*
 * Turns overview records and single tracks into the data and pixels of a round disk picture.
 * parseOverview() unpacks a record into one row per quarter track, which summariseDisk() condenses
 * into totals; readTrackDetail() and makeRing() prepare a single track bit by bit. paintPlatter()
 * takes both and computes each pixel independently, preferring a ring's detail to the coarse
 * overview row. ringLabels() places nibble values over the same geometry, so the radii, the
 * rotation and the colour rules of the two must stay in step. Angles are fractions of a turn,
 * clockwise from the top, and the radius 1.0 is half the side of the unzoomed square.
 */
#include "app/media/platter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace k7m::native {

namespace {

constexpr uint32_t EMPTY = 0x1A1308;
constexpr uint32_t HUB = 0xD8D4C8;
constexpr uint32_t NOISE = 0x535453;
constexpr uint32_t NEUTRAL = 0x585A5B;
constexpr uint32_t FAST = 0x009DDC;
constexpr uint32_t SLOW = 0xF5821F;
constexpr uint32_t BAD = 0xE03A3E;
constexpr double OUTER = 0.95;
constexpr double INNER = 0.36;
// The rings fill the band exactly: (0.95 - 0.36) / 160 = 0.0036875. Changing a radius or
// PLATTER_ROWS means changing this too.
constexpr double RING_WIDTH = 0.0036875;
constexpr double PI = 3.14159265358979323846;

// Indexed by the low four bits of a nibble's kind, in the same order as KIND_NAMES.
constexpr uint32_t KIND_COLOURS[10] = {0x1A1308, 0x3A3732, 0xFDB827, 0x009DDC, 0xFDB827,
                                       0xF5821F, 0x61BB46, 0xF5821F, 0x963D97, 0x8B949E};
constexpr const char* KIND_NAMES[10] = {"Unread",      "Sync",          "Address prologue", "Address field",
                                        "Address epilogue", "Data prologue", "Data field",  "Data epilogue",
                                        "Unknown",     "Noise"};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

uint32_t rgb(double r, double g, double b) {
  // Clamping keeps an overshooting channel from spilling into its neighbour when the three are
  // packed.
  auto q = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return q(r) << 16 | q(g) << 8 | q(b);
}

// Blends channel by channel: fraction 0 gives `base`, 1 gives `target`. A channel of 88 blended
// halfway to 0 becomes 44.
uint32_t mix(uint32_t base, uint32_t target, double fraction) {
  return rgb(channel(base, 16) + (channel(target, 16) - channel(base, 16)) * fraction,
             channel(base, 8) + (channel(target, 8) - channel(base, 8)) * fraction,
             channel(base, 0) + (channel(target, 0) - channel(base, 0)) * fraction);
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Floor rather than truncation, so negative angles wrap: -0.25 becomes 0.75.
double fract(double v) { return v - std::floor(v); }

}  // namespace

std::optional<Overview> parseOverview(const std::vector<uint8_t>& record) {
  if (record.size() < 16 || std::memcmp(record.data(), "DINS", 4) != 0 || le16(&record[4]) != 1) return std::nullopt;
  const size_t rows = le16(&record[6]);
  const size_t n = le16(&record[8]);
  // A row is 12 fixed bytes followed by three arrays of n bytes: kinds, sectors and timing. With n
  // = 512 that makes 1548 bytes, and any other row size is refused.
  const size_t rowSize = le16(&record[10]);
  // The painter draws 160 rings; a record claiming more is not one of ours.
  if (rows > PLATTER_ROWS || n < 1 || rowSize != 3 * n + 12) return std::nullopt;
  // The row loop reads through raw pointers and relies on this check. Bytes beyond the last row
  // are ignored.
  if (record.size() < 16 + rows * rowSize) return std::nullopt;
  Overview overview;
  overview.width = static_cast<int>(n);
  overview.tracks.resize(rows);
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* row = record.data() + 16 + r * rowSize;
    OverviewTrack& t = overview.tracks[r];
    t.present = row[0] & 1;
    t.flux = row[0] & 2;
    t.thirteenSector = row[0] & 4;
    // 255 marks a row without a track number and becomes -1.
    t.track = row[1] == 255 ? -1 : row[1];
    t.sectors = row[2];
    t.good = row[3];
    t.badAddress = row[4];
    t.badData = row[5];
    t.bits = le32(row + 8);
    t.kinds.assign(row + 12, row + 12 + n);
    t.sectorOf.assign(row + 12 + n, row + 12 + 2 * n);
    t.timing.assign(row + 12 + 2 * n, row + 12 + 3 * n);
  }
  return overview;
}

DiskSummary summariseDisk(const Overview& overview) {
  DiskSummary s;
  std::set<int> seen;
  bool sixteen = false, thirteen = false;
  for (const OverviewTrack& t : overview.tracks) {
    // Neighbouring quarter tracks can show the same track, so the first present row with a given
    // number is counted and the later ones are skipped.
    if (!t.present || !seen.insert(t.track).second) continue;
    ++s.tracks;
    s.sectors += t.sectors;
    s.good += t.good;
    s.bad += t.badAddress + t.badData;
    if (t.flux) ++s.fluxTracks;
    if (t.sectors == 0) ++s.blankTracks;
    if (t.thirteenSector) thirteen = true;
    else if (t.sectors > 0) sixteen = true;
  }
  // The order matters: no tracks, then tracks without sectors, and only then the sector formats,
  // where both flags set means a mixed disk.
  if (s.tracks == 0) s.format = "Empty";
  else if (s.sectors == 0) s.format = "Unknown format";
  else if (sixteen && thirteen) s.format = "13 and 16 sector";
  else s.format = thirteen ? "13 sector" : "16 sector";
  return s;
}

// Returns a detail with `present` false and no bits when the quarter track can't be read or is
// empty; makeRing() accepts that and yields an empty ring.
TrackDetail readTrackDetail(DiskImage& image, int quarterTrack, inspect::Recording recording) {
  TrackDetail detail;
  detail.quarterTrack = quarterTrack;
  DiskImage::TrackView view;
  if (!image.inspectQuarterTrack(quarterTrack, view) || view.bitCount == 0) return detail;
  // Never trust a count beyond the bits actually held.
  const uint32_t bits = std::min<uint64_t>(view.bitCount, uint64_t(view.bits.size()) * 8);
  if (bits == 0) return detail;
  detail.present = true;
  detail.flux = view.fromFlux;
  detail.track = view.trackIndex;
  // The analysis reads view.bits, so it has to run before the buffers are moved into the detail
  // below.
  inspect::TrackAnalysis analysis = inspect::analyzeTrack(view.bits.data(), bits, recording);
  detail.bits = bits;
  detail.nibbles = std::move(analysis.nibbles);
  detail.sectors = std::move(analysis.sectors);
  detail.bitData = std::move(view.bits);
  detail.timing = std::move(view.timing);
  return detail;
}

// Spreads the nibble list over one entry per bit, so that the painter can look up a pixel's kind
// directly instead of searching.
Ring makeRing(TrackDetail detail) {
  Ring ring;
  const uint32_t n = detail.bits;
  ring.kindAt.assign(n, 0);
  ring.nibbleStart.assign(n, 0);
  if (n > 0) {
    for (const inspect::Nibble& nib : detail.nibbles) {
      const uint32_t start = nib.position % n;
      // Positions wrap at the end of the track: a nibble of 8 bits starting 3 bits before the end
      // covers those 3 and the first 5. The test against n stops a nibble longer than the track
      // from going round twice.
      for (uint32_t b = 0; b < nib.length && b < n; ++b) ring.kindAt[(start + b) % n] = nib.kind;
      ring.nibbleStart[start] = 1;
    }
  }
  ring.detail = std::move(detail);
  return ring;
}

std::string trackLabel(int quarterTrack) {
  static const char* const parts[] = {"", ".25", ".5", ".75"};
  // Quarter track 17 gives "4" and ".25". The second modulo keeps the table index within 0 to 3
  // for a negative remainder.
  return std::to_string(quarterTrack / 4) + parts[((quarterTrack % 4) + 4) % 4];
}

// Bit 7 flags a bad checksum and the low four bits select the name: 0x86 reads "Data field (bad
// checksum)".
std::string kindName(uint8_t kind) {
  const int low = kind & 0x0F;
  std::string name = low < 10 ? KIND_NAMES[low] : "Unknown";
  if (kind & 0x80) name += " (bad checksum)";
  return name;
}

// Finds the last nibble that starts at or before `bit` by binary search, so the list must be
// sorted by position. With starts 5, 13 and 21, bit 14 gives index 1; bit 2 gives index 2, since
// the last nibble wraps round into the first bits. An empty list gives 0xFFFFFFFF, which must not
// be used as an index.
uint32_t nibbleAtCell(const std::vector<inspect::Nibble>& nibbles, uint32_t bit) {
  if (nibbles.empty()) return 0xFFFFFFFFu;
  auto it = std::upper_bound(nibbles.begin(), nibbles.end(), bit,
                             [](uint32_t b, const inspect::Nibble& n) { return b < n.position; });
  if (it == nibbles.begin()) return static_cast<uint32_t>(nibbles.size() - 1);
  return static_cast<uint32_t>(it - nibbles.begin() - 1);
}

uint32_t firstNibbleFrom(const std::vector<inspect::Nibble>& nibbles, uint32_t bit) {
  if (!nibbles.empty() && bit < nibbles.front().position) return 0;
  return nibbleAtCell(nibbles, bit);
}

namespace platter {

int quarterTrackAt(float radius) {
  if (radius > OUTER || radius < INNER) return -1;
  // Radius 0.9 gives 0.05 / 0.0036875 = 13.56, so quarter track 13. The limit catches the inner
  // edge, where the division can reach 160.
  return std::min(static_cast<int>((OUTER - radius) / RING_WIDTH), PLATTER_ROWS - 1);
}

// The half step aims at the middle of the ring, so quarterTrackAt() leads back to the same number:
// 13 gives about 0.9002.
float radiusOf(int quarterTrack) { return static_cast<float>(OUTER - (quarterTrack + 0.5) * RING_WIDTH); }

}  // namespace platter

// The bad-checksum bit overrides the kind, and kinds without a table entry take the empty colour.
uint32_t kindColour(uint8_t kind) {
  if (kind & 0x80) return BAD;
  const int low = kind & 0x0F;
  return low < 10 ? KIND_COLOURS[low] : EMPTY;
}

uint32_t timeColour(uint8_t timing, inspect::Recording recording) {
  // Zero stands for no measurement. The 0 returned is a marker that callers test for, not a black
  // to draw.
  if (timing == 0) return 0;
  // The nominal cell in units of 1/32 us.
  const double nominal = recording == inspect::Recording::ThreeAndHalfInch ? 64.0 : 125.15555555555555;
  // The scale saturates at 5% off nominal. At 125.16 units full orange is reached from about
  // 131.4, so 132 shows it and 125 is almost neutral.
  const double d = std::clamp((timing / nominal - 1.0) / 0.05, -1.0, 1.0);
  return d < 0 ? mix(NEUTRAL, FAST, -d) : mix(NEUTRAL, SLOW, d);
}

// Gives the same colour as paintPlatter() uses for a tile with visible bits; ringLabels() judges
// text contrast by it, so a change in one belongs in the other.
uint32_t tileColour(uint8_t kind, uint8_t timing, bool flux, PlatterMode mode, inspect::Recording recording) {
  if (mode == PlatterMode::Timing) {
    if (!flux) return NEUTRAL;
    const uint32_t c = timeColour(timing, recording);
    return c == 0 ? NEUTRAL : c;
  }
  if ((kind & 0x0F) == 9 && !(kind & 0x80)) return NOISE;
  return kindColour(kind);
}

std::vector<LegendEntry> legendEntries(PlatterMode mode, inspect::Recording recording) {
  if (mode == PlatterMode::Timing) {
    // About 6% either side of the nominal cell, so that both extremes show
    // in full.
    const bool small = recording == inspect::Recording::ThreeAndHalfInch;
    return {{timeColour(small ? 60 : 117, recording), "Fast cells"},
            {timeColour(small ? 64 : 125, recording), small ? "Nominal 1.96µs" : "Nominal 3.91µs"},
            {timeColour(small ? 68 : 132, recording), "Slow cells"}};
  }
  // 134 is 0x86: kind 6 with the bad-checksum bit set, which makes kindColour() return the error
  // colour.
  return {{kindColour(1), "Sync"},       {kindColour(2), "Address marks"}, {kindColour(3), "Address"},
          {kindColour(5), "Data marks"}, {kindColour(6), "Data"},          {kindColour(134), "Bad checksum"},
          {kindColour(8), "Unknown"},    {kindColour(9), "Noise"}};
}

float ringLabelSize(float ringWidth) {
  // Text gets the outer 0.56 of the ring, because paintPlatter() draws the marks for one bits from
  // there inward. A ring of 24 pixels gives a size of about 8.3; one of 20 gives 6.9, below the
  // limit of 7, and so no labels.
  const float size = ringWidth * 0.56f * 0.62f;
  return size >= 7 ? std::min(size, 15.0f) : 0.0f;
}

std::vector<RingLabel> ringLabels(const std::array<const Ring*, PLATTER_ROWS>& rings, const std::vector<int>& shown,
                                  const PlatterView& view, const ViewPlacement& placement, float labelWidth,
                                  PlatterMode mode, inspect::Recording recording) {
  std::vector<RingLabel> labels;
  const double s = placement.scale;
  if (s <= 0) return labels;
  const double reach = placement.half + 20;
  const double viewDistance = std::hypot(view.centreX, view.centreY);
  // The screen angle (fraction of a turn from the top, clockwise) of the
  // view's centre, and how far from it a point within reach of the square
  // can lie.
  const double viewAngle = std::atan2(view.centreX, -view.centreY) / (2 * PI);
  // The circle round the square, margin included, converted from pixels to platter units.
  const double reachUnits = reach * std::sqrt(2.0) / s;
  for (const int ringIndex : shown) {
    if (ringIndex < 0 || ringIndex >= PLATTER_ROWS || rings[size_t(ringIndex)] == nullptr) continue;
    const TrackDetail& d = rings[size_t(ringIndex)]->detail;
    if (!d.present || d.bits == 0 || d.nibbles.empty()) continue;
    const double r = OUTER - (ringIndex + 0.3) * RING_WIDTH;
    const double q = s * 2 * PI * r / d.bits;  // pixels per bit
    // If an eight-bit nibble has no room for the text, the whole ring is skipped without walking
    // its nibbles.
    if (8 * q < labelWidth + 4) continue;
    // Only the arc that can reach the square is walked.
    uint32_t firstBit = 0;
    double spanBits = d.bits;
    if (viewDistance > 1e-9) {
      // Law of cosines: c is the cosine of the angle between the view's centre and the points
      // where the ring crosses the circle of reach. At 1 or more the ring stays outside it; at -1
      // or less all of the ring is inside and is walked in full. For r and distance 0.9 and reach
      // 0.09, c is 0.995 and the arc 0.0159 of a turn either side, about 1593 of 50000 bits.
      const double c = (r * r + viewDistance * viewDistance - reachUnits * reachUnits) / (2 * r * viewDistance);
      if (c >= 1) continue;
      if (c > -1) {
        const double arc = std::acos(c) / (2 * PI);
        // Adding the rotation turns a screen angle into a track angle. The modulo covers a product
        // that rounds up to the full bit count.
        firstBit = static_cast<uint32_t>(fract(viewAngle - arc + view.rotation) * d.bits) % d.bits;
        spanBits = 2 * arc * d.bits + 1;
      }
    }
    const bool flux = d.flux;
    uint32_t n = nibbleAtCell(d.nibbles, firstBit);
    for (size_t step = 0; step < d.nibbles.size(); ++step, n = (n + 1) % uint32_t(d.nibbles.size())) {
      const inspect::Nibble& nib = d.nibbles[n];
      // Measures forward from firstBit across the track's end. The first nibble is exempt: it may
      // begin just before firstBit, which would count as almost a full turn.
      if (step > 0 && (nib.position + d.bits - firstBit) % d.bits > spanBits) break;
      if (q * nib.length < labelWidth + 4) continue;
      // Subtracts the rotation that paintPlatter() adds, as this goes from track to screen.
      const double angle = ((nib.position + nib.length / 2.0) / d.bits - view.rotation) * 2 * PI;
      const double x = placement.centreX + (r * std::sin(angle) - view.centreX) * s;
      const double y = placement.centreY + (-r * std::cos(angle) - view.centreY) * s;
      if (std::abs(x - placement.centreX) > reach || std::abs(y - placement.centreY) > reach) continue;
      const uint8_t timing = nib.position < d.timing.size() ? d.timing[nib.position] : 0;
      labels.push_back({float(x), float(y), nib.value,
                        wantsDarkText(tileColour(nib.kind, timing, flux, mode, recording))});
    }
  }
  return labels;
}

// Weighs the channels by perceived brightness. 0xFDB827 comes to about 188 and gets dark text;
// 0xE03A3E comes to about 94 and gets light text.
bool wantsDarkText(uint32_t c) {
  return 0.2126 * channel(c, 16) + 0.7152 * channel(c, 8) + 0.0722 * channel(c, 0) > 140.0;
}

// Works backwards from the screen: each pixel's centre becomes a platter position, its radius
// selects the ring and its angle the bit or overview cell. The buffer is resized to size * size
// RGBA pixels; a size below 1 empties it, and without an overview the ring band stays empty.
void paintPlatter(std::vector<uint8_t>& rgba, int size, const Overview* overview, PlatterMode mode,
                  const PlatterView& view, const std::array<const Ring*, PLATTER_ROWS>& rings,
                  inspect::Recording recording) {
  if (size < 1) {
    rgba.clear();
    return;
  }
  rgba.assign(static_cast<size_t>(size) * size * 4, 0);
  const double s = size / 2.0;
  const double z = std::max(view.zoom, 1.0);
  // The width of one pixel in platter units, which scales the soft edges: size 400 at zoom 2 gives
  // 1 / 400 = 0.0025.
  const double p = 1.0 / (s * z);
  const bool haveOverview = overview != nullptr && !overview->tracks.empty();
  // The screen angle of the track's bit 0. The mark sits at radius 0.3, between hub and rings, and
  // so turns with the disk.
  const double theta = -2.0 * PI * view.rotation;
  const double markX = 0.3 * std::sin(theta), markY = -0.3 * std::cos(theta);
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const double x = (j + 0.5 - s) / s / z + view.centreX;
      const double y = (i + 0.5 - s) / s / z + view.centreY;
      const double r = std::sqrt(x * x + y * y);
      // Ramps over one pixel at the rim and at the centre hole, which smooths both edges; pixels
      // beyond them keep the transparent fill.
      const double coverage = clamp01((0.985 - r) / p) * clamp01((r - 0.19) / p);
      if (coverage <= 0.0) continue;
      uint32_t colour = EMPTY;
      double brightness = 1.0;
      if (r > OUTER || r < INNER) {
        colour = r < 0.25 ? HUB : EMPTY;
        brightness = r > OUTER ? 0.85 : 1.0;
      } else if (haveOverview) {
        // Depth in rings from the outer edge: the whole part selects the ring, the fraction is the
        // position across it.
        const double q = (OUTER - r) / RING_WIDTH;
        const int k = static_cast<int>(q);
        const int L = std::min(k, PLATTER_ROWS - 1);
        const auto& tracks = overview->tracks;
        auto presentAt = [&](int row) { return row >= 0 && row < int(tracks.size()) && tracks[row].present; };
        int row = L;
        bool standIn = false;
        // A quarter track without data borrows the neighbour outside it, or else the one inside,
        // and is dimmed further down. Detail is still looked up under the ring's own number.
        if (!presentAt(L)) {
          if (k >= 1 && presentAt(L - 1)) row = L - 1, standIn = true;
          else if (k <= 158 && presentAt(L + 1)) row = L + 1, standIn = true;
        }
        if (presentAt(row) && overview->width >= 1) {
          const OverviewTrack& t = tracks[row];
          const double a = fract(std::atan2(x, -y) / (2 * PI) + view.rotation);
          const Ring* ring = rings[L];
          uint8_t kind = 0, timing = 0;
          size_t cellPos = 0;
          bool drawn = false;
          if (ring != nullptr && ring->detail.present && !ring->kindAt.empty()) {
            const size_t n = ring->kindAt.size();
            const size_t pos = std::min(n - 1, static_cast<size_t>(a * n));
            cellPos = pos;
            kind = ring->kindAt[pos];
            timing = pos < ring->detail.timing.size() ? ring->detail.timing[pos] : 0;
            // Width of one bit along the ring in pixels. Under 2.5 no bits are drawn and the
            // detail only supplies kind and timing. At size 400, radius 0.9 and 50000 bits, zoom
            // 40 gives 0.9 and zoom 120 gives 2.7.
            const double w = z * s * 2 * PI * r / n;
            if (w >= 2.5) {
              const double t0 = (a * n - pos) * w;
              // Leaves a dark gap before a nibble's first bit, a tenth of the bit wide but held
              // between 1 and 2.5 pixels.
              if (pos < ring->nibbleStart.size() && ring->nibbleStart[pos] && t0 < std::clamp(0.1 * w, 1.0, 2.5)) {
                colour = EMPTY;
              } else {
                if (mode == PlatterMode::Timing) {
                  colour = NEUTRAL;
                  if (t.flux && timeColour(timing, recording) != 0) colour = timeColour(timing, recording);
                } else if ((kind & 0x0F) == 9 && !(kind & 0x80)) {
                  colour = NOISE;
                } else {
                  colour = kindColour(kind);
                }
                const auto& bitsData = ring->detail.bitData;
                const double f = fract(q);
                // Bits are stored with the highest first. A one gets a pale mark in the inner part
                // of the ring, clear of the labels.
                if (pos / 8 < bitsData.size() && (bitsData[pos / 8] >> (7 - pos % 8) & 1) && f > 0.56 && f < 0.88) {
                  // Fades the mark over 0.04 of the ring at both ends and over a pixel at its
                  // sides. It is centred in the bit and 1 to 3 pixels wide: a bit of 20 pixels
                  // gets a mark of 2.4.
                  const double strength =
                      std::min(1.0, clamp01(std::min(0.88 - f, f - 0.56) / 0.04) *
                                        clamp01(0.5 * std::clamp(0.12 * w, 1.0, 3.0) - std::fabs(t0 - 0.5 * w) + 0.5));
                  const uint32_t white = rgb(channel(colour, 16) + (255 - channel(colour, 16)) * 0.8,
                                             channel(colour, 8) + (255 - channel(colour, 8)) * 0.8,
                                             channel(colour, 0) + (255 - channel(colour, 0)) * 0.8);
                  colour = mix(colour, white, strength);
                }
              }
              drawn = true;
            }
          } else {
            const size_t pos = std::min<size_t>(overview->width - 1, static_cast<size_t>(a * overview->width));
            cellPos = pos;
            kind = pos < t.kinds.size() ? t.kinds[pos] : 0;
            timing = pos < t.timing.size() ? t.timing[pos] : 0;
          }
          if (!drawn) {
            if (mode == PlatterMode::Timing) {
              if (t.flux && timeColour(timing, recording) != 0) colour = timeColour(timing, recording);
              else colour = mix(EMPTY, (kind & 0x80) ? BAD : kindColour(kind), 0.22);
            } else if ((kind & 0x0F) == 9 && !(kind & 0x80)) {
              // Hashes ring and cell instead of drawing random numbers, so the speckle stays the
              // same from one repaint to the next. The unsigned overflow is intended.
              uint32_t h = (uint32_t(L) * 2654435761u) ^ (uint32_t(cellPos) * 2246822519u - 1043382333u);
              h ^= h >> 15;
              h *= 739982445u;
              h ^= h >> 12;
              const double v = clamp01((h & 0xFFFF) / 65535.0 * 0.6 + 0.25);
              // Runs from the empty colour (26, 19, 8) towards the noise entry of KIND_COLOURS
              // (139, 148, 158), with v between 0.25 and 0.85.
              colour = rgb(26 + 113 * v, 19 + 129 * v, 8 + 150 * v);
            } else {
              colour = kindColour(kind);
            }
          }
          if (standIn && colour != EMPTY) colour = mix(EMPTY, colour, 0.45);
        }
        const double g = fract(q / 4);
        // Darkens the border between whole tracks, four rings apart. The line is about a pixel
        // wide when zoomed out and at least 3% of a track when zoomed in.
        const double hw = std::max(0.25 * p / RING_WIDTH, 0.03);
        if (g < hw || g > 1 - hw / 2) brightness = 0.62;
      }
      const double d = std::hypot(x - markX, y - markY);
      if (d < 0.018 + p) brightness *= 1 - 0.85 * clamp01((0.018 - d) / p + 0.5);
      uint8_t* o = rgba.data() + (static_cast<size_t>(i) * size + j) * 4;
      o[0] = static_cast<uint8_t>(brightness * channel(colour, 16));
      o[1] = static_cast<uint8_t>(brightness * channel(colour, 8));
      o[2] = static_cast<uint8_t>(brightness * channel(colour, 0));
      // Coverage goes into alpha alone; the colour channels are not premultiplied.
      o[3] = static_cast<uint8_t>(std::lround(coverage * 255));
    }
  }
}

}  // namespace k7m::native
