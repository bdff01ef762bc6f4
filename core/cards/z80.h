#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace k7m {

class StateReader;
class StateWriter;

// The NMOS Zilog Z80, counted in T-states, with the undocumented instructions
// and flag bits. The host supplies the bus through callbacks that receive its
// user data back; the contention hook hears about every memory and internal
// cycle before it is counted, so a host could add wait states (the SoftCard
// adds none). Port accesses count no T-states of their own.
class Z80 {
 public:
  using MemReadFn = std::function<uint8_t(uint16_t address, void* user)>;
  using MemWriteFn = std::function<void(uint16_t address, uint8_t value, void* user)>;
  using PortReadFn = std::function<uint8_t(uint16_t port, void* user)>;
  using PortWriteFn = std::function<void(uint16_t port, uint8_t value, void* user)>;
  using ContentionFn = std::function<void(uint16_t address, uint32_t tstates, void* user)>;
  // Sees each instruction's dispatch byte and where it was fetched;
  // returning true skips the instruction.
  using OpcodeFn = std::function<bool(uint8_t opcode, uint16_t address, void* user)>;

  enum class ByteReg : uint8_t {
    A,
    F,
    B,
    C,
    D,
    E,
    H,
    L,
    A_,
    F_,
    B_,
    C_,
    D_,
    E_,
    H_,
    L_,
    I,
    R,
  };
  enum class WordReg : uint8_t {
    AF,
    HL,
    BC,
    DE,
    AF_,
    HL_,
    BC_,
    DE_,
    IX,
    IY,
    SP,
    PC,
  };

  static constexpr uint8_t FLAG_C = 0x01;
  static constexpr uint8_t FLAG_N = 0x02;
  static constexpr uint8_t FLAG_PV = 0x04;
  static constexpr uint8_t FLAG_X = 0x08;  // copy of result bit 3
  static constexpr uint8_t FLAG_H = 0x10;
  static constexpr uint8_t FLAG_Y = 0x20;  // copy of result bit 5
  static constexpr uint8_t FLAG_Z = 0x40;
  static constexpr uint8_t FLAG_S = 0x80;

  Z80();

  // A hard reset also clears the general registers; a soft one keeps them.
  void reset(bool hard);
  void initialise(MemReadFn memoryRead, MemWriteFn memoryWrite, PortReadFn portRead, PortWriteFn portWrite,
                  ContentionFn contention, void* userData);
  void registerOpcodeCallback(OpcodeFn callback);

  // Runs whole steps until at least `budget` T-states have passed (always
  // at least one) and returns the T-states used. Interrupts are accepted
  // only while the count since reset is below `intWindow`.
  uint32_t execute(uint32_t budget, uint32_t intWindow);
  void signalInterrupt() { intRequest = true; }

  uint8_t getRegister(ByteReg reg) const;
  uint16_t getRegister(WordReg reg) const;
  void setRegister(ByteReg reg, uint8_t value);
  void setRegister(WordReg reg, uint16_t value);

  // AF, BC, DE, HL, IX, IY, SP, PC, AF', BC', DE', HL', then I, R, IFF1,
  // IFF2, the interrupt mode and halted (30 bytes). A restored core has no
  // interrupt pending; MEMPTR, the T-state count and the other internal
  // latches stay as they are.
  static constexpr size_t STATE_SIZE = 30;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  // Bus steps: every T-state the core counts passes through these.
  uint8_t z80MemRead(uint16_t address, uint32_t tstates) {
    if (contention_) contention_(address, tstates, userData_);
    tStates += tstates;
    return memRead_ ? memRead_(address, userData_) : 0;
  }
  void z80MemWrite(uint16_t address, uint8_t value, uint32_t tstates) {
    if (contention_) contention_(address, tstates, userData_);
    tStates += tstates;
    if (memWrite_) memWrite_(address, value, userData_);
  }
  uint8_t z80IORead(uint16_t port) { return portRead_ ? portRead_(port, userData_) : 0; }
  void z80IOWrite(uint16_t port, uint8_t value) {
    if (portWrite_) portWrite_(port, value, userData_);
  }

