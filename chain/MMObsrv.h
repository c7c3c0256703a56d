// A minimal observer pair: an observable tells its observers, newest first,
// that something changed; each observer turns the call into its OnNotify.
#pragma once

#include <functional>
#include <vector>

#include "platform/framework/Classes.h"

class TMMObservable;

// Sender is the observer, Data the argument of the notification.
using TMMObserverNotifyEvent = std::function<void(TObject* Sender, TObject* Data)>;

// Registered with at most one observable at a time; GetObservable() always
// names the observable whose list holds it. Destruction unregisters it.
class TMMObserver : public TObject {
    BRISKO_CLASS_INFO
public:
    TMMObserver() = default;
    ~TMMObserver() override;
    TMMObserver(const TMMObserver&) = delete;
    TMMObserver& operator=(const TMMObserver&) = delete;

    // Raises OnNotify (this observer, Data) when it is assigned.
    virtual void Update(TObject* Data);

    TMMObservable* GetObservable() const { return FObservable; }

    TMMObserverNotifyEvent OnNotify;

private:
    friend class TMMObservable;
    TMMObservable* FObservable = nullptr;  // not owned
};

// Keeps its observers in the order they were added; owns the list, not the
// observers. Destruction unregisters every observer and leaves it alive.
class TMMObservable : public TObject {
    BRISKO_CLASS_INFO
public:
    TMMObservable() = default;
    ~TMMObservable() override;
    TMMObservable(const TMMObservable&) = delete;
    TMMObservable& operator=(const TMMObservable&) = delete;

    // Registers O at the end of the list, first unregistering it from the
    // observable that holds it (this one included). Nothing for null.
    void AddObserver(TMMObserver* O);
    // Unregisters O when this observable holds it; otherwise nothing.
    void RemoveObserver(TMMObserver* O);
    // Calls Update (Data) on every observer, the most recently added first.
    // A handler may add or remove observers meanwhile: the walk covers the
    // positions counted at its start, from the last down, skipping those
    // that no longer exist.
    void NotifyObservers(TObject* Data);

    const std::vector<TMMObserver*>& GetObserverList() const { return FObserverList; }

private:
    std::vector<TMMObserver*> FObserverList;
};
