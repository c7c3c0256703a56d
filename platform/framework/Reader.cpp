/*
 * Turns a parsed description into live components: text goes through ParseStoredObject, then a
 * TReader walks the resulting tree, creating or finding children under one root and handing values
 * to property writers. References to components not yet present are queued and settled after the
 * last child, and Loaded runs after that. Problems with a value travel up as TPropertyFault and
 * gain the component and property name in ReadProperties. A read that throws before the Loaded
 * stage is undone by Abandon. Texts can also be kept in a locked, process-wide table and read by
 * class name.
 */
#include "platform/framework/Reader.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/framework/Classes.h"
#include "platform/framework/NamedInts.h"
#include "platform/framework/Parser.h"
#include "platform/framework/Streams.h"
#include "platform/framework/SysUtils.h"

namespace {

// Raised inside the reader for a value or name it cannot use; turned into an
// EReadError with the component and property named.
struct TPropertyFault {
    std::string Reason;
};

[[noreturn]] void Fault(std::string Reason) { throw TPropertyFault{std::move(Reason)}; }

const char* InvalidValue = "Invalid property value";

// Collects the raw-bytes property of one name that a DefineProperties declares.
class TReadFiler : public TFiler {
public:
    TReadFiler(const std::string& Name, const TStoredValue& Value) : FName(Name), FValue(Value) {}
    void DefineBinaryProperty(const std::string& Name, std::function<void(TStream&)> Read,
                              std::function<void(TStream&)>, bool) override {
        if (Handled || !SameText(Name, FName)) return;
        Handled = true;
        if (FValue.Kind != TStoredValue::vkBinary) Fault(InvalidValue);
        // A declaration with no read callback still counts as handled, so the value is dropped
        // without an error.
        if (!Read) return;
        TMemoryStream data;
        data.WriteBuffer(FValue.Bytes.data(), static_cast<std::int64_t>(FValue.Bytes.size()));
        data.SetPosition(0);
        Read(data);
    }
    bool Handled = false;

private:
    // References into the caller's arguments, so the filer must not outlive the Apply call that
    // builds it.
    const std::string& FName;
    const TStoredValue& FValue;
};

class TReader {
public:
    explicit TReader(TComponent& Root) : FRoot(Root) {}

    void Read(const TStoredObject& Description) {
        CheckRootClass(Description);
        try {
            Begin(FRoot);
            if (!Description.Name.empty()) FRoot.SetName(Description.Name);
            ReadProperties(FRoot, RootName(), Description.Properties);
            for (const TStoredObject& child : Description.Children) ReadChild(child);
            ResolveFixups();
        } catch (...) {
            Abandon();
            throw;
        }
        // Two passes, so that csReading is off for the whole tree before the first Loaded runs and
        // possibly looks at other components.
        for (TComponent* c : FLoading) c->SetState(csReading, false);
        for (TComponent* c : FLoading) c->Loaded();
    }

private:
    struct TFixup {
        TObject* Instance;
        const TPropInfo* Prop;
        std::string Target;
        std::string Context;
    };

    std::string RootName() const { return FRoot.GetName().empty() ? FRoot.ClassName() : FRoot.GetName(); }

    // Walks up from the root's class, so a root of a derived class accepts a description written
    // for its ancestor, while an ancestor is refused a description of the derived class.
    void CheckRootClass(const TStoredObject& Description) {
        for (const TClassInfo* c = &FRoot.ClassType(); c; c = c->Parent)
            if (SameText(c->Name, Description.ClassName)) return;
        throw EReadError("Error reading " + RootName() + ": the description is of class " + Description.ClassName +
                         ", not " + FRoot.ClassName());
    }

    // Must run before the component's properties and children are read: the push order is the
    // order in which Loaded is called later.
    void Begin(TComponent& C) {
        C.SetState(csLoading, true);
        C.SetState(csReading, true);
        FLoading.push_back(&C);
    }

    void ReadChild(const TStoredObject& Description) {
        const std::string context = Description.Name.empty() ? Description.ClassName : Description.Name;
        TComponent* child = nullptr;
        if (Description.Inherited) {
            // The component already belongs to the root, so it is kept out of FCreated and a
            // failed read resets its state without deleting it.
            child = FRoot.FindComponent(Description.Name);
            if (!child) throw EReadError("Error reading " + context + ": no inherited component of that name");
            Begin(*child);
        } else {
            // Checked before anything is built. Children at every depth are looked up on the root,
            // so names share one space across the whole tree.
            if (!Description.Name.empty() && FRoot.FindComponent(Description.Name))
                throw EReadError("Error reading " + context + ": a component named " + Description.Name +
                                 " already exists");
            const TClassInfo& cls = FindClass(Description.ClassName);
            if (!cls.Create)
                throw EReadError("Error reading " + context + ": class " + cls.Name + " cannot be created");
            child = cls.Create(&FRoot);
            if (!child) throw EReadError("Error reading " + context + ": class " + cls.Name + " cannot be created");
            if (child->GetOwner() != &FRoot) FRoot.InsertComponent(child);
            // Recorded before Begin, SetName and the property writers, since a throw from one of
            // them must still lead Abandon to this child.
            FCreated.push_back(child);
            Begin(*child);
            child->SetName(Description.Name);
            if (!Description.Name.empty()) BindField(Description.Name, child);
        }
        ReadProperties(*child, context, Description.Properties);
        for (const TStoredObject& grandChild : Description.Children) ReadChild(grandChild);
    }

