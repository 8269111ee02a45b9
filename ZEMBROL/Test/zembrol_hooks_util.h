/* zembrol_hooks_util.h: a pass-through hooks policy for the hooked build
 * of the iteration: its own evaluation, projected gradients and direction
 * in arrays apart from g, gnew and d, copies as projections, the
 * minimizer's stopping test, refresh, descent test and wrap-up.  Counts its
 * hook calls; a callback lets a test inspect the run after each direction. */
#ifndef ZEMBROL_HOOKS_UTIL_H
#define ZEMBROL_HOOKS_UTIL_H

#include "cg_iterate.hpp"

#include <cstring>
#include <functional>
#include <vector>

namespace zt {

using namespace zembrol_internal;

struct PassThrough {
    static constexpr bool plain = false;
    std::vector<double> gp, gnp, Dv;
    long nproj = 0, ndir = 0, nconv = 0, nbegin = 0, nwrap = 0, neval = 0;
    long nrefresh = 0, ndescent = 0;
    long nkind[6] = {0, 0, 0, 0, 0, 0}; /* project_direction calls by kind */
    int last_kind = -1;                 /* of the latest project_direction */
    double last_dnorm2_old = 0.0;

    int evaluate(double alpha_good, double *Alpha, const char *what, CGcom *com)
    {
        neval++;
        return cg_evaluate(alpha_good, Alpha, what, com);
    }
    void start(CGcom *com, CGrun *run)
    {
        KVRint n = com->n;
        gp.assign(com->g, com->g + n);
        gnp.assign(n, 0.0);
        Dv.assign(com->d, com->d + n);
        run->gproj = gp.data();
        run->gnewproj = gnp.data();
        run->D = Dv.data();
    }
    int begin_iter(CGcom *, CGrun *)
    {
        nbegin++;
        return CG_GO_ON;
    }
    int quad_step(CGcom *com, CGrun *run) { return cg_exact_step(com, run, *this); }
    int after_line(int status, CGcom *, CGrun *) { return status; }
    void after_step(CGcom *, CGrun *) {}
    void copy_new(CGcom *com, CGrun *run)
    {
        double *to = run->restart ? run->gproj : run->gnewproj;
        std::memcpy(to, com->gnew, com->n * sizeof(double));
    }
    void project_gradient(CGcom *com, CGrun *run)
    {
        nproj++;
        copy_new(com, run);
    }
    int converged(CGcom *com, CGrun *run)
    {
        nconv++;
        int s = cg_gnorm_test(com, run, *this);
        if (s == CG_GO_ON) copy_new(com, run); /* gnew may have been refreshed */
        return s;
    }
    void quad_refresh(CGcom *com, CGrun *run)
    {
        nrefresh++;
        double zero = 0.0;
        evaluate(0.0, &zero, "fg", com);
        std::memcpy(run->gproj, com->g, com->n * sizeof(double));
    }
    std::function<void(CGcom *, CGrun *)> inspect; /* after each direction */
    void project_direction(CGcom *com, CGrun *run, int kind, double dnorm2_old)
    {
        ndir++;
        if (kind >= 0 && kind < 6) nkind[kind]++;
        last_kind = kind;
        last_dnorm2_old = dnorm2_old;
        std::memcpy(com->d, run->D, com->n * sizeof(double));
        if (inspect) inspect(com, run);
    }
    int descent(CGcom *com, CGrun *run)
    {
        ndescent++;
        return cg_descent_reset(com, run, *this);
    }
    int wrapup(int status, CGcom *com, CGrun *)
    {
        nwrap++;
        return cg_wrapup(status, com);
    }
};

} // namespace zt

#endif
