/* ========================================================================== */
/* tevra_lp_presolve.cpp: the presolve steps of a linear program: columns    */
/* with at most one entry, column singletons and their groups, column        */
/* offsets and scales, and the starting scales of the primal and dual data.  */
/* ========================================================================== */
/*
 * A column with one entry a in row i enters only that row, so it need not
 * be a variable of the projections: it becomes a column singleton of the
 * projection solver (a variable of row i alone with a linear cost), and so
 * does the slack of every strict inequality once the rows are equalities.
 * The records of these singletons (si, sj, sx, sc, slo, shi) keep what the
 * end processing needs to give the caller's columns their values.  Records
 * of one row whose cost ratios sc/sx are equal are interchangeable and are
 * handed over as one group.
 *
 * A record k with coefficient a_k (after row scaling), bounds [lo_k, hi_k]
 * and cost sc_k is written v_k = o_k + w_k with o_k the point of its range
 * nearest 0; the projection solver sees s = -a_k w_k, so the row reads
 * A_i x - sum s = b_i - sum o_k a_k, the group's bounds are the sums of
 * -a_k [lo_k - o_k, hi_k - o_k] and its cost is singc = sc_k / a_k.
 */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_lp.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* The caller's bound arrays as the caller gave them (none when absent or
 * switched off by the caller's flags). */
const double *user_lo(const TEVRAcom *Com)
{
    return Com->user_loExists ? Com->tevradata->lo : nullptr;
}
const double *user_hi(const TEVRAcom *Com)
{
    return Com->user_hiExists ? Com->tevradata->hi : nullptr;
}

} // namespace

/* Kind of caller column j; see tevra_internal.h.  The compressed A of the
 * caller (or the single row converted from a) is read. */
int tevra_lp_column_kind(const TEVRAcom *Com, KVRint j, KVRint *stored)
{
    *stored = 0;
    if (!Com->Aexists) return 0;
    double v;
    if (Com->user_Ap != nullptr) {
        const KVRint p0 = Com->user_Ap[j];
        *stored = Com->user_Ap[j + 1] - p0;
        if (*stored >= 2) return 2;
        if (*stored == 0) return 0;
        v = Com->user_Ax[p0];
    } else {
        *stored = 1;
        v = Com->tevradata->a[j];
    }
    /* a stored zero ties the column to no row */
    return (v != 0.0) ? 1 : 0;
}

namespace {

/* Value of a column without entries: its cost pushes it to a bound (lo for
 * a positive cost, hi for a negative one, infinite when that bound does not
 * exist); without cost it takes the point of its range nearest 0. */
double empty_value(const TEVRAcom *Com, KVRint j)
{
    const double *lo = user_lo(Com), *hi = user_hi(Com);
    const double c = Com->tevradata->c[j];
    if (c > 0.0) return (lo != nullptr) ? lo[j] : -INF;
    if (c < 0.0) return (hi != nullptr) ? hi[j] : INF;
    return tevra_lp_nearest0((lo != nullptr) ? lo[j] : -INF,
                             (hi != nullptr) ? hi[j] : INF);
}

} // namespace

/* TRUE for a removed column without entries whose value is infinite: its
 * cost decreases without bound along it.  The column list of the analysis
 * is read. */
int tevra_lp_unbounded_column(const TEVRAcom *Com)
{
    const KVRint *list = Com->temp_ifree;
    for (KVRint r = Com->ucol - 1; r >= Com->ncol; r--) {
        const KVRint j = list[r];
        if (j < 0) continue; /* fixed */
        KVRint stored;
        if (tevra_lp_column_kind(Com, j, &stored) != 0) continue;
        if (!tevra_finite(empty_value(Com, j))) return TRUE;
    }
    return FALSE;
}

/* Value of a removed column; a one-entry column gets its singleton record
 * (the next one, nrec) with the caller's bounds (infinite where the caller
 * gave none), its cost and its entry. */
