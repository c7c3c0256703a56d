/*
 * Translates between names and integers through one locked table, whose type names are matched
 * exactly. Both lookups scan a type's entries in registered order, so the first match wins when
 * two names share a value, and they leave the output argument untouched on failure.
 */
#include "platform/framework/NamedInts.h"

#include <map>
#include <mutex>

#include "platform/framework/Classes.h"

namespace {
struct Table {
    std::mutex Lock;
    std::map<std::string, std::vector<TIdentMapEntry>> Maps;
};
// Built on the first call, so static initializers elsewhere can register names whatever order they
// run in.
Table& Tab() {
    static Table t;
    return t;
}
}  // namespace

void RegisterIntegerConsts(const std::string& TypeName, std::vector<TIdentMapEntry> Map) {
    std::lock_guard<std::mutex> g(Tab().Lock);
    Tab().Maps[TypeName] = std::move(Map);
}

bool IdentToInt(const std::string& TypeName, const std::string& Ident, std::int64_t& Value) {
    std::lock_guard<std::mutex> g(Tab().Lock);
    auto it = Tab().Maps.find(TypeName);
    if (it == Tab().Maps.end()) return false;
    for (const auto& [name, v] : it->second)
        if (SameText(name, Ident)) {
            Value = v;
            return true;
        }
    return false;
}

bool IntToIdent(const std::string& TypeName, std::int64_t Value, std::string& Ident) {
    std::lock_guard<std::mutex> g(Tab().Lock);
    auto it = Tab().Maps.find(TypeName);
    if (it == Tab().Maps.end()) return false;
    for (const auto& [name, v] : it->second)
        if (v == Value) {
            Ident = name;
            return true;
        }
    return false;
}
