/*
 * Paints expansion cards and their slot connectors into an ImGui draw list, using tables of parts
 * and maker marks looked up by card id. card draws a flat, upright board; tiltSince then bends the
 * vertices it added into a leaning view around a Stand point. cardDepth works out tilted positions
 * by itself for the shadow and the top edge. Whatever is drawn between connectorBack and
 * connectorFront seems to stand in the slot.
 */
#include "app/hardware/card_pictures.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <imgui_internal.h>

#include "app/hardware/hardware_drawing.h"

namespace k7m::native {

using hw::rgb;

namespace {

// The sine and cosine of 45 degrees, the angle at which cards lean.
constexpr float K = 0.70710677f;
// Viewing distance in pixels for the perspective in tiltPoint; a smaller value would exaggerate
// it.
constexpr float DISTANCE = 700.0f;

// The room a part takes in the row. The chip widths are repeated in chip and must stay equal to
// these. Headers take none, as they sit at the board's top edge.
float partWidth(PartKind kind) {
  switch (kind) {
    case PartKind::Chip:
      return 34.0f;
    case PartKind::LargeChip:
      return 50.0f;
    case PartKind::Crystal:
      return 16.0f;
    case PartKind::Battery:
      return 20.0f;
    case PartKind::DipSwitch:
      return 24.0f;
    case PartKind::Header:
      return 0.0f;
  }
  return 0.0f;
}

// A rectangle with its top left corner cut off by 12 pixels, listed clockwise on screen from the
// upper end of the cut. ImGui's filled polygons expect that order for their smoothed edges.
// cardDepth repeats the 12 for its top edge, so the two must change together.
void pentagon(ImVec2 out[5], float x, float y, float w, float h) {
  out[0] = ImVec2(x + 12, y);
  out[1] = ImVec2(x + w, y);
  out[2] = ImVec2(x + w, y + h);
  out[3] = ImVec2(x, y + h);
  out[4] = ImVec2(x, y + 12);
}

// `cx` is the left edge of the chip, while `cy` is its vertical centre.
void chip(ImDrawList* list, float cx, float cy, bool large, const char* label) {
  const float width = large ? 50.0f : 34.0f, height = large ? 17.0f : 13.0f;
  const float t = cy - height / 2;
  list->AddRectFilled(ImVec2(cx + 1, t + height), ImVec2(cx + width + 1, t + height + 3), IM_COL32(0, 0, 0, 0x46));
  list->AddRectFilled(ImVec2(cx, t - 3), ImVec2(cx + width, t + 1), rgb(0x343438), 1.0f);
  // Pins stand 3.2 pixels apart along both long sides: 10 a side on a small chip and 15 on a large
  // one.
  for (float lx = cx + 2; lx < cx + width - 1; lx += 3.2f) {
    list->AddLine(ImVec2(lx, t - 3), ImVec2(lx, t - 1), rgb(0xD2D2D2, 0xC8));
    list->AddLine(ImVec2(lx, t + height), ImVec2(lx, t + height + 2), rgb(0xD2D2D2, 0xC8));
  }
  list->AddRectFilled(ImVec2(cx, t), ImVec2(cx + width, t + height), rgb(0x161618), 1.0f);
  // The half circle bulges inwards from the left edge, as the notch that marks a chip's
  // orientation.
  list->PathArcTo(ImVec2(cx, t + height / 2), 2.2f, -IM_PI / 2, IM_PI / 2, 8);
  list->PathFillConvex(rgb(0x404044));
  if (label && *label) {
    const float size = hw::monoSize(0.55f);
    const ImVec2 ts = hw::mono()->CalcTextSizeA(size, 1000.0f, 0.0f, label);
    // The label is centred even when it is wider than the chip; the clip rectangle then cuts both
    // ends at the body.
    const ImVec4 clip(cx, t, cx + width, t + height);
    list->AddText(hw::mono(), size, ImVec2(cx + 1 + (width - ts.x) / 2, t + (height - ts.y) / 2),
                  IM_COL32(255, 255, 255, 0xAA), label, nullptr, 0.0f, &clip);
  }
}

}  // namespace

// The order in a list is the order from left to right on the board. The tables are static, so the
// returned reference stays valid after the call. An id without an entry gets two generic chips, so
// there is no empty result to handle.
const std::vector<PartSpec>& cardParts(const std::string& id) {
  using P = PartKind;
  static const std::map<std::string, std::vector<PartSpec>> table = {
      {"disk2",
       {{P::Chip, "P5 PROM"},
        {P::Chip, "P6 PROM"},
        {P::Chip, "74LS259"},
        {P::Header, "DRIVE 1"},
        {P::Header, "DRIVE 2"}}},
      {"mockingboard", {{P::LargeChip, "AY-3-8910"}, {P::LargeChip, "AY-3-8910"}, {P::LargeChip, "R6522"}}},
      {"thunderclock", {{P::Chip, "uPD1990"}, {P::Crystal, ""}, {P::Chip, "2716"}, {P::Battery, ""}}},
      {"mouse", {{P::LargeChip, "MC6821"}, {P::LargeChip, "MC68705"}, {P::Chip, "2716"}}},
      {"smartport", {{P::Chip, "27C64"}, {P::Chip, "74LS245"}, {P::Chip, "74LS138"}, {P::Header, "BUS"}}},
      {"softcard", {{P::LargeChip, "Z80A"}, {P::Chip, "74LS74"}, {P::Chip, "74LS367"}}},
      {"ssc",
       {{P::LargeChip, "SY6551"}, {P::Chip, "2716"}, {P::DipSwitch, "SW1"}, {P::DipSwitch, "SW2"}, {P::Crystal, ""}}},
      {"parallel", {{P::Chip, "P1 PROM"}, {P::Chip, "74LS374"}, {P::Header, "PRINTER"}}},
      {"80col", {{P::Chip, "4164"}, {P::Chip, "4164"}, {P::Chip, "4164"}, {P::Chip, "4164"}}},
      {"languagecard", {{P::Chip, "4116"}, {P::Chip, "4116"}, {P::Chip, "4116"}, {P::Chip, "74LS175"}}},
      {"serial1", {{P::LargeChip, "6551 ACIA"}}},
      {"serial2", {{P::LargeChip, "6551 ACIA"}}},
      {"iwm", {{P::LargeChip, "IWM"}}},
      {"gs-printer", {{P::LargeChip, "Z8530 SCC"}}},
      {"gs-modem", {{P::LargeChip, "Z8530 SCC"}}},
      {"gs-mouse", {{P::LargeChip, "ADB GLU"}}},
      {"gs-smartport", {{P::LargeChip, "IWM"}, {P::Chip, "ROM 01"}}},
      {"gs-drives", {{P::LargeChip, "IWM"}, {P::Header, "DISK"}}},
      {"gs-appletalk", {{P::LargeChip, "Z8530 SCC"}, {P::Header, "LOCALTALK"}}},
      {"gs-80col", {{P::LargeChip, "MEGA II"}}},
  };
  static const std::vector<PartSpec> unknown = {{P::Chip, "ROM"}, {P::Chip, "74LS"}};
  const auto found = table.find(id);
  return found != table.end() ? found->second : unknown;
}

std::string makerMark(const std::string& id) {
  static const std::map<std::string, std::string> marks = {
      {"disk2", "820-0026"},    {"mockingboard", "SWEET MICRO"}, {"thunderclock", "THUNDERWARE"},
      {"mouse", "820-0104"},    {"softcard", "MICROSOFT"},       {"ssc", "820-0118"},
      {"parallel", "820-0004"}, {"80col", "820-0067"},           {"languagecard", "820-0057"},
  };
  const auto found = marks.find(id);
  if (found != marks.end()) return found->second;
  // rfind with position 0 only matches at the start. "gs-mouse" has no mark of its own and gives
  // "APPLE IIGS", while "smartport" gives "APPLE II".
  return id.rfind("gs-", 0) == 0 ? "APPLE IIGS" : "APPLE II";
}

// Counts how many parts, headers aside, fit in one row with at least 6 pixels between neighbours.
// It stops at the first that does not fit, even if a later one is narrower, so the result is
// always a leading run of the list. For "ssc" at width 150, 136 is usable: the needs are 50, 90,
// 120 and then 150, so 3 fit.
int fittedParts(const std::vector<PartSpec>& parts, float width) {
  const float usable = width - 14.0f;
  float total = 0.0f;
  int placed = 0;
  for (const PartSpec& part : parts) {
    if (part.kind == PartKind::Header) continue;
    // `placed` is still the count before this part, which equals the number of gaps this part
    // would bring the row to.
    if (total + partWidth(part.kind) + 6.0f * placed > usable) break;
    total += partWidth(part.kind);
    ++placed;
  }
  return placed;
}

// Leans a point back around the line at stand.y and scales it about stand.x. A point 100 above the
// line has a scale of 700 / (700 - 70.7), about 1.112, and ends about 78.7 above it. Points on the
// line do not move. The height must stay below about 990, where the divisor reaches zero.
ImVec2 tiltPoint(ImVec2 p, Stand stand) {
  const float d = stand.y - p.y;
  const float s = DISTANCE / (DISTANCE - K * d);
  return ImVec2(stand.x + (p.x - stand.x) * s, stand.y - K * d * s);
}

// Read VtxBuffer.Size before drawing the flat shapes and pass it as firstVertex. Each call moves
// the vertices again, so a range must go through only once.
void tiltSince(ImDrawList* list, int firstVertex, Stand stand) {
  for (int i = firstVertex; i < list->VtxBuffer.Size; ++i)
    list->VtxBuffer[i].pos = tiltPoint(list->VtxBuffer[i].pos, stand);
}

// Later shapes cover earlier ones, so the order runs from the edge connector through the board to
// the plate and the parts. `colour` only tints the label plate, and built-in cards ignore it.
void card(ImDrawList* list, ImVec2 pos, ImVec2 size, const std::string& id, uint32_t colour, const std::string& label,
          bool builtIn) {
  const float x = pos.x, y = pos.y, w = size.x, h = size.y;
  // Gold fingers.
  const float tabLeft = x + w - 0.62f * w, tabRight = x + w - 22.0f;
  list->AddRectFilled(ImVec2(tabLeft, y + h - 1), ImVec2(tabRight, y + h + 8), rgb(builtIn ? 0x3A5544 : 0x2A6A3C));
  // The pitch of 25 contacts, each filling the middle 60 percent of its share. For a card 200 wide
  // the tab runs from 76 to 178, which makes the pitch 4.08.
  const float p = (tabRight - tabLeft) / 25.0f;
  for (int i = 0; i < 25; ++i)
    list->AddRectFilled(ImVec2(tabLeft + p * (i + 0.2f), y + h + 1), ImVec2(tabLeft + p * (i + 0.8f), y + h + 8),
                        rgb(0xD8B04A), 0.5f);
  // Board.
  ImVec2 outline[5];
  pentagon(outline, x, y, w, h);
  list->AddConvexPolyFilled(outline, 5, rgb(builtIn ? 0x3A5544 : 0x2A6A3C));
  for (float ty = y + 7; ty < y + h - 4; ty += 6)
    list->AddLine(ImVec2(x + 4, ty), ImVec2(x + w - 6, ty), IM_COL32(255, 255, 255, 0x0A));
  // The sheen starts 12 pixels in so that it does not spill over the cut corner.
  list->AddRectFilledMultiColor(ImVec2(x + 12, y + 1), ImVec2(x + w - 1, y + 0.45f * h), IM_COL32(255, 255, 255, 0x16),
                                IM_COL32(255, 255, 255, 0x16), IM_COL32(255, 255, 255, 0), IM_COL32(255, 255, 255, 0));
  list->AddPolyline(outline, 5, rgb(builtIn ? 0x55705E : 0x4C8E5C), ImDrawFlags_Closed, 1.0f);
  // Label plate.
  const float labelSize = ImGui::GetFontSize() * 0.88f;
  const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(labelSize, 1000.0f, 0.0f, label.c_str());
  // The plate grows with its text, leaving 7 pixels at each side and 3 above and below.
  const ImVec2 plateMin(x + 14, y + 5), plateMax(x + 28 + ts.x, y + 11 + ts.y);
  list->AddRectFilled(ImVec2(plateMin.x + 1, plateMin.y + 1.5f), ImVec2(plateMax.x + 1, plateMax.y + 1.5f),
                      IM_COL32(0, 0, 0, 0x46), 2.5f);
  uint32_t plate = 0xC8CCC4;
  if (!builtIn) {
    // Moves a channel 35 percent of the way to white: 100 becomes 154. The result stays within
    // 255, so no channel carries into the next when they are packed.
    const auto lighten = [](uint32_t c) { return static_cast<uint32_t>(c + (255 - c) * 0.35); };
    plate = lighten((colour >> 16) & 0xFF) << 16 | lighten((colour >> 8) & 0xFF) << 8 | lighten(colour & 0xFF);
  }
  list->AddRectFilled(plateMin, plateMax, rgb(plate), 2.5f);
  list->AddText(ImGui::GetFont(), labelSize, ImVec2(plateMin.x + 7, plateMin.y + 3), rgb(0x181818), label.c_str());
  // The left bound for the maker mark; the symbol on built-in cards pushes it further right.
  float markLimit = plateMax.x + 8;
  if (builtIn) {
    const float cx = plateMax.x + 12;
    list->AddRectFilled(ImVec2(cx - 4, plateMin.y + 6), ImVec2(cx + 4, plateMin.y + 12), IM_COL32(255, 255, 255, 0xD2),
                        1.5f);
    // With y growing downwards, the arc from pi to 2 pi is the upper half, which makes the bow of
    // a small padlock.
    list->PathArcTo(ImVec2(cx, plateMin.y + 6), 3.0f, IM_PI, 2 * IM_PI, 10);
    list->PathStroke(IM_COL32(255, 255, 255, 0xD2), 0, 1.5f);
    markLimit += 10;
  }
  const std::vector<PartSpec>& parts = cardParts(id);
  const int headers = static_cast<int>(
      std::count_if(parts.begin(), parts.end(), [](const PartSpec& s) { return s.kind == PartKind::Header; }));
  // Maker mark.
  const std::string mark = makerMark(id);
  const float markSize = hw::monoSize(0.6f);
  const ImVec2 ms = hw::mono()->CalcTextSizeA(markSize, 1000.0f, 0.0f, mark.c_str());
  // Keeps 32 pixels free for each header at the right. With two headers on a card 200 wide, the
  // mark must end at 128.
  const float markRight = x + w - 2 - 32.0f * headers - 6;
  // The mark is left out rather than shortened when it would come too close to the label.
  if (markRight - ms.x > markLimit + 4)
    list->AddText(hw::mono(), markSize, ImVec2(markRight - ms.x, (plateMin.y + plateMax.y - ms.y) * 0.5f),
                  IM_COL32(255, 255, 255, 0x78), mark.c_str());
  // Parts along one row.
  const int fitted = fittedParts(parts, w);
  // Adds up the same leading parts that fittedParts counted, as it returns only their number.
  float total = 0.0f;
  int counted = 0;
  for (const PartSpec& part : parts) {
    if (part.kind == PartKind::Header) continue;
    if (counted == fitted) break;
    total += partWidth(part.kind);
    ++counted;
  }
  // Spreads the spare width over one more gap than there are parts, so both ends get one too.
  // Three parts with a total of 108 on a card 150 wide leave 28, hence gaps of 7. With no parts
  // the gap is zero.
  const float gap = fitted > 0 ? (w - 14 - total) / (fitted + 1) : 0.0f;
  float cx = x + 8 + gap;
  const float cy = y + 0.69f * h;
  // Headers have their own cursor, aligned to the right and independent of `cx`, so they do not
  // shift the row of parts.
  float headerX = x + w - 2 - 32.0f * headers;
  int drawn = 0;
  for (const PartSpec& part : parts) {
    if (part.kind == PartKind::Header) {
      list->AddRectFilled(ImVec2(headerX, y + 3), ImVec2(headerX + 26, y + 12), rgb(0x101010), 1.0f);
      for (float px = headerX + 3; px < headerX + 24; px += 3) {
        list->AddRectFilled(ImVec2(px, y + 5), ImVec2(px + 1.2f, y + 6.2f), rgb(0xD8B04A));
        list->AddRectFilled(ImVec2(px, y + 8.5f), ImVec2(px + 1.2f, y + 9.7f), rgb(0xD8B04A));
      }
      list->AddText(hw::mono(), hw::monoSize(0.55f), ImVec2(headerX, y + 14), IM_COL32(255, 255, 255, 0x8C),
                    part.label);
      headerX += 32;
      continue;
    }
    if (drawn == fitted) break;
    switch (part.kind) {
      case PartKind::Chip:
      case PartKind::LargeChip:
        chip(list, cx, cy, part.kind == PartKind::LargeChip, part.label);
        break;
      case PartKind::Crystal:
        list->AddRectFilled(ImVec2(cx + 2, cy - 7), ImVec2(cx + 14, cy + 7), rgb(0xC8C8CC), 6.0f);
        list->AddRectFilled(ImVec2(cx + 5, cy - 5), ImVec2(cx + 8, cy + 5), IM_COL32(255, 255, 255, 0x78), 2.0f);
        break;
      case PartKind::Battery:
        list->AddCircleFilled(ImVec2(cx + 10, cy), 9.0f, rgb(0xB8B8BE), 24);
        list->AddCircle(ImVec2(cx + 10, cy), 9.0f, rgb(0x808086), 24, 1.0f);
        list->AddText(ImVec2(cx + 10 - 3, cy - 4 - 4), rgb(0x3C3C40), "+");
        break;
      case PartKind::DipSwitch:
        list->AddRectFilled(ImVec2(cx, cy - 7), ImVec2(cx + 22, cy + 7), rgb(0xC02A2A), 1.5f);
        for (int j = 0; j < 4; ++j) {
          const float lx = cx + 3 + 5.0f * j;
          // A fixed pattern taken from the position, so the switches do not flicker between frames
          // while the card stays put. At cx = 100 the sums are 100, 107, 114 and 121, and only 114
          // divides by 3, so the third switch is up.
          const bool up = static_cast<long>(cx + 7 * j) % 3 == 0;
          list->AddRectFilled(ImVec2(lx, up ? cy - 5 : cy), ImVec2(lx + 3, up ? cy : cy + 5), rgb(0xF5F5F5), 0.5f);
        }
        break;
      case PartKind::Header:
        break;
    }
    cx += partWidth(part.kind) + gap;
    ++drawn;
  }
}

// Takes the same flat position and size as card, but its output is already tilted and must stay
// out of the range given to tiltSince.
void cardDepth(ImDrawList* list, Stand stand, ImVec2 pos, ImVec2 size, bool builtIn) {
  ImVec2 outline[5];
  pentagon(outline, pos.x, pos.y, size.x, size.y);
  ImVec2 shadow[5];
  for (int i = 0; i < 5; ++i) {
    const float d = stand.y - outline[i].y;
    // The shadow is a plain slant without perspective: a corner 100 above the stand line falls 22
    // to the right and about 81 up.
    shadow[i] = ImVec2(outline[i].x + 0.22f * d, stand.y - 1.15f * K * d);
  }
  list->AddConvexPolyFilled(shadow, 5, IM_COL32(0, 0, 0, 0x46));
  const ImVec2 p = tiltPoint(ImVec2(pos.x, pos.y + 12), stand);
  const ImVec2 q = tiltPoint(ImVec2(pos.x + 12, pos.y), stand);
  const ImVec2 r = tiltPoint(ImVec2(pos.x + size.x, pos.y), stand);
  // Three pixels of board thickness, foreshortened by the lean to about 2.1.
  const float raise = 3 * K;
  const ImU32 colour = rgb(builtIn ? 0x6A8472 : 0x5EA470);
  const ImVec2 quad[4] = {p, q, ImVec2(q.x, q.y - raise), ImVec2(p.x, p.y - raise)};
  list->AddConvexPolyFilled(quad, 4, colour);
  // One rectangle is enough because `q` and `r` start at the same height and tiltPoint keeps them
  // level. The extra half pixel overlaps the board and hides the seam.
  list->AddRectFilled(ImVec2(q.x, q.y - raise), ImVec2(r.x, q.y + 0.5f), colour);
}

// `x0` and `x1` bound the contacts, and the housing reaches 8 pixels beyond them. Draw this before
// the card that stands in the slot.
void connectorBack(ImDrawList* list, float x0, float x1, float y) {
  // Four faint rectangles, each larger than the last, add up to a shadow that is darkest near the
  // housing.
  for (int i = 0; i < 4; ++i)
    list->AddRectFilled(ImVec2(x0 - 9 - 1.6f * i, y - 5.5f - 0.8f * i), ImVec2(x1 + 9 + 1.6f * i, y + 13 + 3.2f * i),
                        IM_COL32(0, 0, 0, 0x16), 4 + 1.6f * i);
  list->AddRectFilled(ImVec2(x0 - 8, y - 5), ImVec2(x1 + 8, y + 4.5f), rgb(0x302E2D), 2.5f,
                      ImDrawFlags_RoundCornersTop);
  list->AddLine(ImVec2(x0 - 6, y - 4.6f), ImVec2(x1 + 6, y - 4.6f), IM_COL32(255, 255, 255, 0x1E));
  const float p = (x1 - x0) / 25.0f;
  for (int i = 0; i < 25; ++i) {
    // Back contacts sit a quarter pitch left of centre and front ones a quarter right. With a
    // pitch of 4, the first pair lies at x0 + 1 and x0 + 3.
    const float c = x0 + p * (i + 0.5f) - 0.25f * p;
    list->AddRectFilled(ImVec2(c - 0.2f * p, y - 3.8f), ImVec2(c + 0.2f * p, y - 2.8f), rgb(0x121111));
  }
  list->AddRectFilled(ImVec2(x0 - 3, y - 2.2f), ImVec2(x1 + 3, y + 1.6f), rgb(0x030303), 1.0f);
  list->AddRectFilled(ImVec2(x0 - 3, y - 2.2f), ImVec2(x1 + 3, y - 0.3f), rgb(0x1A1918), 1.0f);
  for (int i = 0; i < 25; ++i) {
    const float c = x0 + p * (i + 0.5f) - 0.25f * p;
    list->AddRectFilledMultiColor(ImVec2(c - 0.17f * p, y - 2.1f), ImVec2(c + 0.17f * p, y + 0.4f), rgb(0xF4D680),
                                  rgb(0xF4D680), rgb(0x6A521C), rgb(0x6A521C));
  }
}

// Starts at y + 1.6, where the slot opening of connectorBack ends, so it hides the card's lower
// edge but not the opening. Use the same coordinates for both, and draw this after the card.
void connectorFront(ImDrawList* list, float x0, float x1, float y) {
  list->AddRectFilled(ImVec2(x0 - 3, y + 1.6f), ImVec2(x1 + 3, y + 4.5f), rgb(0x302E2D));
  const float p = (x1 - x0) / 25.0f;
  for (int i = 0; i < 25; ++i) {
    const float c = x0 + p * (i + 0.5f) + 0.25f * p;
    list->AddRectFilled(ImVec2(c - 0.2f * p, y + 2.5f), ImVec2(c + 0.2f * p, y + 3.6f), rgb(0x121111));
  }
  list->AddRectFilledMultiColor(ImVec2(x0 - 8, y + 4.5f), ImVec2(x1 + 8, y + 11), rgb(0x1C1B1A), rgb(0x1C1B1A),
                                rgb(0x080808), rgb(0x080808));
  list->AddLine(ImVec2(x0 - 7, y + 4.5f), ImVec2(x1 + 7, y + 4.5f), IM_COL32(255, 255, 255, 0x37));
  // A light left edge and a dark right edge make the block look lit from the left.
  list->AddLine(ImVec2(x0 - 7.5f, y + 4.5f), ImVec2(x0 - 7.5f, y + 11), IM_COL32(255, 255, 255, 0x12));
  list->AddLine(ImVec2(x1 + 7.5f, y + 4.5f), ImVec2(x1 + 7.5f, y + 11), IM_COL32(0, 0, 0, 0x5A));
  list->AddLine(ImVec2(x0 - 8, y + 11), ImVec2(x1 + 8, y + 11), IM_COL32(0, 0, 0, 0x8C));
}

}  // namespace k7m::native
