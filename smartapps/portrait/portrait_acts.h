// portrait's act and its steps: a person group's cover face cut square from its photo's 1080
// thumbnail, kept in the face-cover cache, and handed to the web server to send.
#pragma once

#include "cgi/request_gate.h"

#include <string>

// The host's image tool, which cuts the crops.
#define PORTRAIT_IMAGE_TOOL "/usr/builtin/bin/magick"

// portrait as the request gate runs it: its act table and its gate's steps.
const Lm_Program& Portrait_Program();

// act "face_cover": the cover image of group "gid" as the caller sees it.
Cgi_Reply Download_Face_Cover(const Lm_Caller& caller);

// A box in pixels: left, top, width, height.
struct Portrait_Box {
    int nX = 0;
    int nY = 0;
    int nW = 0;
    int nH = 0;
};

// The crop around a face box of the full-size photo, in pixels of its 1080 thumbnail (the photo's
// size divided by dTmbRatio): the box grown 1.8 times about its centre, squared on its larger side
// about the same centre, and moved right or down to 0 where it starts left of or above the picture.
// It is never cut at the right or bottom edge, and never shifted to stay square inside the picture.
// Every division is in double precision and every conversion truncates toward zero (values beyond
// the int range saturate).
void Count_Thumbnail_Cover_BBox(double dTmbRatio, const Portrait_Box& bbox, Portrait_Box& newBox);

// Cuts box out of the thumbnail (logical path) into strCache (logical path) with the image tool: the
// crop is written to a temporary file of the cache folder and renamed over strCache, so a reader
// never sees half a crop. 0; a negative code when the folder cannot be made, no temporary file can
// be, or the tool does not run to exit 0 (no temporary file is left then).
int Crop_File(const std::string& strPath, const Portrait_Box& box, const std::string& strCache);

// The answer that hands the file (logical path) to the web server: the download name
// (percent-encoded), the time of the answer, the content type and the X-Sendfile line naming the
// rooted path percent-encoded, as the server decodes it.
Cgi_Reply Send_File(const char* pszPath, const char* pszName);
