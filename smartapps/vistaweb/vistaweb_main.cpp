// vistaweb: the smart-album and natural-language search program. One request per process through
// the request gate and vistaweb's act table; exit status 0 on every path.
#include "smartapps/vistaweb/vistaweb_acts.h"

int main()
{
    return Lm_Cgi_Main(Vistaweb_Program());
}
