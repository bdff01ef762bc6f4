// The instruction handlers of the Z80. Each one runs after the opcode and its
// prefixes have been fetched and performs the remaining bus cycles.
#include "core/cards/z80.h"

#include <utility>

namespace k7m {

namespace {

// These three flags survive from the old F in the accumulator rotates, CPL, SCF and CCF. H and N
// are left out, so they end up clear unless the handler sets them again.
constexpr uint8_t SZP_MASK = Z80::FLAG_S | Z80::FLAG_Z | Z80::FLAG_PV;
constexpr uint8_t YX_MASK = Z80::FLAG_Y | Z80::FLAG_X;

}  // namespace

// PC ends one past the displacement byte, and the step costs 8 T-states. The displacement is
// signed and the sum wraps at 16 bits: base $0002 with byte $FB (-5) gives $FFFD.
uint16_t Z80::indexAddress(uint16_t base) {
  // The displacement is followed by five internal cycles on its address
  // while the chip adds it to the index register.
  const uint16_t at = PC;
  const auto d = static_cast<int8_t>(readImmediate());
  internal(at, 5);
  return static_cast<uint16_t>(base + d);
}

// op is the y field of the opcode, so the case order is fixed by the encoding: $A8 has y = 5 and
// is XOR B. ALU_WORD in the tables file lists the names in the same order. CP is the default, so
// op has to stay within 0 to 7.
void Z80::alu(int op, uint8_t value) {
  switch (op) {
    case 0:
      Add8(value);
      break;
    case 1:
      Adc8(value);
      break;
    case 2:
      Sub8(value);
      break;
    case 3:
      Sbc8(value);
      break;
    case 4:
      And(value);
      break;
    case 5:
      Xor(value);
      break;
    case 6:
      Or(value);
      break;
    default:
      Cp(value);
      break;
  }
}

// op is the y field of a $CB opcode. The undocumented SLL sits at 6, between SRA and SRL, and the
// ROT names have to keep this order.
uint8_t Z80::shift(int op, uint8_t value) {
  switch (op) {
    case 0:
      return RLC(value);
    case 1:
      return RRC(value);
    case 2:
      return RL(value);
    case 3:
      return RR(value);
    case 4:
      return SLA(value);
    case 5:
      return SRA(value);
    case 6:
      return SLL(value);
    default:
      return SRL(value);
  }
}

// --- Unprefixed instructions ---

void Z80::NOP(uint8_t) {}

// MEMPTR takes A as its high byte and only the low byte of BC + 1, without a carry into the high
// half: A = $12 and BC = $34FF leave $1200.
void Z80::LD_off_BC_A(uint8_t) {
  z80MemWrite(BC, A(), 3);
  MEMPTR = static_cast<uint16_t>((A() << 8) | ((BC + 1) & 0xFF));
}

void Z80::LD_off_DE_A(uint8_t) {
  z80MemWrite(DE, A(), 3);
  MEMPTR = static_cast<uint16_t>((A() << 8) | ((DE + 1) & 0xFF));
}

// Unlike the store, the load leaves the full 16-bit BC + 1 in MEMPTR: $34FF gives $3500.
void Z80::LD_A_off_BC(uint8_t) {
  A() = z80MemRead(BC, 3);
  MEMPTR = static_cast<uint16_t>(BC + 1);
}

void Z80::LD_A_off_DE(uint8_t) {
  A() = z80MemRead(DE, 3);
  MEMPTR = static_cast<uint16_t>(DE + 1);
}

// The internal cycle falls between the read and the write, as the contention hook sees cycles in
// the order they are issued. Inc sets the flags while it computes the byte to store.
void Z80::INC_off_HL(uint8_t) {
  uint8_t value = z80MemRead(HL, 3);
  internal(HL, 1);
  z80MemWrite(HL, Inc(value), 3);
}

void Z80::DEC_off_HL(uint8_t) {
  uint8_t value = z80MemRead(HL, 3);
  internal(HL, 1);
  z80MemWrite(HL, Dec(value), 3);
}

void Z80::LD_off_HL_n(uint8_t) {
  uint8_t value = readImmediate();
  z80MemWrite(HL, value, 3);
}

void Z80::RLCA(uint8_t) {
  A() = static_cast<uint8_t>((A() << 1) | (A() >> 7));
  // Bit 7 has just moved into bit 0, which is also where FLAG_C lies, so the carry can be taken
  // from the new A: $81 becomes $03 with C set.
  F() = static_cast<uint8_t>((F() & SZP_MASK) | (A() & (FLAG_C | YX_MASK)));
}

void Z80::RRCA(uint8_t) {
  // The outgoing bit has to be saved before A is overwritten on the next line.
  uint8_t carry = A() & FLAG_C;
  A() = static_cast<uint8_t>((A() >> 1) | (A() << 7));
  F() = static_cast<uint8_t>((F() & SZP_MASK) | carry | (A() & YX_MASK));
}

void Z80::RLA(uint8_t) {
  uint8_t carry = A() >> 7;
  // The old carry enters at bit 0, so A must be formed before F is rewritten. A = $80 with C clear
  // gives A = 0 and C set, while Z keeps its old value.
  A() = static_cast<uint8_t>((A() << 1) | (F() & FLAG_C));
  F() = static_cast<uint8_t>((F() & SZP_MASK) | carry | (A() & YX_MASK));
}

void Z80::RRA(uint8_t) {
  uint8_t carry = A() & FLAG_C;
  // Shifting F left by seven puts C in bit 7; the cast drops the other flags.
  A() = static_cast<uint8_t>((A() >> 1) | (F() << 7));
  F() = static_cast<uint8_t>((F() & SZP_MASK) | carry | (A() & YX_MASK));
}

void Z80::EX_AF_AF_(uint8_t) { std::swap(AF, AF_); }

// B is decremented without touching the flags. B = 0 wraps to 255 and so loops 256 times. The
// displacement counts from the byte after the operand, so -2 jumps back to the DJNZ itself. MEMPTR
// changes only when the jump is taken.
void Z80::DJNZ_off_PC_e(uint8_t) {
  internal(irAddress(), 1);
  const uint16_t at = PC;
  const auto e = static_cast<int8_t>(readImmediate());
  if (--hiRef(BC)) {
    internal(at, 5);
    PC = static_cast<uint16_t>(PC + e);
    MEMPTR = PC;
  }
}

void Z80::JR_off_PC_e(uint8_t) {
  // The operand's address is kept because reading it advances PC, and the five internal cycles
  // belong to that address.
  const uint16_t at = PC;
  const auto e = static_cast<int8_t>(readImmediate());
  internal(at, 5);
  PC = static_cast<uint16_t>(PC + e);
  MEMPTR = PC;
}

void Z80::LD_off_nn_HL(uint8_t) {
  const uint16_t address = readImmediateWord();
  z80MemWrite(address, lo(HL), 3);
  // The cast wraps the second address, so a word stored at $FFFF puts its high byte at $0000.
  MEMPTR = static_cast<uint16_t>(address + 1);
  z80MemWrite(MEMPTR, hi(HL), 3);
}

void Z80::LD_HL_off_nn(uint8_t) {
  const uint16_t address = readImmediateWord();
  uint8_t low = z80MemRead(address, 3);
  MEMPTR = static_cast<uint16_t>(address + 1);
  HL = static_cast<uint16_t>(low | (z80MemRead(MEMPTR, 3) << 8));
}

void Z80::LD_off_nn_A(uint8_t) {
  const uint16_t address = readImmediateWord();
  z80MemWrite(address, A(), 3);
  MEMPTR = static_cast<uint16_t>((A() << 8) | ((address + 1) & 0xFF));
}

void Z80::LD_A_off_nn(uint8_t) {
  const uint16_t address = readImmediateWord();
  A() = z80MemRead(address, 3);
  MEMPTR = static_cast<uint16_t>(address + 1);
}

// Both tests have to read A and F before the correction changes them. A = $9A with H, C and N
// clear needs both halves, so $66 is added and A becomes $00 with C set.
void Z80::DAA(uint8_t) {
  const bool low = (A() & 0x0F) > 9 || (F() & FLAG_H);
  const bool high = A() > 0x99 || (F() & FLAG_C);
  const uint8_t correction = static_cast<uint8_t>((low ? 0x06 : 0) | (high ? 0x60 : 0));
  if (F() & FLAG_N) {
    Sub8(correction);
  } else {
    Add8(correction);
  }
  // C comes from the test above and not from the addition: A = $10 with C set goes to $70 without
  // a carry out, yet C has to stay set. P/V becomes the parity of the result.
  F() = static_cast<uint8_t>((F() & ~(FLAG_C | FLAG_PV)) | (high ? FLAG_C : 0) | parityTable[A()]);
}

void Z80::CPL(uint8_t) {
  A() = static_cast<uint8_t>(~A());
  F() = static_cast<uint8_t>((F() & (FLAG_C | SZP_MASK)) | (A() & YX_MASK) | FLAG_N | FLAG_H);
}

void Z80::SCF(uint8_t) {
  // The source is worked out before F is rewritten, since it may include the old F.
  const uint8_t source = lastWroteFlags ? A() : static_cast<uint8_t>(A() | F());
  F() = static_cast<uint8_t>((F() & SZP_MASK) | FLAG_C | (source & YX_MASK));
}

void Z80::CCF(uint8_t) {
  const uint8_t source = lastWroteFlags ? A() : static_cast<uint8_t>(A() | F());
  // The old carry moves into H while C is inverted, so exactly one of the two is set afterwards.
  F() = static_cast<uint8_t>((F() & SZP_MASK) | ((F() & FLAG_C) ? FLAG_H : FLAG_C) | (source & YX_MASK));
}

// PC goes back onto the HALT opcode, so resuming at PC without stepping over it would meet the
// HALT again.
void Z80::HALT(uint8_t) {
  halted = true;
  --PC;
}

void Z80::JP_nn(uint8_t) {
  MEMPTR = readImmediateWord();
  PC = MEMPTR;
}

// The internal cycle falls on the operand's high byte. PC is already past the operand, so a CALL
// at $1000 pushes $1003.
void Z80::CALL_nn(uint8_t) {
  MEMPTR = readImmediateWord();
  internal(static_cast<uint16_t>(PC - 1), 1);
  push(PC);
  PC = MEMPTR;
}

void Z80::RET(uint8_t) {
  PC = pop();
  MEMPTR = PC;
}

// A forms the upper half of the port address. MEMPTR's low byte wraps without a carry: A = $12 and
// n = $FF use port $12FF and leave $1200.
void Z80::OUT_off_n_A(uint8_t) {
  const uint8_t n = readImmediate();
  z80IOWrite(static_cast<uint16_t>((A() << 8) | n), A());
  MEMPTR = static_cast<uint16_t>((A() << 8) | ((n + 1) & 0xFF));
}

void Z80::IN_A_off_n(uint8_t) {
  // The port has to be formed from the old A before the input replaces it. Here MEMPTR does carry:
  // $12FF gives $1300.
  const uint16_t port = static_cast<uint16_t>((A() << 8) | readImmediate());
  A() = z80IORead(port);
  MEMPTR = static_cast<uint16_t>(port + 1);
}

void Z80::EXX(uint8_t) {
  std::swap(BC, BC_);
  std::swap(DE, DE_);
  std::swap(HL, HL_);
}

// SP itself does not move. HL is replaced last because its old halves are still needed for the two
// writes, which go high byte first.
void Z80::EX_off_SP_HL(uint8_t) {
  uint8_t low = z80MemRead(SP, 3);
  uint8_t high = z80MemRead(static_cast<uint16_t>(SP + 1), 3);
  internal(static_cast<uint16_t>(SP + 1), 1);
  z80MemWrite(static_cast<uint16_t>(SP + 1), hi(HL), 3);
  z80MemWrite(SP, lo(HL), 3);
  internal(SP, 2);
  HL = static_cast<uint16_t>(low | (high << 8));
  MEMPTR = HL;
}

void Z80::JP_off_HL(uint8_t) { PC = HL; }

void Z80::EX_DE_HL(uint8_t) { std::swap(DE, HL); }

void Z80::DI(uint8_t) { iff1 = iff2 = 0; }

// The shield lets an EI followed by RET leave the interrupt routine before another interrupt is
// accepted.
void Z80::EI(uint8_t) {
  iff1 = iff2 = 1;
  eiShield = true;
}

void Z80::LD_SP_HL(uint8_t) {
  internal(irAddress(), 2);
  SP = HL;
}

// --- $ED ---

void Z80::IN_F_off_C(uint8_t) {
  const uint8_t value = z80IORead(BC);
  MEMPTR = static_cast<uint16_t>(BC + 1);
  F() = static_cast<uint8_t>((F() & FLAG_C) | sz53Table[value] | parityTable[value]);
}

void Z80::OUT_off_C_0(uint8_t) {
  z80IOWrite(BC, 0);
  MEMPTR = static_cast<uint16_t>(BC + 1);
}

// Negation is 0 - A, so A is cleared and the saved value subtracted; the flags are those of that
// subtraction.
void Z80::NEG(uint8_t) {
  const uint8_t value = A();
  A() = 0;
  Sub8(value);
}

// IFF2 holds the enable state to return to, and it is copied back before the ordinary return.
void Z80::RETN(uint8_t) {
  iff1 = iff2;
  RET(0);
}

void Z80::RETI(uint8_t) {
  iff1 = iff2;
  RET(0);
}

void Z80::IM_0(uint8_t) { interruptMode = 0; }
void Z80::IM_1(uint8_t) { interruptMode = 1; }
void Z80::IM_2(uint8_t) { interruptMode = 2; }

void Z80::LD_I_A(uint8_t) {
  internal(irAddress(), 1);
  I = A();
}

void Z80::LD_R_A(uint8_t) {
  internal(irAddress(), 1);
  R = A();
}

void Z80::LD_A_I(uint8_t) {
  internal(irAddress(), 1);
  A() = I;
  // P/V reports IFF2, which lets a program read whether interrupts were enabled. C is kept.
  F() = static_cast<uint8_t>((F() & FLAG_C) | sz53Table[A()] | (iff2 ? FLAG_PV : 0));
  afterLdAIR = true;
}

void Z80::LD_A_R(uint8_t) {
  internal(irAddress(), 1);
  A() = R;
  F() = static_cast<uint8_t>((F() & FLAG_C) | sz53Table[A()] | (iff2 ? FLAG_PV : 0));
  afterLdAIR = true;
}

// Rotates three nibbles to the right through A's low half and memory: A = $12 with $34 in memory
// leaves $23 in memory and A = $14. The write comes first because it needs the old low nibble of
// A.
void Z80::RRD(uint8_t) {
  const uint8_t value = z80MemRead(HL, 3);
  internal(HL, 4);
  z80MemWrite(HL, static_cast<uint8_t>((A() << 4) | (value >> 4)), 3);
  A() = static_cast<uint8_t>((A() & 0xF0) | (value & 0x0F));
  F() = static_cast<uint8_t>((F() & FLAG_C) | sz53Table[A()] | parityTable[A()]);
  MEMPTR = static_cast<uint16_t>(HL + 1);
}

// The same rotation to the left: A = $12 with $34 in memory leaves $42 in memory and A = $13.
void Z80::RLD(uint8_t) {
  const uint8_t value = z80MemRead(HL, 3);
  internal(HL, 4);
  z80MemWrite(HL, static_cast<uint8_t>((value << 4) | (A() & 0x0F)), 3);
  A() = static_cast<uint8_t>((A() & 0xF0) | (value >> 4));
  F() = static_cast<uint8_t>((F() & FLAG_C) | sz53Table[A()] | parityTable[A()]);
  MEMPTR = static_cast<uint16_t>(HL + 1);
}

// One transfer, with direction 1 or -1 for both pointers. P/V tells whether BC is still nonzero,
// which the repeating forms rely on. DE moves only after the internal cycles, which belong to the
// address just written.
void Z80::ldiStep(int direction) {
  uint8_t value = z80MemRead(HL, 3);
  z80MemWrite(DE, value, 3);
  internal(DE, 2);
  --BC;
  // Y and X come from bits 1 and 3 of the copied byte plus A, so a sum of $02 sets Y and leaves X
  // clear.
  value = static_cast<uint8_t>(value + A());
  F() = static_cast<uint8_t>((F() & (FLAG_C | FLAG_Z | FLAG_S)) | (BC ? FLAG_PV : 0) | (value & FLAG_X) |
                             ((value & 0x02) ? FLAG_Y : 0));
  HL = static_cast<uint16_t>(HL + direction);
  DE = static_cast<uint16_t>(DE + direction);
}

void Z80::LDI(uint8_t) { ldiStep(1); }
void Z80::LDD(uint8_t) { ldiStep(-1); }

// Each execution copies one byte. While BC is nonzero PC steps back over the two opcode bytes, so
// the instruction is fetched again. BC = 0 on entry wraps to $FFFF and copies 65536 bytes. DE - 1
// is the address just written.
void Z80::LDIR(uint8_t) {
  ldiStep(1);
  if (BC) {
    internal(static_cast<uint16_t>(DE - 1), 5);
    PC = static_cast<uint16_t>(PC - 2);
    MEMPTR = static_cast<uint16_t>(PC + 1);
  }
}

void Z80::LDDR(uint8_t) {
  ldiStep(-1);
  if (BC) {
    internal(static_cast<uint16_t>(DE + 1), 5);
    PC = static_cast<uint16_t>(PC - 2);
    MEMPTR = static_cast<uint16_t>(PC + 1);
  }
}

// Compares without storing in A and builds F by hand, because C has to survive where an ordinary
// CP would change it.
void Z80::cpiStep(int direction) {
  const uint8_t value = z80MemRead(HL, 3);
  uint8_t diff = static_cast<uint8_t>(A() - value);
  // Bit 3 of A, of the operand and of the difference index the half-borrow table: $10 - $01 = $0F
  // gives index 4, which sets H.
  const unsigned lookup = ((A() & 0x08) >> 3) | ((value & 0x08) >> 2) | ((diff & 0x08) >> 1);
  internal(HL, 5);
  HL = static_cast<uint16_t>(HL + direction);
  --BC;
  static constexpr uint8_t halfcarrySub[8] = {0, 0, FLAG_H, 0, FLAG_H, 0, FLAG_H, FLAG_H};
  uint8_t flags = static_cast<uint8_t>((F() & FLAG_C) | (BC ? (FLAG_PV | FLAG_N) : FLAG_N) | halfcarrySub[lookup] |
                                       (diff ? 0 : FLAG_Z) | (diff & FLAG_S));
  // Only Y and X see this decrement; Z and S were taken from the true difference above. A
  // difference of $0F with H set becomes $0E, which sets both.
  if (flags & FLAG_H) --diff;
  F() = static_cast<uint8_t>(flags | (diff & FLAG_X) | ((diff & 0x02) ? FLAG_Y : 0));
  MEMPTR = static_cast<uint16_t>(MEMPTR + direction);
}

void Z80::CPI(uint8_t) { cpiStep(1); }
void Z80::CPD(uint8_t) { cpiStep(-1); }

void Z80::CPIR(uint8_t) {
  cpiStep(1);
  // Repeats while BC is nonzero and no match was found. On a match HL has already moved past the
  // matching byte.
  if ((F() & (FLAG_PV | FLAG_Z)) == FLAG_PV) {
    internal(static_cast<uint16_t>(HL - 1), 5);
    PC = static_cast<uint16_t>(PC - 2);
    MEMPTR = static_cast<uint16_t>(PC + 1);
  }
}

void Z80::CPDR(uint8_t) {
  cpiStep(-1);
  if ((F() & (FLAG_PV | FLAG_Z)) == FLAG_PV) {
    internal(static_cast<uint16_t>(HL + 1), 5);
    PC = static_cast<uint16_t>(PC - 2);
    MEMPTR = static_cast<uint16_t>(PC + 1);
  }
}

// Expects B already decremented and replaces the whole of F, C included. With value $F0, k = $102
// and B = 1, N, H and C are set, and 2 XOR 1 = 3 has even parity, which sets P/V.
void Z80::blockInOutFlags(uint8_t value, unsigned k) {
  const uint8_t b = hi(BC);
  F() = static_cast<uint8_t>(((value & 0x80) ? FLAG_N : 0) | ((k > 255) ? (FLAG_H | FLAG_C) : 0) |
                             parityTable[(k & 7) ^ b] | sz53Table[b]);
}

// While a block transfer repeats its flags are not the single transfer's: Y
// and X come from the high byte of PC (back on the instruction), and when the
// transfer carried B goes once more through the ALU, down when N is set and
// up when not, which gives H; an odd count of ones in the low three bits of
// that B flips P/V.
void Z80::repeatBlockInOut() {
  // PC is moved first because the flags below read its high byte.
  PC = static_cast<uint16_t>(PC - 2);
  const uint8_t b = hi(BC);
  uint8_t flags = static_cast<uint8_t>((F() & ~YX_MASK) | (hi(PC) & YX_MASK));
  uint8_t stepped = b;
  if (flags & FLAG_C) {
    const bool down = (flags & FLAG_N) != 0;
    stepped = static_cast<uint8_t>(down ? b - 1 : b + 1);
    flags = static_cast<uint8_t>(flags & ~FLAG_H);
    // Counting up from B = $0F crosses the nibble and sets H; the stepped value $10 has no ones in
    // its low three bits, so P/V stays.
    if ((b & 0x0F) == (down ? 0x00 : 0x0F)) flags |= FLAG_H;
  }
  // An odd number of ones in the low three bits flips P/V.
  if (!parityTable[stepped & 7]) flags ^= FLAG_PV;
  F() = flags;
}

// The port address and MEMPTR use B before the decrement, the reverse of the output step. C plus
// direction wraps at eight bits before it is added to the value.
uint8_t Z80::iniStep(int direction) {
  internal(irAddress(), 1);
  const uint8_t value = z80IORead(BC);
  z80MemWrite(HL, value, 3);
  MEMPTR = static_cast<uint16_t>(BC + direction);
  --hiRef(BC);
  HL = static_cast<uint16_t>(HL + direction);
  const unsigned k = value + ((lo(BC) + direction) & 0xFF);
  blockInOutFlags(value, k);
  return value;
}

void Z80::INI(uint8_t) { iniStep(1); }
void Z80::IND(uint8_t) { iniStep(-1); }

// B alone is the counter, so B = 0 on entry gives 256 transfers.
void Z80::INIR(uint8_t) {
  iniStep(1);
  if (hi(BC)) {
    internal(static_cast<uint16_t>(HL - 1), 5);
    repeatBlockInOut();
  }
}

void Z80::INDR(uint8_t) {
  iniStep(-1);
  if (hi(BC)) {
    internal(static_cast<uint16_t>(HL + 1), 5);
    repeatBlockInOut();
  }
}

// B is decremented before the write, so the port's high byte carries the new count. The flag sum
// uses L after HL has moved.
void Z80::outiStep(int direction) {
  internal(irAddress(), 1);
  const uint8_t value = z80MemRead(HL, 3);
  --hiRef(BC);
  MEMPTR = static_cast<uint16_t>(BC + direction);
  z80IOWrite(BC, value);
  HL = static_cast<uint16_t>(HL + direction);
  blockInOutFlags(value, static_cast<unsigned>(value) + lo(HL));
}

void Z80::OUTI(uint8_t) { outiStep(1); }
void Z80::OUTD(uint8_t) { outiStep(-1); }

// The repeat cycles are put on the port address in BC, where INIR uses the memory address just
// written.
void Z80::OTIR(uint8_t) {
  outiStep(1);
  if (hi(BC)) {
    internal(BC, 5);
    repeatBlockInOut();
  }
}

void Z80::OTDR(uint8_t) {
  outiStep(-1);
  if (hi(BC)) {
    internal(BC, 5);
    repeatBlockInOut();
  }
}

}  // namespace k7m
