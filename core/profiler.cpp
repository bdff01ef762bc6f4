#include "core/profiler.h"

#include <algorithm>

namespace k7m {

Profiler::Profiler(Isa isaIn) : isa(isaIn) { clear(); }

void Profiler::clear() {
  unsettled_ = 0;
  nodes.clear();
  nodes.push_back(Node{});
  children.clear();
  depth = 0;
  current = 0;
  for (auto& bank : banks) bank.reset();
  totalCycles = 0.0;
  instructions = 0;
  frames.clear();
  framesEnded = 0;
  frameCycles = 0.0;
  nodeFrameCycles.assign(1, 0.0);
  nodeFrameCalls.assign(1, 0);
  touchedFlags.assign(1, 1);
  touched.assign(1, 0);
  treeFull = false;
  std::fill(entryBits_.begin(), entryBits_.end(), 0);
  for (uint32_t address : givenEntries_) markEntry(address);
}

void Profiler::setEntries(const std::vector<uint32_t>& addresses) {
  givenEntries_ = addresses;
  std::fill(entryBits_.begin(), entryBits_.end(), 0);
  for (uint32_t address : givenEntries_) markEntry(address);
  for (const Node& node : nodes)
    if (node.kind == Entry::Call) markEntry(node.address);
}

Profiler::Bank& Profiler::newBank(uint32_t address) {
  auto& bank = banks[(address >> 16) & 0xFF];
  // Value-initialisation zeroes both counter arrays.
  bank = std::make_unique<Bank>();
  return *bank;
}

void Profiler::recordInterrupt(uint32_t nextPc, uint16_t spBefore, double cycles) {
  // The interrupt sequence ran instead of the instruction at pc: its cycles
  // belong to the handler it entered.
  const uint32_t target = nextPc & 0xFFFFFF;
  // A handler's stack never climbs back to where it was before the entry
  // without ending it, so it is never left by a tail call.
  push(target, spBefore, spBefore, Entry::Interrupt);
  charge(cycles);
  bankFor(target).cycles[target & 0xFFFF] += cycles;
}

void Profiler::noteCode(Bank& bank, uint32_t pc) {
  if (readCode) bank.code[pc & 0xFFFF] = readCode(pc & 0xFFFFFF);
}

void Profiler::changeRoutine(Running& figures, uint8_t kind, uint8_t opcode, uint32_t nextPc, uint16_t spBefore,
                             uint16_t spAfter) {
  // A jump that neither ends the routine nor is a tail call changes
  // nothing.
  if (kind == JUMP && spAfter < figures.returnsAt && !tailCall(nextPc, spAfter)) return;
  putBack(figures);
  returnTo(spAfter);
  if (kind == CALL)
    call(opcode, nextPc, spBefore, spAfter);
  else if (kind == JUMP && tailCall(nextPc, spAfter))
    enterByJump(nextPc);
  figures = running();
}

void Profiler::transferred(uint8_t opcode, uint32_t nextPc, uint16_t spBefore, uint16_t spAfter) {
  const uint8_t kind = TRANSFERS[static_cast<size_t>(isa) * 256 + opcode];
  if (kind == JUMP && !tailCall(nextPc, spAfter)) return;
  settle();
  if (kind == CALL)
    call(opcode, nextPc, spBefore, spAfter);
  else
    enterByJump(nextPc);
}

void Profiler::returnTo(uint16_t spAfter) {
  while (depth > 0 && spAfter >= callStack[depth - 1].sp) {
    --depth;
    current = callStack[depth].previous;
    markTouched(current);
  }
}

void Profiler::call(uint8_t opcode, uint32_t nextPc, uint16_t spBefore, uint16_t spAfter) {
  // BRK and COP enter their handlers as interrupts; JSR, JSL and
  // JSR (absolute,X) call.
  if (opcode == 0x00 || opcode == 0x02) {
    push(nextPc & 0xFFFFFF, spBefore, spBefore, Entry::Interrupt);
    return;
  }
  markEntry(nextPc);
  push(nextPc & 0xFFFFFF, spBefore, spAfter, Entry::Call);
}

void Profiler::push(uint32_t address, uint16_t sp, uint16_t entrySp, Entry kind) {
  // Deeper nesting than the stack holds is not tracked: the current node
  // keeps collecting the cycles.
  if (depth >= MAX_DEPTH) return;
  const uint32_t node = childOf(current, address, kind);
  nodes[node].calls += 1;
  nodeFrameCalls[node] += 1;
  callStack[depth] = StackEntry{sp, entrySp, current};
  ++depth;
  current = node;
  markTouched(node);
}

void Profiler::enterByJump(uint32_t target) {
  // The routine that jumps calls the one it jumps to, which returns for it:
  // the frame it enters ends where the jumping routine's would have, so one
  // return ends the whole chain. A jump back to a routine of the same chain
  // goes back to its frame, a loop among them rather than a deeper call.
  const uint32_t address = target & 0xFFFFFF;
  const StackEntry top = callStack[depth - 1];
  // The frames of a chain return at one stack address; no other two do.
  for (uint64_t k = depth - 1; k > 0 && callStack[k].sp == top.sp; --k) {
    const uint32_t earlier = callStack[k].previous;
    if (nodes[earlier].address != address || callStack[k - 1].sp != top.sp) continue;
    depth = k;
    current = earlier;
    nodes[earlier].calls += 1;
    nodeFrameCalls[earlier] += 1;
    markTouched(earlier);
    return;
  }
  push(address, top.sp, top.entrySp, Entry::Call);
}

uint32_t Profiler::childOf(uint32_t parent, uint32_t address, Entry kind) {
  const uint64_t key = (uint64_t(parent) << 32) | address;
  auto found = children.find(key);
  if (found != children.end()) return found->second;
  if (nodes.size() >= MAX_NODES) {
    treeFull = true;
    return parent;
  }
  const auto index = static_cast<uint32_t>(nodes.size());
  nodes.push_back(Node{address, parent, kind, 0.0, 0});
  nodeFrameCycles.push_back(0.0);
  nodeFrameCalls.push_back(0);
  touchedFlags.push_back(0);
  children.emplace(key, index);
  return index;
}

void Profiler::endFrame() {
  settle();
  Frame frame;
  frame.number = framesEnded++;
  frame.cycles = frameCycles;
  for (uint32_t node : touched) {
    if (nodeFrameCycles[node] > 0.0 || nodeFrameCalls[node] != 0) {
      frame.samples.push_back(Sample{node, static_cast<float>(nodeFrameCycles[node]), nodeFrameCalls[node]});
    }
    nodeFrameCycles[node] = 0.0;
    nodeFrameCalls[node] = 0;
    touchedFlags[node] = 0;
  }
  touched.clear();
  // The routine running across the boundary carries into the next frame.
  markTouched(current);
  frames.push_back(std::move(frame));
  frameCycles = 0.0;
  while (frames.size() > MAX_FRAMES) frames.pop_front();
}

void Profiler::framesFrom(uint64_t first, std::vector<Frame>& out) const {
  if (frames.empty()) return;
  const uint64_t oldest = frames.front().number;
  const uint64_t start = first > oldest ? first - oldest : 0;
  if (start >= frames.size()) return;
  out.insert(out.end(), frames.begin() + static_cast<std::ptrdiff_t>(start), frames.end());
}

std::vector<Profiler::AddressCost> Profiler::hottest(size_t n) const {
  std::vector<AddressCost> costs;
  for (size_t b = 0; b < banks.size(); ++b) {
    const Bank* bank = banks[b].get();
    if (!bank) continue;
    for (uint32_t offset = 0; offset < BANK_SIZE; ++offset) {
      if (bank->cycles[offset] > 0.0) {
        costs.push_back(AddressCost{uint32_t(b << 16) | offset, bank->cycles[offset], bank->runs[offset], {}});
      }
    }
  }
  auto hotter = [](const AddressCost& a, const AddressCost& b) { return a.cycles > b.cycles; };
  if (n < costs.size()) {
    std::partial_sort(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(n), costs.end(), hotter);
    costs.resize(n);
  } else {
    std::sort(costs.begin(), costs.end(), hotter);
  }
  for (AddressCost& cost : costs) cost.code = banks[(cost.address >> 16) & 0xFF]->code[cost.address & 0xFFFF];
  return costs;
}

}  // namespace k7m
