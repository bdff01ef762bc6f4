// The families of Z80 instructions that differ only in a register, a
// condition or a bit number, and the seven dispatch tables. The tables are
// built at compile time from the opcode's fields (x = bits 7-6, y = bits 5-3,
// z = bits 2-0, p = bits 5-4, q = bit 3).
#include <utility>

#include "core/cards/z80.h"

namespace k7m {

// --- Register, pair and condition selection ---

template <int Z>
uint8_t& Z80::reg8() {
  // Without this check Z = 6 would drop into the last branch and silently select A. Memory
  // operands have handlers of their own, and the tables send z = 6 there.
  static_assert(Z != 6, "(HL) is a memory operand");
  // The result is a reference into the live register pair, so one selector serves both for reading
  // and for writing a register.
  if constexpr (Z == 0)
    return hiRef(BC);
  else if constexpr (Z == 1)
    return loRef(BC);
  else if constexpr (Z == 2)
    return hiRef(DE);
  else if constexpr (Z == 3)
    return loRef(DE);
  else if constexpr (Z == 4)
    return hiRef(HL);
  else if constexpr (Z == 5)
    return loRef(HL);
  else
    return A();
}

// Used only where no (IX+d) operand takes part. An instruction with such an operand keeps the real
// H and L and goes through reg8 instead.
template <int Z, bool UseIY>
uint8_t& Z80::regIdx8() {
  if constexpr (Z == 4)
    return hiRef(index<UseIY>());
  else if constexpr (Z == 5)
    return loRef(index<UseIY>());
  else
    return reg8<Z>();
}

// P = 2 is HL even under a $DD or $FD prefix, so ADD_IX_rr has to handle that case itself.
template <int P>
uint16_t& Z80::pair() {
  if constexpr (P == 0)
    return BC;
  else if constexpr (P == 1)
    return DE;
  else if constexpr (P == 2)
    return HL;
  else
    return SP;
}

// PUSH and POP encode AF where the other pair instructions have SP.
template <int P>
uint16_t& Z80::stackPair() {
  if constexpr (P == 3)
    return AF;
  else
    return pair<P>();
}

// CC is the y field of the opcode. Even codes want the flag clear and odd ones want it set, in the
// order NZ, Z, NC, C, PO, PE, P, M: RET C is $D8, y = 3. The CC name table has to keep the same
// order.
template <int CC>
bool Z80::condition() const {
  const uint8_t f = lo(AF);
  if constexpr (CC == 0)
    return !(f & FLAG_Z);
  else if constexpr (CC == 1)
    return f & FLAG_Z;
  else if constexpr (CC == 2)
    return !(f & FLAG_C);
  else if constexpr (CC == 3)
    return f & FLAG_C;
  else if constexpr (CC == 4)
    return !(f & FLAG_PV);
  else if constexpr (CC == 5)
    return f & FLAG_PV;
  else if constexpr (CC == 6)
    return !(f & FLAG_S);
  else
    return f & FLAG_S;
}

// --- Unprefixed families ---

template <int P>
void Z80::LD_rr_nn(uint8_t) {
  pair<P>() = readImmediateWord();
}

template <int P>
void Z80::INC_rr(uint8_t) {
  // The 16-bit increment costs two internal cycles and leaves the flags alone; $FFFF wraps to
  // $0000.
  internal(irAddress(), 2);
  ++pair<P>();
}

template <int P>
void Z80::DEC_rr(uint8_t) {
  internal(irAddress(), 2);
  --pair<P>();
}

template <int Z>
void Z80::INC_r(uint8_t) {
  // Inc sets the flags and returns the new value, so the table entry is marked as writing F.
  reg8<Z>() = Inc(reg8<Z>());
}

template <int Z>
void Z80::DEC_r(uint8_t) {
  reg8<Z>() = Dec(reg8<Z>());
}

template <int Z>
void Z80::LD_r_n(uint8_t) {
  reg8<Z>() = readImmediate();
}

template <int P>
void Z80::ADD_HL_rr(uint8_t) {
  // The seven internal cycles are charged before the sum. Add16 takes its operand by value, so ADD
  // HL,HL doubles HL even though the destination is passed by reference.
  internal(irAddress(), 7);
  Add16(HL, pair<P>());
}

template <int CC>
void Z80::JR_cc_off_PC_e(uint8_t) {
  // The displacement is read whether or not the jump is taken, so PC always passes it. Untaken,
  // the handler costs 3 T-states and leaves MEMPTR alone; taken, it costs 8.
  const uint16_t at = PC;
  const auto e = static_cast<int8_t>(readImmediate());
  if (condition<CC>()) {
    internal(at, 5);
    PC = static_cast<uint16_t>(PC + e);
    MEMPTR = PC;
  }
}

template <int D, int S>
void Z80::LD_r_r(uint8_t) {
  // D and S may be equal, in which case the register is assigned to itself and nothing changes.
  reg8<D>() = reg8<S>();
}

template <int D>
void Z80::LD_r_off_HL(uint8_t) {
  reg8<D>() = z80MemRead(HL, 3);
}

template <int S>
void Z80::LD_off_HL_r(uint8_t) {
  z80MemWrite(HL, reg8<S>(), 3);
}

template <int OP, int Z>
void Z80::ALU_A_r(uint8_t) {
  // OP is resolved when the table is built, but the operation is still chosen by the switch in
  // alu, which also sets the flags.
  alu(OP, reg8<Z>());
}

template <int OP>
void Z80::ALU_A_off_HL(uint8_t) {
  alu(OP, z80MemRead(HL, 3));
}

template <int OP>
void Z80::ALU_A_n(uint8_t) {
  alu(OP, readImmediate());
}

template <int CC>
void Z80::RET_cc(uint8_t) {
  // This cycle is spent before the condition is tested, so an untaken return costs 1 T-state here
  // and a taken one 7.
  internal(irAddress(), 1);
  if (condition<CC>()) {
    PC = pop();
    MEMPTR = PC;
  }
}

template <int P>
void Z80::POP_rr(uint8_t) {
  // With P = 3 this replaces F as a whole, yet the table entry leaves writesFlags at 0 as it does
  // for the other pairs.
  stackPair<P>() = pop();
}

template <int P>
void Z80::PUSH_rr(uint8_t) {
  // The extra cycle comes before the two writes; push then stores the high byte first and leaves
  // SP on the low byte.
  internal(irAddress(), 1);
  push(stackPair<P>());
}

template <int CC>
void Z80::JP_cc_nn(uint8_t) {
  // MEMPTR receives the target even when the jump is not taken.
  MEMPTR = readImmediateWord();
  if (condition<CC>()) PC = MEMPTR;
}

// The target is read and kept in MEMPTR in both cases. Untaken, the handler costs 6 T-states for
// the operand; taken, one internal cycle and two writes bring it to 13.
template <int CC>
void Z80::CALL_cc_nn(uint8_t) {
  MEMPTR = readImmediateWord();
  if (condition<CC>()) {
    internal(static_cast<uint16_t>(PC - 1), 1);
    push(PC);
    PC = MEMPTR;
  }
}

// P is the target address itself and not the opcode field: the table passes y * 8, so $EF with y =
// 5 calls $28. The byte after the RST is pushed as the return address.
template <int P>
void Z80::RST_p(uint8_t) {
  internal(irAddress(), 1);
  push(PC);
  PC = static_cast<uint16_t>(P);
  MEMPTR = PC;
}

// --- $CB families ---

template <int OP, int Z>
void Z80::SHIFT_r(uint8_t) {
  // OP picks the operation in shift, which returns the new value and sets the flags.
  reg8<Z>() = shift(OP, reg8<Z>());
}

template <int OP>
void Z80::SHIFT_off_HL(uint8_t) {
  const uint8_t value = z80MemRead(HL, 3);
  // One internal cycle separates the read from the write, making 7 T-states for the
  // read-modify-write.
  internal(HL, 1);
  z80MemWrite(HL, shift(OP, value), 3);
}

template <int B, int Z>
void Z80::BIT_b_r(uint8_t) {
  // BIT only tests, so nothing is stored back and just F changes.
  Bit(reg8<Z>(), B);
}

template <int B>
void Z80::BIT_b_off_HL(uint8_t) {
  const uint8_t value = z80MemRead(HL, 3);
  internal(HL, 1);
  // On the NMOS part the undocumented Y and X of this form come from MEMPTR and not from the
  // operand, hence the separate helper. MEMPTR is left as earlier instructions set it.
  BitWithMemptr(value, B);
}

template <int B, int Z>
void Z80::RES_b_r(uint8_t) {
  // Res and Set are static helpers that cannot reach F, which is why the table marks these entries
  // with 0.
  reg8<Z>() = Res(reg8<Z>(), B);
}

template <int B>
void Z80::RES_b_off_HL(uint8_t) {
  // The whole byte is read and written back, so the host sees a write even when the bit was
  // already clear.
  const uint8_t value = z80MemRead(HL, 3);
  internal(HL, 1);
  z80MemWrite(HL, Res(value, B), 3);
}

template <int B, int Z>
void Z80::SET_b_r(uint8_t) {
  reg8<Z>() = Set(reg8<Z>(), B);
}

template <int B>
void Z80::SET_b_off_HL(uint8_t) {
  const uint8_t value = z80MemRead(HL, 3);
  internal(HL, 1);
  // As with RES, the write takes place even when the bit was already set.
  z80MemWrite(HL, Set(value, B), 3);
}

// --- $ED families ---

template <int Z>
void Z80::IN_r_off_C(uint8_t) {
  // The full BC goes out as the port, B in the upper half. The value is kept in a local because Z
  // = 0 or 1 overwrites half of BC, and MEMPTR has to be formed from the old pair.
  const uint8_t value = z80IORead(BC);
  MEMPTR = static_cast<uint16_t>(BC + 1);
  reg8<Z>() = value;
  F() = static_cast<uint8_t>((F() & FLAG_C) | sz53Table[value] | parityTable[value]);
}

template <int Z>
void Z80::OUT_off_C_r(uint8_t) {
  // Here BC does not change, so MEMPTR can be formed after the write.
  z80IOWrite(BC, reg8<Z>());
  MEMPTR = static_cast<uint16_t>(BC + 1);
}

template <int P>
void Z80::SBC_HL_rr(uint8_t) {
  // Same cycle cost as ADD HL, but this form includes the incoming carry.
  internal(irAddress(), 7);
  Sbc16(HL, pair<P>());
}

template <int P>
void Z80::ADC_HL_rr(uint8_t) {
  internal(irAddress(), 7);
  Adc16(HL, pair<P>());
}

template <int P>
void Z80::LD_off_nn_rr(uint8_t) {
  // Serves BC, DE and SP; edEntry sends the HL encodings to the unprefixed handlers, which do the
  // same work.
  const uint16_t address = readImmediateWord();
  const uint16_t value = pair<P>();
  z80MemWrite(address, lo(value), 3);
  MEMPTR = static_cast<uint16_t>(address + 1);
  z80MemWrite(MEMPTR, hi(value), 3);
}

template <int P>
void Z80::LD_rr_off_nn(uint8_t) {
  const uint16_t address = readImmediateWord();
  const uint8_t low = z80MemRead(address, 3);
  MEMPTR = static_cast<uint16_t>(address + 1);
  // The pair is assigned in one go after both bytes have arrived, low byte from the lower address.
  pair<P>() = static_cast<uint16_t>(low | (z80MemRead(MEMPTR, 3) << 8));
}

// --- $DD / $FD families ---

template <bool UseIY, int P>
void Z80::ADD_IX_rr(uint8_t) {
  internal(irAddress(), 7);
  // Under the prefix, pair code 2 means the index register itself, so $DD $29 is ADD IX,IX. Going
  // through pair would add HL.
  if constexpr (P == 2) {
    Add16(index<UseIY>(), index<UseIY>());
  } else {
    Add16(index<UseIY>(), pair<P>());
  }
}

template <bool UseIY>
void Z80::LD_IX_nn(uint8_t) {
  index<UseIY>() = readImmediateWord();
}

template <bool UseIY>
void Z80::LD_off_nn_IX(uint8_t) {
  // Mirrors the HL form with the index register as the source; the second address wraps at $FFFF.
  const uint16_t address = readImmediateWord();
  const uint16_t value = index<UseIY>();
  z80MemWrite(address, lo(value), 3);
  MEMPTR = static_cast<uint16_t>(address + 1);
  z80MemWrite(MEMPTR, hi(value), 3);
}

template <bool UseIY>
void Z80::LD_IX_off_nn(uint8_t) {
  const uint16_t address = readImmediateWord();
  const uint8_t low = z80MemRead(address, 3);
  MEMPTR = static_cast<uint16_t>(address + 1);
  index<UseIY>() = static_cast<uint16_t>(low | (z80MemRead(MEMPTR, 3) << 8));
}

template <bool UseIY>
void Z80::INC_IX(uint8_t) {
  internal(irAddress(), 2);
  ++index<UseIY>();
}

template <bool UseIY>
void Z80::DEC_IX(uint8_t) {
  internal(irAddress(), 2);
  --index<UseIY>();
}

template <bool UseIY, int Z>
void Z80::INC_IXhl(uint8_t) {
  // The table instantiates this with Z = 4 or 5 only, the high and the low half.
  regIdx8<Z, UseIY>() = Inc(regIdx8<Z, UseIY>());
}

template <bool UseIY, int Z>
void Z80::DEC_IXhl(uint8_t) {
  regIdx8<Z, UseIY>() = Dec(regIdx8<Z, UseIY>());
}

template <bool UseIY, int Z>
void Z80::LD_IXhl_n(uint8_t) {
  regIdx8<Z, UseIY>() = readImmediate();
}

template <bool UseIY>
void Z80::INC_off_IX_d(uint8_t) {
  // The address is computed once and reused, since indexAddress consumes the displacement byte; a
  // second call would read the next instruction byte. With the read, the internal cycle and the
  // write, the handler costs 15 T-states.
  const uint16_t address = indexAddress(index<UseIY>());
  const uint8_t value = z80MemRead(address, 3);
  internal(address, 1);
  z80MemWrite(address, Inc(value), 3);
}

template <bool UseIY>
void Z80::DEC_off_IX_d(uint8_t) {
  const uint16_t address = indexAddress(index<UseIY>());
  const uint8_t value = z80MemRead(address, 3);
  internal(address, 1);
  z80MemWrite(address, Dec(value), 3);
}

// Does not use indexAddress, because the immediate follows the displacement and the chip overlaps
// its fetch with the address sum. Only two internal cycles remain, on the immediate's address, for
// 11 T-states in all. The displacement has to be read before the immediate.
template <bool UseIY>
void Z80::LD_off_IX_d_n(uint8_t) {
  const auto d = static_cast<int8_t>(readImmediate());
  const uint16_t at = PC;
  const uint8_t value = readImmediate();
  internal(at, 2);
  z80MemWrite(static_cast<uint16_t>(index<UseIY>() + d), value, 3);
}

template <bool UseIY, int D, int S>
void Z80::LD_r_r_IX(uint8_t) {
  // Both sides use the halves, so $DD $65 is LD IXh,IXl. A code other than 4 or 5 on one side
  // still names the plain register.
  regIdx8<D, UseIY>() = regIdx8<S, UseIY>();
}

template <bool UseIY, int D>
void Z80::LD_r_off_IX_d(uint8_t) {
  // Uses reg8 on purpose: $DD $66 loads the real H and not IXh, because the prefix is already
  // spent on the memory operand.
  reg8<D>() = z80MemRead(indexAddress(index<UseIY>()), 3);
}

template <bool UseIY, int S>
void Z80::LD_off_IX_d_r(uint8_t) {
  // The source is likewise the real register: $DD $74 stores H.
  z80MemWrite(indexAddress(index<UseIY>()), reg8<S>(), 3);
}

template <bool UseIY, int OP, int Z>
void Z80::ALU_A_IXhl(uint8_t) {
  // As in the loads between registers, Z = 4 or 5 selects a half of the index register.
  alu(OP, regIdx8<Z, UseIY>());
}

template <bool UseIY, int OP>
void Z80::ALU_A_off_IX_d(uint8_t) {
  // The displacement cycles come before the memory read because indexAddress has to finish first;
  // together they cost 11 T-states.
  alu(OP, z80MemRead(indexAddress(index<UseIY>()), 3));
}

template <bool UseIY>
void Z80::POP_IX(uint8_t) {
  index<UseIY>() = pop();
}

template <bool UseIY>
void Z80::PUSH_IX(uint8_t) {
  internal(irAddress(), 1);
  push(index<UseIY>());
}

template <bool UseIY>
void Z80::EX_off_SP_IX(uint8_t) {
  // A reference, so the old value is still there for the two writes and the last assignment
  // updates the register itself.
  uint16_t& reg = index<UseIY>();
  const uint8_t low = z80MemRead(SP, 3);
  const uint8_t high = z80MemRead(static_cast<uint16_t>(SP + 1), 3);
  internal(static_cast<uint16_t>(SP + 1), 1);
  z80MemWrite(static_cast<uint16_t>(SP + 1), hi(reg), 3);
  z80MemWrite(SP, lo(reg), 3);
  internal(SP, 2);
  reg = static_cast<uint16_t>(low | (high << 8));
  MEMPTR = reg;
}

template <bool UseIY>
void Z80::JP_off_IX(uint8_t) {
  // The jump goes to the value in the register; despite the brackets in the mnemonic no memory is
  // read, and MEMPTR does not change.
  PC = index<UseIY>();
}

template <bool UseIY>
void Z80::LD_SP_IX(uint8_t) {
  internal(irAddress(), 2);
  SP = index<UseIY>();
}

// --- $DD $CB / $FD $CB families ---

template <int OP, int Z>
void Z80::SHIFT_off_IX_IY_d(uint8_t) {
  // In these encodings the displacement comes before the final opcode byte, so PC - 1 is that
  // opcode, and the two internal cycles are charged to its address.
  internal(static_cast<uint16_t>(PC - 1), 2);
  const uint8_t value = shift(OP, z80MemRead(MEMPTR, 3));
  internal(MEMPTR, 1);
  z80MemWrite(MEMPTR, value, 3);
  // With z other than 6 the result is also copied into a register, an undocumented effect. It is
  // the plain register: codes 4 and 5 write H and L, not the index halves.
  if constexpr (Z != 6) reg8<Z>() = value;
}

// There is no Z parameter because nothing is stored: the eight encodings that differ only in z
// behave alike. Without the write the cost is 6 T-states.
template <int B>
void Z80::BIT_b_off_IX_IY_d(uint8_t) {
  internal(static_cast<uint16_t>(PC - 1), 2);
  const uint8_t value = z80MemRead(MEMPTR, 3);
  internal(MEMPTR, 1);
  BitWithMemptr(value, B);
}

template <int B, int Z>
void Z80::RES_b_off_IX_IY_d(uint8_t) {
  internal(static_cast<uint16_t>(PC - 1), 2);
  // The result is formed once, so memory and the optional register copy receive the same byte.
  const uint8_t value = Res(z80MemRead(MEMPTR, 3), B);
  internal(MEMPTR, 1);
  z80MemWrite(MEMPTR, value, 3);
  if constexpr (Z != 6) reg8<Z>() = value;
}

template <int B, int Z>
void Z80::SET_b_off_IX_IY_d(uint8_t) {
  internal(static_cast<uint16_t>(PC - 1), 2);
  const uint8_t value = Set(z80MemRead(MEMPTR, 3), B);
  internal(MEMPTR, 1);
  z80MemWrite(MEMPTR, value, 3);
  if constexpr (Z != 6) reg8<Z>() = value;
}

// --- Mnemonics ---

namespace {

// A string that can be built at compile time. The buffer starts zeroed and n never passes 27, so
// the last byte stays 0 and s is terminated at any length; a longer text would be cut without
// warning. The longest made here, such as "LD   A, RES 7, (IX + %O)", has 24 characters. n = 0
// marks an opcode without a mnemonic.
struct Text {
  char s[28] = {};
  int n = 0;
  constexpr Text& add(const char* t) {
    while (*t && n < 27) s[n++] = *t++;
    return *this;
  }
  // The operation word, padded to five columns when operands follow.
  constexpr Text& word(const char* t) {
    // The words passed in have at most four letters, so at least one space always follows.
    add(t);
    while (n < 5) s[n++] = ' ';
    return *this;
  }
};

// These arrays are indexed directly by opcode fields, so their order is the encoding. Entry 6 of
// R8 is the memory operand, the one place where names and reg8 differ.
constexpr const char* R8[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
constexpr const char* RP[4] = {"BC", "DE", "HL", "SP"};
// Stack forms have AF in the last place, matching stackPair.
constexpr const char* RP2[4] = {"BC", "DE", "HL", "AF"};
constexpr const char* CC[8] = {"NZ", "Z", "NC", "C", "PO", "PE", "P", "M"};
constexpr const char* ALU_WORD[8] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};
// Only ADD, ADC and SBC name A as an operand in the text; the other five imply it.
constexpr const char* ALU_PREFIX[8] = {"A, ", "A, ", "", "A, ", "", "", "", ""};
constexpr const char* ROT[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
constexpr const char* DIGIT[8] = {"0", "1", "2", "3", "4", "5", "6", "7"};
constexpr const char* RST_TARGET[8] = {"00H", "08H", "10H", "18H", "20H", "28H", "30H", "38H"};

// Shared by the register, memory and immediate forms, which differ only in the operand text.
constexpr Text aluText(int op, const char* operand) {
  Text t;
  t.word(ALU_WORD[op]).add(ALU_PREFIX[op]).add(operand);
  return t;
}

// Splits the opcode into the same fields as mainEntry, and the two have to agree on what each
// opcode is. The marks stand for operands still to be read: %B a byte, %W a word, %R a relative
// jump, %O an index displacement. As an example, $3E has x = 0, y = 7, z = 6 and gives "LD   A,
// %B".
constexpr Text mainText(int op) {
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
  Text t;
  if (x == 0) {
    switch (z) {
      case 0:
        if (y == 0)
          t.add("NOP");
        else if (y == 1)
          t.word("EX").add("AF, AF'");
        else if (y == 2)
          t.word("DJNZ").add("%R");
        else if (y == 3)
          t.word("JR").add("%R");
        else
          t.word("JR").add(CC[y - 4]).add(", %R");
        break;
      case 1:
        if (q == 0)
          t.word("LD").add(RP[p]).add(", %W");
        else
          t.word("ADD").add("HL, ").add(RP[p]);
        break;
      case 2: {
        // Even y stores to memory and odd y loads from it, in the order of the handler array in
        // mainEntry.
        constexpr const char* forms[8] = {"(BC), A",  "A, (BC)",  "(DE), A", "A, (DE)",
                                          "(%W), HL", "HL, (%W)", "(%W), A", "A, (%W)"};
        t.word("LD").add(forms[y]);
        break;
      }
      case 3:
        t.word(q ? "DEC" : "INC").add(RP[p]);
        break;
      case 4:
        t.word("INC").add(R8[y]);
        break;
      case 5:
        t.word("DEC").add(R8[y]);
        break;
      case 6:
        t.word("LD").add(R8[y]).add(", %B");
        break;
      default: {
        constexpr const char* forms[8] = {"RLCA", "RRCA", "RLA", "RRA", "DAA", "CPL", "SCF", "CCF"};
        t.add(forms[y]);
        break;
      }
    }
  } else if (x == 1) {
    // $76 lies where LD (HL),(HL) would fall, so it has to be caught before the general form.
    if (op == 0x76)
      t.add("HALT");
    else
      t.word("LD").add(R8[y]).add(", ").add(R8[z]);
  } else if (x == 2) {
    t = aluText(y, R8[z]);
  } else {
    switch (z) {
      case 0:
        t.word("RET").add(CC[y]);
        break;
      case 1:
        // The column with q = 1 holds four unrelated instructions that p tells apart.
        if (q == 0)
          t.word("POP").add(RP2[p]);
        else if (p == 0)
          t.add("RET");
        else if (p == 1)
          t.add("EXX");
        else if (p == 2)
          t.word("JP").add("(HL)");
        else
          t.word("LD").add("SP, HL");
        break;
      case 2:
        t.word("JP").add(CC[y]).add(", %W");
        break;
      case 3: {
        // These strings carry their padding in themselves because they go through add and not
        // word. The empty one at y = 1 is the $CB prefix.
        constexpr const char* forms[8] = {
            "JP   %W", "", "OUT  (%B), A", "IN   A, (%B)", "EX   (SP), HL", "EX   DE, HL", "DI", "EI"};
        t.add(forms[y]);
        break;
      }
      case 4:
        t.word("CALL").add(CC[y]).add(", %W");
        break;
      case 5:
        // With q = 1 and p from 1 to 3 the opcode is one of the prefixes $DD, $ED and $FD. No
        // branch matches, so the text stays empty and the mnemonic becomes null.
        if (q == 0)
          t.word("PUSH").add(RP2[p]);
        else if (p == 0)
          t.word("CALL").add("%W");
        break;
      case 6:
        t = aluText(y, "%B");
        break;
      default:
        t.word("RST").add(RST_TARGET[y]);
        break;
    }
  }
  return t;
}

// All 256 values have a meaning here, so there is no empty case. $7E has x = 1, y = 7, z = 6 and
// reads "BIT  7, (HL)".
constexpr Text cbText(int op) {
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
  Text t;
  if (x == 0)
    t.word(ROT[y]).add(R8[z]);
  else
    t.word(x == 1 ? "BIT" : x == 2 ? "RES" : "SET").add(DIGIT[y]).add(", ").add(R8[z]);
  return t;
}

// The single test for which $ED opcodes exist, shared by the text and the handler table so they
// cannot disagree. Leaving out $77 and $7F also keeps y below 6 in the z = 7 column, whose arrays
// have six entries.
constexpr bool edHasHandler(int op) {
  if (op >= 0x40 && op <= 0x7F) return op != 0x77 && op != 0x7F;
  if (op >= 0xA0 && op <= 0xBF) return (op & 7) <= 3;
  return false;
}

constexpr Text edText(int op) {
  Text t;
  if (!edHasHandler(op)) return t;
  const int y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
  if (op >= 0xA0) {
    constexpr const char* block[4][4] = {{"LDI", "CPI", "INI", "OUTI"},
                                         {"LDD", "CPD", "IND", "OUTD"},
                                         {"LDIR", "CPIR", "INIR", "OTIR"},
                                         {"LDDR", "CPDR", "INDR", "OTDR"}};
    // The block group starts at y = 4, hence the offset: $B1 has y = 6 and z = 1, which picks row
    // 2, column 1, CPIR.
    t.add(block[y - 4][z]);
    return t;
  }
  switch (z) {
    case 0:
      if (y == 6)
        t.word("IN").add("F, (C)");
      else
        t.word("IN").add(R8[y]).add(", (C)");
      break;
    case 1:
      if (y == 6)
        t.word("OUT").add("(C), 0");
      else
        t.word("OUT").add("(C), ").add(R8[y]);
      break;
    case 2:
      t.word(q ? "ADC" : "SBC").add("HL, ").add(RP[p]);
      break;
    case 3:
      if (q == 0)
        t.word("LD").add("(%W), ").add(RP[p]);
      else
        t.word("LD").add(RP[p]).add(", (%W)");
      break;
    case 4:
      t.add("NEG");
      break;
    case 5:
      // Only $4D is named RETI; the other encodings in this column read RETN.
      t.add(y == 1 ? "RETI" : "RETN");
      break;
    case 6: {
      // The encoding repeats after four entries, and y = 1 counts as mode 0. The handler array in
      // edEntry has to list the same modes.
      constexpr const char* modes[8] = {"0", "0", "1", "2", "0", "0", "1", "2"};
      t.word("IM").add(modes[y]);
      break;
    }
    default: {
      constexpr const char* forms[6] = {"LD   I, A", "LD   R, A", "LD   A, I", "LD   A, R", "RRD", "RLD"};
      t.add(forms[y]);
      break;
    }
  }
  return t;
}

// Tells which opcodes a $DD or $FD prefix changes. For the others the table entry has no handler
// and the fetch is undone, so the plain instruction runs. Both indexText and indexEntry depend on
// it, so an opcode added here needs a branch in each of them.
constexpr bool indexHasHandler(int op) {
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
  switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x2A:
    case 0x2B:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0xE1:
    case 0xE3:
    case 0xE5:
    case 0xE9:
    case 0xF9:
      return true;
    default:
      break;
  }
  if (x == 1) {
    // This has to come before the y == 6 test, or HALT would be taken for a store to (IX+d).
    if (op == 0x76) return false;
    if (y == 6 || z == 6) return true;  // LD r,(IX+d) and LD (IX+d),r
    // At least one side must be H or L for the prefix to matter; $DD $41, LD B,C, is left to the
    // main table.
    return y == 4 || y == 5 || z == 4 || z == 5;
  }
  // Only operand codes 4, 5 and 6 involve the index register; the ALU forms with B, C, D, E or A
  // are unchanged by the prefix.
  if (x == 2) return z == 4 || z == 5 || z == 6;
  return false;
}

constexpr Text indexText(int op, bool useIY) {
  Text t;
  if (!indexHasHandler(op)) return t;
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1;
  const char* ix = useIY ? "IY" : "IX";
  const char* mem = useIY ? "(IY + %O)" : "(IX + %O)";
  const char* high = useIY ? "IYh" : "IXh";
  const char* low = useIY ? "IYl" : "IXl";
  // Register z with the halves in place of H and L.
  auto half = [&](int r) -> const char* { return r == 4 ? high : r == 5 ? low : R8[r]; };
  if (x == 1) {
    // Next to a memory operand the other side keeps its plain name, as the handlers use the real H
    // and L: $66 reads "LD   H, (IX + %O)".
    if (y == 6)
      t.word("LD").add(mem).add(", ").add(R8[z]);
    else if (z == 6)
      t.word("LD").add(R8[y]).add(", ").add(mem);
    else
      t.word("LD").add(half(y)).add(", ").add(half(z));
    return t;
  }
  if (x == 2) return aluText(y, z == 6 ? mem : half(z));
  switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
      // Pair code 2 names the index register itself, matching the special case in ADD_IX_rr.
      t.word("ADD").add(ix).add(", ").add(p == 2 ? ix : RP[p]);
      break;
    case 0x21:
      t.word("LD").add(ix).add(", %W");
      break;
    case 0x22:
      t.word("LD").add("(%W), ").add(ix);
      break;
    case 0x23:
      t.word("INC").add(ix);
      break;
    case 0x2A:
      t.word("LD").add(ix).add(", (%W)");
      break;
    case 0x2B:
      t.word("DEC").add(ix);
      break;
    case 0x24:
    case 0x2C:
      // y is 4 for $24 and 5 for $2C, so half yields the high or the low name.
      t.word("INC").add(half(y));
      break;
    case 0x25:
    case 0x2D:
      t.word("DEC").add(half(y));
      break;
    case 0x26:
    case 0x2E:
      t.word("LD").add(half(y)).add(", %B");
      break;
    case 0x34:
      t.word("INC").add(mem);
      break;
    case 0x35:
      t.word("DEC").add(mem);
      break;
    case 0x36:
      t.word("LD").add(mem).add(", %B");
      break;
    case 0xE1:
      t.word("POP").add(ix);
      break;
    case 0xE3:
      t.word("EX").add("(SP), ").add(ix);
      break;
    case 0xE5:
      t.word("PUSH").add(ix);
      break;
    case 0xE9:
      t.word("JP").add("(").add(ix).add(")");
      break;
    case 0xF9:
      t.word("LD").add("SP, ").add(ix);
      break;
    default:
      break;
  }
  return t;
}

constexpr Text indexCbText(int op, bool useIY) {
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
  const char* mem = useIY ? "(IY + %O)" : "(IX + %O)";
  Text t;
  // The BIT text ignores z, as its handler does, so eight encodings share one mnemonic.
  if (x == 1) {
    t.word("BIT").add(DIGIT[y]).add(", ").add(mem);
    return t;
  }
  const char* operation = x == 0 ? ROT[y] : x == 2 ? "RES" : "SET";
  if (z == 6) {
    t.word(operation);
  } else {
    // The undocumented copy into a register reads as a load of the result.
    t.word("LD").add(R8[z]).add(", ").add(operation).add(" ");
  }
  // Shifts have no bit number. $C7 after the displacement has y = 0 and z = 7 and reads "LD   A,
  // SET 0, (IX + %O)".
  if (x != 0) t.add(DIGIT[y]).add(", ");
  t.add(mem);
  return t;
}

// Runs a text builder once for each opcode value, so entry n of the result belongs to opcode n.
template <typename Fn>
constexpr std::array<Text, 256> texts(Fn fn) {
  std::array<Text, 256> out{};
  for (int op = 0; op < 256; ++op) out[op] = fn(op);
  return out;
}

// The dispatch entries keep pointers into these arrays, so the texts need static storage; a
// pointer into a temporary Text could not stand in a compile-time table.
constexpr auto MAIN_TEXT = texts(mainText);
constexpr auto CB_TEXT = texts(cbText);
constexpr auto ED_TEXT = texts(edText);
constexpr auto DD_TEXT = texts([](int op) { return indexText(op, false); });
constexpr auto FD_TEXT = texts([](int op) { return indexText(op, true); });
constexpr auto DDCB_TEXT = texts([](int op) { return indexCbText(op, false); });
constexpr auto FDCB_TEXT = texts([](int op) { return indexCbText(op, true); });

// Turns an empty text into a null pointer, so a missing mnemonic can be told from a real one
// without looking at the string.
constexpr const char* textOf(const Text& t) { return t.n ? t.s : nullptr; }

}  // namespace

