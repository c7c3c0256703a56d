// The process's global atom table and its registered window messages.
//
// An atom stands for a text of 1 to 255 characters, compared without regard
// to case; adding a text that is present returns its atom and counts one more
// reference. Registered messages give each name (compared the same way) one
// message number for the life of the process.
#pragma once

#include <string>

#include "platform/mmsys/MMSystem.h"

using ATOM = WORD;

constexpr ATOM MAXINTATOM = 0xC000;
// Registered message numbers lie in [0xC000, 0xFFFF].
constexpr UINT REGISTERED_MESSAGE_FIRST = 0xC000;

// The text's atom (0xC000..0xFFFF), or 0 for an empty or too long text or a full table.
ATOM GlobalAddAtom(const std::string& Text);
// The atom of a text that is present, or 0.
ATOM GlobalFindAtom(const std::string& Text);
// The text of an atom (as first added), or an empty text for an unknown atom.
std::string GlobalGetAtomName(ATOM Atom);
// Drops one reference; the atom goes when none is left. Returns 0 on success
// and the atom itself when it was unknown.
ATOM GlobalDeleteAtom(ATOM Atom);

// The message number registered for Name (the same number for every call
// with that name), or 0 for an empty name or a full table.
UINT RegisterWindowMessage(const std::string& Name);
