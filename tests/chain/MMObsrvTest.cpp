/*
 * Checks the list that links observables to their observers: the order of registration, the
 * reverse order of notification, the link back from an observer to its observable, and what
 * destroying either side does to the other. The objects are local to each test, so no state passes
 * between tests. Where order matters, handlers append a name to a shared log that is then compared
 * as a whole. The other checks read the observer list and the back link after the calls.
 */
#include "chain/MMObsrv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An observer that writes its name into a shared log when it is told.
class TNamedObserver : public TMMObserver {
public:
    // The handler captures this and a reference to the log. The log must therefore outlive the
    // observer, and a copied object would carry a handler that still writes to the original.
    TNamedObserver(std::string Name, std::vector<std::string>& Log) : FName(std::move(Name)) {
        OnNotify = [this, &Log](TObject* Sender, TObject* Data) {
            // The sender a handler receives is the observer itself, not the observable that was
            // notified.
            EXPECT_EQ(Sender, this) << FName;
            LastData = Data;
            Log.push_back(FName);
        };
    }
    // Starts as null, so comparing it with a real address also proves that the handler ran.
    TObject* LastData = nullptr;

private:
    std::string FName;
};

// Gives a braced list a concrete vector type, which EXPECT_EQ could not deduce; the call's
// parentheses also keep the commas from splitting the macro's arguments.
std::vector<TMMObserver*> List(std::initializer_list<TMMObserver*> Items) { return Items; }

TEST(Observer, NotificationsReachTheNewestObserverFirst) {
    std::vector<std::string> log;
    TMMObservable subject;
    TNamedObserver x("X", log), y("Y", log), z("Z", log);
    subject.AddObserver(&x);
    subject.AddObserver(&y);
    subject.AddObserver(&z);
    TObject data;

    subject.NotifyObservers(&data);

    EXPECT_EQ(log, (std::vector<std::string>{"Z", "Y", "X"}));
    EXPECT_EQ(x.LastData, &data);
    EXPECT_EQ(z.LastData, &data);
}

TEST(Observer, RegistrationCases) {
    // A case starts with A holding X, then Y, and with B empty. The wanted lists are functions
    // because the observers exist only inside the loop, and as plain function pointers they accept
    // only lambdas without captures.
    struct Case {
        const char* Name;
        std::function<void(TMMObservable& A, TMMObservable& B, TMMObserver& X, TMMObserver& Y)> Act;
        std::vector<TMMObserver*> (*WantA)(TMMObserver& X, TMMObserver& Y);
        std::vector<TMMObserver*> (*WantB)(TMMObserver& X, TMMObserver& Y);
        bool XInB;  // else X belongs to A (or to none when A does not hold it)
    } cases[] = {
        {"adding the same observer again moves it to the end",
         [](TMMObservable& A, TMMObservable&, TMMObserver& X, TMMObserver&) { A.AddObserver(&X); },
         [](TMMObserver& X, TMMObserver& Y) {
             return List({&Y, &X});
         },
         [](TMMObserver&, TMMObserver&) { return List({}); }, false},
        {"adding an observer of A to B takes it from A",
         [](TMMObservable&, TMMObservable& B, TMMObserver& X, TMMObserver&) { B.AddObserver(&X); },
         [](TMMObserver&, TMMObserver& Y) { return List({&Y}); },
         [](TMMObserver& X, TMMObserver&) { return List({&X}); }, true},
        {"removing an observer of A from B changes nothing",
         [](TMMObservable&, TMMObservable& B, TMMObserver& X, TMMObserver&) { B.RemoveObserver(&X); },
         [](TMMObserver& X, TMMObserver& Y) {
             return List({&X, &Y});
         },
         [](TMMObserver&, TMMObserver&) { return List({}); }, false},
        {"adding none changes nothing",
         [](TMMObservable& A, TMMObservable&, TMMObserver&, TMMObserver&) { A.AddObserver(nullptr); },
         [](TMMObserver& X, TMMObserver& Y) {
             return List({&X, &Y});
         },
         [](TMMObserver&, TMMObserver&) { return List({}); }, false},
        {"removing none changes nothing",
         [](TMMObservable& A, TMMObservable&, TMMObserver&, TMMObserver&) { A.RemoveObserver(nullptr); },
         [](TMMObserver& X, TMMObserver& Y) {
             return List({&X, &Y});
         },
         [](TMMObserver&, TMMObserver&) { return List({}); }, false},
    };
    for (const Case& k : cases) {
        // Fresh objects keep the cases independent. The observers are declared last and so are
        // destroyed first, while still registered.
        TMMObservable a, b;
        TMMObserver x, y;
        a.AddObserver(&x);
        a.AddObserver(&y);

        k.Act(a, b, x, y);

        EXPECT_EQ(a.GetObserverList(), k.WantA(x, y)) << k.Name;
        EXPECT_EQ(b.GetObserverList(), k.WantB(x, y)) << k.Name;
        EXPECT_EQ(x.GetObservable(), k.XInB ? &b : &a) << k.Name;
        EXPECT_EQ(y.GetObservable(), &a) << k.Name;
    }
}