// --- Dispatch tables ---

struct Z80::Tables {
  // Goes into writesFlags for instructions that compute F. SCF and CCF depend on that record, so a
  // wrong mark here shows up as wrong Y and X bits in a later instruction.
  static constexpr uint32_t FLAGS = 1;

  // The opcode is a template argument and the branches are if constexpr, so only the chosen
  // handler is instantiated. With ordinary branches $46 (y = 0, z = 6) would also instantiate
  // LD_r_r with S = 6 and fail on the assertion in reg8.
  template <int OP>
  static constexpr Opcode mainEntry() {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, q = y & 1;
    constexpr const char* text = textOf(MAIN_TEXT[OP]);
    if constexpr (x == 0) {
      if constexpr (z == 0) {
        // EX AF,AF' replaces F but is listed with 0, like POP AF, because it computes no flags.
        if constexpr (y == 0)
          return {&Z80::NOP, 0, text};
        else if constexpr (y == 1)
          return {&Z80::EX_AF_AF_, 0, text};
        else if constexpr (y == 2)
          return {&Z80::DJNZ_off_PC_e, 0, text};
        else if constexpr (y == 3)
          return {&Z80::JR_off_PC_e, 0, text};
        else
          return {&Z80::JR_cc_off_PC_e<y - 4>, 0, text};
      } else if constexpr (z == 1) {
        if constexpr (q == 0)
          return {&Z80::LD_rr_nn<p>, 0, text};
        else
          return {&Z80::ADD_HL_rr<p>, FLAGS, text};
      } else if constexpr (z == 2) {
        // The order follows y and has to match the strings in mainText.
        constexpr Handler forms[8] = {&Z80::LD_off_BC_A,  &Z80::LD_A_off_BC,  &Z80::LD_off_DE_A, &Z80::LD_A_off_DE,
                                      &Z80::LD_off_nn_HL, &Z80::LD_HL_off_nn, &Z80::LD_off_nn_A, &Z80::LD_A_off_nn};
        return {forms[y], 0, text};
      } else if constexpr (z == 3) {
        if constexpr (q == 0)
          return {&Z80::INC_rr<p>, 0, text};
        else
          return {&Z80::DEC_rr<p>, 0, text};
      } else if constexpr (z == 4) {
        if constexpr (y == 6)
          return {&Z80::INC_off_HL, FLAGS, text};
        else
          return {&Z80::INC_r<y>, FLAGS, text};
      } else if constexpr (z == 5) {
        if constexpr (y == 6)
          return {&Z80::DEC_off_HL, FLAGS, text};
        else
          return {&Z80::DEC_r<y>, FLAGS, text};
      } else if constexpr (z == 6) {
        if constexpr (y == 6)
          return {&Z80::LD_off_HL_n, 0, text};
        else
          return {&Z80::LD_r_n<y>, 0, text};
      } else {
        constexpr Handler forms[8] = {&Z80::RLCA, &Z80::RRCA, &Z80::RLA, &Z80::RRA,
                                      &Z80::DAA,  &Z80::CPL,  &Z80::SCF, &Z80::CCF};
        // One mark covers the group because all eight change F, SCF and CCF included.
        return {forms[y], FLAGS, text};
      }
    } else if constexpr (x == 1) {
      // Also keeps LD_off_HL_r from being instantiated with S = 6.
      if constexpr (OP == 0x76)
        return {&Z80::HALT, 0, text};
      else if constexpr (y == 6)
        return {&Z80::LD_off_HL_r<z>, 0, text};
      else if constexpr (z == 6)
        return {&Z80::LD_r_off_HL<y>, 0, text};
      else
        return {&Z80::LD_r_r<y, z>, 0, text};
    } else if constexpr (x == 2) {
      if constexpr (z == 6)
        return {&Z80::ALU_A_off_HL<y>, FLAGS, text};
      else
        return {&Z80::ALU_A_r<y, z>, FLAGS, text};
    } else {
      if constexpr (z == 0)
        return {&Z80::RET_cc<y>, 0, text};
      else if constexpr (z == 1) {
        if constexpr (q == 0)
          return {&Z80::POP_rr<p>, 0, text};
        else {
          // Indexed by p, with RET first: $C9, $D9, $E9 and $F9.
          constexpr Handler forms[4] = {&Z80::RET, &Z80::EXX, &Z80::JP_off_HL, &Z80::LD_SP_HL};
          return {forms[p], 0, text};
        }
      } else if constexpr (z == 2)
        return {&Z80::JP_cc_nn<y>, 0, text};
      else if constexpr (z == 3) {
        constexpr Handler forms[8] = {&Z80::JP_nn,        nullptr,        &Z80::OUT_off_n_A, &Z80::IN_A_off_n,
                                      &Z80::EX_off_SP_HL, &Z80::EX_DE_HL, &Z80::DI,          &Z80::EI};
        // $CB has no instruction of its own, so both the handler and the text stay null.
        if constexpr (y == 1)
          return {nullptr, 0, nullptr};
        else
          return {forms[y], 0, text};
      } else if constexpr (z == 4)
        return {&Z80::CALL_cc_nn<y>, 0, text};
      else if constexpr (z == 5) {
        // As in mainText, $DD, $ED and $FD fall through to the null entry.
        if constexpr (q == 0)
          return {&Z80::PUSH_rr<p>, 0, text};
        else if constexpr (p == 0)
          return {&Z80::CALL_nn, 0, text};
        else
          return {nullptr, 0, nullptr};
      } else if constexpr (z == 6)
        return {&Z80::ALU_A_n<y>, FLAGS, text};
      else
        return {&Z80::RST_p<y * 8>, 0, text};
    }
  }

