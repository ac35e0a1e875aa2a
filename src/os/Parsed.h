// Parse results: the value read from bytes, and when they did not parse, why and where.
// Every parser of outside input (control files, queue configurations, mapping files, copy
// records) and the readers of their files answer with one, so callers test failures one
// way and map them onto their own interfaces' false, 0 or -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace lpd {

enum class ParseError : uint8_t {
    None,        // parsed
    Unreadable,  // the file could not be opened or read
    TooLarge,    // larger than the reader's limit: nothing of it was parsed
    NoPrintLine, // a control file that names none of its job's data files to print
    Malformed,   // not of the form the parser reads (a record cut short, a field missing)
};

// The value is there whether or not the parse failed: what the input gave up to the error
// (a control file without a print line still names its owner), or the empty value where
// nothing could be read. Test the result (or `error`) before trusting it.
template <class T> struct Parsed {
    T value{};
    ParseError error = ParseError::None;
    std::size_t at = 0; // the byte the error was found at (the limit, for TooLarge)

    Parsed() = default;
    Parsed(T v) : value(std::move(v)) {}
    Parsed(ParseError e, std::size_t offset, T v = T{})
        : value(std::move(v)), error(e), at(offset) {}

    explicit operator bool() const { return error == ParseError::None; }
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }
};

} // namespace lpd
