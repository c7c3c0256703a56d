/*
 * Walks parent-linked class records to answer type and property questions, keeps the ownership
 * tree of components, and holds a locked list of classes that can be looked up by name. Components
 * are tied together by two kinds of links: owner to owned, and mutual free-notification entries
 * stored on both sides. Removing or destroying a component sends opRemove along these links before
 * they are dropped, so holders of a pointer can clear it. Property lookup and the registry share
 * SameText, which makes names case-insensitive throughout.
 */
#include "platform/framework/Classes.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/framework/SysUtils.h"

bool TClassInfo::InheritsFrom(const TClassInfo& Other) const {
    // Compares addresses, not names, so a class counts as its own descendant and each class must
    // keep a single TClassInfo object.
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == &Other) return true;
    return false;
}

const TClassInfo& TObject::StaticClass() {
    static const TClassInfo info{"TObject", nullptr, {}, {}};
    return info;
}

const TClassInfo& TPersistent::StaticClass() {
    // Asking the parent for its record here builds it first, whatever order static initialisation
    // takes.
    static const TClassInfo info{"TPersistent", &TObject::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TComponent::StaticClass() {
    static const TClassInfo info{"TComponent", &TPersistent::StaticClass(), {}, {}};
    return info;
}

bool SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    // tolower is undefined for negative values, hence the cast of each char to unsigned char.
    for (size_t i = 0; i < A.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

const TPropInfo* FindPropInfo(const TClassInfo& Cls, std::string_view Name) {
    // The nearest class is searched first, so a property redeclared in a descendant hides the
    // ancestor's one of the same name.
    for (const TClassInfo* c = &Cls; c; c = c->Parent)
        for (const TPropInfo& p : c->Props)
            if (SameText(p.Name, Name)) return &p;
    return nullptr;
}

const TPropInfo* GetPropInfo(const TObject& Instance, std::string_view Name) {
    return FindPropInfo(Instance.ClassType(), Name);
}

TComponent* GetComponentProp(const TObject& Instance, std::string_view Name) {
    const TPropInfo* p = GetPropInfo(Instance, Name);
    if (!p || p->Kind != TPropKind::pkComponent || !p->Get) return nullptr;
    TPropValue v = p->Get(Instance);
    // A null result can also mean that the property exists but holds no component.
    if (auto* c = std::get_if<TComponent*>(&v)) return *c;
    return nullptr;
}

void TPersistent::Assign(const TPersistent* Source) {
    if (Source) {
        // Second half of a double dispatch: a class can support copying by overriding Assign on
        // the target or AssignTo on the source. The base AssignTo raises.
        Source->AssignTo(this);
        return;
    }
    throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) const {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + (Dest ? Dest->ClassName() : std::string("nil")));
}

void TPersistent::DefineProperties(TFiler&) {}

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Tell everyone who asked; each removes its own entry from our list.
    while (!FFreeNotifies.empty()) {
        TComponent* c = FFreeNotifies.back();
        // Popped before the call, so the loop advances even if the receiver edits the list.
        FFreeNotifies.pop_back();
        auto& theirs = c->FFreeNotifies;
        // Without this, c would later notify a component that is already gone.
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
        c->Notification(this, TOperation::opRemove);
    }
    // Derived parts are already destroyed here, so the removals reach this object's base
    // Notification, not an override.
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetState(TComponentStateFlag Flag, bool On) {
    if (On)
        FComponentState |= Flag;
    else
        FComponentState &= ~static_cast<unsigned>(Flag);
}

TComponent* TComponent::FindComponent(std::string_view Name) const {
    // Unnamed components have an empty FName and would otherwise match.
    if (Name.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, Name)) return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (!AComponent || AComponent->FOwner == this) return;
    // Leaving the old owner first keeps a component in one owner's list at a time.
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it == FComponents.end()) return;
    // The owner and every component it owns hear of the removal.
    Notification(AComponent, TOperation::opRemove);
    // Iterates over a copy because a receiver may change FComponents; for the same reason the
    // iterator is looked up again afterwards.
    for (TComponent* c : std::vector<TComponent*>(FComponents))
        if (c != AComponent) c->Notification(AComponent, TOperation::opRemove);
    it = std::find(FComponents.begin(), FComponents.end(), AComponent);
    if (it != FComponents.end()) FComponents.erase(it);
    // Cleared last, so receivers still see the old owner during the notifications.
    AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    auto& theirs = AComponent->FFreeNotifies;
    // The link is mutual: whichever of the two dies first tells the other. Repeated calls add no
    // duplicates.
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (!AComponent) return;
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
    auto& theirs = AComponent->FFreeNotifies;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // Detaching first notifies while the component is still whole, and clears FOwner so its
        // destructor does not call back here. The last inserted goes first.
        RemoveComponent(c);
        delete c;
    }
}

void TComponent::Destroying() {
    if (HasState(csDestroying)) return;
    // Set before descending, so a repeated call stops at once.
    SetState(csDestroying, true);
    for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Loaded() { SetState(csLoading, false); }

TNotifyEvent TComponent::MethodAddress(std::string_view) { return {}; }

bool TComponent::SetFieldAddress(std::string_view, TComponent*) { return false; }

namespace {
struct ClassRegistry {
    std::mutex Lock;
    std::vector<const TClassInfo*> Classes;
};
ClassRegistry& Registry() {
    static ClassRegistry* r = new ClassRegistry;  // usable during static destruction
    return *r;
}
}  // namespace

void RegisterClass(const TClassInfo& Cls) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    // Stores the address, so Cls must outlive its registration. Duplicates are detected by
    // address; of two classes with equal names, GetClass returns the one registered first.
    if (std::find(r.Classes.begin(), r.Classes.end(), &Cls) == r.Classes.end()) r.Classes.push_back(&Cls);
}

void UnRegisterClass(const TClassInfo& Cls) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Classes.erase(std::remove(r.Classes.begin(), r.Classes.end(), &Cls), r.Classes.end());
}

const TClassInfo* GetClass(std::string_view Name) {
    ClassRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    for (const TClassInfo* c : r.Classes)
        if (SameText(c->Name, Name)) return c;
    return nullptr;
}

const TClassInfo& FindClass(std::string_view Name) {
    if (const TClassInfo* c = GetClass(Name)) return *c;
    throw EClassNotFound("Class " + std::string(Name) + " not found");
}
