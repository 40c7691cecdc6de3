#pragma once

// The one row guard every row loop, export and import, runs its rows under. What one row can
// cause, a statement the server refused (EFIBRefusedError) or a value refused before it reached
// the server (EValueError), is the row's: it goes to AOnRefused and the row did not go through.
// Anything else (a lost connection, a fault of the server or its machine, a usage or mapping
// fault) leaves the loop.

#include "platform/core/tlErrors.h"

// Runs ARow, the part of a row that the row itself can fail, and answers what it answers
// (whether the row went through); false after AOnRefused.
template <class TRow, class TRefused> bool GuardRow(TRow &&ARow, TRefused &&AOnRefused)
{
    try {
        return ARow();
    } catch (const EFIBRefusedError &e) {
        AOnRefused(e);
    } catch (const EValueError &e) {
        AOnRefused(e);
    }
    return false;
}
