// The man page and the bash completion script, made from the commands' own help texts and
// options so that they never drift from what the tool accepts. The build runs the tool to
// write them (partfam --man-page, partfam --bash-completion) and installs the results.
#pragma once

#include <string>

namespace partfam::cli {

std::string ManPage(const std::string& version);
std::string BashCompletion();

} // namespace partfam::cli
