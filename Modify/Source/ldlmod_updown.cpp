/* ========================================================================== */
/* ldlmod_updown.cpp: multiple-rank update/downdate of a simplicial LDL'.     */
/* ========================================================================== */
/*
 * ldlmod_updown_mask2 applies C C' (update) or -C C' (downdate) to the factor
 * in groups of at most maxrank columns of C.  For each group a symbolic walk
 * follows the path of every column up the elimination tree, merges paths
 * where they meet and enlarges the pattern of L along them; the paths are
 * then ordered depth first and one numeric kernel runs per merged path,
 * children before parents.  An optional solution X of L x = b is kept in step.
 */
#include <climits>
#include <cstddef>

#include "ldlmod_internal.h"

namespace ldlmod {

Kernel kernel(int width, int rank)
{
    switch (width * 16 + rank) {
        case 1 * 16 + 1: return updown<1, 1>;
        case 2 * 16 + 1: return updown<2, 1>;
        case 2 * 16 + 2: return updown<2, 2>;
        case 4 * 16 + 1: return updown<4, 1>;
        case 4 * 16 + 2: return updown<4, 2>;
        case 4 * 16 + 3: return updown<4, 3>;
        case 4 * 16 + 4: return updown<4, 4>;
        case 8 * 16 + 1: return updown<8, 1>;
        case 8 * 16 + 2: return updown<8, 2>;
        case 8 * 16 + 3: return updown<8, 3>;
        case 8 * 16 + 4: return updown<8, 4>;
        case 8 * 16 + 5: return updown<8, 5>;
        case 8 * 16 + 6: return updown<8, 6>;
        case 8 * 16 + 7: return updown<8, 7>;
        case 8 * 16 + 8: return updown<8, 8>;
        default: return nullptr;
    }
}

}  // namespace ldlmod

