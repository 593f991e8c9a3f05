/*
 * Converts through UTF-8, so "é" becomes the bytes C3 A9 and then "w6k=".
 */
#include "textutil.h"

#include <QByteArray>

QString toBase64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString fromBase64(const QString& text)
{
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}
