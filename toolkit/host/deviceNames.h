// The names Windows keeps for devices in every folder: CON, PRN, AUX, NUL,
// COM0..COM9, LPT0..LPT9 (and their superscript-digit forms), CONIN$ and
// CONOUT$, in any case and with any extension ("aux.pgm" is the serial
// port). Opening one would read or write the device, and a serial port
// blocks forever, so the host refuses them as inputs and outputs there.
#ifndef PNMHOST_DEVICE_NAMES_H
#define PNMHOST_DEVICE_NAMES_H

#include <string>

// Whether the last component of `path` is such a name: what comes before
// its first dot, blanks at its end aside.
bool isWindowsDeviceName(const std::string& path);

extern const char kDeviceNameRefusal[];

#endif // PNMHOST_DEVICE_NAMES_H