  template <int OP>
  static constexpr Opcode cbEntry() {
    // No entry of this table is null, as the 256 encodings are all in use. Shifts and BIT carry
    // the flag mark, while RES and SET do not.
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7;
    constexpr const char* text = textOf(CB_TEXT[OP]);
    if constexpr (x == 0) {
      if constexpr (z == 6)
        return {&Z80::SHIFT_off_HL<y>, FLAGS, text};
      else
        return {&Z80::SHIFT_r<y, z>, FLAGS, text};
    } else if constexpr (x == 1) {
      if constexpr (z == 6)
        return {&Z80::BIT_b_off_HL<y>, FLAGS, text};
      else
        return {&Z80::BIT_b_r<y, z>, FLAGS, text};
    } else if constexpr (x == 2) {
      if constexpr (z == 6)
        return {&Z80::RES_b_off_HL<y>, 0, text};
      else
        return {&Z80::RES_b_r<y, z>, 0, text};
    } else {
      if constexpr (z == 6)
        return {&Z80::SET_b_off_HL<y>, 0, text};
      else
        return {&Z80::SET_b_r<y, z>, 0, text};
    }
  }

  template <int OP>
  static constexpr Opcode edEntry() {
    constexpr int y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, q = y & 1;
    constexpr const char* text = textOf(ED_TEXT[OP]);
    // This test has to stay first: the branches below index their arrays on the strength of it.
    if constexpr (!edHasHandler(OP)) {
      return {nullptr, 0, nullptr};
    } else if constexpr (OP >= 0xA0) {
      constexpr Handler block[4][4] = {{&Z80::LDI, &Z80::CPI, &Z80::INI, &Z80::OUTI},
                                       {&Z80::LDD, &Z80::CPD, &Z80::IND, &Z80::OUTD},
                                       {&Z80::LDIR, &Z80::CPIR, &Z80::INIR, &Z80::OTIR},
                                       {&Z80::LDDR, &Z80::CPDR, &Z80::INDR, &Z80::OTDR}};
      // The transfers, compares and port forms all rewrite F, so the whole block shares the mark.
      return {block[y - 4][z], FLAGS, text};
    } else if constexpr (z == 0) {
      if constexpr (y == 6)
        return {&Z80::IN_F_off_C, FLAGS, text};
      else
        return {&Z80::IN_r_off_C<y>, FLAGS, text};
    } else if constexpr (z == 1) {
      if constexpr (y == 6)
        return {&Z80::OUT_off_C_0, 0, text};
      else
        return {&Z80::OUT_off_C_r<y>, 0, text};
    } else if constexpr (z == 2) {
      if constexpr (q == 0)
        return {&Z80::SBC_HL_rr<p>, FLAGS, text};
      else
        return {&Z80::ADC_HL_rr<p>, FLAGS, text};
    } else if constexpr (z == 3) {
      // The HL forms are the unprefixed instructions under a longer encoding.
      if constexpr (p == 2) {
        if constexpr (q == 0)
          return {&Z80::LD_off_nn_HL, 0, text};
        else
          return {&Z80::LD_HL_off_nn, 0, text};
      } else if constexpr (q == 0) {
        return {&Z80::LD_off_nn_rr<p>, 0, text};
      } else {
        return {&Z80::LD_rr_off_nn<p>, 0, text};
      }
    } else if constexpr (z == 4) {
      return {&Z80::NEG, FLAGS, text};
    } else if constexpr (z == 5) {
      if constexpr (y == 1)
        return {&Z80::RETI, 0, text};
      else
        return {&Z80::RETN, 0, text};
    } else if constexpr (z == 6) {
      // Same order as the mode digits in edText.
      constexpr Handler modes[8] = {&Z80::IM_0, &Z80::IM_0, &Z80::IM_1, &Z80::IM_2,
                                    &Z80::IM_0, &Z80::IM_0, &Z80::IM_1, &Z80::IM_2};
      return {modes[y], 0, text};
    } else {
      constexpr Handler forms[6] = {&Z80::LD_I_A, &Z80::LD_R_A, &Z80::LD_A_I, &Z80::LD_A_R, &Z80::RRD, &Z80::RLD};
      return {forms[y], y >= 2 ? FLAGS : 0, text};
    }
  }

