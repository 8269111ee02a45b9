/* prog.c: a C program that includes every installed public header of the
 * library (through kelvaro_all.h, which the test writes from the installed
 * header directory) and checks a few utility routines. */
#include "kelvaro_all.h"

#include <stdio.h>

static int failures = 0;

/* A failed check is printed and counted but does not end the run; main turns a nonzero count into
   exit status 1. */
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("clink: FAILED: %s\n", what);
        failures++;
    }
}

int main(void)
{
    /* Starts nonzero, so the check after the two allocations passes only if kvr_malloc has stored
       0 in it. */
    int status = 902;
    double x[3] = {1.0, -4.0, 2.0}, y[3] = {2.0, 0.5, 1.0};
    KVRint Ti[3] = {1, 0, 2}, Tj[3] = {0, 0, 1}, nrow = -1, ncol = -1;
    double Tx[3] = {2.0, 3.0, 5.0};
    KVRint *Ap = NULL, *Ai = NULL, *perm, *w;
    double *Ax = NULL;

    check(TRUE == 1 && FALSE == 0 && sizeof(KVRint) == 4, "index type and flags");
    check(kvr_dot(x, y, 3) == 2.0, "kvr_dot");
    check(kvr_sup_normx(x, 3) == 4.0, "kvr_sup_normx");

    perm = (KVRint *)kvr_malloc(&status, 3, (int)sizeof(KVRint));
    w = (KVRint *)kvr_malloc(&status, 3, (int)sizeof(KVRint));
    check(perm != NULL && w != NULL && status == 0, "kvr_malloc");
    if (perm != NULL && w != NULL) {
        kvr_minsortx(perm, x, w, 3); /* keys 1, -4, 2 */
        check(perm[0] == 1 && perm[1] == 0 && perm[2] == 2, "kvr_minsortx");
    }
    kvr_free(perm);
    kvr_free(w);

    /* The entries (1,0)=2, (0,0)=3 and (2,1)=5 give column 0 two entries and column 1 one, hence
       the starts 0, 2, 3. Row 1 precedes row 0 in the input, so the checks below also see that
       rows and values are sorted together. nrow and ncol start at -1 and must come back as largest
       index plus one. */
    status = kvr_convert_triple_to_sparse(&Ap, &Ai, &Ax, &nrow, &ncol, Ti, Tj, Tx, 3, TRUE,
                                          FALSE);
    check(status == 0 && nrow == 3 && ncol == 2, "kvr_convert_triple_to_sparse status");
    if (status == 0) {
        check(Ap[0] == 0 && Ap[1] == 2 && Ap[2] == 3, "column starts");
        check(Ai[0] == 0 && Ai[1] == 1 && Ai[2] == 2, "sorted row indices");
        check(Ax[0] == 3.0 && Ax[1] == 2.0 && Ax[2] == 5.0, "values");
        check(kvr_check_matrix(Ap, Ai, Ax, ncol) == 0, "kvr_check_matrix");
    }
    kvr_free(Ap);
    kvr_free(Ai);
    kvr_free(Ax);

    printf("clink: %s\n", failures == 0 ? "all checks passed" : "checks failed");
    return failures == 0 ? 0 : 1;
}
