// Names that do not survive the host's mapping between UTF-16 and UTF-8.
// A Windows command line may hold lone surrogates; U+DC80..U+DCFF stand
// for stray bytes in the host's UTF-8 (text.h), so a run of them that spells
// well-formed UTF-8 comes back as another name: U+DCC3 U+DCA9 as "é". Such
// a name would open another file and claim that file's outputs, so the
// host refuses it.
#ifndef PNMHOST_NAME_MAPPING_H
#define PNMHOST_NAME_MAPPING_H

#include <string>

// Whether the UTF-16 name comes back unchanged from its UTF-8 form.
bool keepsItsName(const std::u16string& name);

// The UTF-8 forms of the program's arguments that did not keep their name;
// marked by programArgs before any file is opened, and read only after.
void markRenamed(const std::string& utf8);
bool wasRenamed(const std::string& utf8);

extern const char kRenamedRefusal[];

#endif // PNMHOST_NAME_MAPPING_H
