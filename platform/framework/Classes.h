// The component framework's object model: TObject with run-time class
// information and published properties, TPersistent, TComponent with
// ownership, component state, removal notification and Loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TObject;
class TComponent;
class TStream;
class TFiler;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---- published properties -------------------------------------------------

enum class TPropKind { pkInteger, pkBoolean, pkString, pkEnum, pkSet, pkComponent, pkEvent };

// A set property's value is the list of its members' names.
using TSetValue = std::vector<std::string>;
using TPropValue = std::variant<std::monostate, std::int64_t, bool, std::string, TSetValue, TComponent*, TNotifyEvent>;

struct TPropInfo {
    std::string Name;
    TPropKind Kind = TPropKind::pkInteger;
    // Integer properties: the type whose registered names apply (e.g. "TMMDeviceId").
    // Enumerations and sets: the type name; EnumNames lists its values in order.
    std::string TypeName;
    std::vector<std::string> EnumNames;
    std::function<TPropValue(const TObject&)> Get;         // may be empty (write-only)
    std::function<void(TObject&, const TPropValue&)> Set;  // may be empty (read-only)
};

struct TClassInfo {
    std::string Name;
    const TClassInfo* Parent = nullptr;
    std::vector<TPropInfo> Props;
    // Creates an instance owned by Owner; set for classes a stored description may name.
    std::function<TComponent*(TComponent* Owner)> Create;

    bool InheritsFrom(const TClassInfo& Other) const;
};

// Declares the run-time class information of a class; define StaticClass() in the .cpp.
#define BRISKO_CLASS_INFO                   \
public:                                     \
    static const TClassInfo& StaticClass(); \
    const TClassInfo& ClassType() const override { return StaticClass(); }

class TObject {
public:
    virtual ~TObject() = default;
    static const TClassInfo& StaticClass();
    virtual const TClassInfo& ClassType() const { return StaticClass(); }
    const std::string& ClassName() const { return ClassType().Name; }
    bool InheritsFrom(const TClassInfo& Cls) const { return ClassType().InheritsFrom(Cls); }
};

// Case-insensitive lookup through the class and its ancestors; null when absent.
const TPropInfo* GetPropInfo(const TObject& Instance, std::string_view Name);
const TPropInfo* FindPropInfo(const TClassInfo& Cls, std::string_view Name);
// Reads a component-valued property; null when absent or not a component property.
TComponent* GetComponentProp(const TObject& Instance, std::string_view Name);
bool SameText(std::string_view A, std::string_view B);

// Builders for property tables.
template <class C, class V>
TPropInfo IntegerProp(std::string Name, V (C::*Getter)() const, void (C::*Setter)(V), std::string TypeName = {}) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkInteger;
    p.TypeName = std::move(TypeName);
    if (Getter)
        p.Get = [Getter](const TObject& o) {
            return TPropValue(static_cast<std::int64_t>((static_cast<const C&>(o).*Getter)()));
        };
    if (Setter)
        p.Set = [Setter](TObject& o, const TPropValue& v) {
            (static_cast<C&>(o).*Setter)(static_cast<V>(std::get<std::int64_t>(v)));
        };
    return p;
}

template <class C>
TPropInfo BooleanProp(std::string Name, bool (C::*Getter)() const, void (C::*Setter)(bool)) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkBoolean;
    if (Getter) p.Get = [Getter](const TObject& o) { return TPropValue((static_cast<const C&>(o).*Getter)()); };
    if (Setter) p.Set = [Setter](TObject& o, const TPropValue& v) { (static_cast<C&>(o).*Setter)(std::get<bool>(v)); };
    return p;
}

template <class C>
TPropInfo StringProp(std::string Name, std::string (C::*Getter)() const, void (C::*Setter)(const std::string&)) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkString;
    if (Getter) p.Get = [Getter](const TObject& o) { return TPropValue((static_cast<const C&>(o).*Getter)()); };
    if (Setter)
        p.Set = [Setter](TObject& o, const TPropValue& v) { (static_cast<C&>(o).*Setter)(std::get<std::string>(v)); };
    return p;
}

// An enumeration property; the value travels as its ordinal (std::int64_t).
template <class C, class E>
TPropInfo EnumProp(std::string Name, std::string TypeName, std::vector<std::string> Names, E (C::*Getter)() const,
                   void (C::*Setter)(E)) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkEnum;
    p.TypeName = std::move(TypeName);
    p.EnumNames = std::move(Names);
    if (Getter)
        p.Get = [Getter](const TObject& o) {
            return TPropValue(static_cast<std::int64_t>((static_cast<const C&>(o).*Getter)()));
        };
    if (Setter)
        p.Set = [Setter](TObject& o, const TPropValue& v) {
            (static_cast<C&>(o).*Setter)(static_cast<E>(std::get<std::int64_t>(v)));
        };
    return p;
}

