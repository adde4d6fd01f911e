#pragma once

// Owners of posix_spawn's file actions and attributes, for the kit's process starters.

#include <signal.h>
#include <spawn.h>

struct PlimSpawnFileActions {
    posix_spawn_file_actions_t actions;
    PlimSpawnFileActions() { posix_spawn_file_actions_init(&actions); }
    ~PlimSpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
    PlimSpawnFileActions(const PlimSpawnFileActions&) = delete;
    PlimSpawnFileActions& operator=(const PlimSpawnFileActions&) = delete;
};

struct PlimSpawnAttributes {
    posix_spawnattr_t attributes;
    PlimSpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~PlimSpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    PlimSpawnAttributes(const PlimSpawnAttributes&) = delete;
    PlimSpawnAttributes& operator=(const PlimSpawnAttributes&) = delete;

    // The child starts with default signal dispositions and nothing blocked, whatever
    // this process ignores or blocks.
    void defaultSignals()
    {
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
};
