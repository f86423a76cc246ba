// The command line: commands, options, help texts with examples, and the one-line error rule.
#pragma once

namespace tqhostcli {

// Runs tqhost with these arguments; answers the exit status (0 success,
// 1 a diff outside its tolerance, 2 an error, reported as one line on stderr).
int RunCli(int argc, char** argv);

}  // namespace tqhostcli
