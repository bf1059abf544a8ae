// k4keyfile: a service's key file without a text editor. `add` copies the
// service's line from the KDC's database into the key file, `list` shows
// which principals and key versions a key file holds. The command line is
// here; what is read, checked and written is in keyfile.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/peer_io.h"
#include "tools/k4keyfile/keyfile.h"

namespace k4keyfile {

namespace {

const char USAGE[] =
    "usage: k4keyfile add --db KDC-DATABASE --keyfile FILE NAME[.INSTANCE][@REALM]\n"
    "       k4keyfile list FILE\n"
    "       k4keyfile -h|--help\n"
    "       k4keyfile --version\n";

[[noreturn]] void usage_error(const std::string &why)
{
    peers::log_line("%s", why.c_str());
    peers::usage_exit(2);
}

int run_add(int argc, char **argv)
{
    std::string db, keyfile, who;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--db" || arg == "--keyfile") {
            if (i + 1 == argc)
                usage_error(arg + " needs a file");
            (arg == "--db" ? db : keyfile) = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-')
            usage_error("unknown option " + arg);
        else if (!who.empty())
            usage_error("add takes one principal; \"" + arg + "\" is a second");
        else
            who = arg;
    }
    if (db.empty() || keyfile.empty() || who.empty())
        usage_error("add needs --db KDC-DATABASE, --keyfile FILE and the principal");
    principal p;
    std::string done, error;
    if (parse_principal(who, &p, &error) != 0)
        usage_error(error);
    if (add_key(db, p, keyfile, &done, &error) != 0) {
        peers::log_line("%s", error.c_str());
        return 1;
    }
    std::printf("%s\n", done.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_list(int argc, char **argv)
{
    if (argc != 3 || argv[2][0] == '-')
        usage_error("list takes the key file and nothing else");
    std::string out, warning, error;
    if (list_keys(argv[2], &out, &warning, &error) != 0) {
        peers::log_line("%s", error.c_str());
        return 1;
    }
    if (!warning.empty())
        peers::log_line("%s", warning.c_str());
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int run(int argc, char **argv)
{
    peers::set_program("k4keyfile", USAGE);
    if (argc < 2)
        usage_error("name a command: add or list");
    std::string command = argv[1];
    if (command == "-h" || command == "--help")
        peers::usage_exit(0);
    if (command == "--version" && argc == 2)
        peers::version_exit();
    if (command == "add")
        return run_add(argc, argv);
    if (command == "list")
        return run_list(argc, argv);
    usage_error("unknown command " + command + "; the commands are add and list");
}

}  // namespace

}  // namespace k4keyfile

int main(int argc, char **argv) { return k4keyfile::run(argc, argv); }