    // Tries the root's field first and a component property second. A name that matches neither is
    // no error; the child simply stays unbound.
    void BindField(const std::string& Name, TComponent* Child) {
        if (FRoot.SetFieldAddress(Name, Child)) return;
        const TPropInfo* p = GetPropInfo(FRoot, Name);
        if (p && p->Kind == TPropKind::pkComponent && p->Set) p->Set(FRoot, TPropValue(Child));
    }

    void ReadProperties(TObject& Instance, const std::string& Context, const std::vector<TStoredProperty>& Props) {
        for (const TStoredProperty& p : Props) {
            const std::string where = Context + "." + p.Name;
            try {
                Apply(Instance, p.Name, p.Value, where);
            } catch (const TPropertyFault& f) {
                throw EReadError("Error reading " + where + ": " + f.Reason);
            } catch (Exception& e) {
                // A message that already has the prefix, for example from a writer that runs a
                // nested read, keeps its inner and more exact location.
                if (e.Message().rfind("Error reading ", 0) != 0)
                    e.SetMessage("Error reading " + where + ": " + e.Message());
                // The bare throw raises the same object again, so its own class, such as
                // EConvertError, survives for handlers further up.
                throw;
            }
        }
    }

    // Looks for the full name as a property, then among the names DefineProperties declares, and
    // then as a dotted path. The path is split at its first dot and the rest recurses: A.B.C goes
    // to the object in A with B.C, then to the object in B with C. Where stays the full path for
    // messages.
    void Apply(TObject& Instance, const std::string& Name, const TStoredValue& Value, const std::string& Where) {
        if (const TPropInfo* p = GetPropInfo(Instance, Name)) {
            ApplyValue(Instance, *p, Value, Where);
            return;
        }
        if (auto* persistent = dynamic_cast<TPersistent*>(&Instance)) {
            TReadFiler filer(Name, Value);
            persistent->DefineProperties(filer);
            if (filer.Handled) return;
        }
        // Font.Name on an object whose Font is a component property.
        auto dot = Name.find('.');
        if (dot != std::string::npos) {
            const TPropInfo* head = GetPropInfo(Instance, Name.substr(0, dot));
            if (head && head->Kind == TPropKind::pkComponent) {
                TComponent* inner = GetComponentProp(Instance, head->Name);
                if (!inner) Fault("Property " + head->Name + " holds no object");
                Apply(*inner, Name.substr(dot + 1), Value, Where);
                return;
            }
        }
        Fault("Property " + Name + " does not exist");
    }

    static bool IsIdent(const TStoredValue& V) { return V.Kind == TStoredValue::vkIdent; }

