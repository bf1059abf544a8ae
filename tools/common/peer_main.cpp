/* see peer_main.h */
#include "tools/common/peer_main.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "tools/common/peer_io.h"

namespace peers {

// Turns a table of options into getopt_long's form and runs a peer from bound socket to stop. The
// option builders return closures that write through the pointers they were given, so those
// targets must outlive the parsing. parse_peer_options maps each code back to its table entry and
// calls apply; a false result ends the program through usage_error. run_peer hands the socket to
// ready whenever wait_readable reports input.
peer_option flag_option(const char *name, bool *flag)
{
    return {name, false, [flag](const char *) {
                *flag = true;
                return true;
            }};
}

// *out is written only for an accepted value, so what it held before serves as the default; given
// twice, the last one wins.
peer_option number_option(const char *name, long long min, long long max, long long *out)
{
    return {name, true, [min, max, out](const char *value) { return parse_number(value, min, max, out) == 0; }};
}

peer_option text_option(const char *name, std::string *out)
{
    return {name, true, [out](const char *value) {
                *out = value;
                return true;
            }};
}

peer_option listen_option(::sockaddr_in *out, bool *seen)
{
    return {"listen", true, [out, seen](const char *value) {
                *seen = true;
                return parse_listen(value, out) == 0;
            }};
}

void usage_error(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Passed through "%s" so that a percent sign in the user's argument is not read as a format.
    // Text past 511 characters is cut.
    log_line("%s", text);
    usage_exit(2);
}

int parse_peer_options(int argc, char **argv, const std::vector<peer_option> &options)
{
    // getopt_long hands back the option's index plus one; one past them all is --help.
    std::vector<::option> longopts;
    for (std::size_t i = 0; i < options.size(); i++)
        longopts.push_back({options[i].name, options[i].takes_value ? required_argument : no_argument, nullptr,
                            static_cast<int>(i + 1)});
    const int help = static_cast<int>(options.size() + 1);
    const int version = help + 1;
    longopts.push_back({"help", no_argument, nullptr, help});
    longopts.push_back({"version", no_argument, nullptr, version});
    longopts.push_back({nullptr, 0, nullptr, 0});

    int applied = 0;
    opterr = 0;
    int ch;
    // The leading ':' makes a missing value ':' rather than '?'.
    while ((ch = getopt_long(argc, argv, ":h", longopts.data(), nullptr)) != -1) {
        if (ch == help || ch == 'h')
            usage_exit(0);
        if (ch == version)
            version_exit();
        // optind has moved past the option it complains of.
        const char *given = argv[optind - 1];
        char short_name[3] = {'-', static_cast<char>(optopt), '\0'};
        if (ch == '?')
            usage_error("unknown option %s", optopt != 0 ? short_name : given);
        if (ch == ':')
            usage_error("%s wants a value", given);
        if (ch < 1 || ch > static_cast<int>(options.size()))
            usage_error("unknown option %s", given);
        const peer_option &o = options[static_cast<std::size_t>(ch - 1)];
        if (!o.apply(o.takes_value ? optarg : nullptr))
            usage_error("--%s cannot take the value \"%s\"", o.name, optarg != nullptr ? optarg : "");
        applied++;
    }
    if (optind != argc)
        usage_error("unexpected argument \"%s\"", argv[optind]);
    return applied;
}

int load_peer_keys(const std::string &path, key_db *db)
{
    std::string error;
    if (load_key_db(path, db, &error) != 0) {
        log_line("%s", error.c_str());
        return 1;
    }
    return 0;
}

int run_peer(int type, const ::sockaddr_in &listen, const std::function<int()> &prepare,
             const std::function<bool(int fd)> &ready)
{
    std::string error;
    int fd = bind_socket(type, listen, &error);
    if (fd < 0) {
        log_line("%s", error.c_str());
        return 1;
    }
    if (prepare && prepare() != 0) {
        ::close(fd);
        return 1;
    }
    // Installed before the announcement: a signal sent as soon as the line is seen already gets an
    // orderly stop.
    if (install_stop_handlers() != 0) {
        log_line("cannot install the signal handlers: %s", std::strerror(errno));
        ::close(fd);
        return 1;
    }
    announce_listening(fd);
    // Without a time limit the wait gives only 1 or -1, so a failed poll ends the run like a stop,
    // with 0. ready must consume the pending input, or the next wait returns at once.
    while (wait_readable(fd, -1) == 1)
        if (!ready(fd))
            break;
    log_line("stopping");
    ::close(fd);
    return 0;
}

}  // namespace peers
