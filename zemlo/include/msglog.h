// SPDX-License-Identifier: MIT
#pragma once
// The log library's public interface: a handle on one log window.

#include "cstring.h"

#include <QPointer>
#include <QtGlobal>

#if defined(ZEMLO_LIBRARY)
#define ZEMLO_EXPORT Q_DECL_EXPORT
#else
#define ZEMLO_EXPORT Q_DECL_IMPORT
#endif

class QWidget;
class CMsgLogDlg;

// Create one, call Init once with the window that is to own the log window,
// then hand it lines. All calls belong on the GUI thread. Destroying the
// handle leaves the log window and its text alone; the window goes when its
// owner does.
class ZEMLO_EXPORT CMsgLog
{
public:
    CMsgLog();
    virtual ~CMsgLog();

    // Creates the log window, owned by `pParent`, and shows it at the
    // top-left of the owner's client area. A second call opens a second
    // window, which gets every later line. Returns "CMsgLog".
    CString Init(QWidget *pParent);
    // Adds the line at the end of the log and scrolls to it. Returns 1.
    int Append(CString str);
    // The same for a zero-terminated text. Returns 1.
    int AppendStr(const char *str);
    // Adds the line like Append and returns a copy of it.
    CString Convert(CString str);
    // Empties the log. Returns 1.
    int Clear();

private:
    // Tracks the window so that calls after its owner has gone do nothing.
    QPointer<CMsgLogDlg> m_pDlg;
};
