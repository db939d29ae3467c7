#pragma once

#include "modesession.h"

// Changes the stored values of the session's selected mode directly, as a file or a read-back
// would: the views show them, nothing is sent, no undo step is made.
template <typename F> void StoreInSelectedMode(CModeSession& session, F change) {
    CData m(session.CurrentMode());
    change(m);
    session.ReplaceMode(session.CurrentIndex(), m);
}
