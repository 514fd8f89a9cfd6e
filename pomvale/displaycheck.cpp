// SPDX-License-Identifier: MIT
#include "displaycheck.h"

#include "printable.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// What the advice at the end of each line names.
std::string g_program = "pomvale";
// Which platform -platform or QT_QPA_PLATFORM chose; empty for Qt's default.
QByteArray g_chosenPlatform;

struct HeldMessage
{
    QtMsgType type;
    std::string category, file, function;
    int line;
    QString text;
};
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

QByteArray chosenPlatform(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    }
    return qgetenv("QT_QPA_PLATFORM");
}

// An environment value as the line shows it, escaped so that the message
// stays one line.
std::string shown(const QByteArray &value)
{
    return printable(std::string_view(value.constData(), size_t(value.size())));
}

std::string programName(int argc, char **argv)
{
    return argc > 0 && argv[0] && *argv[0] ? shown(argv[0]) : "pomvale";
}

std::string advice()
{
    return "Start it from a desktop session, or without one under Xvfb: xvfb-run -a " + g_program;
}

// Whether Qt tried a platform whose name starts with `name`: any entry of
// the chosen list ("xcb", "wayland;xcb"), or, with none chosen, both.
bool tried(const char *name)
{
    if (g_chosenPlatform.isEmpty())
        return true;
    for (const QByteArray &entry : g_chosenPlatform.split(';')) {
        if (entry.startsWith(name))
            return true;
    }
    return false;
}

// Qt could start no platform: say which display could not be reached. Only
// the platforms Qt tried are named: with QT_QPA_PLATFORM=xcb on a working
// Wayland desktop the compositor is not to blame.
[[noreturn]] void unreachableDisplay()
{
    const QByteArray x = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    std::string what;
    if (tried("xcb"))
        what = x.isEmpty() ? "DISPLAY is not set" : "no X server answers at DISPLAY=" + shown(x);
    if (tried("wayland") && (!wayland.isEmpty() || !g_chosenPlatform.isEmpty())) {
        if (!what.empty())
            what += ", and ";
        what += wayland.isEmpty() ? std::string("WAYLAND_DISPLAY is not set and its default, wayland-0,")
                                  : "WAYLAND_DISPLAY=" + shown(wayland);
        what += " cannot be used (no compositor there, or Qt's Wayland support is not installed)";
    }
    std::fprintf(stderr, "pomvale cannot open its display: %s. %s\n", what.c_str(), advice().c_str());
    std::fflush(stderr);
    // Qt is half way through starting: leave without running its teardown.
    std::_Exit(1);
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt ends a failed platform start with a fatal message; when the
    // platform is Qt's default or one that needs DISPLAY or WAYLAND_DISPLAY,
    // the display is what is missing.
    if (type == QtFatalMsg
        && (g_chosenPlatform.isEmpty() || g_chosenPlatform.startsWith("xcb") || g_chosenPlatform.startsWith("wayland")))
        unreachableDisplay();
    if (type == QtFatalMsg) {
        g_previous(type, context, text);
        return;
    }
    g_held.push_back({type, context.category ? context.category : "", context.file ? context.file : "",
                      context.function ? context.function : "", context.line, text});
}

} // namespace

std::string CDisplayCheck::MissingDisplay(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    if (!chosenPlatform(argc, argv).isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    g_program = programName(argc, argv);
    return "pomvale needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set. " + advice();
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return {};
#endif
}

CDisplayCheck::CDisplayCheck(int argc, char **argv)
{
    g_program = programName(argc, argv);
    g_chosenPlatform = chosenPlatform(argc, argv);
    g_previous = qInstallMessageHandler(holdMessage);
}

CDisplayCheck::~CDisplayCheck()
{
    qInstallMessageHandler(g_previous);
    for (const HeldMessage &m : g_held) {
        const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str());
        g_previous(m.type, context, m.text);
    }
    g_held.clear();
}
