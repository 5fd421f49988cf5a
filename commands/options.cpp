/*
 * Keeps one shared options object; reset frees its line list before overwriting the pointer.
 */
#include "commands/options.h"

namespace fw {

CommandOptions& Options() {
  static CommandOptions o;
  return o;
}

void ResetCommandOptions() {
  CommandOptions& o = Options();
  if (o.description.lines) DisposeLineList(o.description.lines);
  o = CommandOptions{};
}

}  // namespace fw