  template <int OP, bool UseIY>
  static constexpr Opcode indexEntry() {
    // One body builds both prefix tables. UseIY picks the text array here and is passed on to the
    // handlers, which pick the register.
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7, p = y >> 1;
    constexpr const char* text = UseIY ? textOf(FD_TEXT[OP]) : textOf(DD_TEXT[OP]);
    // Once this has filtered the opcode, the chain below can test single values without a
    // fallback.
    if constexpr (!indexHasHandler(OP)) {
      return {nullptr, 0, nullptr};
    } else if constexpr (x == 1) {
      if constexpr (y == 6)
        return {&Z80::LD_off_IX_d_r<UseIY, z>, 0, text};
      else if constexpr (z == 6)
        return {&Z80::LD_r_off_IX_d<UseIY, y>, 0, text};
      else
        return {&Z80::LD_r_r_IX<UseIY, y, z>, 0, text};
    } else if constexpr (x == 2) {
      if constexpr (z == 6)
        return {&Z80::ALU_A_off_IX_d<UseIY, y>, FLAGS, text};
      else
        return {&Z80::ALU_A_IXhl<UseIY, y, z>, FLAGS, text};
    } else if constexpr ((OP & 0xCF) == 0x09) {
      // The mask drops bits 5-4, so $09, $19, $29 and $39 match and p tells them apart.
      return {&Z80::ADD_IX_rr<UseIY, p>, FLAGS, text};
    } else if constexpr (OP == 0x21) {
      return {&Z80::LD_IX_nn<UseIY>, 0, text};
    } else if constexpr (OP == 0x22) {
      return {&Z80::LD_off_nn_IX<UseIY>, 0, text};
    } else if constexpr (OP == 0x23) {
      return {&Z80::INC_IX<UseIY>, 0, text};
    } else if constexpr (OP == 0x2A) {
      return {&Z80::LD_IX_off_nn<UseIY>, 0, text};
    } else if constexpr (OP == 0x2B) {
      return {&Z80::DEC_IX<UseIY>, 0, text};
    } else if constexpr (OP == 0x24 || OP == 0x2C) {
      return {&Z80::INC_IXhl<UseIY, y>, FLAGS, text};
    } else if constexpr (OP == 0x25 || OP == 0x2D) {
      return {&Z80::DEC_IXhl<UseIY, y>, FLAGS, text};
    } else if constexpr (OP == 0x26 || OP == 0x2E) {
      return {&Z80::LD_IXhl_n<UseIY, y>, 0, text};
    } else if constexpr (OP == 0x34) {
      return {&Z80::INC_off_IX_d<UseIY>, FLAGS, text};
    } else if constexpr (OP == 0x35) {
      return {&Z80::DEC_off_IX_d<UseIY>, FLAGS, text};
    } else if constexpr (OP == 0x36) {
      return {&Z80::LD_off_IX_d_n<UseIY>, 0, text};
    } else if constexpr (OP == 0xE1) {
      return {&Z80::POP_IX<UseIY>, 0, text};
    } else if constexpr (OP == 0xE3) {
      return {&Z80::EX_off_SP_IX<UseIY>, 0, text};
    } else if constexpr (OP == 0xE5) {
      return {&Z80::PUSH_IX<UseIY>, 0, text};
    } else if constexpr (OP == 0xE9) {
      return {&Z80::JP_off_IX<UseIY>, 0, text};
    } else {
      // Only $F9 is left at this point. An opcode accepted by indexHasHandler without a branch
      // above would end up here and load SP.
      return {&Z80::LD_SP_IX<UseIY>, 0, text};
    }
  }

