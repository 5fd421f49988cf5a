#include "admin/report.h"

#include "admin/commands.h"
#include "base/text.h"
#include "host/console.h"

namespace fw::admin {

nlohmann::json ProblemJson(const Problem& p) {
  nlohmann::json j;
  j["file"] = DosJson(p.file);
  j["record"] = p.record > 0 ? nlohmann::json(p.record) : nlohmann::json(nullptr);
  j["text"] = DosJson(p.text);
  return j;
}

std::string ProblemText(const Problem& p) {
  return p.file + (p.record > 0 ? " record " + std::to_string(p.record) : std::string()) + ": " +
         p.text;
}

void Line(std::string_view text) { Out(VisibleText(text) + '\n'); }

void PrintJson(const nlohmann::json& document) {
  Out(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

nlohmann::json DosJson(std::string_view text) { return DosTextToUtf8(text); }

nlohmann::json AreaJson(const Area& area, std::string_view filesPath) {
  nlohmann::json j;
  j["name"] = DosJson(area.name);
  j["record"] = area.record;
  j["directoryPath"] = DosJson(area.directoryPath);
  j["filesPath"] = DosJson(filesPath);
  return j;
}

EngineOutput::EngineOutput() : ForwardingDos(Dos()), previous_(&Dos()) {
  SetDos(this);
  Active() = this;
}

EngineOutput::~EngineOutput() {
  std::vector<std::string> rest = Take();
  Active() = nullptr;
  SetDos(previous_);
  RelayToStderr(rest);
}

int EngineOutput::StdoutWrite(const void* d, size_t n) {
  held_.append(static_cast<const char*>(d), n);
  return kDosOk;
}

int EngineOutput::StdoutFlush() { return kDosOk; }

std::vector<std::string> EngineOutput::Take() {
  std::vector<std::string> lines;
  std::string line;
  for (char c : held_) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  held_.clear();
  return lines;
}

void EngineOutput::Emit(const std::string& text) {
  if (inner_.StdoutWrite(text.data(), text.size()) != kDosOk) RuntimeError(kDosWriteFault);
}

EngineOutput*& EngineOutput::Active() {
  static EngineOutput* active = nullptr;
  return active;
}

void ReportText(const std::string& text) {
  if (EngineOutput* e = EngineOutput::Active()) {
    e->Emit(text);
    return;
  }
  Out(text);
}

void ReportLine(const std::string& line) { ReportText(VisibleText(line) + "\n"); }

void ReportDocument(const nlohmann::json& document) {
  ReportText(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void ErrorLine(const std::string& line) { ErrLine(VisibleText(line)); }

void RelayToStderr(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) ErrLine(VisibleText(l));
}

int AdminUsageError(const std::string& command, const std::string& message) {
  ErrLine((command.empty() ? "" : command + ": ") + message);
  ErrLine("try 'fwadmin " + (command.empty() ? "" : command + " ") + "--help'");
  return kExitFailed;
}

}  // namespace fw::admin
