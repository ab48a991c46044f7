#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// The command-line run. args[0] is the path the program was started under.
// Returns the exit status: 0 done, 1 input/number/output failure, 2 usage error.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// run_cli on the process's arguments and standard streams.
int main_cli(int argc, char** argv);

// The program's name as shown in the usage line and by -v: the last component of argv[0].
std::string program_name(std::string_view argv0);

// The usage line and the full help text, built from the option table.
std::string usage_line(std::string_view prog);
std::string help_text(std::string_view prog);

}  // namespace korvelin