  template <int OP, bool UseIY>
  static constexpr Opcode indexCbEntry() {
    // Each of the 256 values gets a handler, as with $CB. Here z = 6 means no register copy, so it
    // can be passed on as an argument, and BIT drops z entirely.
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7;
    constexpr const char* text = UseIY ? textOf(FDCB_TEXT[OP]) : textOf(DDCB_TEXT[OP]);
    if constexpr (x == 0)
      return {&Z80::SHIFT_off_IX_IY_d<y, z>, FLAGS, text};
    else if constexpr (x == 1)
      return {&Z80::BIT_b_off_IX_IY_d<y>, FLAGS, text};
    else if constexpr (x == 2)
      return {&Z80::RES_b_off_IX_IY_d<y, z>, 0, text};
    else
      return {&Z80::SET_b_off_IX_IY_d<y, z>, 0, text};
  }

  // Expands to one entry per index, so the handler for opcode n lands at position n. The sequence
  // has to run from 0 to 255; a shorter one would leave the rest of the table without handlers and
  // without any error.
  template <size_t... I>
  static constexpr OpcodeTable mainTable(std::index_sequence<I...>) {
    return {mainEntry<I>()...};
  }
  template <size_t... I>
  static constexpr OpcodeTable cbTable(std::index_sequence<I...>) {
    return {cbEntry<I>()...};
  }
  template <size_t... I>
  static constexpr OpcodeTable edTable(std::index_sequence<I...>) {
    return {edEntry<I>()...};
  }
  template <bool UseIY, size_t... I>
  static constexpr OpcodeTable indexTable(std::index_sequence<I...>) {
    return {indexEntry<I, UseIY>()...};
  }
  template <bool UseIY, size_t... I>
  static constexpr OpcodeTable indexCbTable(std::index_sequence<I...>) {
    return {indexCbEntry<I, UseIY>()...};
  }
};

namespace {
// Only the type of this object matters: the table builders deduce their indices from it.
constexpr auto ALL_OPCODES = std::make_index_sequence<256>{};
}  // namespace

// constinit makes the build fail if a table can no longer be computed at compile time. The tables
// are therefore complete before any dynamic initialisation runs, and a Z80 used by another static
// object finds them filled.
constinit const Z80::OpcodeTable Z80::Main_Opcodes = Tables::mainTable(ALL_OPCODES);
constinit const Z80::OpcodeTable Z80::CB_Opcodes = Tables::cbTable(ALL_OPCODES);
constinit const Z80::OpcodeTable Z80::ED_Opcodes = Tables::edTable(ALL_OPCODES);
constinit const Z80::OpcodeTable Z80::DD_Opcodes = Tables::indexTable<false>(ALL_OPCODES);
constinit const Z80::OpcodeTable Z80::FD_Opcodes = Tables::indexTable<true>(ALL_OPCODES);
constinit const Z80::OpcodeTable Z80::DDCB_Opcodes = Tables::indexCbTable<false>(ALL_OPCODES);
constinit const Z80::OpcodeTable Z80::FDCB_Opcodes = Tables::indexCbTable<true>(ALL_OPCODES);

}  // namespace k7m
