// Outputs written through a file that has no name until it is complete
// (Linux's O_TMPFILE): a host killed meanwhile, even by SIGKILL, leaves
// nothing in OUT's folder. Where the file system cannot make such files the
// host falls back to a hidden temporary name (fileSystemPosix.cpp).
#ifndef PNMHOST_UNNAMED_FILE_H
#define PNMHOST_UNNAMED_FILE_H

// A new unnamed file, owner-only, in the folder open as `folder`, opened for
// reading and writing; -1 when the system or the file system has none.
int createUnnamed(int folder);

// Gives the unnamed file open as `fd` the new name `name` in `folder`;
// false with errno (EEXIST when the name is taken).
bool linkUnnamed(int fd, int folder, const char* name);

#endif // PNMHOST_UNNAMED_FILE_H