    void ApplyValue(TObject& Instance, const TPropInfo& P, const TStoredValue& V, const std::string& Where) {
        if (!P.Set) Fault("Property " + P.Name + " is read-only");
        switch (P.Kind) {
            case TPropKind::pkInteger: {
                std::int64_t n = 0;
                if (V.Kind == TStoredValue::vkInteger)
                    n = V.Integer;
                else if (!IsIdent(V) || P.TypeName.empty() || !IdentToInt(P.TypeName, V.Text, n))
                    Fault(InvalidValue);
                P.Set(Instance, TPropValue(n));
                return;
            }
            case TPropKind::pkBoolean:
                if (IsIdent(V) && SameText(V.Text, "True"))
                    P.Set(Instance, TPropValue(true));
                else if (IsIdent(V) && SameText(V.Text, "False"))
                    P.Set(Instance, TPropValue(false));
                else
                    Fault(InvalidValue);
                return;
            case TPropKind::pkString:
                if (V.Kind != TStoredValue::vkString) Fault(InvalidValue);
                P.Set(Instance, TPropValue(V.Text));
                return;
            case TPropKind::pkEnum:
                // The value passed on is the position in EnumNames: with names a, b, c the text B
                // gives 1.
                if (IsIdent(V))
                    for (std::size_t i = 0; i < P.EnumNames.size(); ++i)
                        if (SameText(P.EnumNames[i], V.Text)) {
                            P.Set(Instance, TPropValue(static_cast<std::int64_t>(i)));
                            return;
                        }
                Fault(InvalidValue);
            case TPropKind::pkSet: {
                if (V.Kind != TStoredValue::vkSet) Fault(InvalidValue);
                TSetValue members;
                for (const std::string& m : V.Members) {
                    const std::string* found = nullptr;
                    for (const std::string& n : P.EnumNames)
                        if (SameText(n, m)) found = &n;
                    if (!found) Fault(InvalidValue);
                    // Passes on the spelling in EnumNames, not the one in the text, so a member
                    // written fsbold arrives as fsBold if declared that way.
                    members.push_back(*found);
                }
                P.Set(Instance, TPropValue(members));
                return;
            }
            case TPropKind::pkComponent: {
                if (!IsIdent(V)) Fault(InvalidValue);
                if (SameText(V.Text, "nil")) {
                    P.Set(Instance, TPropValue(static_cast<TComponent*>(nullptr)));
                    return;
                }
                if (TComponent* c = FindByName(V.Text)) {
                    P.Set(Instance, TPropValue(c));
                    return;
                }
                // The target may come later in the text. The property stays unset until
                // ResolveFixups, hence after the properties that follow it.
                FFixups.push_back(TFixup{&Instance, &P, V.Text, Where});
                return;
            }
            case TPropKind::pkEvent: {
                if (!IsIdent(V)) Fault(InvalidValue);
                if (SameText(V.Text, "nil")) {
                    P.Set(Instance, TPropValue(TNotifyEvent()));
                    return;
                }
                TNotifyEvent handler = FRoot.MethodAddress(V.Text);
                if (!handler) Fault("Method " + V.Text + " not found");
                P.Set(Instance, TPropValue(handler));
                return;
            }
        }
        Fault(InvalidValue);
    }

    TComponent* FindByName(const std::string& Name) {
        if (SameText(FRoot.GetName(), Name)) return &FRoot;
        return FRoot.FindComponent(Name);
    }

    // Runs once the whole tree exists and still inside the try block of Read, so a name that stays
    // unknown undoes the entire read. Entries are settled in the order they were queued.
    void ResolveFixups() {
        for (const TFixup& f : FFixups) {
            TComponent* c = FindByName(f.Target);
            if (!c) throw EReadError("Error reading " + f.Context + ": unresolved reference to " + f.Target);
            try {
                f.Prop->Set(*f.Instance, TPropValue(c));
            } catch (Exception& e) {
                e.SetMessage("Error reading " + f.Context + ": " + e.Message());
                throw;
            }
        }
        FFixups.clear();
    }

    // Undoes a failed read: new children go, the rest leave the loading state.
    void Abandon() {
        for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) {
            TComponent* c = *it;
            // Clears the root's field before the delete, or it would keep pointing at freed
            // memory.
            if (!c->GetName().empty()) FRoot.SetFieldAddress(c->GetName(), nullptr);
            // The loop below walks FLoading and must not meet a deleted child.
            std::erase(FLoading, c);
            delete c;
        }
        for (TComponent* c : FLoading) {
            c->SetState(csReading, false);
            c->SetState(csLoading, false);
        }
    }

    TComponent& FRoot;
    std::vector<TComponent*> FLoading;  // in stored order, root first
    std::vector<TComponent*> FCreated;  // children this read created
    std::vector<TFixup> FFixups;
};

struct TResources {
    std::mutex Lock;
    std::map<std::string, std::string> Texts;  // key: name in lower case
};

TResources& Resources() {
    static TResources* r = new TResources;  // usable during static destruction
    return *r;
}

std::string Key(std::string_view Name) {
    std::string k(Name);
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

}  // namespace

// The text is parsed in full before Read starts, so a syntax error leaves Root untouched.
void ReadComponentText(TComponent& Root, std::string_view Text) { TReader(Root).Read(ParseStoredObject(Text)); }

void RegisterResource(const std::string& Name, std::string Text) {
    TResources& r = Resources();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Texts[Key(Name)] = std::move(Text);
}

const std::string* FindResource(std::string_view Name) {
    TResources& r = Resources();
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = r.Texts.find(Key(Name));
    // Points at the text inside the map. std::map does not move its entries when others are added,
    // so the pointer survives registrations under other names.
    return it == r.Texts.end() ? nullptr : &it->second;
}

bool ReadComponentResource(TComponent& Instance) {
    // Uses the exact class name and does not try parent classes. False means that no text exists;
    // a failed read raises an exception instead.
    const std::string* text = FindResource(Instance.ClassName());
    if (!text) return false;
    ReadComponentText(Instance, *text);
    return true;
}
