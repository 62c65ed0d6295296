// lumaro: the main CGI program of the browser front end. One request per process through the
// request gate and lumaro's act table; exit status 0 on every path.
#include "web/act_table.h"

int main()
{
    return Lm_Cgi_Main(Lumaro_Program());
}
