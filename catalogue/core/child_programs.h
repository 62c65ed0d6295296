// Child programs and small helpers: fixed-argument runs of outside programs, the detached start
// of a daemon, folder chains, calendar dates, newline trimming and single-value row readers.
#pragma once

#include <string>
#include <vector>

// Runs the program at the logical path (rooted with Lm_Path) with argv, a null-ended list whose
// first entry is argv0. Standard output and standard error go to "/dev/null"; standard input
// is inherited. Waits without a time-out. Result: 0 on exit 0; the negated exit code; the
// negated raw wait status when a signal ended the child (-9 for SIGKILL); the negated error
// number when the child cannot be started (the spawn reports a failed redirection or exec, so a
// missing program gives -2); -errno of waitpid; -22 for null input.
int Execute_Argument_List(const char* path, const char* const argv[]);

namespace child_programs_detail {
inline const char* arg_text(const char* text) { return text; }
inline const char* arg_text(const std::string& text) { return text.c_str(); }
} // namespace child_programs_detail

// Execute(program path, argv0, arguments...): a fixed argument list after argv0 (used with one,
// two and three arguments). Arguments are passed unchanged: paths among them must already be
// rooted with Lm_Path by the caller. Results as Execute_Argument_List.
template <typename... Args>
int Execute(const char* path, const char* argv0, const Args&... args)
{
    const char* argv[] = {argv0, child_programs_detail::arg_text(args)..., nullptr};
    return Execute_Argument_List(path, argv);
}

// Starts the program at the logical path detached from the caller (own session, standard
// input, output and error on "/dev/null", no inherited descriptor above 2, signal mask
// cleared) with argv (null-ended, argv[0] first); the program is not waited for.
// Waits until the program runs: the daemon's process reports a failed exec back through a
// close-on-exec pipe, the one descriptor it keeps open until the exec. Result: 0 when the
// program was executed; -errno when the pipe or the fork failed; the negated exit code of the
// detaching child when it could not make its own session or fork; the negated error number of
// a failed redirection or exec (-2 for a missing program, -13 for one that may not be run).
int Launch_Daemon(const char* path, char* const argv[]);

// Whether the account can reach the logical path: a thread that has taken the account's ids
// stats it as "/bin/stat" would (the last link not followed; the process's other threads never
// change identity). 1 when the stat succeeds; 0 when it fails, for an unknown account or a thread
// that could not take the ids or start. Where every folder above the path is a plain folder
// without an access list that its mode lets the account search, the same answer is read without
// the thread.
int User_Can_Reach_Path(const char* pszUser, const char* pszPath);

// Creates the folder at the logical path and every missing parent, each with mode (subject to
// the umask). 0 when created or already a folder; -20 when a non-folder is in the way; -22 for
// a null or empty path; -errno of mkdir or stat otherwise.
int Settle_Folder_Recursively(const char* path, unsigned mode);

// 1 when year-month-day is a calendar date, 0 otherwise. February has 29 days in a year
// divisible by 4 and not by 100, or divisible by 400 and not by 3200. The year is not bounded.
int Is_Valid_Date(int year, int month, int day);

// out = text without its trailing "\n" characters (carriage returns stay); 0. A null text
// gives -1 and leaves out unchanged.
int Remove_Trailing_Newline(const char* text, std::string& out);

// Row readers for Sqlite_Query_With_Callback; each reads the first column of a row, ignores
// the column names and returns 0.
// Callback_String (context char**): a malloc'd copy of a value that is neither null nor empty;
// a later row frees the copy of the row before and replaces it, so the context must start as
// null (or hold a malloc'd string); the caller frees what it finds.
int Callback_String(void* context, int count, char** values, char** names);
// Callback_Int (context int*): the value as a decimal number; a null value leaves it unchanged.
int Callback_Int(void* context, int count, char** values, char** names);
// Callback_Long_Long_Int (context long long*): as Callback_Int for a 64-bit number.
int Callback_Long_Long_Int(void* context, int count, char** values, char** names);
