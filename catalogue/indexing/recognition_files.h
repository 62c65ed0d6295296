// Files that the catalogue's side shares with the recognition program (visagent): the lock file
// through which its daemon is found and signalled, and the face-cover cache its clean-up prunes.
#pragma once

#include "base/root_path.h"

// The daemon holds a POSIX record lock (lockf) on this file for its whole life, its pid written in
// it: Signal_Daemon (host/processes.h) finds it here.
#define LM_VISAGENT_LOCK_FILE LM_INSTALL_ROOT "/etc/fr/fr.lock"

// Face-cover cache: crops named "<image ID>_<face ID>_<checksum>" in LM_FACE_COVER_DIR, and its
// index {image ID: {"checksum": text, "atime": int64}}, read and written whole under the index's
// lock. A missing or unreadable index counts as empty (smart/facelib.h).
#define LM_FACE_COVER_DIR LM_INSTALL_ROOT "/face"
#define LM_FACE_COVER_INDEX LM_FACE_COVER_DIR "/mapping"
