/*
 * Builds the output page for CH_HIGH with its initial size.
 */
#include "highdlg.h"

#include "data.h"

CHighDlg::CHighDlg() : COutputPage(CH_HIGH) {
    resize(DuX(246), DuY(185));
}
