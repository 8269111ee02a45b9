/* ========================================================================== */
/* demo_check_util.h: run an example program and read its printed results.   */
/* ========================================================================== */
#ifndef DEMO_CHECK_UTIL_H
#define DEMO_CHECK_UTIL_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace demo_check {

/* What one run of a program left: its exit status (-1 when it did not end
 * normally) and its standard output. */
struct ProgramRun {
    int status = -1;
    std::string out;
};

/* Single-quote s for the shell. */
inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

/* Run prog without arguments in the folder dir and collect its output. */
inline ProgramRun run_in(const std::string &prog, const std::string &dir)
{
    ProgramRun r;
    std::string cmd = "cd " + shell_quote(dir) + " && " + shell_quote(prog);
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
    int w = pclose(p);
    if (w != -1 && WIFEXITED(w)) r.status = WEXITSTATUS(w);
    return r;
}

inline std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool has_line(const std::string &out, const std::string &line)
{
    for (const std::string &l : lines_of(out))
        if (l == line) return true;
    return false;
}

/* The first line that starts with label, or "" when there is none. */
inline std::string line_starting(const std::string &out, const std::string &label)
{
    for (const std::string &l : lines_of(out))
        if (l.compare(0, label.size(), label) == 0) return l;
    return "";
}

/* The listing that follows the line "solution =": one line "index value"
 * per entry, indices 0, 1, ... in order.  Empty when there is no listing;
 * a line out of order or a value that does not parse ends it. */
inline std::vector<double> solution_of(const std::string &out)
{
    std::vector<double> x;
    std::vector<std::string> lines = lines_of(out);
    size_t k = 0;
    while (k < lines.size() && lines[k] != "solution =") k++;
    for (k++; k < lines.size(); k++) {
        long index;
        char rest[64];
        double v;
        if (std::sscanf(lines[k].c_str(), "%ld %lf%63s", &index, &v, rest) != 2 ||
            index != (long)x.size())
            break;
        x.push_back(v);
    }
    return x;
}

/* The number after the first ':' or '=' of the first line that starts with
 * label; NaN when there is none. */
inline double value_after(const std::string &out, const std::string &label)
{
    std::string l = line_starting(out, label);
    size_t at = l.find_first_of(":=", label.size());
    if (at != std::string::npos) {
        char *end = nullptr;
        const char *s = l.c_str() + at + 1;
        double v = std::strtod(s, &end);
        if (end != s) return v;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace demo_check

#endif /* DEMO_CHECK_UTIL_H */
