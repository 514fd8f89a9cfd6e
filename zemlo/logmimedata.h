// SPDX-License-Identifier: MIT
#pragma once

#include "logstore.h"

#include <QMimeData>

#include <optional>
#include <string>

// What the history control puts on the clipboard and into the X11 primary
// selection: a snapshot of the selected bytes, turned into text only when
// some program asks for it. Copying everything from a long log therefore
// costs nothing until it is pasted, and the snapshot keeps the bytes as they
// were when copied, whatever the log does afterwards.
//
// Besides plain text (the log's display text, '\n' between lines) it offers
// the bytes themselves under kBytesFormat, so that pasting into a log gives
// back the very bytes that were copied, placeholders included.
class CLogMimeData : public QMimeData
{
    Q_OBJECT

public:
    static constexpr const char *kBytesFormat = "application/x-zemlo-log-bytes";

    explicit CLogMimeData(LogStore::Snapshot snapshot);

    // What pasting or dropping `data` into a log inserts: the very bytes if
    // they came from a log, else its text as typed text; nothing without
    // text.
    static std::optional<std::string> logBytes(const QMimeData *data);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    LogStore::Snapshot m_snapshot;
};