namespace {

using ldlmod::next_mark;

const char *const UNIT = "ldlmod_updown";

/* Smallest power of two not below k, for k = 0 to 8. */
const int Power2[9] = {0, 1, 2, 4, 4, 8, 8, 8, 8};

const int MAXPATHS = 32;
const int MAXSOURCES = 32;

struct updown_path {
    int first;       /* bottom column of the path; EMPTY for a leaf */
    int last;        /* top column; EMPTY for a leaf or a running path */
    int source_col;  /* leaf: its column of C; EMPTY for a merged path */
    int parent;      /* merged path this one runs into; EMPTY for a root */
    int child;       /* walk: last column processed; ordering: first child */
    int sibling;     /* walk: next path queued at the column; ordering:
                        next child of the same parent */
    int rank;        /* number of columns of C carried */
    int order;       /* depth-first position */
    int first_wcol;  /* first workspace column */
    int pending_at;  /* column where the path waits; EMPTY when none */
    int bottom_row;  /* solution update: rows r < bottom_row only */
};

/* A run of sorted rows merged into the current column: column col of L from
 * offset start on (kept relative to Lp[col], since column moves change Lp),
 * or column -2-col of C from absolute position start on; end is exclusive
 * and has the same meaning. */
struct merge_source {
    int col;
    int start;
    int end;
};

int report(int status, int line, const char *message, cholmod_common *Common,
           bool unless_oom)
{
    return ldlmod::report(UNIT, status, line, message, Common, unless_oom);
}

/* Entries of column c of C: positions [start, end). */
inline void column_range(const cholmod_sparse *C, int c, int *start, int *end)
{
    const int *Cp = static_cast<const int *>(C->p);
    *start = Cp[c];
    *end = C->packed ? Cp[c + 1] : Cp[c] + static_cast<const int *>(C->nz)[c];
}

/* True when every column of C has strictly increasing rows inside 0..n-1. */
bool rows_valid(const cholmod_sparse *C, int n, bool *in_range)
{
    const int *Ci = static_cast<const int *>(C->i);
    *in_range = true;
    bool increasing = true;
    for (int c = 0; c < (int)C->ncol; c++) {
        int start, end;
        column_range(C, c, &start, &end);
        int prev = -1;
        for (int q = start; q < end; q++) {
            const int r = Ci[q];
            if (!(r >= 0 && r < n)) {
                *in_range = false;
                return false;
            }
            if (!(r > prev)) increasing = false;
            prev = r;
        }
    }
    return increasing;
}

/* Merge the listed sources into column j of L in place, from the back: the
 * column holds c0 entries and has room for c1; the result is the sorted union
 * without repeats, new entries valued 0. */
void merge_into_column(int j, int c0, int c1, merge_source *src, int nsrc,
                       cholmod_factor *L, const cholmod_sparse *C)
{
    const int *Lp = static_cast<const int *>(L->p);
    int *Li = static_cast<int *>(L->i);
    double *Lx = static_cast<double *>(L->x);
    const int *Ci = static_cast<const int *>(C->i);

    /* Current (last unread) position of each source, as absolute positions
     * into Li or Ci; a source is used up when its position is below its
     * start. */
    const int *rows[MAXSOURCES];
    int pos[MAXSOURCES], lo[MAXSOURCES];
    for (int t = 0; t < nsrc; t++) {
        if (src[t].col >= 0) {
            rows[t] = Li;
            lo[t] = Lp[src[t].col] + src[t].start;
            pos[t] = Lp[src[t].col] + src[t].end - 1;
        } else {
            rows[t] = Ci;
            lo[t] = src[t].start;
            pos[t] = src[t].end - 1;
        }
    }
    const int pj = Lp[j];
    int old = pj + c0 - 1;   /* last unread old entry */
    int out = pj + c1 - 1;   /* next position written */
    int live = nsrc;
    while (out > old) {
        /* The largest row among the sources still holding rows. */
        int rmax = -1;
        for (int t = 0; t < live; t++) {
            const int r = rows[t][pos[t]];
            if (r > rmax) rmax = r;
        }
        const int rold = (old > pj) ? Li[old] : -1;
        if (rold >= rmax) {
            /* An old entry is the largest: it moves with its value. */
            Li[out] = rold;
            Lx[out] = Lx[old];
            old--;
            for (int t = 0; t < live; t++) {
                if (rows[t][pos[t]] == rold) pos[t]--;
            }
        } else {
            Li[out] = rmax;
            Lx[out] = 0;
            for (int t = 0; t < live; t++) {
                if (rows[t][pos[t]] == rmax) pos[t]--;
            }
        }
        out--;
        /* Drop used-up sources. */
        for (int t = 0; t < live;) {
            if (pos[t] < lo[t]) {
                live--;
                rows[t] = rows[live];
                pos[t] = pos[live];
                lo[t] = lo[live];
            } else {
                t++;
            }
        }
        if (live == 0) break;
    }
}

/* A fresh path record: no columns, no links, bottom row b. */
void init_path(updown_path &P, int source_col, int rank, int pending_at, int b)
{
    P.first = EMPTY;
    P.last = EMPTY;
    P.source_col = source_col;
    P.parent = EMPTY;
    P.child = EMPTY;
    P.sibling = EMPTY;
    P.rank = rank;
    P.order = EMPTY;
    P.first_wcol = EMPTY;
    P.pending_at = pending_at;
    P.bottom_row = b;
}

/* Depth-first ordering of the subtree of path `path`. */
void dfs(updown_path *paths, int k, int path, int *path_order, int *w_order)
{
    if (path < k) {
        paths[path].first_wcol = *w_order;
        paths[path].order = *w_order;
        (*w_order)++;
        return;
    }
    for (int c = paths[path].child; c != EMPTY; c = paths[c].sibling) {
        dfs(paths, k, c, path_order, w_order);
        if (paths[path].first_wcol == EMPTY) {
            paths[path].first_wcol = paths[c].first_wcol;
        }
    }
    paths[path].order = *path_order;
    (*path_order)++;
}

}  // namespace

