#pragma once

namespace quorvel {

/// Runs the program; the process ends inside (exit or restart).
[[noreturn]] void run(int argc, char** argv);

}  // namespace quorvel
