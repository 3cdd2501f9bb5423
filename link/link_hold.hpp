#pragma once
// The one way to keep the poll thread off the controller link while an
// operation of several exchanges owns it. Holders are counted: Halt_Flag is 1
// while any LinkHold holds and drops to 0 only when the last one lets go, so
// an operation that ends never lifts the pause another one still needs (an
// upload on the poll thread ending while a technician's dialog holds the link,
// say). Nothing else stores to Halt_Flag.

class LinkHold {
public:
    enum class Start { Held, Released };

    // Holds from construction unless told otherwise; lets go at destruction.
    explicit LinkHold(Start start = Start::Held);
    ~LinkHold();
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;

    // Each instance counts once: take() on a held guard and release() on a
    // released one do nothing.
    void take();
    void release();
    bool held() const;

private:
    // The reset round it was taken in (0: not held). A test's reset starts a
    // new round: a hold from before it then counts as let go.
    unsigned generation_ = 0;
};

// How many guards hold the link now.
int LinkHolders();