extern "C" int ldlmod_updown_mask2(int update, cholmod_sparse *C,
                                   const int *colmark, const int *mask,
                                   int maskmark, cholmod_factor *L,
                                   cholmod_dense *X, cholmod_dense *DeltaB,
                                   cholmod_common *Common)
{
    int downdate_ok = 1;

    /* ---------------------------------------------------- input checks */
    if (!ldlmod::common_ok(Common)) return 0;
    if (C == nullptr) return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    if (L == nullptr) return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    if (!ldlmod::factor_type_ok(L)) {
        return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
    }
    if (!(C->xtype == CHOLMOD_REAL && C->x != nullptr)) {
        return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
    }
    if (!C->sorted) {
        return report(CHOLMOD_INVALID, __LINE__, "C must have sorted columns", Common, false);
    }
    if ((int)C->nrow != (int)L->n || L->n > (size_t)INT_MAX || C->ncol > (size_t)INT_MAX) {
        return report(CHOLMOD_INVALID, __LINE__, "C and L dimensions do not match", Common, false);
    }
    const int n = (int)L->n;
    {
        bool in_range;
        if (!rows_valid(C, n, &in_range)) {
            return report(CHOLMOD_INVALID, __LINE__,
                          in_range ? "C must have sorted columns"
                                   : "C row index out of range",
                          Common, false);
        }
    }
    const bool solve = (X != nullptr && DeltaB != nullptr);
    if (solve) {
        if (!ldlmod::real_values(X)) return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
        if (!ldlmod::real_values(DeltaB)) return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
        if (X->nrow != L->n || X->ncol != 1 || DeltaB->nrow != L->n || DeltaB->ncol != 1) {
            return report(CHOLMOD_INVALID, __LINE__, "X and/or DeltaB invalid", Common, false);
        }
    }
    Common->status = CHOLMOD_OK;
    Common->modfl = 0;
    double fl = 0;

    /* ---------------------------------------------------- sizes and workspace */
    const int ncol = (int)C->ncol;
    const size_t maxrank = cholmod_maxrank((size_t)n, Common);
    int k = (ncol < (int)maxrank) ? ncol : (int)maxrank;
    if (k < 0) k = 0;
    int Wdim = Power2[k];
    /* n * Wdim in size_t, checked: n < 2^31 and Wdim <= 8. */
    const size_t wsize = (size_t)n * (size_t)Wdim;
    if (Wdim != 0 && wsize / (size_t)Wdim != (size_t)n) {
        return report(CHOLMOD_TOO_LARGE, __LINE__, "problem too large", Common, false);
    }
    cholmod_allocate_work((size_t)n, (size_t)n, wsize, Common);
    if (Common->status < CHOLMOD_OK || maxrank == 0) return 0;

    /* ---------------------------------------------------- factor form */
    if (L->xtype == CHOLMOD_PATTERN || L->is_super || L->is_ll) {
        cholmod_change_factor(CHOLMOD_REAL, FALSE, FALSE, FALSE, FALSE, L, Common);
        if (Common->status < CHOLMOD_OK) return 0;
    }

    int mark = next_mark(Common);
    if (ncol <= 0 || n == 0) return 1;

    int *Flag = static_cast<int *>(Common->Flag);
    int *Head = static_cast<int *>(Common->Head);
    int *Iwork = static_cast<int *>(Common->Iwork);
    double *W = static_cast<double *>(Common->Xwork);
    const int *Ci = static_cast<const int *>(C->i);
    const double *Cx = static_cast<const double *>(C->x);
    double *Xx = solve ? static_cast<double *>(X->x) : nullptr;
    double *Bx = solve ? static_cast<double *>(DeltaB->x) : nullptr;

    updown_path paths[MAXPATHS];
    updown_path ordered_paths[MAXPATHS];
    merge_source src[MAXSOURCES];
    double Alpha[8];

    for (int k1 = 0; k1 < ncol; k1 += k) {
        if (ncol - k1 < k) {
            k = ncol - k1;
            Wdim = Power2[k];
        }

        /* ------------------------------------------------ leaves */
        int j = n;
        for (int q = 0; q < k; q++) {
            const int c = k1 + q;
            int start, end;
            column_range(C, c, &start, &end);
            const int jq = (end > start) ? Ci[start] : n - 1;
            init_path(paths[q], c, 1, jq, colmark ? colmark[c] : n);
            paths[q].sibling = Head[jq];
            Head[jq] = q;
            if (jq < j) j = jq;
        }
        int npaths = k;

        /* ------------------------------------------------ symbolic walk */
        while (j < n) {
            int *Lp = static_cast<int *>(L->p);
            int *Li = static_cast<int *>(L->i);
            int *Lnz = static_cast<int *>(L->nz);
            int *Lnext = static_cast<int *>(L->next);
            double *Lx = static_cast<double *>(L->x);
            const int pj = Lp[j];
            const int c0 = Lnz[j];
            const int h = Head[j];
            if (h < 0 || h >= npaths) {
                kvr_error(-1, __FILE__, __LINE__, "ldlmod: no path queued at a walked column");
            }

            /* Accumulate column j into DeltaB at its first visit. */
            if (solve && !(Xx[j] == 0)) {
                const double x = Xx[j];
                const int b = colmark ? paths[h].bottom_row : n;
                Bx[j] += x;
                for (int q = pj + 1; q < pj + c0 && Li[q] < b; q++) {
                    Bx[Li[q]] += Lx[q] * x;
                }
                Xx[j] = 0;
            }

            /* The path through j: h goes on when it is alone and not a leaf;
             * otherwise a merged path starts here. */
            int cur;
            const bool merged = !(paths[h].sibling == EMPTY && paths[h].child != EMPTY);
            if (!merged) {
                cur = h;
            } else {
                if (npaths >= MAXPATHS) {
                    kvr_error(-1, __FILE__, __LINE__, "ldlmod: too many paths");
                }
                cur = npaths++;
                init_path(paths[cur], EMPTY, 0, EMPTY, colmark ? paths[h].bottom_row : n);
                paths[cur].first = j;
            }

            /* Sources of new rows: the grown children and the leaves. */
            int nsrc = 0, newrows = 0;
            bool marked = false;
            for (int q = h; q != EMPTY; q = paths[q].sibling) {
                updown_path &Q = paths[q];
                if (merged) {
                    Q.last = Q.child;
                    Q.pending_at = EMPTY;
                    Q.parent = cur;
                    paths[cur].rank += Q.rank;
                }
                merge_source s;
                bool has = false;
                if (Q.child != EMPTY) {
                    const int c = Q.child;
                    if (Head[c] == 1) {
                        Head[c] = EMPTY;
                        s.col = c;
                        s.start = 2;
                        s.end = Lnz[c];
                        has = true;
                    }
                } else if (Q.source_col != EMPTY) {
                    int start, end;
                    column_range(C, Q.source_col, &start, &end);
                    s.col = -2 - Q.source_col;
                    s.start = start + 1;
                    s.end = end;
                    has = true;
                }
                if (!has || s.start >= s.end) continue;
                if (!marked) {
                    for (int q2 = pj; q2 < pj + c0; q2++) Flag[Li[q2]] = mark;
                    marked = true;
                }
                const int *rows = (s.col >= 0) ? Li + Lp[s.col] : Ci;
                int fresh = 0;
                for (int t = s.start; t < s.end; t++) {
                    const int r = rows[t];
                    if (Flag[r] != mark) {
                        Flag[r] = mark;
                        fresh++;
                    }
                }
                if (fresh > 0) {
                    if (nsrc >= MAXSOURCES) {
                        kvr_error(-1, __FILE__, __LINE__, "ldlmod: too many merge sources");
                    }
                    src[nsrc++] = s;
                    newrows += fresh;
                }
            }

            /* Grow column j and merge the new rows in. */
            const int c1 = c0 + newrows;
            if (c1 > c0) {
                if (Lp[Lnext[j]] - Lp[j] < c1) {
                    if (!cholmod_reallocate_column((size_t)j, (size_t)c1, L, Common)) {
                        next_mark(Common);
                        for (int t = 0; t <= n; t++) Head[t] = EMPTY;
                        return 0;
                    }
                    Lp = static_cast<int *>(L->p);
                    Li = static_cast<int *>(L->i);
                    Lnz = static_cast<int *>(L->nz);
                }
                merge_into_column(j, c0, c1, src, nsrc, L, C);
            }
            fl += (4.0 * c1 + 6.0) * paths[cur].rank;
            mark = next_mark(Common);

            /* Queue the current path at the parent of j. */
            int parent = (c1 > 1) ? Li[Lp[j] + 1] : EMPTY;
            updown_path &P = paths[cur];
            P.child = j;
            if (parent != EMPTY) {
                P.pending_at = parent;
                P.sibling = Head[parent];
                Head[parent] = cur;
            } else {
                P.sibling = EMPTY;
                P.pending_at = EMPTY;
                P.last = j;
                parent = n;
            }
            Head[j] = (c1 != c0) ? 1 : EMPTY;
            Lnz[j] = c1;

            /* Next column of the walk. */
            if (P.rank == k) {
                j = parent;
            } else if (parent - j < npaths) {
                int x = j + 1;
                while (x < parent && Head[x] == EMPTY) x++;
                j = x;
            } else {
                int next = parent;
                for (int q = 0; q < npaths; q++) {
                    const int pa = paths[q].pending_at;
                    if (pa != EMPTY && pa < next) next = pa;
                }
                j = next;
            }
        }

        /* ------------------------------------------------ ordering */
        for (int q = 0; q < npaths; q++) {
            paths[q].child = EMPTY;
            paths[q].sibling = EMPTY;
            paths[q].order = EMPTY;
            paths[q].first_wcol = EMPTY;
        }
        for (int q = 0; q < npaths; q++) {
            const int P = paths[q].parent;
            if (P != EMPTY) {
                paths[q].sibling = paths[P].child;
                paths[P].child = q;
            }
        }
        int path_order = k, w_order = 0;
        for (int q = npaths - 1; q >= 0; q--) {
            if (paths[q].order == EMPTY) dfs(paths, k, q, &path_order, &w_order);
        }
        for (int q = 0; q < npaths; q++) ordered_paths[paths[q].order] = paths[q];

        /* ------------------------------------------------ numeric part */
        for (int w = 0; w < k; w++) {
            const updown_path &P = ordered_paths[w];
            int start, end;
            column_range(C, P.source_col, &start, &end);
            for (int q = start; q < end; q++) {
                const int r = Ci[q];
                if (mask == nullptr || mask[r] < maskmark) {
                    W[(ptrdiff_t)r * Wdim + w] = Cx[q];
                }
            }
            Alpha[w] = 1;
        }
        for (int o = k; o < npaths; o++) {
            const updown_path &P = ordered_paths[o];
            ldlmod::Kernel f = ldlmod::kernel(Wdim, P.rank);
            if (f != nullptr) {
                f(update, P.first, P.last, Alpha + P.first_wcol, W + P.first_wcol,
                  L, Common, &downdate_ok);
            }
        }
    }

    /* ---------------------------------------------------- solution update */
    if (solve) {
        int *Lp = static_cast<int *>(L->p);
        int *Li = static_cast<int *>(L->i);
        const int *Lnz = static_cast<const int *>(L->nz);
        const double *Lx = static_cast<const double *>(L->x);
        int top = n;
        for (int c = 0; c < ncol; c++) {
            int start, end;
            column_range(C, c, &start, &end);
            int j = (end > start) ? Ci[start] : n - 1;
            const int b = colmark ? colmark[c] : n;
            int len = 0;
            while (Flag[j] < mark) {
                Iwork[len++] = j;
                Flag[j] = mark;
                if (colmark) Li[Lp[j]] = b;
                if (Lnz[j] > 1) {
                    j = Li[Lp[j] + 1];
                } else {
                    break;
                }
            }
            /* Move the segment, in its order, just below the earlier ones. */
            for (int t = len - 1; t >= 0; t--) Iwork[top - len + t] = Iwork[t];
            top -= len;
        }
        for (int t = top; t < n; t++) {
            const int j = Iwork[t];
            const double x = Bx[j];
            Xx[j] = x;
            Bx[j] = 0;
            const int pj = Lp[j];
            const int end = pj + Lnz[j];
            int b = n;
            if (colmark) {
                b = Li[pj];
                Li[pj] = j;
            }
            for (int q = pj + 1; q < end && Li[q] < b; q++) {
                Bx[Li[q]] -= Lx[q] * x;
            }
        }
        next_mark(Common);
    }

    Common->modfl = fl;
    return downdate_ok;
}

