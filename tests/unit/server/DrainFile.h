// What a shell command wrote to a temporary stream, read and then emptied, so that the
// next command's output is read on its own.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

namespace lpd::test {

inline std::string Drain(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text.push_back(char(c));
    std::rewind(f);
    (void)::ftruncate(::fileno(f), 0);
    return text;
}

} // namespace lpd::test
