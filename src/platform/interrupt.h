// Console interrupt (SIGINT, and SIGTERM, SIGHUP, SIGQUIT alike).
//
// The handler only records the signal.  It takes effect at the next keyboard
// poll, or when the shielded section under way ends, never inside one.  A
// shielded section is a counter bump: no system call.
#pragma once

#include <csignal>

namespace platform {

struct interrupt_state {
    volatile std::sig_atomic_t pending = 0;
    int shield_depth = 0;
    // Set by the fatal exit and after a run has finished for good: from then
    // on nothing may interrupt the clean-up.
    bool ignored_for_good = false;
    // Called to deliver a recorded interrupt; it does not return.
    void (*deliver)() = nullptr;
};

extern interrupt_state interrupts;

// Installs the handler for the four signals (a signal ignored at start, as
// under nohup, stays ignored) and ignores SIGPIPE, so that a closed standard
// output cannot kill the run halfway through a rename.
void arm_interrupts(void (*deliver)());

// Restores the default actions; for tests that drive several runs.
void disarm_interrupts();

inline bool interrupt_deliverable() {
    return interrupts.pending != 0 && interrupts.shield_depth == 0 && !interrupts.ignored_for_good &&
           interrupts.deliver != nullptr;
}

inline void poll_keyboard() {
    if (interrupt_deliverable()) {
        interrupts.deliver();
    }
}

inline void shield_begin() { ++interrupts.shield_depth; }

inline void shield_end() {
    --interrupts.shield_depth;
    poll_keyboard();
}

inline void ignore_interrupts_for_good() { interrupts.ignored_for_good = true; }

}  // namespace platform
