// What --version prints: the host's version and that of the filter it uses.
#ifndef PNMHOST_VERSION_H
#define PNMHOST_VERSION_H

#include <string>

#include "toolkit/host/platform.h"

// "pnmhost 1.0.0".
std::string hostVersion();

// On Windows "pnmfilter.dll 1.0.0.0 (PATH)", from the version resource of the
// DLL that holds the filter's entries; natively the filter is linked in and
// has the project's version. False with the reason in *text when the DLL's
// version cannot be read.
bool filterVersion(const FilterEntries& filter, std::string* text);

#endif // PNMHOST_VERSION_H
