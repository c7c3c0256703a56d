// Reading stored descriptions (Parser.h) into components.
//
// The root's own properties are applied first, in stored order, then each
// child object: its class is found in the class registry (RegisterClass) and
// created with the root as owner, named, offered to the root's published
// field of that name (TComponent::SetFieldAddress, or a component property
// of the root with that name), and its properties are applied in stored
// order, each through its property writer. Values are resolved by property
// kind: integers from numbers or the registered names of the property's type
// (NamedInts.h), booleans from True/False, enumerations and sets by their
// names (TPropInfo::EnumNames), events through the root's MethodAddress,
// component references by name among the root's components (references to
// components read later are resolved at the end), raw bytes through
// DefineProperties. Names compare without regard to case. While reading,
// every component has csLoading and csReading; at the end Loaded runs for the
// root and then for each child in stored order.
//
// Errors raise EReadError "Error reading <component>.<property>: <reason>";
// an exception of the Exception family raised by a property writer passes on
// with the same prefix added to its message. Children created by a read that
// fails are destroyed again.
#pragma once

#include <string>
#include <string_view>

class TComponent;

// Applies Text to Root (see above).
void ReadComponentText(TComponent& Root, std::string_view Text);

// Descriptions kept under a name, such as a form class's name.
void RegisterResource(const std::string& Name, std::string Text);
// The text registered under Name (without regard to case), or null.
const std::string* FindResource(std::string_view Name);
// Reads the description registered under the name of Instance's class;
// false when there is none.
bool ReadComponentResource(TComponent& Instance);
