// Runs a program on a pseudo-terminal and answers its prompts.
#pragma once

#include <string>
#include <vector>

namespace fw::test {

struct PtyExchange {
  std::string waitFor;  // text the program prints before the answer is typed
  std::string answer;   // typed, followed by a carriage return ("\x03" alone: Ctrl-C)
};

struct PtyResult {
  int exitCode = -1;
  std::string screen;  // everything the terminal showed
  bool echoOffSeen = false;  // the terminal had echo off when an answer was typed
  std::vector<bool> echoAtAnswer;
  bool echoAtEnd = false;  // the terminal's echo flag once the program ended
};

PtyResult RunOnPty(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& cwd,
                   const std::vector<PtyExchange>& script, int timeoutSeconds = 60);

}  // namespace fw::test