extern "C" int ldlmod_updown(int update, cholmod_sparse *C, cholmod_factor *L,
                             cholmod_common *Common)
{
    return ldlmod_updown_mask2(update, C, nullptr, nullptr, 0, L, nullptr, nullptr, Common);
}

extern "C" int ldlmod_updown_solve(int update, cholmod_sparse *C, cholmod_factor *L,
                                   cholmod_dense *X, cholmod_dense *DeltaB,
                                   cholmod_common *Common)
{
    return ldlmod_updown_mask2(update, C, nullptr, nullptr, 0, L, X, DeltaB, Common);
}

extern "C" int ldlmod_updown_mark(int update, cholmod_sparse *C, const int *colmark,
                                  cholmod_factor *L, cholmod_dense *X,
                                  cholmod_dense *DeltaB, cholmod_common *Common)
{
    return ldlmod_updown_mask2(update, C, colmark, nullptr, 0, L, X, DeltaB, Common);
}

extern "C" int ldlmod_updown_mask(int update, cholmod_sparse *C, const int *colmark,
                                  const int *mask, cholmod_factor *L, cholmod_dense *X,
                                  cholmod_dense *DeltaB, cholmod_common *Common)
{
    return ldlmod_updown_mask2(update, C, colmark, mask, 0, L, X, DeltaB, Common);
}
