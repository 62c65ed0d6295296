// hostprobe: a CGI program that shows what the host's request layer makes of a request
// (session revival, parameters, cookies); for tests and for looking at the stand-in by hand.
#include "host/cgi.h"
#include "host/host_session.h"

#include <cstdio>
#include <cstring>
#include <string>

// Each argument asks one thing and gives one output line:
//   init          "init <rc>"
//   revive        "revive <rc> <user|-> <auth type> <admin>"  (administrator flag 0)
//   revive-admin  the same with the administrator flag 1
//   p:NAME        "p:NAME <value|(null)>"
//   i:NAME        "i:NAME <rc> <value>"
//   b:NAME        "b:NAME <rc> <value>"
//   c:NAME        "c:NAME <value|(null)>"
//   header        the default content-type header
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string name = a.size() > 2 ? a.substr(2) : std::string();
        if (a == "init") {
            printf("init %d\n", Hostapi_Cgi_Init(1, 0));
        } else if (a == "revive" || a == "revive-admin") {
            int rc = Hostapi_Cgi_Revive_Session(a == "revive-admin" ? 1 : 0);
            const char* user = Hostapi_Cgi_Get_User();
            printf("revive %d %s %d %d\n", rc, user ? user : "-", Hostapi_Cgi_Get_User_Auth_Type(),
                   Hostapi_Cgi_Is_Admin());
        } else if (a.compare(0, 2, "p:") == 0) {
            const char* v = Hostapi_Cgi_Get_Param(name.c_str());
            printf("%s %s\n", a.c_str(), v ? v : "(null)");
        } else if (a.compare(0, 2, "i:") == 0) {
            int v = -12345;
            int rc = Hostapi_Cgi_Get_Integer_Param(name.c_str(), &v);
            printf("%s %d %d\n", a.c_str(), rc, v);
        } else if (a.compare(0, 2, "b:") == 0) {
            int v = -12345;
            int rc = Hostapi_Cgi_Get_Boolean_Param(name.c_str(), &v);
            printf("%s %d %d\n", a.c_str(), rc, v);
        } else if (a.compare(0, 2, "c:") == 0) {
            const char* v = Hostapi_Cgi_Get_Cookie(name.c_str());
            printf("%s %s\n", a.c_str(), v ? v : "(null)");
        } else if (a == "header") {
            Hostapi_Cgi_Print_Content_Type_Header(nullptr);
        } else {
            fprintf(stderr, "hostprobe: unknown request %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
