// The few file operations of the parameter store, done the platform's way: reading a file that
// must be a regular one, and replacing a file's whole content so that it holds either the old or
// the new content whatever happens meanwhile. Files are read and written as bytes (no line-end
// translation).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dalvex {

// Opens a regular file for reading, without blocking on a FIFO or device of that name. Result a
// descriptor, or -1 with errno set (ENOENT/ENOTDIR: no such file; EISDIR or EINVAL for something
// that is not a regular file).
int OpenRegularFile(const std::string& name);

// Reads up to `size` bytes from a descriptor of OpenRegularFile: the number read (0 at the end
// of the file), or -1 with errno set.
long ReadFromFile(int fd, char* buffer, std::size_t size);

// Closes a descriptor of OpenRegularFile.
void CloseFile(int fd);

// Replaces file `name` with `content`: the content goes to a new file beside it, which is
// flushed and then moved over `name`. A file that may not be written (read-only, or not the
// process's to write) is refused and stays as it is. False on any failure, `name` then
// unchanged.
bool ReplaceFileContent(const std::string& name, std::string_view content);

}  // namespace dalvex
