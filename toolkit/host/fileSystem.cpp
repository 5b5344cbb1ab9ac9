// What the platforms' file layers share (see fileSystem.h).
#include "toolkit/host/fileSystem.h"

#include "toolkit/host/nameMapping.h"
#include "toolkit/host/text.h"

const char kChangedWhileRead[] = "changed while it was being read";

bool InputFile::identity(FileIdentity* identity) const {
    return !openedPath_.empty() && identityOf(openedPath_, identity);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::prepare(const std::string& path, std::string* error) {
#ifdef _WIN32
    if (wasRenamed(path)) {
        *error = kRenamedRefusal;
        return false;
    }
#endif
    // Only a starting value: on POSIX resolve() changes it to BESIDE for a new or regular file and
    // leaves it for the rest, so it and toStdout_ must be set before that call.
    kind_ = PRIVATE;
    toStdout_ = path == "-";
    target_ = path;
    return resolve(path, error);
}