double tevra_lp_removed_value(TEVRAcom *Com, KVRint code)
{
    TEVRAdata *Data = Com->tevradata;
    if (code < 0) return Data->lo[~code]; /* fixed: lo = hi */
    const KVRint j = code;
    KVRint stored;
    if (tevra_lp_column_kind(Com, j, &stored) == 0) return empty_value(Com, j);
    const double *lo = user_lo(Com), *hi = user_hi(Com);
    const KVRint k = Com->nrec++;
    const KVRint p = Com->user_Ap[j];
    Com->si[k] = Com->user_Ai[p];
    Com->sj[k] = j;
    Com->sx[k] = Com->user_Ax[p];
    Com->sc[k] = Data->c[j];
    Com->slo[k] = (lo != nullptr) ? lo[j] : -INF;
    Com->shi[k] = (hi != nullptr) ? hi[j] : INF;
    return 0.0;
}

/* Strict inequalities as equality rows with slack records; strictness is
 * the caller's (bl < bu), as the analysis counted it.  The working sides
 * hold the caller's sides with the fixed columns moved out. */
void tevra_lp_slack_records(TEVRAcom *Com)
{
    for (KVRint i = 0; i < Com->nrow; i++) {
        if (!(Com->user_bl[i] < Com->user_bu[i])) continue;
        const KVRint k = Com->nrec++;
        Com->slo[k] = Com->bl[i];
        Com->shi[k] = Com->bu[i];
        Com->sc[k] = 0.0;
        Com->si[k] = i;
        Com->sj[k] = -1;
        Com->sx[k] = -1.0;
        Com->bl[i] = 0.0;
    }
}

/* Column offsets and scales, singleton groups and the starting scales; see
 * tevra_internal.h.  Input: the working matrix, sides, bounds and cost,
 * RowScale holding the row factors (sides already scaled), the records.
 * Output: Ax scaled by rows and columns, bl (and bu without singletons)
 * shifted by the offsets, bounds and cost scaled, ColScale, offset, the
 * groups (row_sing, singperm, singlo, singhi, singc, si as chain links),
 * scale_x, scale_l, and the projection solver's record: ni, nsing (the
 * groups), bu (bl with singletons), the singleton arrays. */
