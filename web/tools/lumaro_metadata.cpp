// lumaro_metadata: prints the embedded metadata of one media file as one JSON object, for lumaro's
// getMediaInfo, which runs it so that its own process never loads Exiv2 or MagickWand.
// Usage: lumaro_metadata heic|exiv2 REAL_PATH. Exit 0 with the object; 1 unreadable; 2 usage.
#include "base/root_path.h"
#include "catalogue/ops/media_info_text.h"
#include "catalogue/ops/media_metadata_dump.h"
#include "host/json_layer.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], LM_METADATA_MODE_HEIC) != 0 && strcmp(argv[1], LM_METADATA_MODE_EXIV2) != 0) ||
        argv[2][0] != '/') {
        fprintf(stderr, "usage: " LM_METADATA_PROGRAM " " LM_METADATA_MODE_HEIC "|" LM_METADATA_MODE_EXIV2
                        " REAL_PATH\n");
        return 2;
    }
    // The readers take logical paths and root them again.
    std::string logical = Lm_Unroot(argv[2]);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer || Dump_Media_Metadata(logical.c_str(), strcmp(argv[1], LM_METADATA_MODE_HEIC) == 0, answer) != 0)
        return 1;
    const char* text = Json_To_Plain_String(answer);
    if (!text || printf("%s\n", text) < 0 || fflush(stdout) != 0)
        return 1;
    return 0;
}
