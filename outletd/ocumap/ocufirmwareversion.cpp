#include "ocufirmwareversion.h"

OcuFirmwareVersion OcuFirmwareVersion::fromRegisters(quint16 rawWord, quint16 additionalPatch,
                                                     const QString& sourceRevision)
{
    OcuFirmwareVersion version;
    version.m_rawWord = rawWord;
    if (rawWord <= 0xff) {
        version.m_minor = quint8(rawWord / 16);
        version.m_patch = quint8(rawWord % 16);
        return version;
    }
    version.m_major = quint8(rawWord >> 8);
    version.m_minor = quint8(rawWord & 0xff);
    version.m_additionalPatch = additionalPatch;
    version.m_sourceRevision = sourceRevision;
    return version;
}

bool OcuFirmwareVersion::isNull() const
{
    return m_rawWord == 0 && m_minor == 0 && m_major == 0 && m_patch == 0 &&
           m_additionalPatch == 0 && m_sourceRevision.isEmpty();
}

QString OcuFirmwareVersion::toString() const
{
    if (!isLongForm())
        return QStringLiteral("v%1.%2.%3").arg(m_major).arg(m_minor).arg(m_patch);
    return QStringLiteral("v%1.%2.%3-g%4")
        .arg(m_major)
        .arg(m_minor)
        .arg(m_additionalPatch)
        .arg(m_sourceRevision);
}

bool OcuFirmwareVersion::operator==(const OcuFirmwareVersion& other) const
{
    return m_rawWord == other.m_rawWord && m_additionalPatch == other.m_additionalPatch &&
           m_sourceRevision == other.m_sourceRevision;
}
