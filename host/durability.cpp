/*
 * Keeps one process-wide durability level, filled on the first lookup from the environment or
 * stored directly by the setter. Both use the same optional, so a level set before the first
 * lookup means the variable is not read at all.
 */
#include "host/durability.h"

#include <optional>

#include "base/text.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw {

namespace {

std::optional<Durability>& Level() {
  static std::optional<Durability> level;
  return level;
}

}  // namespace

bool ParseDurability(const std::string& text, Durability& level) {
  std::string t = text;
  for (char& c : t) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (t == "off") {
    level = Durability::kOff;
  } else if (t == "normal") {
    level = Durability::kNormal;
  } else if (t == "full") {
    level = Durability::kFull;
  } else {
    return false;
  }
  return true;
}

Durability DurabilityLevel() {
  std::optional<Durability>& level = Level();
  if (level) return *level;
  Durability l = Durability::kNormal;
  const std::string text = Dos().GetEnv("FILEWARD_DURABILITY");
  if (!text.empty() && !ParseDurability(text, l)) {
    ErrLine("FILEWARD_DURABILITY=" + VisibleText(text) + " is not off, normal or full; normal is used");
    l = Durability::kNormal;
  }
  // Stored after a bad value too, so the complaint is not repeated by later lookups until a reset.
  level = l;
  return l;
}

void SetDurabilityLevel(Durability level) { Level() = level; }

void ResetDurability() { Level().reset(); }

}  // namespace fw
