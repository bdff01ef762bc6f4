#pragma once

// What tests read of the expansion cards beyond what the program asks of
// them, through the cards' own public parts.
#include <cstring>

#include "core/cards/parallel_card.h"
#include "core/expansion_card.h"

namespace tessan::test {

// The entry for a card key (exact match), or null for any other key.
inline const k7m::CardTypeInfo* findCardType(const char* key) {
  if (!key) return nullptr;
  for (const k7m::CardTypeInfo& type : k7m::CARD_TYPES) {
    if (std::strcmp(type.key, key) == 0) return &type;
  }
  return nullptr;
}

// Whether the printer has taken the last byte, as the status register shows it.
inline bool parallelReady(const k7m::ParallelCard& card) {
  return card.statusWithBusy() == k7m::ParallelCard::STATUS_READY;
}

}  // namespace tessan::test
