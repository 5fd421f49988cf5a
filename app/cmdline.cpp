/*
 * Gives the quotes the shell removed back to the scan: the argc/argv overload drops the program
 * name and hands the rest to the vector overload, which splits at blanks and quotes the outer
 * words.
 */
#include "app/cmdline.h"

namespace fw {

std::vector<std::string> SplitHostArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first two, DirName and the command, pass unchanged, even when empty or holding blanks.
    if (i < 2) {
      out.push_back(a);
      continue;
    }
    if (a.empty()) {
      out.push_back("\"\"");
      continue;
    }
    if (a.find_first_of(" \t") == std::string::npos) {
      out.push_back(a);
      continue;
    }
    std::vector<std::string> words;
    std::string w;
    for (char c : a) {
      if (c == ' ' || c == '\t') {
        if (!w.empty()) words.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    if (!w.empty()) words.push_back(w);
    if (words.empty()) {
      out.push_back("\"\"");
      continue;
    }
    if (words.front()[0] != '"') words.front() = std::string(1, '"') + words.front();
    // A word of one `"` may be the opening quote itself, so a closing one is still added: `" `
    // gives `""`.
    if (words.back().back() != '"' || words.back().size() == 1) words.back() += "\"";
    if (words.size() == 1 && words.front() == "\"\"") {
      out.push_back("\"\"");
      continue;
    }
    for (const std::string& x : words) out.push_back(x);
  }
  return out;
}

std::vector<std::string> SplitHostArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return SplitHostArguments(args);
}

}  // namespace fw
