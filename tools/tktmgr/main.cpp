// tktmgr: the ticket manager. The dispatch and every command are the
// library tktmgr_commands (dispatch.cpp); this file is only its entry.
#include "tools/tktmgr/commands.h"

int main(int argc, char **argv) { return tktmgr::run(argc, argv); }
