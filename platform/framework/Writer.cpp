/*
 * Turns a component tree into indented text by walking the class information of each component. A
 * single TTextWriter appends to one string: for each object a header line, the published
 * properties, the binary properties and a closing "end". Binary data is first captured through a
 * TWriteFiler, which runs the component's own write callbacks into memory. Properties that cannot
 * be restored or have nothing to refer to produce no line.
 */
#include "platform/framework/Writer.h"

#include <cstdio>
#include <vector>

#include "platform/framework/Classes.h"
#include "platform/framework/NamedInts.h"
#include "platform/framework/Streams.h"

namespace {

// Puts printable runs in quotes, doubles quotes inside them and writes control characters as # and
// their decimal code outside the quotes. A text of a, line feed, b becomes 'a'#10'b', and it's
// becomes 'it''s'. Bytes from 0x20 up, UTF-8 included, pass through unchanged.
std::string Quoted(const std::string& S) {
    std::string out;
    bool open = false;
    for (unsigned char c : S) {
        if (c < 0x20) {
            if (open) out += '\'';
            open = false;
            out += '#';
            out += std::to_string(c);
            continue;
        }
        if (!open) out += '\'';
        open = true;
        out += static_cast<char>(c);
        if (c == '\'') out += '\'';
    }
    if (open) out += '\'';
    // An empty text still needs a value after the equals sign, so it becomes a pair of quotes.
    return out.empty() ? "''" : out;
}

// Collects the raw-bytes properties that have data.
class TWriteFiler : public TFiler {
public:
    struct TItem {
        std::string Name;
        std::vector<std::uint8_t> Bytes;
    };
    void DefineBinaryProperty(const std::string& Name, std::function<void(TStream&)>,
                              std::function<void(TStream&)> Write, bool HasData) override {
        // The read callback is ignored; without data or a write callback the property leaves no
        // item.
        if (!HasData || !Write) return;
        TMemoryStream data;
        Write(data);
        const auto* p = data.Memory();
        // Copies the bytes, as the stream ends with this call.
        Items.push_back(TItem{Name, std::vector<std::uint8_t>(p, p + data.Size())});
    }
    std::vector<TItem> Items;
};

class TTextWriter {
public:
    explicit TTextWriter(TComponent& Root) : FRoot(Root) {}

    std::string Run() {
        WriteObject(FRoot, "");
        return FOut;
    }

private:
    void WriteObject(TComponent& C, const std::string& Indent) {
        FOut += Indent + "object ";
        if (!C.GetName().empty()) FOut += C.GetName() + ": ";
        FOut += C.ClassName() + "\n";
        std::vector<const TClassInfo*> chain;
        // Walks from the actual class up to the root class, inserting at the front, so ancestors'
        // properties come out first.
        for (const TClassInfo* k = &C.ClassType(); k; k = k->Parent) chain.insert(chain.begin(), k);
        for (const TClassInfo* k : chain)
            for (const TPropInfo& p : k->Props) WriteProperty(C, p, Indent + "  ");
        TWriteFiler filer;
        C.DefineProperties(filer);
        for (const auto& item : filer.Items) WriteBytes(item.Name, item.Bytes, Indent + "  ");
        // Only the root's owned components are descended into, so objects nest one level deep.
        if (&C == &FRoot)
            for (int i = 0; i < C.ComponentCount(); ++i) WriteObject(*C.Components(i), Indent + "  ");
        FOut += Indent + "end\n";
    }

    void WriteProperty(TComponent& C, const TPropInfo& P, const std::string& Indent) {
        // Checked before Get is called; a property without a setter could not be read back.
        if (!P.Get || !P.Set || P.Kind == TPropKind::pkEvent) return;
        TPropValue v = P.Get(C);
        std::string text;
        switch (P.Kind) {
            case TPropKind::pkInteger: {
                auto n = std::get<std::int64_t>(v);
                // IntToIdent fills text when it knows a name for the number; otherwise the decimal
                // form is used.
                if (P.TypeName.empty() || !IntToIdent(P.TypeName, n, text)) text = std::to_string(n);
                break;
            }
            case TPropKind::pkBoolean:
                text = std::get<bool>(v) ? "True" : "False";
                break;
            case TPropKind::pkString:
                text = Quoted(std::get<std::string>(v));
                break;
            case TPropKind::pkEnum: {
                auto n = std::get<std::int64_t>(v);
                // The sign is tested before the cast, which would turn -1 into a huge index. With
                // three names, 0 to 2 give names, while 3 and -1 are written as numbers.
                text = n >= 0 && static_cast<std::size_t>(n) < P.EnumNames.size()
                           ? P.EnumNames[static_cast<std::size_t>(n)]
                           : std::to_string(n);
                break;
            }
            case TPropKind::pkSet: {
                text = "[";
                const auto& members = std::get<TSetValue>(v);
                for (std::size_t i = 0; i < members.size(); ++i) text += (i ? ", " : "") + members[i];
                text += "]";
                break;
            }
            case TPropKind::pkComponent: {
                TComponent* target = std::get<TComponent*>(v);
                // Without a name there is nothing to refer to, so the whole line is dropped.
                if (!target || target->GetName().empty()) return;
                text = target->GetName();
                break;
            }
            case TPropKind::pkEvent:
                return;
        }
        FOut += Indent + P.Name + " = " + text + "\n";
    }

    void WriteBytes(const std::string& Name, const std::vector<std::uint8_t>& Bytes, const std::string& Indent) {
        FOut += Indent + Name + " = {";
        for (std::size_t i = 0; i < Bytes.size(); ++i) {
            // Starts a new line before bytes 0, 32, 64 and so on: 33 bytes give one line of 32 and
            // one of 1. No bytes at all give {}.
            if (i % 32 == 0) FOut += "\n" + Indent + "  ";
            // Two digits and the terminating zero.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", Bytes[i]);
            FOut += hex;
        }
        FOut += "}\n";
    }

    TComponent& FRoot;
    std::string FOut;
};

}  // namespace

std::string WriteComponentText(TComponent& Root) { return TTextWriter(Root).Run(); }
