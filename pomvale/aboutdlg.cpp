// SPDX-License-Identifier: MIT
#include "aboutdlg.h"

#include "dialogunits.h"
#include "fixedwindowstate.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("About pomvale"));
    setFont(DialogUnits::dialogFont(QStringLiteral("MS Shell Dlg"), 8));
    const DialogUnits units(font());
    setFixedSize(units.size(170, 62));
    CFixedWindowState::Keep(*this);

    const QIcon icon(QStringLiteral(":/pomvale/icons/pomvale-32.png"));
    setWindowIcon(icon);
    auto *picture = new QLabel(this);
    const QRect iconRect = units.rect(14, 14, 21, 20);
    picture->setGeometry(iconRect);
    picture->setPixmap(icon.pixmap(qMin(iconRect.width(), iconRect.height())));

    auto *name = new QLabel(QStringLiteral("pomvale, Version 1.0"), this);
    name->setGeometry(units.rect(42, 14, 114, 8));
    auto *about = new QLabel(QStringLiteral("A 24C02 EEPROM bench tester"), this);
    about->setGeometry(units.rect(42, 26, 114, 8));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.rect(113, 41, 50, 14));
    ok->setDefault(true);
    ok->setProperty("controlId", 1);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
