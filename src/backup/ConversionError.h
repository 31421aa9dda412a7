#pragma once

#include <stdexcept>
#include <string>

// A conversion that cannot go on: the source cannot be read, the destination
// cannot be written, or the user cancelled. what() is a reason a person can
// read, without the program's internals.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
