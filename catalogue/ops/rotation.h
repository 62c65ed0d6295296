// Rotation: still images turned in place by a multiple of 90 degrees for a user, their catalogue
// rows brought in step, and their face boxes turned by the recognition utility after each row.
#pragma once

#include "base/root_path.h"

#include <json-c/json.h>

// The host's thumbnail tool, which turns a file in place (logical path).
#define LM_ROTATE_TOOL "/usr/builtin/bin/thumbnail"

// The logical name of one image's rotation lock (storage, inode); the host keeps the lock file
// in its own lock folder, never beside the image.
#define LM_ROTATE_LOCK_PREFIX LM_INSTALL_ROOT "/etc/rotate/"

// Turns the still images of ptjImageList (media IDs) by iDegree (a multiple of 90 within -270 to
// 270, 0 included) on behalf of pszUser, who needs the write right on each file. A JPEG, raw-class
// or HEIC row gets the new EXIF orientation (0 gives 1, 90 gives 6, 180 gives 3, 270 gives 8 for
// the total turn), any other image swapped width and height on an odd quarter turn; every row gets
// the file's new mtime and size. Videos and other files are passed over without a trace.
// One image's orientation read, turn, row update and then "visagent -rotate_bbox ID DEGREE" hold the
// image's lock, so two requests turning one image at once add up, in the file, the row and the boxes.
// blSkipFailed non-zero: an image whose path, write right, orientation read, lock or turn fails
//   goes on ptjlSkipList (its ID as written) and the others go on; the result is 0, or the last
//   visagent run's failure.
// blSkipFailed zero: the first failure ends the request with its code (-13 without the write
//   right); the images already turned and updated still get their face boxes turned first.
// -22 for a null user or list, a list that is no JSON list, a null skip list or a bad degree;
// the catalogue open's failure before any file is touched.
int Rotate_Files(const char* pszUser, json_object* ptjImageList, int iDegree, int blSkipFailed,
                 json_object* ptjlSkipList);
