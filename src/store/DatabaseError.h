#pragma once

#include <stdexcept>
#include <string>

// A failure of the message store: a connect, a statement or a write that
// SQLite refused. what() carries SQLite's own explanation.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
