/*
 * Finds names that change on the way from UTF-16 to UTF-8 and back, and keeps their UTF-8 forms in
 * one process-wide set.
 */
#include "toolkit/host/nameMapping.h"

#include <set>

#include "toolkit/host/text.h"

namespace {
// No lock guards the set, so marking must be over before threads ask.
std::set<std::string>& renamed() {
    static std::set<std::string> names;
    return names;
}
} // namespace

const char kRenamedRefusal[] =
    "holds unpaired UTF-16 surrogates that read as another file's name; refused";

bool keepsItsName(const std::u16string& name) {
    std::u16string back;
    (void)utf8ToUtf16(utf16ToUtf8(name), &back);
    return back == name;
}

void markRenamed(const std::string& utf8) { renamed().insert(utf8); }

bool wasRenamed(const std::string& utf8) { return !renamed().empty() && renamed().count(utf8) != 0; }
