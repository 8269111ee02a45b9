/* zembrol_c_check.c: the public header compiles as C. */
#include "zembrol.h"

#include <stddef.h>

int zembrol_c_check(void);
int zembrol_c_check(void)
{
    CGdata *D = cg_setup();
    int ok = (D != NULL && D->n == -1);
    cg_terminate(&D);
    return ok;
}
