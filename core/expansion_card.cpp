/*
 * Finds a card type by exact, case-sensitive key; null or unknown keys give null.
 */
#include "core/expansion_card.h"

#include <cstring>

namespace k7m {

const CardTypeInfo* findCardType(const char* key) {
  if (!key) return nullptr;
  for (const CardTypeInfo& type : CARD_TYPES) {
    if (std::strcmp(type.key, key) == 0) return &type;
  }
  return nullptr;
}

}  // namespace k7m
