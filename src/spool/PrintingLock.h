// The mark of a job being printed, as other processes see it: while the server prints a
// copy of a job it holds a write lock (an open file description lock, F_OFD_SETLK) on
// the job's control file. The shell's job list reads it as "printing" without taking
// any lock itself, so it never holds up the server; the lock goes when the copy ends,
// when the server ends, and with the file's last descriptor.
#pragma once

#include <string>

namespace lpd {

class PrintingLock {
  public:
    PrintingLock() = default;
    ~PrintingLock() { Release(); }
    PrintingLock(const PrintingLock&) = delete;
    PrintingLock& operator=(const PrintingLock&) = delete;

    // Locks the control file at `controlPath` (after releasing any earlier one). A file
    // that cannot be opened or locked leaves no mark; printing goes on all the same.
    void Take(const std::string& controlPath);
    void Release();
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Whether a printing lock is held on the control file at `controlPath` (by the server).
bool IsBeingPrinted(const std::string& controlPath);

} // namespace lpd
