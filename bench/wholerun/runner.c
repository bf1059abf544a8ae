/* Timing runner of the whole-run benchmark. Runs several commands in turns,
 * a warm-up and then RUNS timed rounds, each command once a round, so that
 * every command sees the same state of the machine; reports per command the
 * median wall time (fork to reaped) and the median peak resident set.
 * A command's set-up (a shell line, not timed) runs right before each of its
 * runs. A command's leading NAME=VALUE words set its environment, so no
 * extra program (env, a shell) is timed with it. It measures only;
 * bench/wholerun.sh prepares the realm and the bytes.
 *
 * Interrupted or terminated (SIGINT, SIGTERM, SIGHUP), it passes the signal
 * to the command or set-up running then and ends by that signal only once
 * every process started under it has ended: it is their reaper (on Linux),
 * so that a set-up's shell ending first leaves no ticket manager of it
 * behind to make or fill an area after the script has removed them all. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#define MAX_CASES 8
#define MAX_ARGS 64
#define MAX_RUNS 10000

struct bench_case {
    const char *name;
    const char *setup; /* "-": none */
    char *argv[MAX_ARGS];
    double *wall_ms;
    long *rss_kib;
};

static void
usage(void)
{
    fprintf(stderr, "usage: k4-runner RUNS WARMUP NAME SETUP COMMAND [NAME SETUP COMMAND]...\n");
    exit(2);
}

static void
split_words(char *line, char **argv)
{
    int n = 0;
    for (char *w = strtok(line, " \t"); w != NULL; w = strtok(NULL, " \t")) {
        if (n == MAX_ARGS - 1)
            usage();
        argv[n++] = w;
    }
    if (n == 0)
        usage();
    argv[n] = NULL;
}

static double
now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
static volatile sig_atomic_t stop_signal;

static void
note_signal(int sig)
{
    stop_signal = sig;
}

/* Catches the ending signals, without restarting a wait they interrupt. */
static void
catch_ending_signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; i++)
        sigaction(ending_signals[i], &sa, NULL);
}

/* Once a signal came: waits until everything started under the runner has
 * ended (the orphans of a set-up's shell are its children too), then ends
 * by that signal, so that the script sees how it ended. */
static void
stop_if_signalled(void)
{
    int sig = stop_signal;
    if (sig == 0)
        return;
    while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
    }
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

/* Forks a child with the signals as a program started from the terminal
 * has them (a background job of a script starts with SIGINT ignored). */
static pid_t
start_child(void)
{
    pid_t pid;
    stop_if_signalled();
    pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; i++)
            signal(ending_signals[i], SIG_DFL);
    }
    return pid;
}

/* Waits for the child; a signal meanwhile is passed on to it, and the
 * runner stops once it has ended. */
static void
wait_child(pid_t pid, int *status, struct rusage *usage)
{
    int passed = 0;
    while (wait4(pid, status, 0, usage) != pid) {
        if (errno != EINTR) {
            perror("wait4");
            exit(1);
        }
        if (stop_signal != 0 && !passed) {
            kill(pid, stop_signal);
            passed = 1;
        }
    }
    stop_if_signalled();
}

/* One run: set-up, then the command with its output thrown away. */
static void
run_once(const struct bench_case *c, double *wall, long *rss)
{
    struct rusage usage_of_child;
    int status;
    double start;
    pid_t pid;

    if (strcmp(c->setup, "-") != 0) {
        pid = start_child();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", c->setup, (char *)NULL);
            _exit(127);
        }
        wait_child(pid, &status, &usage_of_child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "k4-runner: set-up of %s failed: %s\n", c->name, c->setup);
            exit(1);
        }
    }
    start = now_ms();
    pid = start_child();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        char *const *argv = c->argv;
        dup2(null, 1);
        dup2(null, 2);
        for (; *argv != NULL && strchr(*argv, '=') != NULL; argv++)
            putenv(*argv);
        if (*argv == NULL)
            _exit(126);
        execvp(argv[0], argv);
        _exit(127);
    }
    wait_child(pid, &status, &usage_of_child);
    *wall = now_ms() - start;
    *rss = usage_of_child.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "k4-runner: %s failed (status %d): %s\n", c->name, status, c->argv[0]);
        exit(1);
    }
}

static int
cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static int
cmp_long(const void *a, const void *b)
{
    long x = *(const long *)a, y = *(const long *)b;
    return (x > y) - (x < y);
}

static double
median_double(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, cmp_double);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double
median_long(long *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, cmp_long);
    return n % 2 ? (double)v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

int
main(int argc, char **argv)
{
    struct bench_case cases[MAX_CASES];
    int runs, warmup, ncases = 0;
    char *end;

    if (argc < 6 || (argc - 3) % 3 != 0)
        usage();
#ifdef __linux__
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    catch_ending_signals();
    runs = (int)strtol(argv[1], &end, 10);
    if (*end != '\0' || runs < 1 || runs > MAX_RUNS)
        usage();
    warmup = (int)strtol(argv[2], &end, 10);
    if (*end != '\0' || warmup < 0 || warmup > MAX_RUNS)
        usage();
    for (int i = 3; i < argc; i += 3) {
        struct bench_case *c = &cases[ncases];
        if (ncases == MAX_CASES)
            usage();
        c->name = argv[i];
        c->setup = argv[i + 1];
        split_words(argv[i + 2], c->argv);
        c->wall_ms = calloc((size_t)runs, sizeof *c->wall_ms);
        c->rss_kib = calloc((size_t)runs, sizeof *c->rss_kib);
        if (c->wall_ms == NULL || c->rss_kib == NULL) {
            perror("calloc");
            return 1;
        }
        ncases++;
    }

    for (int round = 0; round < warmup + runs; round++) {
        for (int k = 0; k < ncases; k++) {
            double wall;
            long rss;
            run_once(&cases[k], &wall, &rss);
            if (round >= warmup) {
                cases[k].wall_ms[round - warmup] = wall;
                cases[k].rss_kib[round - warmup] = rss;
            }
        }
    }

    printf("%-16s %6s %12s %12s %12s %14s\n", "case", "runs", "wall-ms-med", "wall-ms-min",
           "wall-ms-max", "peak-rss-kib");
    for (int k = 0; k < ncases; k++) {
        struct bench_case *c = &cases[k];
        double med = median_double(c->wall_ms, runs);
        printf("%-16s %6d %12.3f %12.3f %12.3f %14.0f\n", c->name, runs, med, c->wall_ms[0],
               c->wall_ms[runs - 1], median_long(c->rss_kib, runs));
    }
    return 0;
}