  // Flag operations on A (8-bit) or on the word given (16-bit).
  uint8_t Inc(uint8_t value);
  uint8_t Dec(uint8_t value);
  void Add8(uint8_t value);
  void Adc8(uint8_t value);
  void Sub8(uint8_t value);
  void Sbc8(uint8_t value);
  void And(uint8_t value);
  void Or(uint8_t value);
  void Xor(uint8_t value);
  void Cp(uint8_t value);
  uint8_t RLC(uint8_t value);
  uint8_t RRC(uint8_t value);
  uint8_t RL(uint8_t value);
  uint8_t RR(uint8_t value);
  uint8_t SLA(uint8_t value);
  uint8_t SRA(uint8_t value);
  uint8_t SRL(uint8_t value);
  uint8_t SLL(uint8_t value);
  void Bit(uint8_t value, int bit);
  void BitWithMemptr(uint8_t value, int bit);
  static uint8_t Set(uint8_t value, int bit) { return static_cast<uint8_t>(value | (1u << bit)); }
  static uint8_t Res(uint8_t value, int bit) { return static_cast<uint8_t>(value & ~(1u << bit)); }
  void Add16(uint16_t& word, uint16_t operand);
  void Adc16(uint16_t& word, uint16_t operand);
  void Sbc16(uint16_t& word, uint16_t operand);

  // Register pairs keep the high byte (A, B, D, H) above the low (F, C, E, L).
  uint16_t AF = 0xFFFF, BC = 0, DE = 0, HL = 0;
  uint16_t IX = 0, IY = 0;
  uint16_t AF_ = 0xFFFF, BC_ = 0, DE_ = 0, HL_ = 0;
  uint16_t SP = 0xFFFF, PC = 0;
  uint8_t I = 0, R = 0;
  uint8_t iff1 = 0, iff2 = 0;
  uint8_t interruptMode = 0;
  bool halted = false;
  // The previous instruction was EI: the next one runs before any interrupt.
  bool eiShield = false;
  // Stays set once signalled: the core never withdraws a request itself.
  bool intRequest = false;
  // The previous step undid a prefixed fetch, so no interrupt may split it.
  bool prefixRedispatch = false;
  uint32_t tStates = 0;
  std::array<uint8_t, 256> parityTable{};
  std::array<uint8_t, 256> sz53Table{};
  uint16_t MEMPTR = 0;
  // Whether the last instruction wrote F; SCF and CCF take bits 5 and 3 from
  // A alone after one that did, and from A OR F after one that did not.
  uint32_t lastWroteFlags = 0;
  // An interrupt right after LD A,I or LD A,R clears P/V as the NMOS part does.
  bool afterLdAIR = false;

  // One dispatch entry; an entry without a handler undoes its fetch.
  using Handler = void (Z80::*)(uint8_t);
  struct Opcode {
    Handler handler = nullptr;
    uint32_t writesFlags = 0;
    const char* mnemonic = nullptr;
  };
  using OpcodeTable = std::array<Opcode, 256>;

  static const OpcodeTable Main_Opcodes;
  static const OpcodeTable CB_Opcodes;
  static const OpcodeTable ED_Opcodes;
  static const OpcodeTable DD_Opcodes;
  static const OpcodeTable FD_Opcodes;
  static const OpcodeTable DDCB_Opcodes;
  static const OpcodeTable FDCB_Opcodes;

 private:
  struct Tables;  // builds the dispatch tables

  static constexpr int HI = std::endian::native == std::endian::little ? 1 : 0;
  static constexpr int LO = 1 - HI;
  static uint8_t& hiRef(uint16_t& pair) { return reinterpret_cast<uint8_t*>(&pair)[HI]; }
  static uint8_t& loRef(uint16_t& pair) { return reinterpret_cast<uint8_t*>(&pair)[LO]; }
  static uint8_t hi(uint16_t pair) { return static_cast<uint8_t>(pair >> 8); }
  static uint8_t lo(uint16_t pair) { return static_cast<uint8_t>(pair); }

  uint8_t& A() { return hiRef(AF); }
  uint8_t& F() { return loRef(AF); }
  // Register z of the opcode's low three bits (B, C, D, E, H, L, -, A); the
  // index forms replace H and L with the halves of the index register.
  template <int Z>
  uint8_t& reg8();
  template <int Z, bool IY>
  uint8_t& regIdx8();
  // Pair p of bits 5-4: BC, DE, HL, SP (or AF for the stack forms).
  template <int P>
  uint16_t& pair();
  template <int P>
  uint16_t& stackPair();
  template <bool IY>
  uint16_t& index() {
    if constexpr (IY)
      return this->IY;
    else
      return this->IX;
  }
  template <int CC>
  bool condition() const;

