// magick: the host's image tool. "magick identify ARGS" runs ImageMagick's identify, any other
// "magick ARGS" its convert, with the arguments as given (no shell).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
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
