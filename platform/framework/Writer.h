// Writing components as stored descriptions (the text of Parser.h).
//
// Root is written with its readable and writable properties (ancestors'
// first, in declaration order) and raw-bytes properties that have data
// (DefineProperties), then each component it owns, in order, the same way.
// Integers with a registered name for the property's type are written by
// name (the device id -1 as MapperId), others as numbers; enumerations and
// sets by their names; component references by name (empty ones are left
// out). Events are not written: a handler's method name is not known.
#pragma once

#include <string>

class TComponent;

std::string WriteComponentText(TComponent& Root);
