// peopleweb: the people-album program. One request per process through the request gate and
// peopleweb's act table (peopleweb_table.cpp); exit status 0 on every path.
#include "smartapps/peopleweb/peopleweb_acts.h"

int main()
{
    return Lm_Cgi_Main(Peopleweb_Program());
}
