/*
 * Records termination signals in the shared `interrupts` state instead of letting them end the
 * process. Once armed, the first signal starts a one-second alarm that repeats until interrupts
 * are ignored for good or disarmed. A host that owns the signals gets no handlers.
 */
#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

interrupt_state interrupts;
host_seam host;

namespace {

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void record_interrupt(int) {
    interrupts.pending = 1;
    if (interrupts.ignored_for_good == 0) {
        // A signal that lands just before a blocking call does not wake it; a later SIGALRM can.
        alarm(1);
    }
}

extern "C" void nudge_blocked_call(int) {
    if (interrupts.pending != 0 && interrupts.ignored_for_good == 0) {
        alarm(1);
    }
}

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked read or open must return so that the
    // interrupt can take effect.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void arm_interrupts(void (*deliver)()) {
    interrupts.deliver = deliver;
    if (host.owns_signals) {
        return;
    }
    for (int sig : handled_signals) {
        struct sigaction previous {};
        // What was ignored at the start, as SIGHUP is under nohup, stays ignored.
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        set_handler(sig, record_interrupt);
    }
    set_handler(SIGALRM, nudge_blocked_call);
    // A write then fails with EPIPE or EFBIG instead of ending the process.
    set_handler(SIGPIPE, SIG_IGN);
    set_handler(SIGXFSZ, SIG_IGN);
}

void ignore_interrupts_for_good() {
    // Set first, so that a handler running before alarm(0) starts no new alarm.
    interrupts.ignored_for_good = 1;
    if (!host.owns_signals) {
        alarm(0);
    }
}

void disarm_interrupts() {
    if (host.owns_signals) {
        interrupts = interrupt_state{};
        return;
    }
    // An alarm left running would end the process under SIGALRM's default action.
    alarm(0);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig : handled_signals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == record_interrupt) {
            sigaction(sig, &fallback, nullptr);
        }
    }
    sigaction(SIGALRM, &fallback, nullptr);
    interrupts = interrupt_state{};
}

}  // namespace platform
