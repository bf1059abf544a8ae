// The ticket manager's subcommands: one table, from which the dispatch in
// dispatch.cpp, the usage lines and --help all come. A new subcommand is a file
// of its own (NAME.h, NAME.cpp with its handler) and a row here.
#ifndef K4_TOOLS_TKTMGR_COMMANDS_H
#define K4_TOOLS_TKTMGR_COMMANDS_H

#include <cstdio>
#include <span>

namespace tktmgr {

// One subcommand.
struct command {
    const char *name;
    // Its arguments, as its usage line shows them after "tktmgr NAME".
    const char *usage;
    // Called as a main: argv[0] is the name, then the command's own
    // arguments. Returns the exit status: 0 success, 1 failure (one-line
    // message on standard error), 2 a usage error.
    int (*run)(int argc, char **argv);
    // What --help says of it: lines that --help starts in the column after
    // the name, every line but the first already indented to that column.
    const char *help;
};

// Every subcommand, in the order the usage lines and --help show them.
std::span<const command> commands();

// The command named `name`, or null.
const command *find_command(const char *name);

// The usage lines: one for each subcommand, then those of --help and
// --version.
void write_usage(std::FILE *to);

// --help: the usage lines, then what each subcommand does and what holds for
// all of them, on standard output.
void write_help();

// The program: argv[1] names the subcommand (or --help, --version), which
// runs as a main with the rest. Returns the exit status.
int run(int argc, char **argv);

}  // namespace tktmgr

#endif
