/*
 * Interprets Z80 code one instruction at a time against memory and ports supplied as callbacks.
 * initialise() has to run first, since it stores the callbacks and builds the tables the flag
 * helpers read. execute() repeats step(), which may take an interrupt, then fetches an opcode,
 * picks a table by its prefix and calls the handler found there. The arithmetic helpers work on A
 * or on a value passed in, and set F along with the result. tStates carries the elapsed time, on
 * which both the budget and the interrupt window are measured.
 */
#include "core/cards/z80.h"

#include <utility>

#include "core/state_stream.h"

namespace k7m {

namespace {

// Half carry and overflow, indexed by bit 3 (or 7, 11, 15) of the result,
// the operand and the accumulator, from the most significant index bit.
constexpr uint8_t halfcarry_add_lookup[8] = {0, Z80::FLAG_H, Z80::FLAG_H, Z80::FLAG_H, 0, 0, 0, Z80::FLAG_H};
// Index 4, for example, is a result bit set with both inputs clear, which takes a borrow from
// below.
constexpr uint8_t halfcarry_sub_lookup[8] = {0, 0, Z80::FLAG_H, 0, Z80::FLAG_H, 0, Z80::FLAG_H, Z80::FLAG_H};
// Overflow means both inputs share a sign and the result has the other: index 3 is two negatives
// giving a positive, index 4 two positives giving a negative.
constexpr uint8_t overflow_add_lookup[8] = {0, 0, 0, Z80::FLAG_PV, Z80::FLAG_PV, 0, 0, 0};
// Subtraction overflows when the inputs differ in sign and the result takes the operand's: index 1
// is negative minus positive giving positive, index 6 the reverse.
constexpr uint8_t overflow_sub_lookup[8] = {0, Z80::FLAG_PV, 0, 0, 0, 0, Z80::FLAG_PV, 0};

// The flags a 16-bit ADD leaves as they were.
constexpr uint8_t SZ_MASK = Z80::FLAG_S | Z80::FLAG_Z | Z80::FLAG_PV;
constexpr uint8_t YX_MASK = Z80::FLAG_Y | Z80::FLAG_X;

}  // namespace

Z80::Z80() = default;

// A soft reset keeps the general registers, the index registers and the alternate BC, DE and HL;
// only a hard one clears them.
void Z80::reset(bool hard) {
  I = 0;
  R = 0;
  AF = AF_ = SP = 0xFFFF;
  PC = 0;
  tStates = 0;
  iff1 = iff2 = 0;
  interruptMode = 0;
  halted = false;
  eiShield = false;
  intRequest = false;
  if (hard) {
    BC = DE = HL = IX = IY = 0;
    BC_ = DE_ = HL_ = 0;
  }
}

void Z80::initialise(MemReadFn memoryRead, MemWriteFn memoryWrite, PortReadFn portRead, PortWriteFn portWrite,
                     ContentionFn contention, void* userData) {
  userData_ = userData;
  memRead_ = std::move(memoryRead);
  memWrite_ = std::move(memoryWrite);
  portRead_ = std::move(portRead);
  portWrite_ = std::move(portWrite);
  contention_ = std::move(contention);
  for (int n = 0; n < 256; ++n) {
    int ones = std::popcount(static_cast<unsigned>(n));
    // P/V is set for an even number of one bits, so it is set for 0.
    parityTable[n] = (ones & 1) ? 0 : FLAG_PV;
    // S, Y and X are plain copies of the result bits in the same positions.
    sz53Table[n] = static_cast<uint8_t>(n & (FLAG_S | FLAG_Y | FLAG_X));
  }
  sz53Table[0] = FLAG_Z;
}

void Z80::registerOpcodeCallback(OpcodeFn callback) { opcodeCallback_ = std::move(callback); }

// Runs at least one step, even for a budget of 0, and finishes the last instruction, so the
// returned count can exceed the budget. intWindow is compared with the running tStates, not with
// the time since this call.
uint32_t Z80::execute(uint32_t budget, uint32_t intWindow) {
  const uint32_t start = tStates;
  do {
    step(intWindow);
  } while (tStates - start < budget);
  return tStates - start;
}

uint8_t Z80::fetchOpcode() {
  if (contention_) contention_(PC, 4, userData_);
  tStates += 4;
  // With no reader set, memory reads as 0, the opcode of NOP.
  uint8_t op = memRead_ ? memRead_(PC, userData_) : 0;
  ++PC;
  incrementR();
  return op;
}

void Z80::acceptInterrupt() {
  if (afterLdAIR) F() &= static_cast<uint8_t>(~FLAG_PV);
  if (halted) {
    halted = false;
    // While halted PC stays on the HALT, so it moves on first; otherwise the return address would
    // lead back into it.
    ++PC;
  }
  // With iff1 down, a request that is still held is not accepted again until interrupts are
  // enabled.
  iff1 = iff2 = 0;
  incrementR();
  push(PC);
  if (interruptMode == 2) {
    // Nothing drives the data bus during the acknowledge, so it reads $FF.
    const uint16_t vector = static_cast<uint16_t>((I << 8) | 0xFF);
    // The table entry is stored low byte first: with I = $12 it is read from $12FF and $1300.
    uint8_t low = z80MemRead(vector, 3);
    uint8_t high = z80MemRead(static_cast<uint16_t>(vector + 1), 3);
    PC = static_cast<uint16_t>(low | (high << 8));
  } else {
    // Modes 0 and 1 share this address, since a data bus reading $FF is the opcode of RST $38.
    PC = 0x0038;
  }
  MEMPTR = PC;
  tStates += 7;
}

void Z80::step(uint32_t intWindow) {
  // No interrupt is taken in the step after eiShield was set, nor between a spent prefix and the
  // byte it preceded. After an accepted one, this same step goes on to run the first instruction
  // at the new PC.
  if (intRequest && !eiShield && !prefixRedispatch && iff1 && tStates < intWindow) {
    acceptInterrupt();
  }
  // These marks last one step. They are cleared after the interrupt test has used them and before
  // this step's handler can set them again.
  eiShield = false;
  prefixRedispatch = false;
  afterLdAIR = false;

  uint16_t address = PC;
  uint8_t op = fetchOpcode();
  const OpcodeTable* table = &Main_Opcodes;
  switch (op) {
    case 0xCB:
      address = PC;
      op = fetchOpcode();
      table = &CB_Opcodes;
      break;
    case 0xED:
      address = PC;
      op = fetchOpcode();
      table = &ED_Opcodes;
      break;
    case 0xDD:
    case 0xFD: {
      const bool useIY = op == 0xFD;
      address = PC;
      op = fetchOpcode();
      if (op == 0xCB) {
        // The displacement comes before the final opcode, and both are plain memory reads, so R
        // counts only the two prefix bytes.
        const auto d = static_cast<int8_t>(z80MemRead(PC, 3));
        ++PC;
        // The address wraps at 16 bits: IX = $1000 with displacement $FE (-2) gives $0FFE.
        MEMPTR = static_cast<uint16_t>((useIY ? IY : IX) + d);
        address = PC;
        op = z80MemRead(PC, 3);
        ++PC;
        table = useIY ? &FDCB_Opcodes : &DDCB_Opcodes;
      } else {
        table = useIY ? &FD_Opcodes : &DD_Opcodes;
      }
      break;
    }
    default:
      break;
  }

  // A callback returning true replaces the handler. PC is already past the opcode, and address is
  // that of the last opcode byte, not of the prefix.
  if (opcodeCallback_ && opcodeCallback_(op, address, userData_)) return;

  const Opcode& entry = (*table)[op];
  if (!entry.handler) [[unlikely]] {
    // A prefix followed by a byte it does not combine with: the prefix
    // alone is spent and the byte runs unprefixed on the next step.
    --PC;
    // Takes back the refresh count of the second fetch within the low seven bits and keeps bit 7:
    // $80 goes back to $FF.
    R = static_cast<uint8_t>((R & 0x80) | ((R - 1) & 0x7F));
    tStates -= 4;
    prefixRedispatch = true;
    return;
  }
  (this->*entry.handler)(op);
  // Set after the handler, so a running handler still sees the value left by the instruction
  // before it.
  lastWroteFlags = entry.writesFlags;
}

uint8_t Z80::getRegister(ByteReg reg) const {
  switch (reg) {
    case ByteReg::A:
      return hi(AF);
    case ByteReg::F:
      return lo(AF);
    case ByteReg::B:
      return hi(BC);
    case ByteReg::C:
      return lo(BC);
    case ByteReg::D:
      return hi(DE);
    case ByteReg::E:
      return lo(DE);
    case ByteReg::H:
      return hi(HL);
    case ByteReg::L:
      return lo(HL);
    case ByteReg::A_:
      return hi(AF_);
    case ByteReg::F_:
      return lo(AF_);
    case ByteReg::B_:
      return hi(BC_);
    case ByteReg::C_:
      return lo(BC_);
    case ByteReg::D_:
      return hi(DE_);
    case ByteReg::E_:
      return lo(DE_);
    case ByteReg::H_:
      return hi(HL_);
    case ByteReg::L_:
      return lo(HL_);
    case ByteReg::I:
      return I;
    case ByteReg::R:
      return R;
  }
  // A value that matches no case reads as 0; setRegister() ignores one.
  return 0;
}

uint16_t Z80::getRegister(WordReg reg) const {
  switch (reg) {
    case WordReg::AF:
      return AF;
    case WordReg::HL:
      return HL;
    case WordReg::BC:
      return BC;
    case WordReg::DE:
      return DE;
    case WordReg::AF_:
      return AF_;
    case WordReg::HL_:
      return HL_;
    case WordReg::BC_:
      return BC_;
    case WordReg::DE_:
      return DE_;
    case WordReg::IX:
      return IX;
    case WordReg::IY:
      return IY;
    case WordReg::SP:
      return SP;
    case WordReg::PC:
      return PC;
  }
  return 0;
}

void Z80::setRegister(ByteReg reg, uint8_t value) {
  switch (reg) {
    case ByteReg::A:
      hiRef(AF) = value;
      break;
    case ByteReg::F:
      loRef(AF) = value;
      break;
    case ByteReg::B:
      hiRef(BC) = value;
      break;
    case ByteReg::C:
      loRef(BC) = value;
      break;
    case ByteReg::D:
      hiRef(DE) = value;
      break;
    case ByteReg::E:
      loRef(DE) = value;
      break;
    case ByteReg::H:
      hiRef(HL) = value;
      break;
    case ByteReg::L:
      loRef(HL) = value;
      break;
    case ByteReg::A_:
      hiRef(AF_) = value;
      break;
    case ByteReg::F_:
      loRef(AF_) = value;
      break;
    case ByteReg::B_:
      hiRef(BC_) = value;
      break;
    case ByteReg::C_:
      loRef(BC_) = value;
      break;
    case ByteReg::D_:
      hiRef(DE_) = value;
      break;
    case ByteReg::E_:
      loRef(DE_) = value;
      break;
    case ByteReg::H_:
      hiRef(HL_) = value;
      break;
    case ByteReg::L_:
      loRef(HL_) = value;
      break;
    case ByteReg::I:
      I = value;
      break;
    case ByteReg::R:
      R = value;
      break;
  }
}

void Z80::setRegister(WordReg reg, uint16_t value) {
  switch (reg) {
    case WordReg::AF:
      AF = value;
      break;
    case WordReg::HL:
      HL = value;
      break;
    case WordReg::BC:
      BC = value;
      break;
    case WordReg::DE:
      DE = value;
      break;
    case WordReg::AF_:
      AF_ = value;
      break;
    case WordReg::HL_:
      HL_ = value;
      break;
    case WordReg::BC_:
      BC_ = value;
      break;
    case WordReg::DE_:
      DE_ = value;
      break;
    case WordReg::IX:
      IX = value;
      break;
    case WordReg::IY:
      IY = value;
      break;
    case WordReg::SP:
      SP = value;
      break;
    case WordReg::PC:
      PC = value;
      break;
  }
}

// --- Flag operations ---

uint8_t Z80::Inc(uint8_t value) {
  ++value;
  // Carry is kept. A low nibble that has become 0 means a carry out of it ($0F to $10), and $80 is
  // reached only by overflow from $7F.
  F() = static_cast<uint8_t>((F() & FLAG_C) | (value == 0x80 ? FLAG_PV : 0) | ((value & 0x0F) ? 0 : FLAG_H) |
                             sz53Table[value]);
  return value;
}

uint8_t Z80::Dec(uint8_t value) {
  // The half borrow is judged before the decrement, since a low nibble of 0 is what has to borrow
  // ($10 to $0F).
  uint8_t flags = static_cast<uint8_t>((F() & FLAG_C) | ((value & 0x0F) ? 0 : FLAG_H) | FLAG_N);
  --value;
  F() = static_cast<uint8_t>(flags | (value == 0x7F ? FLAG_PV : 0) | sz53Table[value]);
  return value;
}

void Z80::Adc8(uint8_t value) {
  const unsigned a = A();
  const unsigned sum = a + value + (F() & FLAG_C);
  // Packs both table indexes into one value: the bits 3 land in bits 0-2 for half carry, the bits
  // 7 in bits 4-6 for overflow. For $7F + $01 = $80 the indexes are 1 and 4, so H and P/V are set.
  const unsigned lookup = ((a & 0x88) >> 3) | ((value & 0x88) >> 2) | ((sum & 0x88) >> 1);
  A() = static_cast<uint8_t>(sum);
  F() = static_cast<uint8_t>(((sum & 0x100) ? FLAG_C : 0) | halfcarry_add_lookup[lookup & 7] |
                             overflow_add_lookup[lookup >> 4] | sz53Table[A()]);
}

void Z80::Sbc8(uint8_t value) {
  const unsigned a = A();
  // A borrow wraps the unsigned difference, which sets bit 8: $00 - $01 leaves $FF in A with carry
  // set.
  const unsigned diff = a - value - (F() & FLAG_C);
  const unsigned lookup = ((a & 0x88) >> 3) | ((value & 0x88) >> 2) | ((diff & 0x88) >> 1);
  A() = static_cast<uint8_t>(diff);
  F() = static_cast<uint8_t>(((diff & 0x100) ? FLAG_C : 0) | FLAG_N | halfcarry_sub_lookup[lookup & 7] |
                             overflow_sub_lookup[lookup >> 4] | sz53Table[A()]);
}

// ADC and SBC set every flag afresh, so with the carry cleared first they
// are ADD and SUB.
void Z80::Add8(uint8_t value) {
  F() &= static_cast<uint8_t>(~FLAG_C);
  Adc8(value);
}

void Z80::Sub8(uint8_t value) {
  F() &= static_cast<uint8_t>(~FLAG_C);
  Sbc8(value);
}

void Z80::And(uint8_t value) {
  A() &= value;
  // AND sets H; OR and XOR clear it. All three clear N and carry.
  F() = static_cast<uint8_t>(FLAG_H | sz53Table[A()] | parityTable[A()]);
}

void Z80::Or(uint8_t value) {
  A() |= value;
  F() = static_cast<uint8_t>(sz53Table[A()] | parityTable[A()]);
}

void Z80::Xor(uint8_t value) {
  A() ^= value;
  F() = static_cast<uint8_t>(sz53Table[A()] | parityTable[A()]);
}

// Subtracts for the flags only and leaves A alone. Y and X come from the operand, not the
// difference, so sz53Table cannot be used here.
void Z80::Cp(uint8_t value) {
  const unsigned a = A();
  const unsigned diff = a - value;
  const unsigned lookup = ((a & 0x88) >> 3) | ((value & 0x88) >> 2) | ((diff & 0x88) >> 1);
  // A borrow leaves a nonzero low byte, so Z needs testing only without one.
  uint8_t flags = (diff & 0x100) ? FLAG_C : ((diff & 0xFF) ? 0 : FLAG_Z);
  F() = static_cast<uint8_t>(flags | FLAG_N | halfcarry_sub_lookup[lookup & 7] | overflow_sub_lookup[lookup >> 4] |
                             (value & YX_MASK) | (diff & FLAG_S));
}

uint8_t Z80::RLC(uint8_t value) {
  value = static_cast<uint8_t>((value << 1) | (value >> 7));
  // The old bit 7 has arrived in bit 0, which is also the place of the carry flag: $81 becomes $03
  // with carry set.
  F() = static_cast<uint8_t>((value & FLAG_C) | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::RRC(uint8_t value) {
  uint8_t carry = value & FLAG_C;
  value = static_cast<uint8_t>((value >> 1) | (value << 7));
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::RL(uint8_t value) {
  uint8_t carry = value >> 7;
  // Rotates through nine bits: the old carry enters at bit 0, so F must be read before it is
  // overwritten below.
  value = static_cast<uint8_t>((value << 1) | (F() & FLAG_C));
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::RR(uint8_t value) {
  uint8_t carry = value & FLAG_C;
  // The shift moves the old carry to bit 7 and the cast drops the other flags.
  value = static_cast<uint8_t>((value >> 1) | (F() << 7));
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::SLA(uint8_t value) {
  uint8_t carry = value >> 7;
  value = static_cast<uint8_t>(value << 1);
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::SRA(uint8_t value) {
  uint8_t carry = value & FLAG_C;
  // Bit 7 is kept as the sign: $81 becomes $C0 with carry set, where SRL() gives $40.
  value = static_cast<uint8_t>((value & 0x80) | (value >> 1));
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::SRL(uint8_t value) {
  uint8_t carry = value & FLAG_C;
  value = static_cast<uint8_t>(value >> 1);
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

uint8_t Z80::SLL(uint8_t value) {
  uint8_t carry = value >> 7;
  // Unlike SLA(), this shifts a 1 into bit 0: $80 becomes $01 with carry set.
  value = static_cast<uint8_t>((value << 1) | 0x01);
  F() = static_cast<uint8_t>(carry | sz53Table[value] | parityTable[value]);
  return value;
}

void Z80::Bit(uint8_t value, int bit) {
  uint8_t flags = static_cast<uint8_t>((F() & FLAG_C) | FLAG_H | (value & YX_MASK));
  // P/V follows Z, and S can be set only when bit 7 is the one tested.
  if (!(value & (1u << bit))) flags |= FLAG_PV | FLAG_Z;
  if (bit == 7 && (value & 0x80)) flags |= FLAG_S;
  F() = flags;
}

void Z80::BitWithMemptr(uint8_t value, int bit) {
  // Y and X come from the high byte of MEMPTR instead of the value; for the DD CB and FD CB forms
  // step() has put the indexed address there.
  uint8_t flags = static_cast<uint8_t>((F() & FLAG_C) | FLAG_H | ((MEMPTR >> 8) & YX_MASK));
  if (!(value & (1u << bit))) flags |= FLAG_PV | FLAG_Z;
  if (bit == 7 && (value & 0x80)) flags |= FLAG_S;
  F() = flags;
}

void Z80::Add16(uint16_t& word, uint16_t operand) {
  const unsigned sum = static_cast<unsigned>(word) + operand;
  // Half carry is out of bit 11: $0FFF + $0001 = $1000 gives index 1 and sets H.
  const unsigned lookup = ((word & 0x0800) >> 11) | ((operand & 0x0800) >> 10) | ((sum & 0x0800) >> 9);
  // Taken from the old value, so this has to come before word is overwritten.
  MEMPTR = static_cast<uint16_t>(word + 1);
  word = static_cast<uint16_t>(sum);
  F() = static_cast<uint8_t>((F() & SZ_MASK) | ((sum & 0x10000) ? FLAG_C : 0) | ((sum >> 8) & YX_MASK) |
                             halfcarry_add_lookup[lookup]);
}

void Z80::Adc16(uint16_t& word, uint16_t operand) {
  const unsigned sum = static_cast<unsigned>(word) + operand + (F() & FLAG_C);
  // Bits 11 serve half carry and bits 15 overflow: $7FFF + $0001 = $8000 sets H, P/V and S.
  const unsigned lookup = ((word & 0x8800) >> 11) | ((operand & 0x8800) >> 10) | ((sum & 0x8800) >> 9);
  MEMPTR = static_cast<uint16_t>(word + 1);
  word = static_cast<uint16_t>(sum);
  // Unlike Add16(), this sets S, Z and P/V afresh, with Z judged on all 16 bits.
  F() = static_cast<uint8_t>(((sum & 0x10000) ? FLAG_C : 0) | overflow_add_lookup[lookup >> 4] |
                             ((sum >> 8) & (FLAG_Y | FLAG_X | FLAG_S)) | halfcarry_add_lookup[lookup & 7] |
                             (word ? 0 : FLAG_Z));
}

void Z80::Sbc16(uint16_t& word, uint16_t operand) {
  const unsigned diff = static_cast<unsigned>(word) - operand - (F() & FLAG_C);
  const unsigned lookup = ((word & 0x8800) >> 11) | ((operand & 0x8800) >> 10) | ((diff & 0x8800) >> 9);
  MEMPTR = static_cast<uint16_t>(word + 1);
  word = static_cast<uint16_t>(diff);
  // $0000 - $0001 gives $FFFF with carry, H, N and S set and no overflow.
  F() = static_cast<uint8_t>(((diff & 0x10000) ? FLAG_C : 0) | FLAG_N | overflow_sub_lookup[lookup >> 4] |
                             ((diff >> 8) & (FLAG_Y | FLAG_X | FLAG_S)) | halfcarry_sub_lookup[lookup & 7] |
                             (word ? 0 : FLAG_Z));
}

namespace {

// The register pairs in the order of the state block.
constexpr Z80::WordReg STATE_PAIRS[12] = {
    Z80::WordReg::AF, Z80::WordReg::BC, Z80::WordReg::DE,  Z80::WordReg::HL,  Z80::WordReg::IX,  Z80::WordReg::IY,
    Z80::WordReg::SP, Z80::WordReg::PC, Z80::WordReg::AF_, Z80::WordReg::BC_, Z80::WordReg::DE_, Z80::WordReg::HL_,
};

}  // namespace

// Writes 30 bytes: twelve pairs, then six single bytes. deserialize() reads them by position, so
// both must change together.
void Z80::serialize(StateWriter& out) const {
  for (WordReg pair : STATE_PAIRS) out.u16(getRegister(pair));
  out.u8(getRegister(ByteReg::I));
  out.u8(getRegister(ByteReg::R));
  out.u8(iff1);
  out.u8(iff2);
  out.u8(interruptMode);
  out.u8(halted ? 1 : 0);
}

bool Z80::deserialize(StateReader& in) {
  uint16_t pairs[12];
  for (uint16_t& value : pairs) value = in.u16();
  uint8_t bytes[6];
  // Registers are assigned only after this last read succeeds, so a failed load leaves them
  // untouched.
  if (!in.bytesInto(bytes, sizeof bytes)) return false;
  for (size_t i = 0; i < 12; ++i) setRegister(STATE_PAIRS[i], pairs[i]);
  setRegister(ByteReg::I, bytes[0]);
  setRegister(ByteReg::R, bytes[1]);
  iff1 = bytes[2];
  iff2 = bytes[3];
  interruptMode = bytes[4];
  halted = bytes[5] != 0;
  // The request line is not in the block, so it starts low and has to be raised again after a
  // load.
  intRequest = false;
  return true;
}

}  // namespace k7m
