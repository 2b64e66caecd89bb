// The process's edge with the operating system: the standard descriptors, SIGPIPE, and
// SIGINT/SIGTERM, which remove the output files still being written before exiting.
#pragma once

#include <string>

namespace tessellor {

// Called first thing in main, before any file is opened or thread started. Opens each of
// descriptors 0, 1 and 2 that is closed on /dev/null, so no output file can take its
// place; ignores SIGPIPE, so a console reader that went away only fails the write; and
// installs the SIGINT/SIGTERM handler (a signal ignored at start stays ignored).
void SetUpProcess();

// Output files being written: from just before a file is created until it is complete,
// its path is kept here, and an interrupting SIGINT or SIGTERM removes it before the
// process exits with status 128 + signal. Main thread only.
void BeginOutputFile(const std::string& path);
// The files begun are complete: an interruption from now on leaves them in place.
void EndOutputFiles();

}  // namespace tessellor
