// Preloaded into the host programs the web tests start (never into the product): a fatal
// signal writes its name, the address it faulted at and the faulting thread's stack to
// standard error, each frame as "crash frame: FILE +0xOFFSET" that lib.mjs turns into
// functions and lines, and the program then dies of the signal as it would have.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

static void say(const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(2, text, left);
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

static void sayHex(uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    char* p = text + sizeof text - 1;
    *p = '\0';
    do {
        *--p = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    *--p = 'x';
    *--p = '0';
    say(p);
}

static void onFatal(int signal, siginfo_t* info, void* context) {
    (void)context;
    const char* name = sigabbrev_np(signal);
    say("\ncrash: SIG");
    say(name ? name : "?");
    say(" at ");
    sayHex((uintptr_t)info->si_addr);
    say("\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        Dl_info where;
        say("crash frame: ");
        if (dladdr(frames[i], &where) && where.dli_fname) {
            say(where.dli_fname);
            say(" +");
            // A return address: the call is the byte before it (not so for the signal's frame).
            sayHex((uintptr_t)frames[i] - (uintptr_t)where.dli_fbase - (i > 2 ? 1 : 0));
        } else {
            sayHex((uintptr_t)frames[i]);
        }
        say("\n");
    }
    // SA_RESETHAND put the default back: this ends the program as the signal would have.
    raise(signal);
}

__attribute__((constructor)) static void installCrashTrace(void) {
    // The host program only: its world processes inherit the preload, and their own deaths
    // are told (and tested) as the host sees them.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    const char* name = strrchr(self, '/');
    if (strcmp(name ? name + 1 : self, "marionette-host") != 0) return;
    // backtrace loads its unwinder on first use: done now, not inside a crash.
    void* warm[2];
    backtrace(warm, 2);
    static char stack[64 * 1024];
    stack_t alternate = {.ss_sp = stack, .ss_size = sizeof stack, .ss_flags = 0};
    sigaltstack(&alternate, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; ++i) sigaction(fatal[i], &action, NULL);
}
