// egress: the download and streaming program. One request per process through the request gate
// and egress's act table (egress_table.cpp).
#include "transfer/egress/egress_acts.h"

int main()
{
    return Lm_Cgi_Main(Egress_Program());
}
