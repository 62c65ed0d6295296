// hostctl's work-queue commands: the geocode and checksum queues driven through libvisara's
// exports, loaded at run time and bound by their exact names, as the host's daemons bind them.
#pragma once

#include <string>
#include <vector>

// Each command gets the arguments after its words (argv[0] is the first of them) and prints
// "result <n>" with the export's result, then its outputs one "key value" line each. The exit
// status: 0 the export returned 0 or more, 1 it returned less, 2 usage error, 3 libvisara could
// not be loaded or lacks the export. libvisara is LUMARO_VISARA_LIB when set, else
// ../lib/libvisara.so from the folder of the running program.

// geocode next: the next image without a place ("id", "path").
int Queue_Geocode_Next(int argc, const char* const* argv);
// geocode store ID CODE COUNTRY STATE [CITY]: stores a place ("album", "multilang"); "-" for
// COUNTRY or STATE passes null.
int Queue_Geocode_Store(int argc, const char* const* argv);
// geocode language ALBUM LANGUAGE CODE COUNTRY STATE [CITY]: a location album's names.
int Queue_Geocode_Language(int argc, const char* const* argv);
// geocode country CODE LANGUAGE: a country's name ("name").
int Queue_Country_Name(int argc, const char* const* argv);
// checksum next: the next medium without a checksum, leased ("id", "path").
int Queue_Checksum_Next(int argc, const char* const* argv);
// checksum store ID MD5: stores a checksum.
int Queue_Checksum_Store(int argc, const char* const* argv);
// checksum fill: takes the next medium, computes its checksum and stores it ("id", "md5"); a
// file that cannot be read prints its error and stays leased.
int Queue_Checksum_Fill(int argc, const char* const* argv);
// queue count: what is missing ("geocode", "md5").
int Queue_Count(int argc, const char* const* argv);

// Runs one of the commands with hostctl's argument list.
int Queue_Tool_Call(int (*pfnCommand)(int, const char* const*), const std::vector<std::string>& args);
