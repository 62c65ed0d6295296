// magick: the host's image tool. "magick identify ARGS" runs ImageMagick's identify, any other
// "magick ARGS" its convert, with the arguments as given (no shell). Each run is noted in the host
// action log with its arguments ("magick /volume1/.@thumbnail/12/1080.jpg -auto-orient -crop ..."),
// so that a test sees whether and how the tool ran.
#include "host/processes.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string line = "magick";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    Host_Action_Log_Append(line);
    bool identify = argc > 1 && strcmp(argv[1], "identify") == 0;
    const char* program = identify ? "/usr/bin/identify" : "/usr/bin/convert";
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program));
    for (int i = identify ? 2 : 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(program, args.data());
    perror(program);
    return 127;
}
