// The recognition engine's stand-in: where it keeps its data and where tests steer it.
// The engine reads one request file ("ai_engine --input_json PATH") and writes its answer beside
// it ("face.json" -> "face-Out.json"); these names are what a test or a served root sees of it.
#pragma once

#include "base/root_path.h"
#include "host/records.h"

// The engine's own data, replaced whole under the lock of the store's path: per image (key
// "storage:inode") its faces with identities, its labels, its search words and the 64-bit average
// hash of its 1080 thumbnail; per identity its cluster ID.
#define AI_ENGINE_DATA_DIR LM_INSTALL_ROOT "/smart-album/data"
#define AI_ENGINE_STORE_FILE AI_ENGINE_DATA_DIR "/store.json"
// One line per run: its "CMD" and the "storage:inode" keys of its images, blank-separated.
#define AI_ENGINE_REQUEST_LOG AI_ENGINE_DATA_DIR "/requests.log"

// The fixture: answers per image and the knobs, read at every run (a test may change it while a
// root is served). Layout:
//   {"images": {"volume1:1234": {"faces": [{"box": [x, y, w, h], "person": "ann", "score": 0.9,
//                                           "face_id": 7}],
//                                "labels": [{"label": "Beach", "distance": 0.12}],
//                                "words": ["holiday"], "result": 0}},
//    "knobs": {"exit": 3, "delay_ms": 200, "ignore_sigterm": 2, "no_answer": true,
//              "bad_answer": true, "only": "do_scene_recognition"}}
// Every member is optional. An image listed here is answered from it (box in pixels of the 1080
// thumbnail; "face_id" defaults to the face's place from 1; a face without "person" is never
// clustered; "result" other than 0 answers only that); any other image is answered from a hash
// of its key.
#define AI_ENGINE_FIXTURE_FILE HOST_FIXTURE_DIR "/ai-engine.json"

// The knobs from the environment, each overriding the fixture's of the same meaning:
//   exit with this status after the work, before answering (and before storing)
#define AI_ENGINE_ENV_EXIT "LUMARO_AI_ENGINE_EXIT"
//   sleep this many ms per image (once for a search)
#define AI_ENGINE_ENV_DELAY_MS "LUMARO_AI_ENGINE_DELAY_MS"
//   survive the first n SIGTERMs (each is reported on standard error); the next one ends it
#define AI_ENGINE_ENV_IGNORE_SIGTERM "LUMARO_AI_ENGINE_IGNORE_SIGTERM"
//   "1": exit 0 after the work without writing an answer (and without storing)
#define AI_ENGINE_ENV_NO_ANSWER "LUMARO_AI_ENGINE_NO_ANSWER"
//   "1": write a text that is no JSON as the answer (and store nothing)
#define AI_ENGINE_ENV_BAD_ANSWER "LUMARO_AI_ENGINE_BAD_ANSWER"
//   a "CMD": the environment's knobs apply only to requests of that command
#define AI_ENGINE_ENV_ONLY "LUMARO_AI_ENGINE_ONLY"

// Exit statuses besides 0 and the exit knob's.
#define AI_ENGINE_EXIT_BAD_REQUEST 22  // no "--input_json PATH", unreadable request, unknown "CMD"
#define AI_ENGINE_EXIT_STORE 5         // the store cannot be read whole or written
#define AI_ENGINE_EXIT_LOCKED 37       // the store's lock was not obtained
#define AI_ENGINE_EXIT_EMPTY_STORE 61  // a search with no image in the store
#define AI_ENGINE_EXIT_NO_QUERY 2      // a search by an image whose 1080 thumbnail cannot be read