  void step(uint32_t intWindow);
  void acceptInterrupt();
  uint8_t fetchOpcode();
  void incrementR() { R = static_cast<uint8_t>((R & 0x80) | ((R + 1) & 0x7F)); }
  uint16_t irAddress() const { return static_cast<uint16_t>((I << 8) | R); }
  uint8_t readImmediate() { return z80MemRead(PC++, 3); }
  uint16_t readImmediateWord() {
    uint8_t low = readImmediate();
    return static_cast<uint16_t>(low | (readImmediate() << 8));
  }
  void internal(uint16_t address, int count) {
    if (contention_) {
      for (int i = 0; i < count; ++i) contention_(address, 1, userData_);
    }
    tStates += static_cast<uint32_t>(count);
  }
  void push(uint16_t value) {
    z80MemWrite(--SP, hi(value), 3);
    z80MemWrite(--SP, lo(value), 3);
  }
  uint16_t pop() {
    uint8_t low = z80MemRead(SP++, 3);
    return static_cast<uint16_t>(low | (z80MemRead(SP++, 3) << 8));
  }
  uint16_t indexAddress(uint16_t base);
  void alu(int op, uint8_t value);
  uint8_t shift(int op, uint8_t value);
  void blockInOutFlags(uint8_t value, unsigned k);
  void repeatBlockInOut();

  // --- Unprefixed instructions ---
  void NOP(uint8_t);
  template <int P>
  void LD_rr_nn(uint8_t);
  void LD_off_BC_A(uint8_t);
  void LD_off_DE_A(uint8_t);
  void LD_A_off_BC(uint8_t);
  void LD_A_off_DE(uint8_t);
  template <int P>
  void INC_rr(uint8_t);
  template <int P>
  void DEC_rr(uint8_t);
  template <int Z>
  void INC_r(uint8_t);
  template <int Z>
  void DEC_r(uint8_t);
  template <int Z>
  void LD_r_n(uint8_t);
  void INC_off_HL(uint8_t);
  void DEC_off_HL(uint8_t);
  void LD_off_HL_n(uint8_t);
  void RLCA(uint8_t);
  void RRCA(uint8_t);
  void RLA(uint8_t);
  void RRA(uint8_t);
  void EX_AF_AF_(uint8_t);
  template <int P>
  void ADD_HL_rr(uint8_t);
  void DJNZ_off_PC_e(uint8_t);
  void JR_off_PC_e(uint8_t);
  template <int CC>
  void JR_cc_off_PC_e(uint8_t);
  void LD_off_nn_HL(uint8_t);
  void LD_HL_off_nn(uint8_t);
  void LD_off_nn_A(uint8_t);
  void LD_A_off_nn(uint8_t);
  void DAA(uint8_t);
  void CPL(uint8_t);
  void SCF(uint8_t);
  void CCF(uint8_t);
  template <int D, int S>
  void LD_r_r(uint8_t);
  template <int D>
  void LD_r_off_HL(uint8_t);
  template <int S>
  void LD_off_HL_r(uint8_t);
  void HALT(uint8_t);
  template <int OP, int Z>
  void ALU_A_r(uint8_t);
  template <int OP>
  void ALU_A_off_HL(uint8_t);
  template <int OP>
  void ALU_A_n(uint8_t);
  template <int CC>
  void RET_cc(uint8_t);
  template <int P>
  void POP_rr(uint8_t);
  template <int P>
  void PUSH_rr(uint8_t);
  template <int CC>
  void JP_cc_nn(uint8_t);
  void JP_nn(uint8_t);
  template <int CC>
  void CALL_cc_nn(uint8_t);
  void CALL_nn(uint8_t);
  template <int P>
  void RST_p(uint8_t);
  void RET(uint8_t);
  void OUT_off_n_A(uint8_t);
  void IN_A_off_n(uint8_t);
  void EXX(uint8_t);
  void EX_off_SP_HL(uint8_t);
  void JP_off_HL(uint8_t);
  void EX_DE_HL(uint8_t);
  void DI(uint8_t);
  void EI(uint8_t);
  void LD_SP_HL(uint8_t);

