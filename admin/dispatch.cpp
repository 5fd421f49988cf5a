// The one hallway of fwadmin's commands: the options scanned with the
// command's table, then what the command needs found once, in the order in
// which its messages are due.
#include "admin/commands.h"
#include "admin/report.h"
#include "admin/session.h"

namespace fw::admin {

int RunCommand(AdminCommand& command, const std::vector<std::string>& args) {
  CommandContext context;
  const CommandSpec spec = command.Spec();
  if (auto code = ScanCommand(args, spec, context.line)) return *code;
  if (const int code = command.Validate(context.line); code != kExitOk) return code;
  const unsigned needs = command.Needs();
  if ((needs & (kNeedsInstallation | kNeedsAreas)) != 0 && !FindInstallation(context.line.home, context.inst))
    return kExitFailed;
  if ((needs & kNeedsAreas) != 0) {
    if (!ReadAreaList(context.inst)) return kExitFailed;
    if ((needs & kWarnsFirst) != 0) WarnOutsideHome(context.inst, context.inst.areas);
    const std::string pattern = context.line.operands.empty() ? "*" : context.line.operands[0];
    if (!MatchAreas(context.inst.areas, pattern, context.areas)) return kExitFailed;
  }
  if (const int code = command.Prepare(context); code != kExitOk) return code;
  int code = kExitOk;
  {
    EngineSession session;
    if ((needs & kNeedsSession) != 0) {
      if (!session.Start(spec.name, context.inst, context.line.home)) return kExitFailed;
      context.session = &session;
    }
    code = command.Run(context);
    context.session = nullptr;
  }
  return command.Finish(code);
}

}  // namespace fw::admin
