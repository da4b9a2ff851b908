#include "app/run.hpp"

int main(int argc, char** argv) { quorvel::run(argc, argv); }
