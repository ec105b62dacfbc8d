// Console interrupt (SIGINT, and SIGTERM, SIGHUP, SIGQUIT alike).
//
// The handler only records the signal.  It takes effect at the next keyboard
// poll, or when the shielded section under way ends, never inside one.  A
// shielded section is a counter bump: no system call.
#pragma once

#include <csignal>
#include <cstdint>

namespace platform {

struct interrupt_state {
    volatile std::sig_atomic_t pending = 0;
    int shield_depth = 0;
    // Set by the fatal exit and after a run has finished for good: from then
    // on nothing may interrupt the clean-up.
    volatile std::sig_atomic_t ignored_for_good = 0;
    // Called to deliver a recorded interrupt; it does not return.
    void (*deliver)() = nullptr;
};

extern interrupt_state interrupts;

// For a host that owns the process's signals and timers, such as an
// in-process fuzzer: the run then installs no handler and never touches the
// alarm, and `interrupt_at_poll` stands in for a signal that lands just
// before that keyboard poll (counted down from when it is set; 0: never).
// The resets between runs leave it alone.
struct host_seam {
    bool owns_signals = false;
    std::uint32_t interrupt_at_poll = 0;
};

extern host_seam host;

// Installs the handler for the four signals (a signal ignored at start, as
// under nohup, stays ignored) and ignores SIGPIPE and SIGXFSZ, so that a
// closed standard output or a file-size limit cannot kill the run while the
// input carries its backup name: the write fails and the clean-up runs.
//
// A signal that lands just before a blocking call (opening or reading a
// FIFO) would find nothing to cut short; so once one is recorded, SIGALRM
// cuts every blocking call short each second until it has taken effect.
void arm_interrupts(void (*deliver)());

// Restores the default actions; for tests that drive several runs.
void disarm_interrupts();

inline bool interrupt_deliverable() {
    return interrupts.pending != 0 && interrupts.shield_depth == 0 && !interrupts.ignored_for_good &&
           interrupts.deliver != nullptr;
}

inline void poll_keyboard() {
    if (host.interrupt_at_poll != 0 && --host.interrupt_at_poll == 0) {
        interrupts.pending = 1;
    }
    if (interrupt_deliverable()) {
        interrupts.deliver();
    }
}

inline void shield_begin() { ++interrupts.shield_depth; }

inline void shield_end() {
    --interrupts.shield_depth;
    poll_keyboard();
}

void ignore_interrupts_for_good();

}  // namespace platform
