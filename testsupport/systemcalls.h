// SPDX-License-Identifier: MIT
#pragma once
// The file system calls that code in a test's own executable makes, seen from
// outside that code: the executable that links this defines open, write,
// writev, fsync, fdatasync, fchmod, linkat, rename and unlink itself, each
// passing the call on to the C library. While a Recorder lives, the calls are
// recorded, and chosen ones fail or kill the process, so that a test can check
// the order of a writer's steps and what a failure or a kill at each step
// leaves behind.
// Calls from shared libraries may bypass it; test code linked in statically.

#include <string>
#include <vector>

namespace SystemCalls {

struct Call
{
    // "open", "open-unnamed" (O_TMPFILE), "write" (write and writev),
    // "fsync" (fsync and fdatasync), "fchmod", "linkat", "rename" or "unlink".
    std::string name;
    int fd = -1;        // the file written, synced, chmod-ed or named by linkat; an open's result
    std::string path;   // what was opened, renamed or removed
    std::string target; // what linkat or rename named
    int result = 0;     // -1 for a failed call
};

class Recorder
{
public:
    Recorder(); // one at a time
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The calls made so far, in order; a call that was failed or killed is
    // not among them.
    std::vector<Call> calls() const;

    // The calls named `name`, from the nth on (1: the first), fail with
    // `error` without being made.
    void fail(const std::string &name, int error, int nth = 1);
    // The process kills itself with SIGKILL at the nth call named `name`,
    // before it is made.
    void killAt(const std::string &name, int nth = 1);
};

} // namespace SystemCalls
