// What the platforms' file layers share (see fileSystem.h).
#include "toolkit/host/fileSystem.h"

#include "toolkit/host/text.h"

bool InputFile::identity(FileIdentity* identity) const {
    return !openedPath_.empty() && identityOf(openedPath_, identity);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::prepare(const std::string& path, std::string* error) {
    std::u16string checked;
    if (!utf8ToUtf16(path, &checked)) {
        *error = "the name is not valid UTF-8";
        return false;
    }
    kind_ = PRIVATE;
    toStdout_ = path == "-";
    target_ = path;
    return resolve(path, error);
}
