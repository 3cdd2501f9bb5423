#pragma once
// The program's files are opened by their own name only: a symbolic link put
// in place of one (the settings, the password files, the logs, the service
// configuration) is refused, so nobody can have the program read, append to
// or overwrite a file of theirs through it. Files replaced whole are written
// to a new temporary file and renamed over, which never follows a link.
// Only regular files are opened: a fifo, device or socket in a file's place
// neither holds the opening thread (the poll thread appends to the logs) nor
// is read or written.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace sys {

// What an own file that is neither a regular file nor a directory (a fifo, a
// device, a socket) is refused with; a directory gets EISDIR.
inline constexpr int kNotRegularFile = EINVAL;

// open(2) with O_NOFOLLOW, O_CLOEXEC and O_NOCTTY added, and without waiting
// (O_NONBLOCK while opening, cleared again unless flags ask for it): a
// descriptor of a regular file, or -1 with errno set (ELOOP when path names a
// symbolic link, EISDIR a directory, kNotRegularFile any other kind of file).
int OpenOwnFile(const std::string& path, int flags, mode_t mode = 0644);

// Reads a regular file into text, at most maxBytes of it. 0 when the whole
// file was read; otherwise the errno why not: ENOENT missing, ELOOP a link,
// EISDIR a directory, kNotRegularFile another kind of file, EFBIG longer than
// maxBytes (text then holds its first maxBytes bytes).
int ReadOwnFile(const std::string& path, std::size_t maxBytes, std::string& text);

// 0 when the file opens with these flags (it is closed again), else the errno.
int CanOpenOwnFile(const std::string& path, int flags);

// Makes path an empty file (created 0644 when missing): 0, or the errno.
int EmptyOwnFile(const std::string& path);

// Why a file could not be opened, for a message: a link is named as one, and
// so is a file that is not a regular file.
std::string OwnFileErrorText(int error);

}  // namespace sys
