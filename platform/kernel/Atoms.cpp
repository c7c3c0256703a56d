/*
 * Maps texts to 16-bit numbers in two separate tables, one for counted atoms and one for permanent
 * message names. Both are keyed by lowercased text and guarded by one lock, which each function
 * holds for its whole lookup or change. Atoms are indexed by text and by number, and the two maps
 * must change together.
 */
#include "platform/kernel/Atoms.h"

#include <cctype>
#include <map>
#include <mutex>

namespace {

// The cast to unsigned char matters: tolower is undefined for negative char values other than EOF.
std::string Folded(const std::string& S) {
    std::string f(S);
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

constexpr std::size_t MaxAtomLength = 255;
// 0x10000 - 0xC000 = 16384 numbers.
constexpr unsigned SlotCount = 0x10000 - MAXINTATOM;

struct AtomEntry {
    std::string Text;
    unsigned References = 0;
};

struct Tables {
    std::mutex Lock;
    std::map<std::string, ATOM> AtomByText;  // folded text -> atom
    std::map<ATOM, AtomEntry> Atoms;
    unsigned NextSlot = 0;                 // where the search for a free atom starts
    std::map<std::string, UINT> Messages;  // folded name -> number
};

Tables& Tab() {
    static Tables* t = new Tables;  // usable during static destruction
    return *t;
}

}  // namespace

ATOM GlobalAddAtom(const std::string& Text) {
    if (Text.empty() || Text.size() > MaxAtomLength) return 0;
    Tables& t = Tab();
    std::lock_guard<std::mutex> g(t.Lock);
    std::string key = Folded(Text);
    if (auto it = t.AtomByText.find(key); it != t.AtomByText.end()) {
        ++t.Atoms[it->second].References;
        return it->second;
    }
    // Tries each slot once, starting after the last one given out, so a deleted atom's number is
    // not reused at once. After slot 16383 (atom 0xFFFF) the search wraps to slot 0 (0xC000).
    for (unsigned n = 0; n < SlotCount; ++n) {
        unsigned slot = (t.NextSlot + n) % SlotCount;
        auto atom = static_cast<ATOM>(MAXINTATOM + slot);
        if (t.Atoms.count(atom)) continue;
        t.Atoms[atom] = AtomEntry{Text, 1};
        t.AtomByText[key] = atom;
        t.NextSlot = (slot + 1) % SlotCount;
        return atom;
    }
    return 0;
}

ATOM GlobalFindAtom(const std::string& Text) {
    if (Text.empty() || Text.size() > MaxAtomLength) return 0;
    Tables& t = Tab();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.AtomByText.find(Folded(Text));
    return it == t.AtomByText.end() ? 0 : it->second;
}

std::string GlobalGetAtomName(ATOM Atom) {
    Tables& t = Tab();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Atoms.find(Atom);
    return it == t.Atoms.end() ? std::string() : it->second.Text;
}

ATOM GlobalDeleteAtom(ATOM Atom) {
    Tables& t = Tab();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Atoms.find(Atom);
    if (it == t.Atoms.end()) return Atom;
    if (--it->second.References == 0) {
        // Folding the stored text gives the key it was added under. This must precede the erase
        // below, which destroys that text.
        t.AtomByText.erase(Folded(it->second.Text));
        t.Atoms.erase(it);
    }
    return 0;
}

UINT RegisterWindowMessage(const std::string& Name) {
    if (Name.empty()) return 0;
    Tables& t = Tab();
    std::lock_guard<std::mutex> g(t.Lock);
    std::string key = Folded(Name);
    if (auto it = t.Messages.find(key); it != t.Messages.end()) return it->second;
    if (t.Messages.size() >= SlotCount) return 0;
    // The count serves as the next number because names are not removed: the first gets 0xC000,
    // the 16384th 0xFFFF.
    auto n = static_cast<UINT>(REGISTERED_MESSAGE_FIRST + t.Messages.size());
    t.Messages[key] = n;
    return n;
}
