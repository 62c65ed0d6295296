// Result codes of the system's functions: 0 or a count on success, one of these on failure.
// The numbers are fixed: below 150 they are the negated errno of the same meaning, above it the system's own.
#pragma once

// A failed system call passes its errno on negated (-errno) where a function says so. Codes that
// one module alone gives stay in its header (LM_E_NO_HASH_NODE, HOST_SESSION_DISABLED).

#define LM_E_NOT_FOUND (-2)      // a path, file or recorded entry does not exist
#define LM_E_IO (-5)             // reading or writing failed: records unreadable or malformed, a short write
#define LM_E_TOO_BIG (-7)        // a request body over its limit, or a malformed length
#define LM_E_NOT_YET (-11)       // the upgrade gate is not passed yet: ask again later
#define LM_E_NO_MEMORY (-12)     // out of memory
#define LM_E_ACCESS (-13)        // not allowed: not the owner, no read right, a disabled account
#define LM_E_BUSY (-16)          // the catalogue's write lock stayed busy through the begin tries
#define LM_E_NOT_FOLDER (-20)    // a non-folder stands where a folder must be
#define LM_E_IS_FOLDER (-21)     // a folder stands where a file must be
#define LM_E_INVALID (-22)       // a null or malformed argument
#define LM_E_RETRIES_OUT (-37)   // busy or locked through every try; a lock not granted in time
#define LM_E_LOOP (-40)          // a symbolic-link loop
#define LM_E_NO_KEY (-42)        // a key absent from its section
#define LM_E_NO_ROW (-61)        // no such row, folder, share or session
#define LM_E_EXPIRED (-62)       // a share link or session past its time
#define LM_E_NO_SECTION (-74)    // a section, record or file absent or not of its form; a path in no share
#define LM_E_TOO_LONG (-75)      // an answer that does not fit its buffer or bound
#define LM_E_NO_USER (-87)       // no account of that name
#define LM_E_TIMED_OUT (-110)    // a child program killed at its time-out
#define LM_E_IN_PROGRESS (-115)  // queued or being made; ask again
#define LM_E_BAD_REPORT (-124)   // a tool's report lacks what it must give
#define LM_E_REFUSED (-153)      // not for the catalogue: another storage, a home folder outside its
                                 // media folder, a file of no media kind
#define LM_E_NOT_DONE (-154)     // the act does not apply: a source that must stay, a record of
                                 // another kind, a switch not stored
#define LM_E_FAILED (-161)       // the catalogue or a step failed (SQL, an unreadable section ...)
#define LM_E_UNREADABLE (-162)   // a file no reader could open; an upgrade that failed
#define LM_E_NOT_A_SOURCE (-163) // the share is not among the user's media sources
#define LM_E_UNSUPPORTED (-191)  // an unknown or unsupported media type
#define LM_E_NO_PLACE (-192)     // a path in no share or without its user part; a malformed media ID
#define LM_E_NO_SETTINGS (-193)  // no settings file, section or media-source list
#define LM_E_PASSWORD (-217)     // a wrong or missing share-link password
#define LM_E_NO_REAL_PATH (-219) // a catalogue path the host cannot turn into a real one
#define LM_E_NAME_TOO_LONG (-281) // a user name longer than the host allows
