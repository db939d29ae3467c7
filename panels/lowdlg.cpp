/*
 * Builds the output page for CH_LOW with its initial size.
 */
#include "lowdlg.h"

#include "data.h"

CLowDlg::CLowDlg() : COutputPage(CH_LOW) {
    resize(DuX(284), DuY(208));
}
