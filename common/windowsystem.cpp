// SPDX-License-Identifier: MIT
#include "windowsystem.h"

#include <QGuiApplication>

bool WindowSystem::isWayland()
{
    // "wayland", or a variant such as "wayland-egl".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
