// cgi_version: the interface version of lumaro, a fixed answer that browsers compare byte for byte.
#include "web/lm_acts.h"

Cgi_Reply Cgi_Version(const Lm_Caller&)
{
    return Cgi_Body("{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
}
