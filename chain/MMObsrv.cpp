/*
 * Links observers to an observable with pointers in both directions: the list here and FObservable
 * in the observer. Both destructors go through RemoveObserver, which undoes both sides together,
 * so neither object keeps a pointer to a destroyed partner.
 */
#include "chain/MMObsrv.h"

#include <algorithm>

const TClassInfo& TMMObserver::StaticClass() {
    static const TClassInfo info{"TMMObserver", &TObject::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMMObservable::StaticClass() {
    static const TClassInfo info{"TMMObservable", &TObject::StaticClass(), {}, {}};
    return info;
}

TMMObserver::~TMMObserver() {
    if (FObservable) FObservable->RemoveObserver(this);
}

void TMMObserver::Update(TObject* Data) {
    if (OnNotify) OnNotify(this, Data);
}

TMMObservable::~TMMObservable() {
    while (!FObserverList.empty()) RemoveObserver(FObserverList.back());
}

void TMMObservable::AddObserver(TMMObserver* O) {
    if (!O) return;
    // Adding an observer again to the same observable therefore moves it to the end, making it the
    // first notified, and never lists it twice.
    if (O->FObservable) O->FObservable->RemoveObserver(O);
    O->FObservable = nullptr;
    FObserverList.push_back(O);
    O->FObservable = this;
}

void TMMObservable::RemoveObserver(TMMObserver* O) {
    if (!O || O->FObservable != this) return;
    auto it = std::find(FObserverList.begin(), FObserverList.end(), O);
    if (it != FObserverList.end()) FObserverList.erase(it);
    O->FObservable = nullptr;
}

void TMMObservable::NotifyObservers(TObject* Data) {
    for (std::size_t i = FObserverList.size(); i-- > 0;)
        if (i < FObserverList.size()) FObserverList[i]->Update(Data);
}