// A component-valued property (a chain port, for instance).
template <class C, class T>
TPropInfo ComponentProp(std::string Name, T* (C::*Getter)() const, void (C::*Setter)(T*)) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkComponent;
    if (Getter)
        p.Get = [Getter](const TObject& o) {
            return TPropValue(static_cast<TComponent*>((static_cast<const C&>(o).*Getter)()));
        };
    if (Setter)
        p.Set = [Setter](TObject& o, const TPropValue& v) {
            (static_cast<C&>(o).*Setter)(dynamic_cast<T*>(std::get<TComponent*>(v)));
        };
    return p;
}

// A set property kept as a bit mask: bit i stands for Names[i].
template <class C, class M>
TPropInfo SetProp(std::string Name, std::string TypeName, std::vector<std::string> Names, M (C::*Getter)() const,
                  void (C::*Setter)(M)) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkSet;
    p.TypeName = std::move(TypeName);
    p.EnumNames = std::move(Names);
    const std::vector<std::string> names = p.EnumNames;
    if (Getter)
        p.Get = [Getter, names](const TObject& o) {
            auto bits = static_cast<std::uint64_t>((static_cast<const C&>(o).*Getter)());
            TSetValue v;
            for (std::size_t i = 0; i < names.size() && i < 64; ++i)
                if (bits & (std::uint64_t{1} << i)) v.push_back(names[i]);
            return TPropValue(v);
        };
    if (Setter)
        p.Set = [Setter, names](TObject& o, const TPropValue& v) {
            std::uint64_t bits = 0;
            for (const std::string& member : std::get<TSetValue>(v))
                for (std::size_t i = 0; i < names.size() && i < 64; ++i)
                    if (SameText(names[i], member)) bits |= std::uint64_t{1} << i;
            (static_cast<C&>(o).*Setter)(static_cast<M>(bits));
        };
    return p;
}

// A TNotifyEvent property bound to a member field.
template <class C>
TPropInfo EventProp(std::string Name, TNotifyEvent C::*Field) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = TPropKind::pkEvent;
    p.Get = [Field](const TObject& o) { return TPropValue(static_cast<const C&>(o).*Field); };
    p.Set = [Field](TObject& o, const TPropValue& v) { static_cast<C&>(o).*Field = std::get<TNotifyEvent>(v); };
    return p;
}

// ---- TPersistent / TComponent ---------------------------------------------

// Declares the properties a class stores beyond its published ones, such as
// raw bytes (see Reader.h / Writer.h).
class TFiler {
public:
    virtual ~TFiler() = default;
    // Read gets the stored bytes; Write puts them; HasData says whether there
    // is anything to store.
    virtual void DefineBinaryProperty(const std::string& Name, std::function<void(TStream&)> Read,
                                      std::function<void(TStream&)> Write, bool HasData) = 0;
};

class TPersistent : public TObject {
    BRISKO_CLASS_INFO
public:
    // Copies Source into this object. The base asks Source (AssignTo) and
    // raises EConvertError "Cannot assign a <Source class> to a <class>" when
    // neither side knows how (Source null: "Cannot assign a nil to a ...").
    virtual void Assign(const TPersistent* Source);
    virtual void DefineProperties(TFiler& Filer);

protected:
    virtual void AssignTo(TPersistent* Dest) const;
};

enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
};
using TComponentState = unsigned;

enum class TOperation { opInsert, opRemove };

// A component is destroyed with delete; its owner deletes it with itself.
// Removal notifications reach other components while the dying one is being
// destroyed: receivers may compare the pointer, never call into it.
class TComponent : public TPersistent {
    BRISKO_CLASS_INFO
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* GetOwner() const { return FOwner; }
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    TComponentState ComponentState() const { return FComponentState; }
    bool HasState(TComponentStateFlag Flag) const { return (FComponentState & Flag) != 0; }
    void SetState(TComponentStateFlag Flag, bool On);

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }
    TComponent* FindComponent(std::string_view Name) const;

    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Asks to be told (Notification opRemove) when AComponent is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);
    void DestroyComponents();
    // Marks this component and its owned components as being destroyed.
    void Destroying();

    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Called once after all stored properties were applied.
    virtual void Loaded();
    // The handler a stored description names for an event of a component this
    // one owns (the root's published method Name); empty when there is none.
    virtual TNotifyEvent MethodAddress(std::string_view Name);
    // Offers a component created while reading a stored description to the
    // root's published field of that name; true when a field took it.
    virtual bool SetFieldAddress(std::string_view Name, TComponent* Instance);

private:
    TComponent* FOwner = nullptr;
    std::string FName;
    TComponentState FComponentState = 0;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};

// ---- class registry ---------------------------------------------------------

// Makes a class findable by name for stored descriptions (needs Create).
void RegisterClass(const TClassInfo& Cls);
void UnRegisterClass(const TClassInfo& Cls);
// The registered class of that name (without regard to case), or null.
const TClassInfo* GetClass(std::string_view Name);
// As GetClass, but raises EClassNotFound "Class <Name> not found".
const TClassInfo& FindClass(std::string_view Name);
