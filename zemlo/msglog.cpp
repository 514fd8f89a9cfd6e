// SPDX-License-Identifier: MIT
#include "msglog.h"

#include "msglogdlg.h"

CMsgLog::CMsgLog() = default;

CMsgLog::~CMsgLog() = default;

CString CMsgLog::Init(QWidget *pParent)
{
    m_pDlg = new CMsgLogDlg(nullptr);
    m_pDlg->Create(pParent);
    m_pDlg->ShowNormal();
    return "CMsgLog";
}

int CMsgLog::Append(CString str)
{
    if (m_pDlg)
        m_pDlg->m_edit.AppendString(std::move(str));
    return 1;
}

int CMsgLog::AppendStr(const char *str)
{
    return Append(CString(str ? str : ""));
}

CString CMsgLog::Convert(CString str)
{
    Append(str);
    return str;
}

int CMsgLog::Clear()
{
    if (m_pDlg)
        m_pDlg->m_edit.SetLogText(CString());
    return 1;
}
