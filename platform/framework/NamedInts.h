// Named integer values for stored descriptions, per integer type name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using TIdentMapEntry = std::pair<std::string, std::int64_t>;

// Adds (or replaces) the names of TypeName's values.
void RegisterIntegerConsts(const std::string& TypeName, std::vector<TIdentMapEntry> Map);
// Name to value, without regard to case; false when the name is not registered.
bool IdentToInt(const std::string& TypeName, const std::string& Ident, std::int64_t& Value);
// Value to its registered name; false when the value has none.
bool IntToIdent(const std::string& TypeName, std::int64_t Value, std::string& Ident);
