// intake: the upload program. One request per process through the request gate and intake's act
// table (intake_table.cpp); the act streams the file.
#include "transfer/intake/intake_acts.h"

int main()
{
    return Lm_Cgi_Main(Intake_Program());
}
