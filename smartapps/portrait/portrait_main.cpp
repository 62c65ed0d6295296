// portrait: the face-cover program. One request per process through the request gate and
// portrait's act table (portrait_table.cpp).
#include "smartapps/portrait/portrait_acts.h"

int main()
{
    return Lm_Cgi_Main(Portrait_Program());
}
