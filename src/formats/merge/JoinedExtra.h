#pragma once

#include <optional>
#include <string>
#include <string_view>

// Two copies' `extra` joined: the kept copy's fields as they are, in their
// order, then the fields only the other copy has, in its order. That is what
// SQLite's json_patch(kept,json_patch(copy,kept)) gives; found here without
// SQLite for the objects conversions write (no spaces, each field once, its
// value a text or a whole number), which are nearly every copy a merge
// meets. nullopt for any other form, which SQLite joins then.
std::optional<std::string> joinedExtra(std::string_view kept, std::string_view copy);
