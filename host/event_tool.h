// The host's content-event service as two hostctl subcommands: "event" sends one event record to
// libvisara's dispatcher; "watch" turns what inotify sees in the media sources into event records.
#pragma once

#include <string>
#include <vector>

// Both take the arguments that follow their word ("event" or "watch") on the hostctl command line
// (argv[0] is the first of them) and give hostctl's exit status.
//
//   hostctl event KIND PATH [--inode N] [MOVE-TO-PATH] [--to-inode N]
//     Builds the record of KIND for the logical PATH (its inode from lstat, or --inode N where the
//     path is gone) and, for a move (KIND 5 or 20), the move-to record of MOVE-TO-PATH (kind 6 or
//     21), calls Sync_LM_Database_Event once and prints its result as a decimal line.
//     Exit 0 when the result is >= 0, 1 when negative, 2 for a usage error, 3 when libvisara or
//     its exports cannot be loaded.
//
//   hostctl watch [FOLDER...]
//     Watches the folder trees (logical paths; by default the shares among the media sources of
//     the settings file and every user's ZeDuzov folder) and calls the dispatcher for what happens
//     there, printing one line per event. Prints "watching N folders" once the first scan is done.
//     Runs until SIGTERM or SIGINT, then exits 0; 1 when nothing can be watched, 3 as above.
//
// libvisara is found at $LUMARO_VISARA_LIB, else at ../lib/libvisara.so from the program's folder.
int Hostctl_Event(int argc, char** argv);
int Hostctl_Watch(int argc, char** argv);
// The same for hostctl's table of subcommands, which hands over the arguments as a list.
int Hostctl_Event(const std::vector<std::string>& args);
int Hostctl_Watch(const std::vector<std::string>& args);
