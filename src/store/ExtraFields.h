#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The fields of an `extra` (a message's or a part's: a JSON object of the
// source's other fields, by name), in the object's order. A text is given
// unescaped, a number as written, true and false as those words; a null is
// left out. Text that is not such an object gives no fields at all.
using ExtraFields = std::vector<std::pair<std::string, std::string>>;
ExtraFields readExtraFields(std::string_view json);

// The value of `name` among `fields`, or nullptr.
const std::string* findExtraField(const ExtraFields& fields, std::string_view name);