  // --- $CB ---
  template <int OP, int Z>
  void SHIFT_r(uint8_t);
  template <int OP>
  void SHIFT_off_HL(uint8_t);
  template <int B, int Z>
  void BIT_b_r(uint8_t);
  template <int B>
  void BIT_b_off_HL(uint8_t);
  template <int B, int Z>
  void RES_b_r(uint8_t);
  template <int B>
  void RES_b_off_HL(uint8_t);
  template <int B, int Z>
  void SET_b_r(uint8_t);
  template <int B>
  void SET_b_off_HL(uint8_t);

  // --- $ED ---
  template <int Z>
  void IN_r_off_C(uint8_t);
  void IN_F_off_C(uint8_t);
  template <int Z>
  void OUT_off_C_r(uint8_t);
  void OUT_off_C_0(uint8_t);
  template <int P>
  void SBC_HL_rr(uint8_t);
  template <int P>
  void ADC_HL_rr(uint8_t);
  template <int P>
  void LD_off_nn_rr(uint8_t);
  template <int P>
  void LD_rr_off_nn(uint8_t);
  void NEG(uint8_t);
  void RETN(uint8_t);
  void RETI(uint8_t);
  void IM_0(uint8_t);
  void IM_1(uint8_t);
  void IM_2(uint8_t);
  void LD_I_A(uint8_t);
  void LD_R_A(uint8_t);
  void LD_A_I(uint8_t);
  void LD_A_R(uint8_t);
  void RRD(uint8_t);
  void RLD(uint8_t);
  void LDI(uint8_t);
  void LDD(uint8_t);
  void LDIR(uint8_t);
  void LDDR(uint8_t);
  void CPI(uint8_t);
  void CPD(uint8_t);
  void CPIR(uint8_t);
  void CPDR(uint8_t);
  void INI(uint8_t);
  void IND(uint8_t);
  void INIR(uint8_t);
  void INDR(uint8_t);
  void OUTI(uint8_t);
  void OUTD(uint8_t);
  void OTIR(uint8_t);
  void OTDR(uint8_t);
  void ldiStep(int direction);
  void cpiStep(int direction);
  uint8_t iniStep(int direction);
  void outiStep(int direction);

  // --- $DD / $FD (IY selects the IY table) ---
  template <bool IY, int P>
  void ADD_IX_rr(uint8_t);
  template <bool IY>
  void LD_IX_nn(uint8_t);
  template <bool IY>
  void LD_off_nn_IX(uint8_t);
  template <bool IY>
  void LD_IX_off_nn(uint8_t);
  template <bool IY>
  void INC_IX(uint8_t);
  template <bool IY>
  void DEC_IX(uint8_t);
  template <bool IY, int Z>
  void INC_IXhl(uint8_t);
  template <bool IY, int Z>
  void DEC_IXhl(uint8_t);
  template <bool IY, int Z>
  void LD_IXhl_n(uint8_t);
  template <bool IY>
  void INC_off_IX_d(uint8_t);
  template <bool IY>
  void DEC_off_IX_d(uint8_t);
  template <bool IY>
  void LD_off_IX_d_n(uint8_t);
  template <bool IY, int D, int S>
  void LD_r_r_IX(uint8_t);
  template <bool IY, int D>
  void LD_r_off_IX_d(uint8_t);
  template <bool IY, int S>
  void LD_off_IX_d_r(uint8_t);
  template <bool IY, int OP, int Z>
  void ALU_A_IXhl(uint8_t);
  template <bool IY, int OP>
  void ALU_A_off_IX_d(uint8_t);
  template <bool IY>
  void POP_IX(uint8_t);
  template <bool IY>
  void PUSH_IX(uint8_t);
  template <bool IY>
  void EX_off_SP_IX(uint8_t);
  template <bool IY>
  void JP_off_IX(uint8_t);
  template <bool IY>
  void LD_SP_IX(uint8_t);

  // --- $DD $CB / $FD $CB: the address is already in MEMPTR ---
  template <int OP, int Z>
  void SHIFT_off_IX_IY_d(uint8_t);
  template <int B>
  void BIT_b_off_IX_IY_d(uint8_t);
  template <int B, int Z>
  void RES_b_off_IX_IY_d(uint8_t);
  template <int B, int Z>
  void SET_b_off_IX_IY_d(uint8_t);

  void* userData_ = nullptr;
  MemReadFn memRead_;
  MemWriteFn memWrite_;
  PortReadFn portRead_;
  PortWriteFn portWrite_;
  ContentionFn contention_;
  OpcodeFn opcodeCallback_;
};

}  // namespace k7m
