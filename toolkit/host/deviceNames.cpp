/*
 * Reduces a path to the upper-case stem of its last component and compares that with the reserved
 * names.
 */
#include "toolkit/host/deviceNames.h"

const char kDeviceNameRefusal[] = "is a Windows device name (CON, NUL, AUX, COM1, ...), not a file; refused";

bool isWindowsDeviceName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\:");
    std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The extension goes before the blanks, so "con .txt" becomes "con " and then "CON".
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = stem.substr(3);
    // Exactly one digit, plain or superscript 1 to 3 in UTF-8: "COM10" is an ordinary name.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
           digit == "\xc2\xb3";
}
