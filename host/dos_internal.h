// Shared pieces of the Linux host implementation.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <termios.h>

#include "host/dos.h"

namespace fw {

bool IsDosName(const std::string& name);
bool DosMaskMatches(const std::string& name, const std::string& mask);
int SearchDirectory(const std::string& pattern, SearchRec& rec);
int NextSearchItem(SearchRec& rec);
uint32_t StampFromTime(time_t t);
time_t TimeFromStamp(uint32_t stamp);
void SaveTerminal(int fd, const struct termios& t);
void ClearSavedTerminal();

}  // namespace fw
