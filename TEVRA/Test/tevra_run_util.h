/* A run of the general path taken step by step by a test: the working
 * record filled as the entry fills it for the handle's problem, then the
 * presolve, the working storage and the start settings, so that a test can
 * call the start projection, the adoption and the phases one at a time and
 * look at the working record between them.  The handle must hold a valid
 * problem of the classes BNC, QP or NL with x (and lambda when it has
 * rows) given. */
#ifndef TEVRA_RUN_UTIL_H
#define TEVRA_RUN_UTIL_H

#include <cstring>

#include "tevra_internal.h"
#include "holvik_internal.h"
#include "tevra_test_util.h"

struct StepRun {
    TEVRAcom Com;
    bool ended = true;

    StepRun() { std::memset(&Com, 0, sizeof Com); }
    /* A run that a test left (a failed assertion) still gives everything
     * back. */
    ~StepRun() { end(TEVRA_OK, true); }

    /* Everything before the start projection.  Returns 0, or the status
     * of the step that failed (the run is then ended). */
    int prepare(TEVRAdata *D, int cls)
    {
        TEVRAparm *Parm = D->Parms->tevra;
        tevra_com_init(&Com, D);
        ended = false;
        Com.QP = cls == TEVRA_QP;
        Com.LP = FALSE;
        Com.PROJ = FALSE;
        D->LP = FALSE;
        if (Com.QP) {
            Com.hprod_status = D->Hp != nullptr;
            Com.QPshift = Parm->QPshift;
        }
        if (D->nrow < 0) D->nrow = 0;
        Com.x = D->x;
        Com.lambda = D->lambda;
        std::memset(Com.tevrastat, 0, sizeof(TEVRAstat));
        Com.cgstat->iter = Com.cgstat->nfunc = Com.cgstat->ngrad = 0;
        int s = tevra_general_setup(&Com);
        if (s == 0) s = tevra_presolve_analyze(&Com);
        if (s == 0) s = tevra_override_parms(&Com);
        if (s == 0) {
            tevra_column_maps(&Com);
            s = tevra_layout(&Com);
        }
        if (s == 0) {
            tevra_record_settings(&Com);
            tevra_handover(&Com);
            s = tevra_presolve_build(&Com);
        }
        if (s != 0) {
            end(s, true);
            return s;
        }
        tevra_start_settings(&Com);
        return 0;
    }

    /* The start projection and the adoption.  Returns -1, or the status
     * that ended the run (through the fast wrap-up). */
    int start()
    {
        int s = tevra_start_projection(&Com);
        if (s == -1) s = tevra_adopt(&Com);
        if (s != -1) end(s, true);
        return s;
    }

    /* End the run through the wrap-up (once). */
    void end(int status, bool fast)
    {
        if (ended) return;
        ended = true;
        tevra_wrapup(status, fast ? TRUE : FALSE, &Com);
    }

    HVprob *prob() { return Com.hvcom->Prob; }
    HVwork *work() { return Com.hvcom->Work; }
};

#endif
