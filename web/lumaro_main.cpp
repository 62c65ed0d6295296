// lumaro: the main CGI program of the browser front end. One request per process through the
// request gate and lumaro's act table; exit status 0 on every path.
#include "web/act_table.h"
#include "cgi/cgi_process.h"

int main()
{
    Lm_Cgi_Process_Start();
    Lm_Serve_Request(Lumaro_Acts());
    return 0;
}
