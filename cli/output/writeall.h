#pragma once
// The one loop that writes a whole buffer to a file descriptor, for every
// part of evalkit that writes one itself: its standard output, its CSV files
// and the output a sweep's command passes through.

#include <cerrno>
#include <cstddef>

// Writes size bytes from data to fd, again after a signal or a short write.
// Returns how many went out: size, or fewer when a write failed (errno says
// why; a write that took nothing sets errno to nothingTaken).
std::size_t writeAll(int fd, const char *data, std::size_t size, int nothingTaken = EIO);
