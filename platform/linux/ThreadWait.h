#pragma once
#include <string>
#include <vector>

namespace vtl::sysfs {

// What a thread of this process waits in, as the kernel shows it (/proc/self/task/<tid>/syscall):
// "a read of /sys/class/hwmon/hwmon2/temp1_input", "an fsync of /home/u/.config/...", "opening
// /mnt/x"; the call's name alone for another call; nothing when the thread is not in a call
// (running, or gone). Only looks: the thread is not touched, and no file it names is opened,
// so it answers also when that file's driver or disk does not.
std::string threadWaitsIn(int tid);

// What the other threads of this process that wait on a file wait in (not on a pipe, a socket
// or a timer, where threads wait as their work): the calls that do not come back from a driver
// or a disk.
std::vector<std::string> threadsWaitingOnFiles();

}  // namespace vtl::sysfs
