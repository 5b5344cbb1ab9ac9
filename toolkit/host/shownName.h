// A file name as messages and tables show it: a name may hold any byte, and
// control characters reaching a terminal raw would move its cursor, retitle
// its window or worse ("e\033]0;pwned\007.pgm").
#ifndef PNMHOST_SHOWN_NAME_H
#define PNMHOST_SHOWN_NAME_H

#include <string>

// Control characters (C0, DEL, C1) as \t, \n, \r or \xHH (C1 as \u0080 ..
// \u009f), and every byte that is no part of well-formed UTF-8 as \xHH;
// everything else, backslashes included, as it is.
std::string shownName(const std::string& name);

// A JSON string literal: quotes, backslashes and control characters
// escaped as JSON escapes them (DEL and C1 too), and a byte that is not
// UTF-8 as the lone surrogate \udcHH that stands for it.
std::string jsonString(const std::string& text);

#endif // PNMHOST_SHOWN_NAME_H
