// SPDX-License-Identifier: MIT
#include "logmimedata.h"

#include "logtext.h"

// Serves each request by unpacking the held snapshot afresh, as raw bytes or as display text,
// while the static reader does the reverse for pasted data.
CLogMimeData::CLogMimeData(LogStore::Snapshot snapshot) : m_snapshot(std::move(snapshot)) {}

std::optional<std::string> CLogMimeData::logBytes(const QMimeData *data)
{
    if (!data)
        return std::nullopt;
    // Must come before the text check: data from a log offers both formats, and the text one has
    // been through the display conversion.
    if (data->hasFormat(QLatin1String(kBytesFormat)))
        return data->data(QLatin1String(kBytesFormat)).toStdString();
    if (data->hasText())
        return LogText::fromTyped(data->text());
    return std::nullopt;
}

QStringList CLogMimeData::formats() const
{
    return {QStringLiteral("text/plain"), QString::fromLatin1(kBytesFormat)};
}

bool CLogMimeData::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

QVariant CLogMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType == QLatin1String(kBytesFormat))
        return QByteArray::fromStdString(m_snapshot.bytes());
    if (mimeType != QLatin1String("text/plain"))
        return {};
    const QString text = LogText::toDisplay(m_snapshot.bytes());
    // QMimeData::data() asks for a byte array and gets UTF-8; text() gets the string itself.
    if (type.id() == QMetaType::QByteArray)
        return text.toUtf8();
    return text;
}