TEST(Observer, RemovingFreesTheObserver) {
    TMMObservable a;
    TMMObserver x, y;
    a.AddObserver(&x);
    a.AddObserver(&y);
    a.RemoveObserver(&x);
    EXPECT_EQ(x.GetObservable(), nullptr);
    EXPECT_EQ(a.GetObserverList(), List({&y}));
    a.RemoveObserver(&x);  // no longer registered: nothing
    EXPECT_EQ(a.GetObserverList(), List({&y}));
}

TEST(Observer, DestroyingARegisteredObserverUnregistersIt) {
    std::vector<std::string> log;
    TMMObservable a;
    TNamedObserver x("X", log);
    // Held by pointer so that the test can end its life before that of the observable.
    auto y = std::make_unique<TNamedObserver>("Y", log);
    a.AddObserver(&x);
    a.AddObserver(y.get());

    // The destructor alone has to take Y off the list; otherwise the notification below would go
    // through a dangling pointer.
    y.reset();

    EXPECT_EQ(a.GetObserverList(), List({&x}));
    a.NotifyObservers(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"X"}));
}

TEST(Observer, DestroyingTheObservableLeavesItsObserversFree) {
    TMMObserver x, y;
    {
        // The inner scope ends the observable first, so the observers outlive it and must not keep
        // a link to it.
        TMMObservable a;
        a.AddObserver(&x);
        a.AddObserver(&y);
    }
    EXPECT_EQ(x.GetObservable(), nullptr);
    EXPECT_EQ(y.GetObservable(), nullptr);
    TMMObservable b;
    b.AddObserver(&x);  // still usable
    EXPECT_EQ(x.GetObservable(), &b);
}

TEST(Observer, UpdateWithoutHandlerDoesNothing) {
    TMMObservable a;
    TMMObserver x;
    a.AddObserver(&x);
    a.NotifyObservers(nullptr);
    EXPECT_EQ(x.GetObservable(), &a);
}

// Handlers that change the list while a notification runs: the walk keeps to
// the positions it counted and never reaches past the end of the list.
TEST(Observer, HandlersThatChangeTheListDuringANotification) {
    std::vector<std::string> log;
    TMMObservable a;
    TNamedObserver x("X", log), y("Y", log), z("Z", log), late("L", log);
    a.AddObserver(&x);
    a.AddObserver(&y);
    a.AddObserver(&z);
    // Z removes itself and Y: the walk then finds only X.
    z.OnNotify = [&](TObject*, TObject*) {
        log.push_back("Z");
        // Z stands at position 2. With Z and Y gone only X is left, so position 1 is past the end
        // and is skipped, and position 0 gives X.
        a.RemoveObserver(&z);
        a.RemoveObserver(&y);
    };
    a.NotifyObservers(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"Z", "X"}));

    // X adds an observer: it is not told in this round.
    log.clear();
    // With one entry the walk starts at position 0. L is appended at position 1, behind the start,
    // so it is registered but not reached in this round.
    x.OnNotify = [&](TObject*, TObject*) {
        log.push_back("X");
        a.AddObserver(&late);
    };
    a.NotifyObservers(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"X"}));
    EXPECT_EQ(a.GetObserverList(), List({&x, &late}));
}

}  // namespace
