#include "platform/interrupt.h"

#include <signal.h>

namespace platform {

interrupt_state interrupts;

namespace {

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void record_interrupt(int) { interrupts.pending = 1; }

}  // namespace

void arm_interrupts(void (*deliver)()) {
    interrupts.deliver = deliver;
    struct sigaction action {};
    action.sa_handler = record_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on a FIFO must return so that the
    // interrupt can take effect.
    action.sa_flags = 0;
    for (int sig : handled_signals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void disarm_interrupts() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig : handled_signals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == record_interrupt) {
            sigaction(sig, &fallback, nullptr);
        }
    }
    interrupts = interrupt_state{};
}

}  // namespace platform