int tevra_lp_scale(TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    const KVRint n = Com->ncol, m = Com->nrow;
    const int sing = Com->nsing > 0;
    double normc = 0.0;

    /* 1. Columns: offset, row-scaled entries moved into the sides, column
     * factor from the entries' norm, scaled bounds and cost. */
    for (KVRint j = 0; j < n; j++) {
        const double off = tevra_lp_nearest0(Com->loExists ? Com->lo[j] : -INF,
                                             Com->hiExists ? Com->hi[j] : INF);
        double s = 0.0;
        for (KVRint p = Com->Ap[j]; p < Com->Ap[j + 1]; p++) {
            const KVRint i = Com->Ai[p];
            const double r = Com->Ax[p] * Com->RowScale[i];
            Com->Ax[p] = r;
            if (off != 0.0) {
                Com->bl[i] -= off * r;
                if (!sing) Com->bu[i] -= off * r;
            }
            s += r * r;
        }
        const double F = tevra_pow2_scale(s), u = 1.0 / F;
        for (KVRint p = Com->Ap[j]; p < Com->Ap[j + 1]; p++) Com->Ax[p] *= F;
        if (Com->hiExists) Com->hi[j] = (Com->hi[j] - off) * u;
        if (Com->loExists) Com->lo[j] = (Com->lo[j] - off) * u;
        Com->ColScale[j] = F;
        Com->offset[j] = off;
        Com->c[j] *= F;
        const double t = std::fabs(Com->c[j]);
        if (t > normc) normc = t;
    }

    /* 2. Singleton groups. */
    KVRint ngroups = 0;
    if (sing) {
        const KVRint K = Com->nrec;
        int status = KVR_OK;
        KVRint *start = (KVRint *)kvr_malloc(&status, 2 * (m + 1) + 3 * K,
                                             sizeof(KVRint));
        double *ratio = (double *)kvr_malloc(&status, K, sizeof(double));
        if (status != KVR_OK) {
            kvr_free(start);
            kvr_free(ratio);
            return TEVRA_OUT_OF_MEMORY;
        }
        KVRint *next = start + (m + 1), *sect = next + (m + 1);
        KVRint *order = sect + K, *work = order + K;
        /* each row's section of records, the records in their order */
        kvr_initi(start, 0, m + 1);
        for (KVRint k = 0; k < K; k++) start[Com->si[k] + 1]++;
        for (KVRint i = 0; i < m; i++) start[i + 1] += start[i];
        kvr_copyi(next, start, m + 1);
        for (KVRint k = 0; k < K; k++) {
            const KVRint i = Com->si[k];
            Com->sx[k] *= Com->RowScale[i];
            const KVRint q = next[i]++;
            sect[q] = k;
            ratio[q] = Com->sc[k] / Com->sx[k];
        }
        /* per row: ratios ascending, equal ratios joined into one group */
        for (KVRint i = 0; i < m; i++) {
            Com->row_sing[i] = ngroups;
            const KVRint q0 = start[i], len = start[i + 1] - q0;
            if (len == 0) continue;
            kvr_minsortx(order, ratio + q0, work, len);
            KVRint last = -1;
            double prev = 0.0;
            for (KVRint t = 0; t < len; t++) {
                const KVRint q = q0 + order[t], k = sect[q];
                const double rat = ratio[q], a = Com->sx[k];
                const double o = tevra_lp_nearest0(Com->slo[k], Com->shi[k]);
                if (o != 0.0) Com->bl[i] -= o * a;
                double lop, hip;
                if (a > 0.0) {
                    lop = (o - Com->shi[k]) * a;
                    hip = (o - Com->slo[k]) * a;
                } else {
                    lop = (o - Com->slo[k]) * a;
                    hip = (o - Com->shi[k]) * a;
                }
                if (last >= 0 && rat == prev) {
                    const KVRint g = ngroups - 1;
                    if (Com->singperm[g] >= 0) Com->singperm[g] = ~Com->singperm[g];
                    Com->si[last] = k;
                    Com->singlo[g] += lop;
                    Com->singhi[g] += hip;
                } else {
                    Com->singperm[ngroups] = k;
                    Com->singlo[ngroups] = lop;
                    Com->singhi[ngroups] = hip;
                    Com->singc[ngroups] = rat;
                    ngroups++;
                    const double ar = std::fabs(rat);
                    if (ar > normc) normc = ar;
                }
                Com->si[k] = -1;
                prev = rat;
                last = k;
            }
        }
        Com->row_sing[m] = ngroups;
        kvr_free(start);
        kvr_free(ratio);
        if (Parm->PrintLevel)
            std::printf("%ld column singletons and strict inequalities after "
                        "compression\n\n",
                        (long)ngroups);
    }

    /* 3. The scale of the right sides. */
    double normb = 0.0;
    for (KVRint i = 0; i < m; i++) {
        double t;
        if (sing) {
            if (!tevra_finite(Com->bl[i])) {
                Stat->lobad = Stat->hibad = 0.0;
                Stat->ibad = i;
                return TEVRA_INFINITE_SIDE;
            }
            t = std::fabs(Com->bl[i]);
        } else {
            /* the nearer side; a row free on both sides has no scale */
            t = std::fmin(std::fabs(Com->bl[i]), std::fabs(Com->bu[i]));
            if (!tevra_finite(t)) continue;
        }
        if (t > normb) normb = t;
    }

    /* 4. Starting scales. */
    Com->scale_x = tevra_lp_pow2(normb);
    Com->scale_l = tevra_lp_pow2(normc);
    if (Parm->PrintLevel > 0)
        std::printf("initial scale_x: %e scale_l: %e\n", Com->scale_x,
                    Com->scale_l);

    /* The projection solver's record: only equalities with singletons,
     * the strict inequalities themselves without. */
    if (Com->use_holvik) {
        HVdata *hv = Com->tevradata->hvdata;
        hv->ni = sing ? 0 : Com->ni;
        hv->nsing = ngroups;
        hv->bl = Com->bl;
        hv->bu = (sing || Com->ni == 0) ? Com->bl : Com->bu;
        hv->row_sing = sing ? Com->row_sing : nullptr;
        hv->singlo = sing ? Com->singlo : nullptr;
        hv->singhi = sing ? Com->singhi : nullptr;
        hv->singc = sing ? Com->singc : nullptr;
    }
    return TEVRA_OK;
}
